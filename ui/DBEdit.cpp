#include "ui/DBEdit.h"

#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "model/VbError.h"
#include "ui/FrameHooks.h"
#include "ui/Help.h"
#include "seam/Prompts.h"
#include "ui/TableEdit.h"

#include <QAction>
#include <QMouseEvent>
#include <QToolBar>
#include <QTreeView>

// The image list lives in this static library's resources; register them
// before the first window needs them (a static library's initialiser is not
// pulled in by itself).
static void initIconResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace {
constexpr int ElementNotFound = 35601;

// tvwFirst .. tvwChild: where AddTreeBranch puts a node relative to another.
constexpr int tvwFirst = 0;
constexpr int tvwLast = 1;
constexpr int tvwNext = 2;
constexpr int tvwPrevious = 3;

// Reports presses and releases the way the window's handlers expect them:
// a node click when a button goes down on a node (after the view has
// selected it), then a click and the button's release.
class DBTreeView : public QTreeView {
public:
    using QTreeView::QTreeView;

    std::function<void(const QModelIndex &)> nodeClick;
    std::function<void()> click;
    std::function<void(int, int, int, int)> mouseUp;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        QTreeView::mousePressEvent(event);
        const QPoint pos = event->position().toPoint();
        const QModelIndex index = indexAt(pos);
        // A press on the expander opens or closes the node; it does not click it.
        if (index.isValid() && visualRect(index).contains(pos) && nodeClick)
            nodeClick(index);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QTreeView::mouseReleaseEvent(event);
        int button = 0;
        switch (event->button()) {
        case Qt::LeftButton: button = 1; break;
        case Qt::RightButton: button = 2; break;
        case Qt::MiddleButton: button = 4; break;
        default: break;
        }
        int shift = 0;
        const Qt::KeyboardModifiers mods = event->modifiers();
        if (mods & Qt::ShiftModifier)
            shift |= 1;
        if (mods & Qt::ControlModifier)
            shift |= 2;
        if (mods & Qt::AltModifier)
            shift |= 4;
        const QPoint pos = event->position().toPoint();
        if (click)
            click();
        if (mouseUp)
            mouseUp(button, shift, pos.x(), pos.y());
    }
};
}

// The nodes in one flat list, numbered in the order they were added. Roots
// filled by a load wait outside the view until they are complete and then
// join it together, so the view hears of one insertion per load instead of
// one per node.
class DBTreeModel : public QAbstractItemModel {
public:
    DBTreeModel(const QList<QIcon> &images, QObject *parent) : QAbstractItemModel(parent), images_(images) {}

    QList<DBTreeNode> nodes;
    QList<int> roots;   // in the view, in order
    QList<int> pending; // complete or being filled, not yet in the view

    int rootOf(int id) const
    {
        while (nodes.at(id).parent >= 0)
            id = nodes.at(id).parent;
        return id;
    }
    // Whether the view knows the node.
    bool shown(int id) const { return nodes.at(rootOf(id)).row >= 0; }

    QModelIndex indexOf(int id) const
    {
        if (id < 0 || id >= nodes.size() || !shown(id))
            return {};
        return createIndex(nodes.at(id).row, 0, quintptr(id));
    }
    static int idOf(const QModelIndex &index) { return int(index.internalId()); }

    void clearAll()
    {
        beginResetModel();
        nodes.clear(); // keeps its room for the next fill
        roots.clear();
        pending.clear();
        endResetModel();
    }

    int add(const QString &text, int image)
    {
        nodes.append(DBTreeNode{text, image, -1, -1, {}});
        return int(nodes.size() - 1);
    }

    void attachPending()
    {
        if (pending.isEmpty())
            return;
        beginInsertRows(QModelIndex(), int(roots.size()), int(roots.size() + pending.size() - 1));
        for (int id : std::as_const(pending)) {
            nodes[id].row = int(roots.size());
            roots.append(id);
        }
        pending.clear();
        endInsertRows();
    }

    void insertRoot(int pos, int id)
    {
        attachPending();
        beginInsertRows(QModelIndex(), pos, pos);
        roots.insert(pos, id);
        for (int r = pos; r < roots.size(); ++r)
            nodes[roots.at(r)].row = r;
        endInsertRows();
    }

    void insertChild(int parent, int pos, int id)
    {
        const bool visible = shown(parent);
        if (visible)
            beginInsertRows(indexOf(parent), pos, pos);
        nodes[id].parent = parent;
        auto &children = nodes[parent].children;
        children.insert(pos, id);
        for (int r = pos; r < children.size(); ++r)
            nodes[children.at(r)].row = r;
        if (visible)
            endInsertRows();
    }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override
    {
        if (column != 0 || row < 0)
            return {};
        if (!parent.isValid())
            return row < roots.size() ? createIndex(row, 0, quintptr(roots.at(row))) : QModelIndex();
        const auto &children = nodes.at(idOf(parent)).children;
        return row < children.size() ? createIndex(row, 0, quintptr(children.at(row))) : QModelIndex();
    }

