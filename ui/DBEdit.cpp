#include "ui/DBEdit.h"

#include "app/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "model/VbError.h"
#include "ui/FrameHooks.h"
#include "ui/Prompts.h"
#include "ui/TableEdit.h"

#include <QAction>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QToolBar>
#include <QTreeWidget>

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
class DBTreeView : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

    std::function<void(QTreeWidgetItem *)> nodeClick;
    std::function<void()> click;
    std::function<void(int, int, int, int)> mouseUp;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        QTreeWidget::mousePressEvent(event);
        const QPoint pos = event->position().toPoint();
        QTreeWidgetItem *item = itemAt(pos);
        // A press on the expander opens or closes the node; it does not click it.
        if (item && visualItemRect(item).contains(pos) && nodeClick)
            nodeClick(item);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QTreeWidget::mouseReleaseEvent(event);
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

namespace {
// A node keeps its text and image index itself and takes its picture from
// the window's image list when the view asks: a tree of tens of thousands
// of nodes is rebuilt on every reload, so each node costs as little as it can.
class DBNode : public QTreeWidgetItem {
public:
    DBNode(const QString &text, int image, const QList<QIcon> &images)
        : QTreeWidgetItem(UserType + image), text_(text), images_(images)
    {
    }

    int image() const { return type() - UserType; }

    QVariant data(int column, int role) const override
    {
        if (column == 0) {
            switch (role) {
            case Qt::DisplayRole:
            case Qt::EditRole:
                return text_;
            case Qt::DecorationRole:
                return image() >= 1 && image() <= images_.size() ? QVariant(images_.at(image() - 1)) : QVariant();
            case DBEdit::ImageRole:
                return image();
            default:
                break;
            }
        }
        return QTreeWidgetItem::data(column, role);
    }

    void setData(int column, int role, const QVariant &value) override
    {
        if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
            text_ = value.toString();
            emitDataChanged();
            return;
        }
        QTreeWidgetItem::setData(column, role, value);
    }

private:
    QString text_;
    const QList<QIcon> &images_;
};
}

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
    for (const QString &key : ImageKeys())
        DBEditImageList.append(QIcon(QStringLiteral(":/icons/%1.svg").arg(key)));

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

    auto *tree = new DBTreeView(this);
    tree->setObjectName(QStringLiteral("DBTree"));
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setIconSize(QSize(16, 16));
    tree->setRootIsDecorated(true);
    tree->nodeClick = [this](QTreeWidgetItem *node) { DBTree_NodeClick(node); };
    tree->click = [this] { DBTree_Click(); };
    tree->mouseUp = [this](int b, int s, int x, int y) { DBTree_MouseUp(b, s, x, y); };
    DBTree = tree;

    Form_Load();
}

DBEdit::~DBEdit()
{
    // The nodes still waiting to join the tree belong to nobody else.
    delete pendingRoot_;
}

DbTreeSink *DBEdit::TreeSink()
{
    return Forms::get<DBEdit>();
}

