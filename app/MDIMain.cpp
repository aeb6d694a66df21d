#include "app/MDIMain.h"

#include "app/Main.h"
#include "ui/MainMod.h"
#include "app/frmAbout.h"
#include "dbdef/DBDefClass.h"
#include "engine/copy/CopySummary.h"
#include "engine/copy/DatabaseCopy.h"
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/RegistryStore.h"
#include "ui/DBEdit.h"
#include "ui/FrameHooks.h"
#include "ui/Help.h"
#include "seam/Prompts.h"
#include "ui/TableEdit.h"
#include "ui/frmConnection.h"
#include "ui/frmCopyProgress.h"
#include "ui/frmCopySummary.h"
#include "ui/frmGetDBType.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <exception>

using namespace MainMod;

namespace {

const QString kCopyTitle = QStringLiteral("Copy Database");

// The busy pointer while the engine works, whichever way the scope ends.
struct BusyCursor {
    BusyCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// Whether two open databases are one: the engine names each the same way
// for every handle on it, whatever location text reached it.
QString QuotedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &n : names)
        quoted << Messages::Quoted(n);
    return quoted.join(QStringLiteral(", "));
}

QString MRUValueName(int slot)
{
    return QStringLiteral("dBEditorMRU") + QString::number(slot);
}

std::unique_ptr<RegistryKey> OpenMRUKey()
{
    return RegistryStore().OpenKey(RegistryStore::HKEY_CURRENT_USER, QString::fromLatin1(RegistryStore::AppKey));
}

// A recent-list entry as this program writes it: "Type|Location".
struct Recent {
    int slot;
    QString type;
    QString location;
};

// The entries in slot order; a value without "|" was not written by this
// program and is left out (and left alone).
QList<Recent> RecentList()
{
    QList<Recent> out;
    const auto key = OpenMRUKey();
    for (int i = 1; i <= MDIMain::MRUCount; ++i) {
        const QString V = key->GetValue(MRUValueName(i)).trimmed();
        const int bar = int(V.indexOf(QLatin1Char('|')));
        if (bar >= 0)
            out.append({i, V.left(bar), V.mid(bar + 1)});
    }
    return out;
}

// A menu caption shows "&" only when it is doubled.
QString MenuText(const QString &text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}