    QModelIndex parent(const QModelIndex &child) const override
    {
        if (!child.isValid())
            return {};
        const int p = nodes.at(idOf(child)).parent;
        return p < 0 ? QModelIndex() : createIndex(nodes.at(p).row, 0, quintptr(p));
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        if (!parent.isValid())
            return int(roots.size());
        if (parent.column() > 0)
            return 0;
        return int(nodes.at(idOf(parent)).children.size());
    }

    int columnCount(const QModelIndex & = QModelIndex()) const override { return 1; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        const DBTreeNode &n = nodes.at(idOf(index));
        switch (role) {
        case Qt::DisplayRole:
            return n.text;
        case Qt::DecorationRole:
            return n.image >= 1 && n.image <= images_.size() ? QVariant(images_.at(n.image - 1)) : QVariant();
        case DBEdit::ImageRole:
            return n.image;
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    const QList<QIcon> &images_;
};

const QStringList &DBEdit::ImageKeys()
{
    static const QStringList keys{QStringLiteral("Table"),       QStringLiteral("Property"),
                                  QStringLiteral("Field"),       QStringLiteral("TableEdit"),
                                  QStringLiteral("TableDelete"), QStringLiteral("ViewRecords"),
                                  QStringLiteral("TableRemove")};
    return keys;
}

DBEdit::DBEdit()
{
    initIconResources();
    // PNG renderings at one and two device pixels per pixel.
    for (const QString &key : ImageKeys()) {
        QIcon icon;
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(key), QSize(16, 16));
        icon.addFile(QStringLiteral(":/icons/%1@2x.png").arg(key), QSize(32, 32));
        DBEditImageList.append(icon);
    }

    EditToolbar = new QToolBar(this);
    EditToolbar->setObjectName(QStringLiteral("EditToolbar"));
    EditToolbar->setIconSize(QSize(16, 16));
    EditToolbar->setMovable(false);
    struct ButtonDef {
        const char *key;
        const char *tip;
        int image;
        QList<QKeySequence> keys;
    };
    const ButtonDef defs[] = {
        {"AddTable", "Add New Table", TreeImage::Table, {QKeySequence(Qt::Key_Insert)}},
        {"EditTable", "Edit Selected Table", TreeImage::TableEdit,
         {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}},
        {"DeleteTable", "Delete Selected Table", TreeImage::TableDelete, {QKeySequence(QKeySequence::Delete)}},
    };
    for (const ButtonDef &def : defs) {
        QAction *a = EditToolbar->addAction(ListImage(def.image), QString::fromLatin1(def.tip));
        a->setObjectName(QString::fromLatin1(def.key));
        a->setToolTip(QString::fromLatin1(def.tip));
        a->setShortcuts(def.keys);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // The keys work anywhere in the window, not only on the toolbar.
        addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { EditToolbar_ButtonClick(a); });
    }

    model_ = new DBTreeModel(DBEditImageList, this);
    auto *tree = new DBTreeView(this);
    tree->setObjectName(QStringLiteral("DBTree"));
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setIconSize(QSize(16, 16));
    tree->setRootIsDecorated(true);
    tree->setModel(model_);
    tree->nodeClick = [this](const QModelIndex &node) { DBTree_NodeClick(node); };
    tree->click = [this] { DBTree_Click(); };
    tree->mouseUp = [this](int b, int s, int x, int y) { DBTree_MouseUp(b, s, x, y); };
    DBTree = tree;

    Help::InstallF1(this, Help::DatabaseTables);
    Form_Load();
}

DBEdit::~DBEdit() = default;

DbTreeSink *DBEdit::TreeSink()
{
    return Forms::get<DBEdit>();
}

void DBEdit::ShowWindow()
{
    AttachPendingRoots();
    // A database that is one table (a dBASE Table file) has no room for another.
    const auto &db = MainMod::DbDef;
    Button(1)->setEnabled(!db || !db->IsOpen() || db->GetSingleTableName().isEmpty());
    QWidget *top = Forms::showChild(this);
    top_ = top;
    if (top != this && !hosted_) {
        // First time in the frame: the outer window takes the designed size.
        hosted_ = true;
        top->setGeometry(0, 0, DesignWidth, DesignHeight);
    }
}

QWidget *DBEdit::topWidget()
{
    return top_ ? top_.data() : this;
}

bool DBEdit::QueryUnload(int unloadMode)
{
    return Form_QueryUnload(unloadMode);
}

