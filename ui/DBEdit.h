#pragma once

#include "dbdef/DbTreeSink.h"
#include "ui/Forms.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QAction;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// The database tree window: an MDI child of the frame showing one root node
// per table, under it one node per field, under each field its type. The
// definition object fills it; the toolbar adds, edits and deletes tables.
class DBEdit : public QWidget, public Form, public DbTreeSink {
    Q_OBJECT

public:
    // Item data role of a node's image index.
    static constexpr int ImageRole = Qt::UserRole + 1;

    DBEdit();
    ~DBEdit() override;

    // The window, created (not shown) when it does not exist yet; what the
    // definition object's tree provider returns.
    static DbTreeSink *TreeSink();

    // Opens the table editor on a table ("" for a new one) in place of the
    // table editor itself, when set (tests watch the requests this way).
    static inline std::function<void(const QString &TableName)> OpenTableEditorHook;

    // Shows the window modelessly as a child of the frame.
    void ShowWindow();

    // Form
    QWidget *topWidget() override;
    bool QueryUnload(int unloadMode) override;

    // DbTreeSink
    void ResetDBTree() override;
    void AddTreeRoot(const QString &Key, const QString &Text, int Image) override;
    void AddTreeBranch(const QString &ParentKey, int Relationship, const QString &Key, const QString &Text,
                       int Image) override;
    void CollapseNode(const QString &Key) override;
    int NodeCount() const override;
    void SelectFirstNode() override;
    void EnableEditButtons(bool enabled) override;

    // The node with that key (the latest one added under it), or nullptr.
    QTreeWidgetItem *Node(const QString &Key) const;
    // Toolbar button by its 1-based position or by its key.
    QAction *Button(int index) const;
    QAction *Button(const QString &key) const;
    // The image list, 1-based as the nodes refer to it; a null icon outside 1..7.
    QIcon ListImage(int index) const;
    static const QStringList &ImageKeys();

    // Event handlers.
    void Form_Load();
    void Form_Resize();
    bool Form_QueryUnload(int UnloadMode);
    void DBTree_NodeClick(QTreeWidgetItem *Node);
    // Button: 1 left, 2 right, 4 middle; Shift: 1 shift, 2 ctrl, 4 alt.
    void DBTree_MouseUp(int Button, int Shift, int x, int y);
    void DBTree_Click();
    void EditToolbar_ButtonClick(QAction *Button);

    QTreeWidget *DBTree = nullptr;
    QToolBar *EditToolbar = nullptr;
    // A node was clicked since the last mouse-button release over the tree.
    bool NodeClicked = false;

    // Designed geometry, in pixels (15 twips each).
    static constexpr int DesignWidth = 256;  // 3835 twips
    static constexpr int DesignHeight = 258; // 3870 twips
    static constexpr int TreeLeft = 3;
    static constexpr int TreeTop = 2;        // below the toolbar
    static constexpr int BottomMargin = 4;   // 60 twips
    static constexpr int RightMargin = 7;    // 110 twips

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Layout();
    void ConfirmDeleteTable(const QString &Name);
    void OpenTableEditor(const QString &Name);
    QString GetSelectedTableName();
    void EditSelectedTable(const QString &Name);
    // Runs a request to the definition object; a run-time error is reported, not fatal.
    void Guarded(const std::function<void()> &request);
    QTreeWidgetItem *MakeNode(const QString &Key, const QString &Text, int Image);
    // Puts the root still being filled into the tree.
    void AttachPendingRoot();

    QList<QIcon> DBEditImageList;
    QHash<QString, QTreeWidgetItem *> nodes_;
    QTreeWidgetItem *pendingRoot_ = nullptr;
    int nodeCount_ = 0;
    QPointer<QWidget> top_;
    bool hosted_ = false;
};