MDIMain::MDIMain()
{
    mdiArea_ = new QMdiArea(this);
    setCentralWidget(mdiArea_);
    statusBar();
    resize(900, 650);

    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFileOpen = mnuFile->addAction(QStringLiteral("&Open Database"));
    mnuFileOpen->setStatusTip(QStringLiteral("Open an existing database"));
    mnuFileOpen->setProperty(Help::ContextProperty, Help::FileOpen);
    mnuFileNew = mnuFile->addAction(QStringLiteral("&New Database"));
    mnuFileNew->setStatusTip(QStringLiteral("Create a new database"));
    mnuFileNew->setProperty(Help::ContextProperty, Help::FileNew);
    mnuFileCopy = mnuFile->addAction(QStringLiteral("Copy Database &To..."));
    mnuFileCopy->setStatusTip(QStringLiteral("Copy every table of the open database, with its records, into another database"));
    mnuFileCopy->setProperty(Help::ContextProperty, Help::FileCopy);
    mnuBar0 = mnuFile->addSeparator();
    mnuFileclose = mnuFile->addAction(QStringLiteral("&Close"));
    mnuFileclose->setStatusTip(QStringLiteral("Close the open database"));
    mnuFileclose->setProperty(Help::ContextProperty, Help::FileClose);
    mnuBar1 = mnuFile->addSeparator();
    for (int i = 1; i <= MRUCount; ++i) {
        mnuFileMRU[i] = mnuFile->addAction(QString());
        mnuFileMRU[i]->setVisible(false);
        connect(mnuFileMRU[i], &QAction::triggered, this, [this, i] { mnuFileMRU_Click(i); });
    }
    mnuBar2 = mnuFile->addSeparator();
    mnuBar2->setVisible(false);
    mnuFileExit = mnuFile->addAction(QStringLiteral("E&xit"));
    mnuFileExit->setStatusTip(QStringLiteral("Close the database and end the program"));
    mnuFileExit->setProperty(Help::ContextProperty, Help::FileExit);

    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuDMHelp = mnuHelp->addAction(QStringLiteral("Database Manager &Help"));
    mnuDMHelp->setShortcut(QKeySequence(Qt::Key_F1));
    mnuDMHelp->setStatusTip(QStringLiteral("Show the help contents"));
    mnuBar3 = mnuHelp->addSeparator();
    mnuAbout = mnuHelp->addAction(QStringLiteral("&About"));
    mnuAbout->setStatusTip(QStringLiteral("Show the program's version and copyright"));

    connect(mnuFileOpen, &QAction::triggered, this, &MDIMain::mnuFileOpen_Click);
    connect(mnuFileNew, &QAction::triggered, this, &MDIMain::mnuFileNew_Click);
    connect(mnuFileCopy, &QAction::triggered, this, &MDIMain::mnuFileCopy_Click);
    connect(mnuFileclose, &QAction::triggered, this, &MDIMain::mnuFileclose_Click);
    connect(mnuFileExit, &QAction::triggered, this, &MDIMain::mnuFileExit_Click);
    connect(mnuDMHelp, &QAction::triggered, this, &MDIMain::mnuDMHelp_Click);
    connect(mnuAbout, &QAction::triggered, this, &MDIMain::mnuAbout_Click);
    Help::InstallF1(this, Help::Contents);

    // Child windows land in this frame; windows below it reach CloseDB through the hook.
    QPointer<QMdiArea> area(mdiArea_);
    Forms::setMdiHost([area](QWidget *child) -> QWidget * {
        if (!area)
            return nullptr;
        QMdiSubWindow *sub = area->addSubWindow(child);
        return sub;
    });
    QPointer<MDIMain> self(this);
    FrameHooks::CloseDB = [self] {
        if (self)
            self->CloseDB();
    };

    // Form_Load
    DbDef = std::make_shared<DBDefClass>();
    DbDef->SetTreeProvider([]() -> DbTreeSink * { return Forms::get<DBEdit>(); });
    DBEdit::OpenTableEditorHook = [](const QString &TableName) { TableEdit::Open(TableName); };
    DbDef->SetCloseMenuHook([self](bool enabled) {
        if (self)
            self->EnableDatabaseItems(enabled);
    });
    DbDef->SetErrorHook([](const std::exception &error) { ReportError(error); });
    DisableClose();
    ResetTitle();
    EditorShown = true;
    LoadMRU();
}

MDIMain::~MDIMain()
{
    // Deleted without an unload: let go of what points at this window.
    if (!isUnloaded()) {
        Forms::setMdiHost(nullptr);
        FrameHooks::CloseDB = nullptr;
    }
}

void MDIMain::FormUnload()
{
    Forms::setMdiHost(nullptr);
    FrameHooks::CloseDB = nullptr;
}

bool MDIMain::QueryUnload(int unloadMode)
{
    // Only a close by the user shuts the program down; an unload by code
    // (the automation object ending) leaves everything else as it is.
    if (unloadMode == UnloadMode::User) {
        // Unsaved table edits are asked about first; Cancel keeps the program running.
        if (!TableEdit::CloseOpenEditor())
            return true;
        ShutDown();
    }
    return false;
}

void MDIMain::closeEvent(QCloseEvent *event)
{
    // The shut-down closes the window itself, once everything was asked.
    if (hidingForShutDown_)
        event->accept();
    else
        FormWindow::closeEvent(event);
}

void MDIMain::DisableClose()
{
    EnableDatabaseItems(false);
}

