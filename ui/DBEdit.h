#pragma once

#include "dbdef/DbTreeSink.h"
#include "seam/Forms.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QModelIndex>
#include <QStringList>
#include <QVarLengthArray>
#include <QWidget>
#include <functional>

class QAction;
class QToolBar;
class QTreeView;
class DBTreeModel;

// One node of the tree: what it shows and where it sits.
struct DBTreeNode {
    QString text;
    int image = 0;   // 1-based into the image list, 0 for none
    int parent = -1; // node number of the parent, -1 for a root
    int row = -1;    // place among its siblings; -1 for a root not yet shown
    QVarLengthArray<int, 2> children;
};

// The database tree window: an MDI child of the frame showing one root node
// per table, under it one node per field, under each field its type. The
// definition object fills it; the toolbar adds, edits and deletes tables.
class DBEdit : public FormWindow<QWidget>, public DbTreeSink {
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

    // Shows the window modelessly as a child of the frame, with "Add New Table"
    // off for a database that is one table.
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

    // The node with that key (the latest one added under it), or nullptr;
    // valid until the tree next changes.
    const DBTreeNode *Node(const QString &Key) const;
    // The node's place in the view (invalid when there is no such node).
    QModelIndex NodeIndex(const QString &Key) const;
    const DBTreeNode *NodeAt(const QModelIndex &index) const;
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
    void DBTree_NodeClick(const QModelIndex &Node);
    // Button: 1 left, 2 right, 4 middle; Shift: 1 shift, 2 ctrl, 4 alt.
    void DBTree_MouseUp(int Button, int Shift, int x, int y);
    void DBTree_Click();
    void EditToolbar_ButtonClick(QAction *Button);

    // A view over a compact model: a reload replaces tens of thousands of
    // nodes, which must cost no more than the engine's reading of them.
    QTreeView *DBTree = nullptr;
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
    void showEvent(QShowEvent *event) override;

private:
    void Layout();
    void ConfirmDeleteTable(const QString &Name);
    void OpenTableEditor(const QString &Name);
    QString GetSelectedTableName();
    void EditSelectedTable(const QString &Name);
    // Puts the roots filled since the last call into the view, in one step.
    void AttachPendingRoots();

    QList<QIcon> DBEditImageList;
    DBTreeModel *model_ = nullptr;
    QHash<QString, int> nodes_; // key -> node number
    bool attachQueued_ = false;
    QPointer<QWidget> top_;
    bool hosted_ = false;
};
