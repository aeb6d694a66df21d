#pragma once

#include "seam/Forms.h"

#include <QHash>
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

    // Opens a database named from outside the program (the command line, a
    // second start of the program, a file manager), once no window is
    // asking the user something: the frame comes forward, the table editor
    // is settled as File, Open settles it, the type is found from what the
    // location is when none is given (the type chooser asks when that
    // cannot be told), and the database is opened as File, Open opens it.
    // A location that is not there, or not of the type, is refused with
    // a message saying why.
    void OpenGiven(const QString &DbType, const QString &Location);
    // The type of the database at a location given without one: a
    // postgresql:// URI is a server's, a folder is a folder type's, a file
    // that starts with SQLite's header is a SQLite database, and another
    // file is of the one file type whose file filter takes its name. ""
    // when that cannot be told; then *Problem says why when nothing can be
    // opened there at all, and is empty when the user is to choose.
    static QString TypeOfLocation(const QString &Location, QString *Problem);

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
    // The type chooser, under a title of its own when one is given: the
    // chosen type's name, "" when nothing was chosen.
    QString ChooseDbType(const QString &Title = QString());
    // A server's passwords, given apart from its location.
    struct Secrets {
        QString password;
        QString sslPassword; // of the client's key
    };
    // Where a database of DbType is, asked as Open (IsOpen non-zero) or New
    // asks it: the folder browser, the file dialog or the connection window.
    // "" when cancelled. A server's passwords come apart, into *Given.
    QString AskLocation(int IsOpen, const QString &DbType, Secrets *Given);
    // The same for the destination of Copy Database To: each window says
    // that it asks for the destination, starts from the last copy's
    // destination, and a folder that does not exist yet may be typed.
    QString AskCopyDestination(const QString &DbType, Secrets *Given);
    // Opens or creates the database at a known location (a server's
    // passwords given apart; the server's asked for when it wants one).
    void OpenLocation(int IsOpen, const QString &DbType, const QString &Location, Secrets Given = {});
    void CopyDatabaseTo();
    void OpenFolderDB(int IsOpen, const QString &DbType, const QString &FolderName);
    void OpenFileDB(int IsOpen, const QString &DbType, const QString &FileName);
    // A database on a server: the connection window when no location is given.
    void OpenServerDB(int IsOpen, const QString &DbType, const QString &Location, Secrets Given = {});
    // The connection window of a server type, titled and filled in.
    QString AskConnection(const QString &Title, const QString &DbType, const QString &Start, Secrets *Given);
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
    // This session's copy destinations, as shown (no password), by type; and the latest of any type.
    QHash<QString, QString> lastCopyTo_;
    QString lastCopyType_;
    bool shuttingDown_ = false;
    bool hidingForShutDown_ = false;
};