void MDIMain::EnableDatabaseItems(bool enabled)
{
    mnuFileclose->setEnabled(enabled);
    mnuFileCopy->setEnabled(enabled);
}

void MDIMain::ResetTitle()
{
    setWindowTitle(QString::fromLatin1(DefaultTitle));
}

void MDIMain::mnuFileOpen_Click()
{
    Guarded([this] { SelectTypeAndOpen(1); });
}

void MDIMain::mnuFileNew_Click()
{
    Guarded([this] { SelectTypeAndOpen(0); });
}

void MDIMain::mnuFileCopy_Click()
{
    Guarded([this] { CopyDatabaseTo(); });
}

void MDIMain::mnuFileclose_Click()
{
    Guarded([this] {
        if (TableEdit::CloseOpenEditor())
            CloseDB();
    });
}

void MDIMain::mnuFileExit_Click()
{
    Guarded([this] {
        if (TableEdit::CloseOpenEditor())
            ShutDown();
    });
}

void MDIMain::mnuDMHelp_Click()
{
    Help::ShowTopic(Help::Contents);
}

void MDIMain::mnuAbout_Click()
{
    frmAbout *about = Forms::find<frmAbout>();
    if (!about)
        about = new frmAbout(this);
    Prompts::get().ShowModal(about);
    // However it was left, the next show starts afresh.
    if (Forms::find<frmAbout>() == about)
        about->Unload(UnloadMode::Code);
}

void MDIMain::SelectTypeAndOpen(int IsOpen)
{
    // The editor edits the open database's definitions: its table is
    // settled (asked about, as on Close) before another database comes.
    if (!TableEdit::CloseOpenEditor())
        return;
    const QString TypeName = ChooseDbType();
    if (TypeName.isEmpty())
        return;
    // No location yet: each kind asks for it.
    OpenLocation(IsOpen, TypeName, QString());
}

QString MDIMain::ChooseDbType()
{
    QPointer<frmGetDBType> chooser = Forms::get<frmGetDBType>();
    Prompts::get().ShowModal(chooser);
    const int k = frmGetDBType::GetdBType();
    if (chooser && !chooser->isUnloaded())
        chooser->Unload(UnloadMode::Code);
    if (k + 1 <= 0 || !DbTypes)
        return QString();
    const auto info = DbTypes->Item(k + 1);
    return info ? info->TypeName() : QString();
}

QString MDIMain::AskLocation(int IsOpen, const QString &DbType, QString *Password)
{
    const auto info = DbTypes ? DbTypes->Item(DbType) : nullptr;
    if (!info)
        return QString();
    if (info->LocationKind() == DbTypeInfo::FolderLocation)
        return BrowseForDbFolder();
    if (info->LocationKind() == DbTypeInfo::ServerLocation) {
        QPointer<frmConnection> window = new frmConnection;
        window->setParent(this, window->windowFlags() | Qt::Dialog);
        window->setWindowTitle(DbType);
        window->SetLocation(LastLocationOf(DbType));
        Prompts::get().ShowModal(window);
        if (!window)
            return QString();
        QString location;
        if (window->Accepted()) {
            location = window->Location();
            QString given = window->TakePassword();
            if (Password)
                *Password = given;
            ForgetSecret(given);
        }
        window->Unload(UnloadMode::Code);
        return location;
    }
    // Opening takes an existing file; creating takes a name the caller decides about.
    return IsOpen ? Prompts::get().OpenFileName(this, DbType, info->FileFilter(), StartFolder())
                  : Prompts::get().SaveFileName(this, DbType, info->FileFilter(), StartFolder());
}