void DBEdit::ShowWindow()
{
    AttachPendingRoot();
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
    // The user closing this window closes the database.
    if (UnloadMode == UnloadMode::User && FrameHooks::CloseDB)
        FrameHooks::CloseDB();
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

void DBEdit::closeEvent(QCloseEvent *event)
{
    if (userClose())
        event->accept();
    else
        event->ignore();
}

void DBEdit::showEvent(QShowEvent *event)
{
    AttachPendingRoot();
    QWidget::showEvent(event);
}

// --- the tree, as the definition object fills it ---

void DBEdit::ResetDBTree()
{
    delete pendingRoot_;
    pendingRoot_ = nullptr;
    // The next fill is most likely the same size: keep the room.
    const qsizetype room = nodes_.size();
    nodes_.clear();
    nodes_.reserve(room);
    nodeCount_ = 0;
    DBTree->clear();
    EnableEditButtons(false);
    Layout();
}

QTreeWidgetItem *DBEdit::MakeNode(const QString &Key, const QString &Text, int Image)
{
    auto *node = new DBNode(Text, Image, DBEditImageList);
    // Keys are not unique across levels (table "AB" and field "B" of table
    // "A" share "AB"): the latest node wins, which is the parent the next
    // branches mean.
    nodes_.insert(Key, node);
    ++nodeCount_;
    return node;
}

void DBEdit::AttachPendingRoot()
{
    if (!pendingRoot_)
        return;
    QTreeWidgetItem *root = pendingRoot_;
    pendingRoot_ = nullptr;
    DBTree->addTopLevelItem(root);
}

void DBEdit::AddTreeRoot(const QString &Key, const QString &Text, int Image)
{
    AttachPendingRoot();
    // A root is filled before it joins the tree, so adding its fields costs
    // the view nothing.
    pendingRoot_ = MakeNode(Key, Text, Image);
}

void DBEdit::AddTreeBranch(const QString &ParentKey, int Relationship, const QString &Key, const QString &Text,
                           int Image)
{
    QTreeWidgetItem *relative = nodes_.value(ParentKey, nullptr);
    if (!relative)
        throw VbError(ElementNotFound, QStringLiteral("Element not found"));
    if (Relationship == tvwChild) {
        relative->addChild(MakeNode(Key, Text, Image));
        return;
    }
    // Siblings need the relative's place in the tree.
    AttachPendingRoot();
    QTreeWidgetItem *parent = relative->parent();
    const int at = parent ? parent->indexOfChild(relative) : DBTree->indexOfTopLevelItem(relative);
    const int count = parent ? parent->childCount() : DBTree->topLevelItemCount();
    int pos;
    switch (Relationship) {
    case tvwFirst: pos = 0; break;
    case tvwLast: pos = count; break;
    case tvwNext: pos = at + 1; break;
    case tvwPrevious: pos = at; break;
    default: throw VbError(VbError::InvalidCall, QStringLiteral("Invalid procedure call or argument"));
    }
    QTreeWidgetItem *node = MakeNode(Key, Text, Image);
    if (parent)
        parent->insertChild(pos, node);
    else
        DBTree->insertTopLevelItem(pos, node);
}

void DBEdit::CollapseNode(const QString &Key)
{
    QTreeWidgetItem *node = nodes_.value(Key, nullptr);
    // A node not yet in the view is collapsed already; only one the user
    // opened needs the view's work.
    if (node && node->treeWidget() && node->isExpanded())
        node->setExpanded(false);
}

int DBEdit::NodeCount() const
{
    return nodeCount_;
}

void DBEdit::SelectFirstNode()
{
    AttachPendingRoot();
    if (QTreeWidgetItem *first = DBTree->topLevelItem(0))
        DBTree->setCurrentItem(first);
}

void DBEdit::EnableEditButtons(bool enabled)
{
    Button(2)->setEnabled(enabled);
    Button(3)->setEnabled(enabled);
}

QTreeWidgetItem *DBEdit::Node(const QString &Key) const
{
    const_cast<DBEdit *>(this)->AttachPendingRoot();
    return nodes_.value(Key, nullptr);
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

void DBEdit::DBTree_NodeClick(QTreeWidgetItem *)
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
        Guarded([] {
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
    Guarded([&] { opened = MainMod::DbDef && MainMod::DbDef->EditExistingTable(Name); });
    if (opened)
        OpenTableEditor(Name);
    else
        MsgBox(QStringLiteral("Unable to open table ") + Name, Msg::OKOnly, QStringLiteral("Open Failure"));
}

QString DBEdit::GetSelectedTableName()
{
    AttachPendingRoot();
    QTreeWidgetItem *node = DBTree->currentItem();
    if (!node || !node->isSelected())
        return QString();
    switch (node->data(0, ImageRole).toInt()) {
    case TreeImage::Table:
        return node->text(0);
    case TreeImage::Field:
        return node->parent() ? node->parent()->text(0) : QString();
    case TreeImage::Property:
        return node->parent() && node->parent()->parent() ? node->parent()->parent()->text(0) : QString();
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
                              Msg::YesNo, QStringLiteral("Delete Table"));
    if (answer != Msg::Yes || !TableEdit::CloseOpenEditor())
        return;
    Guarded([&] {
        if (MainMod::DbDef)
            MainMod::DbDef->DeleteTable(Name);
    });
}

void DBEdit::Guarded(const std::function<void()> &request)
{
    // An error escaping an event handler would end the program.
    try {
        request();
    } catch (const std::exception &e) {
        MsgBox(MainMod::ReportError(e), Msg::OKOnly);
    }
}