void DBEdit::Form_Load()
{
    try {
        setWindowTitle(QStringLiteral("Database Tables"));
        setGeometry(0, 0, DesignWidth, DesignHeight);
        ResetDBTree();
    } catch (...) {
        // Loading the window goes on whatever fails here.
    }
}

void DBEdit::Form_Resize()
{
    Layout();
}

bool DBEdit::Form_QueryUnload(int UnloadMode)
{
    // The user closing this window closes the database, once unsaved table
    // edits have been asked about; Cancel keeps both open.
    if (UnloadMode == UnloadMode::User) {
        if (!TableEdit::CloseOpenEditor())
            return true;
        if (FrameHooks::CloseDB)
            FrameHooks::CloseDB();
    }
    return false;
}

void DBEdit::Layout()
{
    const int barHeight = EditToolbar->sizeHint().height();
    EditToolbar->setGeometry(0, 0, width(), barHeight);
    const int top = barHeight + TreeTop;
    // Too small a window keeps the tree's size in that dimension.
    const int treeHeight = height() - top - BottomMargin;
    const int treeWidth = width() - TreeLeft - RightMargin;
    DBTree->setGeometry(TreeLeft, top, treeWidth > 0 ? treeWidth : DBTree->width(),
                        treeHeight > 0 ? treeHeight : DBTree->height());
}

void DBEdit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void DBEdit::showEvent(QShowEvent *event)
{
    AttachPendingRoots();
    QWidget::showEvent(event);
}

// --- the tree, as the definition object fills it ---

void DBEdit::ResetDBTree()
{
    // The next fill is most likely the same size: keep the room.
    const qsizetype room = nodes_.size();
    nodes_.clear();
    nodes_.reserve(room);
    model_->clearAll();
    EnableEditButtons(false);
    Layout();
}

void DBEdit::AttachPendingRoots()
{
    attachQueued_ = false;
    model_->attachPending();
}

void DBEdit::AddTreeRoot(const QString &Key, const QString &Text, int Image)
{
    const int id = model_->add(Text, Image);
    // Keys are not unique across levels (table "AB" and field "B" of table
    // "A" share "AB"): the latest node wins, which is the parent the next
    // branches mean.
    nodes_.insert(Key, id);
    model_->pending.append(id);
    // Whoever filled it, the root reaches the view before the next paint.
    if (!attachQueued_) {
        attachQueued_ = true;
        QMetaObject::invokeMethod(this, [this] { AttachPendingRoots(); }, Qt::QueuedConnection);
    }
}

void DBEdit::AddTreeBranch(const QString &ParentKey, int Relationship, const QString &Key, const QString &Text,
                           int Image)
{
    const int relative = nodes_.value(ParentKey, -1);
    if (relative < 0)
        throw VbError(ElementNotFound, QStringLiteral("Element not found"));
    int parent = relative;
    int pos = 0;
    if (Relationship == tvwChild) {
        pos = int(model_->nodes.at(relative).children.size());
    } else {
        // Siblings need the relative's place in the view.
        AttachPendingRoots();
        parent = model_->nodes.at(relative).parent;
        const int at = model_->nodes.at(relative).row;
        const int count = int(parent < 0 ? model_->roots.size() : model_->nodes.at(parent).children.size());
        switch (Relationship) {
        case tvwFirst: pos = 0; break;
        case tvwLast: pos = count; break;
        case tvwNext: pos = at + 1; break;
        case tvwPrevious: pos = at; break;
        default: throw VbError(VbError::InvalidCall, QStringLiteral("Invalid procedure call or argument"));
        }
    }
    const int id = model_->add(Text, Image);
    nodes_.insert(Key, id);
    if (parent < 0)
        model_->insertRoot(pos, id);
    else
        model_->insertChild(parent, pos, id);
}

void DBEdit::CollapseNode(const QString &Key)
{
    // A node not yet in the view is collapsed already; only one the user
    // opened needs the view's work.
    const QModelIndex index = model_->indexOf(nodes_.value(Key, -1));
    if (index.isValid() && DBTree->isExpanded(index))
        DBTree->collapse(index);
}

int DBEdit::NodeCount() const
{
    return int(model_->nodes.size());
}

void DBEdit::SelectFirstNode()
{
    AttachPendingRoots();
    const QModelIndex first = model_->index(0, 0);
    if (first.isValid())
        DBTree->setCurrentIndex(first);
}

void DBEdit::EnableEditButtons(bool enabled)
{
    Button(2)->setEnabled(enabled);
    Button(3)->setEnabled(enabled);
}

const DBTreeNode *DBEdit::Node(const QString &Key) const
{
    const int id = nodes_.value(Key, -1);
    return id < 0 ? nullptr : &model_->nodes.at(id);
}