void MDIMain::OpenFolderDB(int IsOpen, const QString &DbType, const QString &FolderName)
{
    CurDbDir = FolderName.isEmpty() ? AskLocation(IsOpen, DbType, nullptr) : FolderName;
    if (CurDbDir.isEmpty() || !DbDef)
        return;
    const QString folder = CurDbDir;
    lastFolder_ = folder;
    bool IsNew = false;
    bool Ok = false;
    if (IsOpen) {
        IsNew = false;
        Ok = DbDef->OpenExistingDB(folder, DbType);
    } else {
        IsNew = true;
        Ok = DbDef->NewDB(folder, DbType);
    }
    if (Ok) {
        SetDBTitle(folder, StripTrailingSemicolon(DbType), IsNew);
        ShowTreeWindow();
        EnableDatabaseItems(true);
    }
    AddToMRU(DbType, folder);
}

void MDIMain::OpenFileDB(int IsOpen, const QString &DbType, const QString &FileName)
{
    const QString Name = FileName.isEmpty() ? AskLocation(IsOpen, DbType, nullptr) : FileName;
    if (Name.isEmpty() || !DbDef)
        return;
    lastFolder_ = QFileInfo(Name).absolutePath();

    bool Ok = false;
    if (IsOpen) {
        if (QFileInfo(Name).isFile()) {
            CurDbDir = ParentFolder(Name);
            Ok = DbDef->OpenExistingDB(Name, DbType);
        }
    } else {
        if (QFileInfo::exists(Name))
            MsgBox(QStringLiteral("File already exists"), Msg::OKOnly, QStringLiteral("New File Open Failure"));
        else
            Ok = DbDef->NewDB(Name, DbType);
    }
    if (Ok) {
        // A file database is never "New " in the title.
        SetDBTitle(Name, StripTrailingSemicolon(DbType), false);
        ShowTreeWindow();
        OpenSingleTable(IsOpen != 0);
        EnableDatabaseItems(true);
    }
    AddToMRU(DbType, Name);
}

QString MDIMain::StartFolder() const
{
    const auto isFolder = [](const QString &path) { return !path.isEmpty() && QFileInfo(path).isDir(); };
    if (isFolder(lastFolder_))
        return lastFolder_;
    if (isFolder(CurDbDir))
        return CurDbDir;
    // From an earlier session: the recent list's latest database that is
    // still there (a folder database is its folder, a file is in one).
    for (const Recent &r : RecentList()) {
        const auto info = DbTypes ? DbTypes->Item(r.type) : nullptr;
        if (!info)
            continue;
        const QString folder =
            info->LocationKind() == DbTypeInfo::FolderLocation ? r.location : QFileInfo(r.location).absolutePath();
        if (QFileInfo(r.location).isAbsolute() && isFolder(folder))
            return folder;
    }
    return QDir::homePath();
}

void MDIMain::OpenServerDB(int IsOpen, const QString &DbType, const QString &Location, QString Password)
{
    // The password travels apart from the location, to the driver alone:
    // the location is what the title, the list and every message show.
    auto password = std::make_shared<QString>(Password);
    ForgetSecret(Password);
    QString location;
    if (Location.isEmpty()) {
        location = AskLocation(IsOpen, DbType, password.get());
        if (location.isEmpty())
            return;
    } else {
        // From the recent list, which never holds a password: one written
        // into it by hand is neither shown nor used.
        location = ShownLocation(DbType, Location);
        if (location.isEmpty())
            return;
    }
    if (!DbDef)
        return;

    QPointer<MDIMain> self(this);
    DbDef->SetPasswordCallback([self, password, DbType](const QString &prompt) -> std::optional<QString> {
        if (!password->isEmpty()) {
            const QString given = *password;
            ForgetSecret(*password);
            return given;
        }
        return Prompts::get().Password(self, DbType, prompt);
    });
    const bool IsNew = IsOpen == 0;
    bool Ok = false;
    try {
        Ok = IsOpen ? DbDef->OpenExistingDB(location, DbType) : DbDef->NewDB(location, DbType);
    } catch (...) {
        DbDef->SetPasswordCallback({});
        ForgetSecret(*password);
        throw;
    }
    DbDef->SetPasswordCallback({});
    ForgetSecret(*password);
    if (Ok) {
        // A new database on a server is "New " in the title, as a new folder is.
        SetDBTitle(location, StripTrailingSemicolon(DbType), IsNew);
        ShowTreeWindow();
        EnableDatabaseItems(true);
    }
    AddToMRU(DbType, location);
}

