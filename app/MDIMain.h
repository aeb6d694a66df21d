#pragma once

#include "seam/Forms.h"

#include <QMainWindow>
#include <QString>
#include <array>

class QAction;
class QMdiArea;
class QMenu;

// The program's frame: File and Help menus, the recently-used list, the open
// and new flows, the title that names the open database, closing and shut-down.
// The database tree window and the table editor are children of its MDI area.
class MDIMain : public FormWindow<QMainWindow> {
    Q_OBJECT

public:
    // Slots of the recently-used list.
    static constexpr int MRUCount = 4;
    static constexpr const char *DefaultTitle = "Vantrel.Orbisk Database Setup";

    MDIMain();                       // Form_Load: creates DbDef, reads the recently-used list
    ~MDIMain() override;

    void CloseDB();                  // closes the database and every other window
    void ShutDown();                 // File, Exit and the close box
    QMdiArea *mdiArea() const { return mdiArea_; }
    // Where the folder browser and the file dialogs start: the folder of the
    // database used last (this session, else the recent list), never the
    // process's working folder.
    QString StartFolder() const;

    // Form
    QWidget *topWidget() override { return this; }
    bool QueryUnload(int unloadMode) override;
    void FormUnload() override;

    // Event handlers.
    void mnuFileOpen_Click();
    void mnuFileNew_Click();
    void mnuFileCopy_Click();
    void mnuFileclose_Click();
    void mnuFileMRU_Click(int Index);
    void mnuFileExit_Click();
    void mnuDMHelp_Click();
    void mnuAbout_Click();

    // The text of recently-used item Index (1..4), as the menu shows it
    // without its access-key escapes.
    QString MRUCaption(int Index) const;

    // Menus.
    QMenu *mnuFile;
    QAction *mnuFileOpen;
    QAction *mnuFileNew;
    QAction *mnuFileCopy;            // enabled while a database is open
    QAction *mnuBar0;
    QAction *mnuFileclose;           // enabled while a database is open
    QAction *mnuBar1;
    std::array<QAction *, MRUCount + 1> mnuFileMRU{}; // indices 1..4; 0 is unused
    QAction *mnuBar2;
    QAction *mnuFileExit;
    QMenu *mnuHelp;
    QAction *mnuDMHelp;
    QAction *mnuBar3;
    QAction *mnuAbout;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void DisableClose();
    void ResetTitle();
    // Whether the items that need an open database (Close, Copy) can be chosen.
    void EnableDatabaseItems(bool enabled);
    void SelectTypeAndOpen(int IsOpen);
    // The type chooser: the chosen type's name, "" when nothing was chosen.
    QString ChooseDbType();
    // Where a database of DbType is, asked as Open (IsOpen non-zero) or New
    // asks it: the folder browser, the file dialog or the connection window.
    // "" when cancelled. A server's password comes apart, into *Password.
    QString AskLocation(int IsOpen, const QString &DbType, QString *Password);
    // Opens or creates the database at a known location (a server's password
    // given apart, or asked when the server wants one).
    void OpenLocation(int IsOpen, const QString &DbType, const QString &Location, const QString &Password = QString());
    void CopyDatabaseTo();
    void OpenFolderDB(int IsOpen, const QString &DbType, const QString &FolderName);
    void OpenFileDB(int IsOpen, const QString &DbType, const QString &FileName);
    // A database on a server: the connection window when no location is given.
    void OpenServerDB(int IsOpen, const QString &DbType, const QString &Location, QString Password = QString());
    // The recent list's latest location of that type, "" when it has none.
    QString ShownLocation(const QString &DbType, const QString &location) const;
    QString LastLocationOf(const QString &DbType) const;
    void SetDBTitle(const QString &DbName, const QString &DbType, bool IsNew);
    void OpenMRU(int IsOpen, const QString &DbType, const QString &Location);
    void AddToMRU(const QString &DbType, const QString &Location);
    void SaveMRU(const QString &Entry);
    void LoadMRU();
    void ShowTreeWindow();
    void OpenSingleTable(bool IsOpen);

    QMdiArea *mdiArea_;
    std::array<QString, MRUCount + 1> mruCaptions_;
    QString lastFolder_;
    bool shuttingDown_ = false;
    bool hidingForShutDown_ = false;
};