QModelIndex DBEdit::NodeIndex(const QString &Key) const
{
    const_cast<DBEdit *>(this)->AttachPendingRoots();
    return model_->indexOf(nodes_.value(Key, -1));
}

const DBTreeNode *DBEdit::NodeAt(const QModelIndex &index) const
{
    return index.isValid() && index.model() == model_ ? &model_->nodes.at(DBTreeModel::idOf(index)) : nullptr;
}

QAction *DBEdit::Button(int index) const
{
    const QList<QAction *> actions = EditToolbar->actions();
    return index >= 1 && index <= actions.size() ? actions.at(index - 1) : nullptr;
}

QAction *DBEdit::Button(const QString &key) const
{
    for (QAction *a : EditToolbar->actions())
        if (a->objectName() == key)
            return a;
    return nullptr;
}

QIcon DBEdit::ListImage(int index) const
{
    return index >= 1 && index <= DBEditImageList.size() ? DBEditImageList.at(index - 1) : QIcon();
}

// --- the user's requests ---

void DBEdit::DBTree_NodeClick(const QModelIndex &)
{
    NodeClicked = true;
}

void DBEdit::DBTree_Click()
{
    EnableEditButtons(true);
}

void DBEdit::DBTree_MouseUp(int Button, int, int, int)
{
    if (NodeClicked && Button == 2) {
        const QString name = GetSelectedTableName();
        if (name.isEmpty())
            MsgBox(QStringLiteral("You must select a Table or Field first"), Msg::OKOnly,
                   QStringLiteral("Table Edit"));
        else
            EditSelectedTable(name);
    }
    NodeClicked = false;
}

void DBEdit::EditToolbar_ButtonClick(QAction *Button)
{
    const QString key = Button ? Button->objectName() : QString();
    if (key == QLatin1String("AddTable")) {
        // The editor edits the loaded definitions in place: settle its table first.
        if (!TableEdit::CloseOpenEditor())
            return;
        MainMod::Guarded([] {
            if (MainMod::DbDef)
                MainMod::DbDef->EditNewTable();
        });
        OpenTableEditor(QString());
    }
    if (key == QLatin1String("EditTable")) {
        const QString name = GetSelectedTableName();
        if (name.isEmpty())
            MsgBox(QStringLiteral("You must select a Table or Field first"), Msg::OKOnly,
                   QStringLiteral("Table Edit"));
        else
            EditSelectedTable(name);
    }
    if (key == QLatin1String("DeleteTable")) {
        const QString name = GetSelectedTableName();
        if (name.isEmpty())
            MsgBox(QStringLiteral("You must select a Table or Field first"), Msg::OKOnly,
                   QStringLiteral("Table Edit"));
        else
            ConfirmDeleteTable(name);
    }
}

void DBEdit::EditSelectedTable(const QString &Name)
{
    if (!TableEdit::CloseOpenEditor())
        return;
    bool opened = false;
    MainMod::Guarded([&] { opened = MainMod::DbDef && MainMod::DbDef->EditExistingTable(Name); });
    if (opened)
        OpenTableEditor(Name);
    else
        MsgBox(QStringLiteral("Unable to open table ") + Name, Msg::OKOnly, QStringLiteral("Open Failure"));
}

QString DBEdit::GetSelectedTableName()
{
    AttachPendingRoots();
    const QModelIndex current = DBTree->currentIndex();
    if (!current.isValid() || !DBTree->selectionModel()->isSelected(current))
        return QString();
    const auto &nodes = model_->nodes;
    const DBTreeNode &node = nodes.at(DBTreeModel::idOf(current));
    switch (node.image) {
    case TreeImage::Table:
        return node.text;
    case TreeImage::Field:
        return node.parent >= 0 ? nodes.at(node.parent).text : QString();
    case TreeImage::Property:
        if (node.parent >= 0 && nodes.at(node.parent).parent >= 0)
            return nodes.at(nodes.at(node.parent).parent).text;
        return QString();
    default:
        return QString();
    }
}

void DBEdit::OpenTableEditor(const QString &Name)
{
    if (OpenTableEditorHook)
        OpenTableEditorHook(Name);
    else
        TableEdit::Open(Name);
}

void DBEdit::ConfirmDeleteTable(const QString &Name)
{
    const int answer = MsgBox(QStringLiteral("Are you sure you want to delete table '") + Name + QStringLiteral("'?"),
                              Msg::YesNo | Msg::DefaultButton2, QStringLiteral("Delete Table"));
    if (answer != Msg::Yes || !TableEdit::CloseOpenEditor())
        return;
    MainMod::Guarded([&] {
        if (MainMod::DbDef)
            MainMod::DbDef->DeleteTable(Name);
    });
}