// A location as the title, the list and every message show it: without a password.
QString MDIMain::ShownLocation(const QString &DbType, const QString &location) const
{
    const auto info = DbTypes ? DbTypes->Item(DbType) : nullptr;
    return info ? info->ShownLocation(location) : location;
}

QString MDIMain::LastLocationOf(const QString &DbType) const
{
    for (const Recent &r : RecentList())
        if (r.type == DbType)
            return ShownLocation(DbType, r.location);
    return QString();
}

void MDIMain::ShowTreeWindow()
{
    Forms::get<DBEdit>()->ShowWindow();
}

void MDIMain::OpenSingleTable(bool IsOpen)
{
    const QString table = DbDef->GetSingleTableName();
    if (table.isEmpty())
        return;
    // No loaded table of that name: the editor would show another table's fields.
    if (IsOpen) {
        if (!DbDef->EditExistingTable(table))
            return;
    } else {
        DbDef->EditNewTable();
    }
    TableEdit *editor = Forms::get<TableEdit>();
    editor->EditExistingTable(table);
    editor->ShowEditor();
}

void MDIMain::SetDBTitle(const QString &DbName, const QString &DbType, bool IsNew)
{
    if (DbType.isEmpty()) {
        setWindowTitle(QString());
        return;
    }
    setWindowTitle((IsNew ? QStringLiteral("New ") : QString()) + DbType + QStringLiteral(" - ") + DbName);
}

QString MDIMain::MRUCaption(int Index) const
{
    if (Index < 1 || Index > MRUCount)
        return QString();
    return mruCaptions_[Index];
}

void MDIMain::mnuFileMRU_Click(int Index)
{
    // The caption is location, " (", type, ")". Type names hold no "(", so the
    // last " (" separates them even when the location holds one.
    const QString C = MRUCaption(Index);
    const int P = int(C.lastIndexOf(QStringLiteral(" (")));
    if (P < 0 || !C.endsWith(QLatin1Char(')')))
        return;
    const QString Location = C.left(P);
    const QString DbType = C.mid(P + 2, C.size() - P - 3);
    Guarded([&] {
        if (TableEdit::CloseOpenEditor())
            OpenMRU(1, DbType, Location);
    });
}

void MDIMain::OpenMRU(int IsOpen, const QString &DbType, const QString &Location)
{
    if (DbType.isEmpty() || !DbTypes)
        return;
    const auto info = DbTypes->Item(DbType);
    // A type this program no longer knows cannot be opened.
    if (!info)
        return;
    OpenLocation(IsOpen, DbType, Location);
}

void MDIMain::OpenLocation(int IsOpen, const QString &DbType, const QString &Location, const QString &Password)
{
    const auto info = DbTypes ? DbTypes->Item(DbType) : nullptr;
    if (!info)
        return;
    if (info->LocationKind() == DbTypeInfo::FolderLocation)
        OpenFolderDB(IsOpen, DbType, Location);
    else if (info->LocationKind() == DbTypeInfo::ServerLocation)
        OpenServerDB(IsOpen, DbType, Location, Password);
    else
        OpenFileDB(IsOpen, DbType, Location);
}

void MDIMain::AddToMRU(const QString &DbType, const QString &Location)
{
    // The root, or a path ending in a separator, is never recorded.
    if (Location.isEmpty() || Location.endsWith(QLatin1Char('/')))
        return;
    SaveMRU(DbType.trimmed() + QLatin1Char('|') + Location.trimmed());
    LoadMRU();
}

