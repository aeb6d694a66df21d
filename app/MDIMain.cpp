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
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <exception>
#include <functional>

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

// The location a server's driver connects with: the one shown, and the
// password of the client's key when one was given (never shown or kept).
QString WithSslPassword(const DbTypeInfo &info, const QString &location, const QString &sslPassword)
{
    if (sslPassword.isEmpty())
        return location;
    const ConnectionOptions read = info.ParseLocation(location);
    if (!read.ok)
        return location;
    QList<QPair<QString, QString>> options = read.options;
    options.append({QStringLiteral("sslpassword"), sslPassword});
    return info.ComposeLocation(options);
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

QString MDIMain::ChooseDbType(const QString &Title)
{
    QPointer<frmGetDBType> chooser = Forms::get<frmGetDBType>();
    if (!Title.isEmpty())
        chooser->setWindowTitle(Title);
    Prompts::get().ShowModal(chooser);
    const int k = frmGetDBType::GetdBType();
    if (chooser && !chooser->isUnloaded())
        chooser->Unload(UnloadMode::Code);
    if (k + 1 <= 0 || !DbTypes)
        return QString();
    const auto info = DbTypes->Item(k + 1);
    return info ? info->TypeName() : QString();
}

QString MDIMain::AskLocation(int IsOpen, const QString &DbType, Secrets *Given)
{
    const auto info = DbTypes ? DbTypes->Item(DbType) : nullptr;
    if (!info)
        return QString();
    if (info->LocationKind() == DbTypeInfo::FolderLocation)
        return BrowseForDbFolder();
    if (info->LocationKind() == DbTypeInfo::ServerLocation)
        return AskConnection(DbType, DbType, LastLocationOf(DbType), Given);
    // Opening takes an existing file; creating takes a name the caller decides about.
    return IsOpen ? Prompts::get().OpenFileName(this, DbType, info->FileFilter(), StartFolder())
                  : Prompts::get().SaveFileName(this, DbType, info->FileFilter(), StartFolder());
}

QString MDIMain::AskCopyDestination(const QString &DbType, Secrets *Given)
{
    const auto info = DbTypes ? DbTypes->Item(DbType) : nullptr;
    if (!info)
        return QString();
    const QString Title = QStringLiteral("Copy To: ") + DbType;
    // Never the last database opened: a copy into it would add to what it holds.
    const QString Last = lastCopyTo_.value(DbType);
    if (info->LocationKind() == DbTypeInfo::ServerLocation)
        return AskConnection(Title, DbType, Last, Given);
    QString Start = Last;
    if (Start.isEmpty() && !lastCopyType_.isEmpty()) {
        // A copy into a file or folder of another type: the folder it went to.
        const auto lastType = DbTypes->Item(lastCopyType_);
        if (lastType && lastType->LocationKind() != DbTypeInfo::ServerLocation)
            Start = QFileInfo(lastCopyTo_.value(lastCopyType_)).absolutePath();
    }
    if (Start.isEmpty())
        Start = StartFolder();
    // The copy makes a folder or file that is not there yet.
    if (info->LocationKind() == DbTypeInfo::FolderLocation)
        return Prompts::get().BrowseForNewFolder(this, Title, Start);
    return Prompts::get().SaveFileName(this, Title, info->FileFilter(), Start);
}

QString MDIMain::AskConnection(const QString &Title, const QString &DbType, const QString &Start, Secrets *Given)
{
    Q_UNUSED(DbType);
    QPointer<frmConnection> window = new frmConnection;
    window->setParent(this, window->windowFlags() | Qt::Dialog);
    window->setWindowTitle(Title);
    window->SetLocation(Start);
    Prompts::get().ShowModal(window);
    if (!window)
        return QString();
    QString location;
    if (window->Accepted()) {
        location = window->Location();
        Secrets taken{window->TakePassword(), window->TakeSslPassword()};
        if (Given)
            *Given = std::move(taken);
        ForgetSecret(taken.password);
        ForgetSecret(taken.sslPassword);
    }
    window->Unload(UnloadMode::Code);
    return location;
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

void MDIMain::OpenServerDB(int IsOpen, const QString &DbType, const QString &Location, Secrets Given)
{
    // The passwords travel apart from the location, to the driver alone:
    // the location is what the title, the list and every message show.
    auto password = std::make_shared<QString>(Given.password);
    QString sslPassword = Given.sslPassword;
    ForgetSecret(Given.password);
    ForgetSecret(Given.sslPassword);
    struct Forget {
        QString &secret;
        ~Forget() { ForgetSecret(secret); }
    } forgetSsl{sslPassword};
    QString location;
    if (Location.isEmpty()) {
        Secrets asked;
        location = AskLocation(IsOpen, DbType, &asked);
        *password = asked.password;
        sslPassword = asked.sslPassword;
        ForgetSecret(asked.password);
        ForgetSecret(asked.sslPassword);
        if (location.isEmpty())
            return;
    } else {
        // From the recent list, which never holds a password: one written
        // into it by hand is neither shown nor used.
        location = ShownLocation(DbType, Location);
        if (location.isEmpty())
            return;
    }
    const auto info = DbTypes ? DbTypes->Item(DbType) : nullptr;
    if (!DbDef || !info)
        return;

    QPointer<MDIMain> self(this);
    auto declined = std::make_shared<bool>(false);
    DbDef->SetPasswordCallback([self, password, DbType, declined](const QString &prompt) -> std::optional<QString> {
        if (!password->isEmpty()) {
            const QString given = *password;
            ForgetSecret(*password);
            return given;
        }
        std::optional<QString> answer = Prompts::get().Password(self, DbType, prompt);
        if (!answer)
            *declined = true;
        return answer;
    });
    QString connectTo = WithSslPassword(*info, location, sslPassword);
    const bool IsNew = IsOpen == 0;
    bool Ok = false;
    try {
        Ok = IsOpen ? DbDef->OpenExistingDB(connectTo, DbType) : DbDef->NewDB(connectTo, DbType);
    } catch (...) {
        DbDef->SetPasswordCallback({});
        ForgetSecret(*password);
        ForgetSecret(connectTo);
        throw;
    }
    DbDef->SetPasswordCallback({});
    ForgetSecret(*password);
    ForgetSecret(connectTo);
    // Cancel in the password box stops here, as the connection window's Cancel does.
    if (*declined)
        return;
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

void MDIMain::OpenLocation(int IsOpen, const QString &DbType, const QString &Location, Secrets Given)
{
    const auto info = DbTypes ? DbTypes->Item(DbType) : nullptr;
    if (!info)
        return;
    if (info->LocationKind() == DbTypeInfo::FolderLocation)
        OpenFolderDB(IsOpen, DbType, Location);
    else if (info->LocationKind() == DbTypeInfo::ServerLocation)
        OpenServerDB(IsOpen, DbType, Location, std::move(Given));
    else
        OpenFileDB(IsOpen, DbType, Location);
}

QString MDIMain::TypeOfLocation(const QString &Location, QString *Problem)
{
    if (Problem)
        Problem->clear();
    if (!DbTypes)
        return QString();
    // The one type of a kind, or "" (the user chooses) when there are several.
    const auto onlyType = [](const std::function<bool(const DbTypeInfo &)> &fits) {
        QString found;
        for (int i = 1; i <= DbTypes->Count(); ++i) {
            const auto info = DbTypes->Item(i);
            if (!info || !fits(*info))
                continue;
            if (!found.isEmpty())
                return QString();
            found = info->TypeName();
        }
        return found;
    };
    const auto isServer = [](const DbTypeInfo &t) { return t.LocationKind() == DbTypeInfo::ServerLocation; };
    const auto isFolder = [](const DbTypeInfo &t) { return t.LocationKind() == DbTypeInfo::FolderLocation; };
    const auto isFile = [&](const DbTypeInfo &t) { return !isServer(t) && !isFolder(t); };

    if (Location.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || Location.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive))
        return onlyType(isServer);

    const QFileInfo where(Location);
    if (!where.exists()) {
        if (Problem) {
            *Problem = QStringLiteral("The database %1 cannot be opened: there is no file or folder of that name.")
                           .arg(Messages::Quoted(Location));
            // keyword=value pairs look like a file name.
            if (Location.contains(QLatin1Char('=')))
                *Problem += QStringLiteral(" A connection string is opened with its type given: --type \"%1\".")
                                .arg(onlyType(isServer));
        }
        return QString();
    }
    if (where.isDir())
        return onlyType(isFolder);

    // A SQLite database says so in its first bytes, whatever its name.
    QFile file(Location);
    if (file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3", 16))
        return onlyType([&](const DbTypeInfo &t) { return isFile(t) && t.Family() == CopyFamily::SQLite; });
    // Otherwise its name: the file types whose filter takes it, leaving out "*".
    return onlyType([&](const DbTypeInfo &t) {
        if (!isFile(t))
            return false;
        for (const QString &filter : t.FileFilter().split(QStringLiteral(";;"))) {
            const qsizetype open = filter.lastIndexOf(QLatin1Char('(')), close = filter.lastIndexOf(QLatin1Char(')'));
            if (open < 0 || close < open)
                continue;
            for (const QString &pattern : filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (pattern == QLatin1String("*"))
                    continue;
                const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                            QRegularExpression::CaseInsensitiveOption);
                if (re.match(where.fileName()).hasMatch())
                    return true;
            }
        }
        return false;
    });
}

void MDIMain::OpenGiven(const QString &DbType, const QString &Location)
{
    // A message box, a dialog or a modal window is up: it is answered first,
    // as the menu could not be used meanwhile either.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != this) {
        QTimer::singleShot(250, this, [this, DbType, Location] { OpenGiven(DbType, Location); });
        return;
    }
    if (!isVisible() || isMinimized())
        showNormal();
    EditorShown = true;
    raise();
    activateWindow();
    Guarded([&] {
        if (!TableEdit::CloseOpenEditor())
            return;
        QString type = DbType;
        if (type.isEmpty()) {
            QString problem;
            type = TypeOfLocation(Location, &problem);
            if (!problem.isEmpty()) {
                MsgBox(problem, Msg::OKOnly, QStringLiteral("DB Open Failure"));
                return;
            }
            if (type.isEmpty())
                type = ChooseDbType(QStringLiteral("Open %1: Database Type").arg(QFileInfo(Location).fileName()));
            if (type.isEmpty())
                return;
        }
        const auto info = DbTypes ? DbTypes->Item(type) : nullptr;
        if (!info)
            return;
        // File, Open only offers what is there; a location from outside is looked at first.
        if (info->LocationKind() != DbTypeInfo::ServerLocation) {
            const QFileInfo where(Location);
            QString why;
            if (!where.exists())
                why = QStringLiteral("there is no file or folder of that name");
            else if (info->LocationKind() == DbTypeInfo::FolderLocation && !where.isDir())
                why = QStringLiteral("it is a file, and a %1 is a folder").arg(info->TypeName());
            else if (info->LocationKind() != DbTypeInfo::FolderLocation && where.isDir())
                why = QStringLiteral("it is a folder, and a %1 is a file").arg(info->TypeName());
            if (!why.isEmpty()) {
                MsgBox(QStringLiteral("The database %1 cannot be opened: %2.").arg(Messages::Quoted(Location), why),
                       Msg::OKOnly, QStringLiteral("DB Open Failure"));
                return;
            }
        }
        OpenLocation(1, info->TypeName(), Location);
    });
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

    // The tables go as they are stored: edits not saved in the table
    // editor stay there, as they were.
    QStringList tables;
    {
        BusyCursor busy;
        tables = DatabaseCopy::TablesOfWholeCopy(*source);
    }
    // A source without tables says so before anything is asked; the
    // first check does not depend on the destination's type.
    if (const auto sourceInfo = DbTypes->Item(SourceType); sourceInfo && tables.isEmpty()) {
        const auto checked = DatabaseCopy::CheckBeforeWriting(*source, tables, *sourceInfo, nullptr, false);
        if (checked.status != DbStatus::OK) {
            MsgBox(checked.error, Msg::OKOnly, kCopyTitle);
            return;
        }
    }

    const QString DbType = ChooseDbType(QStringLiteral("Copy To: Database Type"));
    if (DbType.isEmpty())
        return;
    const auto info = DbTypes->Item(DbType);
    if (!info)
        return;
    // What the copy would refuse whatever the destination, said before one is asked for.
    if (const auto checked = DatabaseCopy::CheckBeforeWriting(*source, tables, *info, nullptr, false);
        checked.status != DbStatus::OK) {
        MsgBox(checked.error, Msg::OKOnly, kCopyTitle);
        return;
    }

    Secrets given;
    const QString Location = AskCopyDestination(DbType, &given);
    if (Location.isEmpty())
        return;
    lastCopyTo_.insert(DbType, info->ShownLocation(Location));
    lastCopyType_ = DbType;
    // Kept for the whole copy: a server database that is made by the copy
    // asks for it again, on the copy's thread, where no box can be shown.
    auto password = std::make_shared<QString>(given.password);
    QString sslPassword = given.sslPassword;
    ForgetSecret(given.password);
    ForgetSecret(given.sslPassword);
    // The location the drivers connect with: with the client key's password.
    QString ConnectTo = WithSslPassword(*info, Location, sslPassword);
    struct Forget {
        std::shared_ptr<QString> secret;
        QString &ssl;
        QString &connectTo;
        ~Forget()
        {
            ForgetSecret(*secret);
            ForgetSecret(ssl);
            ForgetSecret(connectTo);
        }
    } forget{password, sslPassword, ConnectTo};
    QPointer<MDIMain> self(this);
    auto declined = std::make_shared<bool>(false);
    const auto ask = [self, password, DbType, declined](const QString &prompt) -> std::optional<QString> {
        if (password->isEmpty()) {
            const auto answer = Prompts::get().Password(self, DbType, prompt);
            if (!answer) {
                *declined = true;
                return std::nullopt;
            }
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
            status = destination->OpenDatabase(ConnectTo, DbType);
        }
        destination->SetPasswordCallback({});
        // Cancel in the password box stops quietly, as every Cancel does.
        if (*declined)
            return;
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
    request.destinationLocation = ConnectTo;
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
        OpenLocation(1, DbType, Location, Secrets{*password, sslPassword});
}