void MDIMain::SaveMRU(const QString &Entry)
{
    QString New = Entry.trimmed();
    const auto key = OpenMRUKey();
    const int N = MRUCount;
    int Found = N;
    for (int i = 1; i <= N - 1; ++i) {
        if (key->GetValue(MRUValueName(i)) == New) {
            Found = i;
            break;
        }
    }
    for (int j = 1; j <= Found && !New.isEmpty(); ++j) {
        const QString Old = key->GetValue(MRUValueName(j)).trimmed();
        key->SetValue(MRUValueName(j), New);
        New = Old;
    }
}

void MDIMain::LoadMRU()
{
    for (const Recent &r : RecentList()) {
        const int i = r.slot;
        const QString &Type = r.type;
        QString Location = r.location;
        // A server's location is shown without a password, even one written
        // into the list by hand; one that cannot be read is not shown at all.
        const auto info = DbTypes ? DbTypes->Item(Type) : nullptr;
        if (info && info->LocationKind() == DbTypeInfo::ServerLocation) {
            Location = info->ShownLocation(Location);
            if (Location.isEmpty())
                continue;
        }
        mruCaptions_[i] = Location + QStringLiteral(" (") + Type + QLatin1Char(')');
        mnuFileMRU[i]->setText(MenuText(mruCaptions_[i]));
        mnuFileMRU[i]->setVisible(true);
        mnuBar2->setVisible(true);
    }
}

void MDIMain::CloseDB()
{
    // The result is not examined: the windows and the title go whatever it says.
    if (DbDef)
        DbDef->CloseDB();
    UnloadOtherForms();
    ResetTitle();
}

void MDIMain::ShutDown()
{
    if (shuttingDown_)
        return;
    shuttingDown_ = true;
    CloseDB();
    DbDef.reset();
    // Closing (rather than hiding) lets the application end with its last window.
    hidingForShutDown_ = true;
    close();
    hidingForShutDown_ = false;
    Unload(UnloadMode::Code);
    EditorShown = false;
}

void MDIMain::CopyDatabaseTo()
{
    DbDefDriver *source = DbDef ? DbDef->Driver() : nullptr;
    if (!source || !DbDef->IsOpen() || !DbTypes)
        return;
    const QString SourceType = DbDef->dBType();
    const QString DbType = ChooseDbType();
    if (DbType.isEmpty())
        return;
    const auto info = DbTypes->Item(DbType);
    if (!info)
        return;

    // The tables go as they are stored: edits not saved in the table
    // editor stay there, as they were.
    QStringList tables;
    {
        BusyCursor busy;
        tables = DatabaseCopy::TablesOfWholeCopy(*source);
    }
    // What the copy would refuse whatever the destination, said before one is asked for.
    if (const auto checked = DatabaseCopy::CheckBeforeWriting(*source, tables, *info, nullptr, false);
        checked.status != DbStatus::OK) {
        MsgBox(checked.error, Msg::OKOnly, kCopyTitle);
        return;
    }

    QString given;
    const QString Location = AskLocation(0, DbType, &given);
    if (Location.isEmpty())
        return;
    // Kept for the whole copy: a server database that is made by the copy
    // asks for it again, on the copy's thread, where no box can be shown.
    auto password = std::make_shared<QString>(given);
    ForgetSecret(given);
    struct Forget {
        std::shared_ptr<QString> secret;
        ~Forget() { ForgetSecret(*secret); }
    } forget{password};
    QPointer<MDIMain> self(this);
    const auto ask = [self, password, DbType](const QString &prompt) -> std::optional<QString> {
        if (password->isEmpty()) {
            const auto answer = Prompts::get().Password(self, DbType, prompt);
            if (!answer)
                return std::nullopt;
            *password = *answer;
        }
        return *password;
    };

    // An existing destination is opened here, where a password can be
    // asked, and looked at before anything is written.
    const bool server = info->LocationKind() == DbTypeInfo::ServerLocation;
    std::unique_ptr<DbDefDriver> destination;
    if (server || QFileInfo::exists(Location)) {
        destination = DriverFactory::Create(info->DriverProgID());
        if (!destination) {
            MsgBox(QStringLiteral("No driver is available for the database type %1.").arg(Messages::Quoted(DbType)),
                   Msg::OKOnly, QStringLiteral("Copy DB Failure"));
            return;
        }
        destination->SetPasswordCallback(ask);
        qint16 status;
        {
            BusyCursor busy;
            status = destination->OpenDatabase(Location, DbType);
        }
        destination->SetPasswordCallback({});
        if (status != DbStatus::OK) {
            // A database the server does not have yet is made by the copy.
            if (!server) {
                MsgBox(destination->GetErrorText(status), Msg::OKOnly, QStringLiteral("Copy DB Failure"));
                return;
            }
            destination.reset();
        }
    }
    struct Close {
        std::unique_ptr<DbDefDriver> &driver;
        ~Close()
        {
            if (driver)
                driver->CloseDatabase();
        }
    } closeLater{destination};

    bool replace = false;
    if (destination) {
        const auto checked = DatabaseCopy::CheckBeforeWriting(*source, tables, *info, destination.get(), true);
        if (checked.status != DbStatus::OK) {
            MsgBox(checked.error, Msg::OKOnly, kCopyTitle);
            return;
        }
        const QStringList &existing = checked.existing;
        if (!existing.isEmpty()) {
            const QString question =
                existing.size() == 1
                    ? QStringLiteral("The table %1 exists already in the destination. Replace it with the copy? "
                                     "What it holds now will be lost.")
                          .arg(QuotedList(existing))
                    : QStringLiteral("The tables %1 exist already in the destination. Replace them with the copies? "
                                     "What they hold now will be lost.")
                          .arg(QuotedList(existing));
            if (MsgBox(question, Msg::YesNo | Msg::DefaultButton2, QStringLiteral("Replace Tables")) != Msg::Yes)
                return;
            replace = true;
        }
    }

    DatabaseCopy::Request request;
    request.source = source;
    request.sourceType = SourceType;
    request.destinationType = DbType;
    request.destinationLocation = Location;
    request.destination = destination.get();
    request.replace = replace;
    // On the copy's thread: the password given, never a box.
    request.password = [password](const QString &) -> std::optional<QString> {
        if (password->isEmpty())
            return std::nullopt;
        return *password;
    };
    auto run = std::make_shared<CopyRun>(request);
    {
        QPointer<frmCopyProgress> window = new frmCopyProgress(run);
        window->setParent(this, window->windowFlags());
        Prompts::get().ShowModal(window);
        run->Finish();
        if (window && !window->isUnloaded())
            window->Unload(UnloadMode::Code);
    }
    if (destination) {
        destination->CloseDatabase();
        destination.reset();
    }
    if (!self)
        return;
    const DatabaseCopy::Result &result = run->Result();
    if (result.status != DbStatus::OK) {
        MsgBox(result.error, Msg::OKOnly, result.cancelled ? kCopyTitle : QStringLiteral("Copy DB Failure"));
        return;
    }

    const QString shown = info->ShownLocation(Location);
    QPointer<frmCopySummary> summary =
        new frmCopySummary(StripTrailingSemicolon(DbType) + QStringLiteral(" - ") + shown,
                           DatabaseCopy::SummaryText(result.tables));
    summary->setParent(this, summary->windowFlags());
    Prompts::get().ShowModal(summary);
    const bool open = summary && summary->OpenChosen();
    if (summary && !summary->isUnloaded())
        summary->Unload(UnloadMode::Code);
    // Opened as Open opens it, the table editor settled first.
    if (open && self && TableEdit::CloseOpenEditor())
        OpenLocation(1, DbType, Location, *password);
}
