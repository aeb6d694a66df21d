#include "dbdef/DBDefClass.h"

#include "dbdef/DefinitionState.h"
#include "engine/DbStatus.h"
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "engine/Names.h"
#include "model/VbError.h"
#include "seam/Prompts.h"

#include <QCursor>
#include <QGuiApplication>
#include <QStringBuilder>
#include <limits>

namespace {
constexpr int ObjectNotSet = 91;
constexpr int CannotCreateObject = 429;

// Holds the busy pointer while the engine works; restored however the scope ends.
class BusyCursor {
public:
    BusyCursor()
    {
        // Only a GUI application has a pointer to change.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            active_ = true;
        }
    }
    ~BusyCursor()
    {
        // ReportError may already have cleared the stack; restoring an empty one is harmless.
        if (active_)
            QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;

private:
    bool active_ = false;
};

// The engine's 32-bit values as the 16-bit integers the field set keeps.
qint16 toInteger(qint32 value)
{
    if (value < std::numeric_limits<qint16>::min() || value > std::numeric_limits<qint16>::max())
        throw VbError(VbError::Overflow, QStringLiteral("Overflow"));
    return qint16(value);
}
}

DBDefClass::DBDefClass()
{
    MainMod::DbTypes = std::make_shared<DbTypeCatalog>();
    MainMod::DbTypes->InitCatalog(0, nullptr);
}

DBDefClass::~DBDefClass() = default;

QString DBDefClass::dBName() const
{
    return DbNameText;
}

void DBDefClass::SetIndices(const std::optional<IndexRows> &Indices)
{
    driver().SetIndexList(Indices);
}

void DBDefClass::CancelEdits()
{
    LoadDefinitions();
    TransPending = false;
}

QString DBDefClass::GetSingleTableName()
{
    return driver().GetSingleTableName();
}

bool DBDefClass::OpenExistingDB(const QString &DbName, const QString &DbType)
{
    if (DbOpen && DbName == DbNameText)
        return true;

    auto newDriver = CreateDriver(DbType);
    if (!newDriver)
        return false;

    qint16 status;
    passwordDeclined_ = false;
    {
        BusyCursor busy;
        status = newDriver->OpenDatabase(DbName, DbType);
        if (MainMod::StatusOK(status)) {
            // The previous database is not closed: its driver simply goes.
            Driver_ = std::move(newDriver);
            LoadFieldTypes(DbType);
            LoadDefinitions();
            DbOpen = true;
            DbTypeText = DbType;
            DbNameText = DbName;
        }
    }
    if (!MainMod::StatusOK(status)) {
        // Cancel in the password box stops quietly.
        if (!passwordDeclined_)
            ReportStatus(*newDriver, status, QStringLiteral("DB Open Failure"));
        return false;
    }
    ReportUnreadableTables();
    return true;
}

void DBDefClass::ReportUnreadableTables()
{
    if (Unreadable_.isEmpty())
        return;
    // A folder full of broken files still gives a message that fits a screen.
    constexpr int Shown = 20;
    QStringList lines = Unreadable_.mid(0, Shown);
    if (Unreadable_.size() > Shown)
        lines.append(QStringLiteral("... and %1 more.").arg(Unreadable_.size() - Shown));
    MsgBox(QStringLiteral("These tables cannot be read and are not shown:\n\n") + lines.join(QLatin1Char('\n')),
           Msg::OKOnly, QStringLiteral("Unreadable Tables"));
}

bool DBDefClass::NewDB(const QString &DbName, const QString &DbType)
{
    auto newDriver = CreateDriver(DbType);
    if (!newDriver)
        return false;

    qint16 status;
    passwordDeclined_ = false;
    {
        BusyCursor busy;
        status = newDriver->CreateDatabase(DbName, DbType);
        if (MainMod::StatusOK(status)) {
            Driver_ = std::move(newDriver);
            if (DbTreeSink *t = tree())
                t->ResetDBTree();
            LoadFieldTypes(DbType);
            DbOpen = true;
            DbNameText = DbName;
            DbTypeText = DbType;
            return true;
        }
    }
    if (!passwordDeclined_)
        ReportStatus(*newDriver, status, QStringLiteral("New DB Failure"));
    return false;
}

bool DBDefClass::SaveTable(QString TableName)
{
    bool result = false;
    try {
        if (FieldsReady) {
            qint16 status;
            QString errorText;
            bool built;
            {
                BusyCursor busy;
                status = driver().BuildTable(TableName);
                // The engine's sentence is taken before anything else runs:
                // the reload below may leave the driver saying something else.
                // It names the fields as the editor lists them.
                if (!MainMod::StatusOK(status))
                    errorText = MainMod::AsListed(driver().GetErrorText(status));
                built = status == DbStatus::OK || status == DbStatus::Warning;
                TransPending = false;
                DbOpen = true;
                LoadDefinitions();
                if (built) {
                    MainMod::CurTableFields.reset();
                } else {
                    // Not built: the edits stay with the editor (the reload
                    // made them a copy of their own), to be corrected and
                    // saved again.
                    ReselectTable = !NewTableMode;
                }
            }
            if (!MainMod::StatusOK(status))
                MsgBox(errorText, Msg::OKOnly, QStringLiteral("Build Table Error"));
            if (built) {
                MsgBox(QStringLiteral("Build Table succeeded"), Msg::OKOnly);
                result = true;
            }
        }
    } catch (const std::exception &e) {
        ReportRunTimeError(e);
    } catch (...) {
        ReportRunTimeError(VbError(0, QStringLiteral("Unexpected error while building the table")));
    }
    FieldsReady = false;
    return result;
}

bool DBDefClass::SetFields(QString TableName, const std::optional<IndexRows> &Indices)
{
    qint16 status = DbStatus::OK;
    if (NewTableMode)
        status = driver().CreateTable(TableName);
    else if (ReselectTable)
        // After a failed build the engine is pointed at the table again.
        status = driver().SelectTable(SelectedTable);
    if (MainMod::StatusOK(status)) {
        ReselectTable = false;
        if (!MainMod::CurTableFields)
            throw VbError(ObjectNotSet, QStringLiteral("Object variable or With block variable not set"));
        // The renames first: the field list names renamed fields by their new names.
        status = driver().SetRenameList(MainMod::CurTableFields->GetRenames());
        // Each loaded field under its stored name, so it maps back to its own column.
        if (MainMod::StatusOK(status))
            status = toInteger(driver().SetFieldList(MainMod::CurTableFields->GetStoredFields()));
        if (MainMod::StatusOK(status))
            status = driver().SetIndexList(Indices);
    }
    if (MainMod::StatusOK(status)) {
        FieldsReady = true;
        return true;
    }
    MsgBox(MainMod::AsListed(driver().GetErrorText(status)), Msg::OKOnly, QStringLiteral("Field Definition Error"));
    FieldsReady = false;
    return false;
}

BuildPlan DBDefClass::PlanTable(const QString &TableName)
{
    if (!FieldsReady || !Driver_) {
        BuildPlan refused;
        refused.status = DbStatus::NoTable;
        refused.table = TableName;
        refused.refusal = QStringLiteral("The fields of the table %1 have not been handed over, so its save cannot be "
                                         "planned.")
                              .arg(TableName);
        return refused;
    }
    BusyCursor busy;
    return driver().PlanBuild(TableName);
}

bool DBDefClass::CloseDB()
{
    if (!DbOpen)
        return false;
    if (TransPending && !ConfirmClose())
        return false;
    TransPending = false;
    DbOpen = false;
    const qint16 status = driver().CloseDatabase();
    if (!MainMod::StatusOK(status))
        return false;
    MainMod::CurTableFields.reset();
    if (DbTreeSink *t = tree())
        t->ResetDBTree();
    DbTypeText.clear();
    if (closeMenuHook_)
        closeMenuHook_(false);
    return true;
}

bool DBDefClass::TransOutstanding() const
{
    return TransPending;
}

QString DBDefClass::dBType() const
{
    return DbTypeText;
}

bool DBDefClass::EditNewTable()
{
    if (!DbOpen)
        return false;
    MainMod::CurTableFields = std::make_shared<TFields>();
    MainMod::IndexFields = std::make_shared<IndexCollection>();
    NewTableMode = true;
    ReselectTable = false;
    return true;
}

bool DBDefClass::EditExistingTable(const QString &TableName)
{
    if (!DbOpen)
        return false;
    const qint16 status = driver().SelectTable(TableName);
    if (!MainMod::StatusOK(status)) {
        ReportStatus(driver(), status, QStringLiteral("Table Select Failure"));
        return false;
    }
    // The engine knowing the table is not enough: without its loaded
    // definition the editor would show, and save over, another table.
    if (!FindTable(TableName))
        return false;
    NewTableMode = false;
    SelectedTable = TableName;
    ReselectTable = false;
    return true;
}

bool DBDefClass::DeleteTable(const QString &TableName)
{
    if (!DbOpen)
        return false;
    qint16 status;
    QString errorText;
    bool deleted;
    {
        BusyCursor busy;
        status = driver().DeleteTable(TableName);
        // A warning means the table is gone and something was left behind;
        // its sentence is taken before the reload may replace it.
        deleted = status == DbStatus::OK || status == DbStatus::Warning;
        if (!MainMod::StatusOK(status))
            errorText = driver().GetErrorText(status);
        if (deleted)
            LoadDefinitions();
    }
    if (deleted) {
        QString text = TableName + QStringLiteral(" deleted");
        if (status == DbStatus::Warning)
            text += QStringLiteral("\n\n") + errorText;
        MsgBox(text, Msg::OKOnly, QStringLiteral("File Delete Success"));
        return true;
    }
    MsgBox(TableName + QStringLiteral(" not deleted; ") + errorText, Msg::OKOnly, QStringLiteral("File Delete Failure"));
    return false;
}

QString DBDefClass::CheckField(const FieldRow &field) const
{
    if (!DbOpen || !Driver_)
        return {};
    return MainMod::AsListed(Driver_->CheckField(field, NewTableMode ? QString() : SelectedTable));
}

void DBDefClass::SetTreeProvider(TreeProvider provider)
{
    treeProvider_ = std::move(provider);
}

void DBDefClass::SetCloseMenuHook(std::function<void(bool enabled)> hook)
{
    closeMenuHook_ = std::move(hook);
}

void DBDefClass::SetErrorHook(std::function<void(const std::exception &error)> hook)
{
    errorHook_ = std::move(hook);
}

void DBDefClass::SetProgressCallback(ProgressCallback callback)
{
    progress_ = std::move(callback);
    if (Driver_)
        Driver_->SetProgressCallback(progress_);
}

void DBDefClass::SetPasswordCallback(PasswordCallback callback)
{
    password_ = std::move(callback);
    if (Driver_)
        Driver_->SetPasswordCallback(DriverPasswordCallback());
}

PasswordCallback DBDefClass::DriverPasswordCallback()
{
    if (!password_)
        return {};
    return [this](const QString &prompt) {
        std::optional<QString> answer = password_ ? password_(prompt) : std::nullopt;
        if (!answer)
            passwordDeclined_ = true;
        return answer;
    };
}

bool DBDefClass::IsOpen() const
{
    return DbOpen;
}

DbDefDriver *DBDefClass::Driver() const
{
    return Driver_.get();
}

std::unique_ptr<DbDefDriver> DBDefClass::CreateDriver(const QString &DbType)
{
    if (!MainMod::DbTypes)
        throw VbError(ObjectNotSet, QStringLiteral("Object variable or With block variable not set"));
    const auto info = MainMod::DbTypes->Item(DbType);
    if (!info)
        throw VbError(VbError::InvalidCall, QStringLiteral("\"%1\" is not a known database type").arg(DbType));
    auto driver = DriverFactory::Create(info->DriverProgID());
    if (!driver)
        throw VbError(CannotCreateObject,
                      QStringLiteral("The database driver %1 cannot be created").arg(info->DriverProgID()));
    driver->SetProgressCallback(progress_);
    driver->SetPasswordCallback(DriverPasswordCallback());
    return driver;
}

void DBDefClass::LoadFieldTypes(const QString &DbType)
{
    const auto rows = driver().GetFieldTypes(DbType);
    if (!rows)
        throw VbError(VbError::TypeMismatch, QStringLiteral("Type mismatch"));
    MainMod::FieldTypes = std::make_shared<FieldTypeList>();
    // The engine closes the list with a row that is not a type.
    for (qsizetype r = 0; r + 1 < rows->size(); ++r) {
        const FieldTypeRow &row = rows->at(r);
        MainMod::FieldTypes->Add(row.code, row.description, row.defaultSize, row.maxSize, row.varyingSize,
                                 row.decimalPoint);
    }
}

void DBDefClass::LoadDefinitions()
{
    BusyCursor busy;
    const Definitions defs = driver().ReadDefinitions();

    typeTexts_.clear();
    Unreadable_.clear();
    auto fieldSets = std::make_shared<MainMod::FieldSetCollection>();
    MainMod::TableFieldSets = fieldSets;
    TableIndexSets.clear();

    DbTreeSink *t = tree();
    if (t)
        t->ResetDBTree();

    if (defs.tableNames) {
        const QStringList &names = *defs.tableNames;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString &name = names.at(i);
            const std::optional<FieldRows> fieldRows =
                i < defs.fields.size() ? defs.fields.at(i) : std::optional<FieldRows>();
            // A table whose fields could not be read is left out of the
            // tree; the reason is kept for the message on opening.
            if (!fieldRows) {
                const QString why = defs.errors.value(i);
                Unreadable_.append(name + QStringLiteral(": ")
                                   + (why.isEmpty() ? QStringLiteral("its fields could not be read") : why));
                continue;
            }
            // Names the database holds as different are two tables ("Ü" and
            // "ü" in SQLite, "items" and "ITEMS" in PostgreSQL); a name given
            // twice keeps its first.
            if (fieldSets->HasKey(name))
                continue;

            auto fields = std::make_shared<TFields>();
            for (const FieldRow &row : *fieldRows)
                fields->AddStoredField(row.name, toInteger(row.type), toInteger(row.length),
                                       toInteger(row.decimals));
            const std::optional<IndexRows> indexRows =
                i < defs.indexes.size() ? defs.indexes.at(i) : std::optional<IndexRows>();
            AddTableToTree(t, name, *fields, indexRows);
            fields->SetTablename(name);
            fieldSets->AddDistinct(fields, name);

            auto index = std::make_shared<IndexCollection>();
            if (indexRows)
                for (const IndexRow &row : *indexRows) {
                    // A field named twice in one index counts once, at its first place;
                    // but "é" and "É" are two fields when the table holds both.
                    if (index->Contains(row.field)) {
                        bool ownField = false;
                        for (const FieldRow &stored : fields->GetStoredFields())
                            ownField = ownField || stored.name == row.field;
                        if (!ownField)
                            continue;
                    }
                    auto f = std::make_shared<DbIndexField>();
                    f->SetName(row.field);
                    f->SetAscending(row.ascending);
                    index->AddDistinct(f, f->Name());
                }
            TableIndexSets.append(index);
        }
    }

    if (t && t->NodeCount() > 0) {
        t->SelectFirstNode();
        t->EnableEditButtons(true);
    }
}

bool DBDefClass::IsIndexField(const QString &FieldName, const std::optional<IndexRows> &Indexes)
{
    if (!Indexes)
        return false;
    QStringList names;
    for (const IndexRow &row : *Indexes)
        names << row.field;
    return Names::Find(names, FieldName).index >= 0;
}

void DBDefClass::AddTableToTree(DbTreeSink *t, const QString &TableName, TFields &Fields,
                                const std::optional<IndexRows> &Indexes)
{
    QString fieldName;
    bool more = Fields.GetHead(fieldName);
    if (t)
        t->AddTreeRoot(TableName, TableName, TreeImage::Table);
    while (more) {
        qint16 type = 0, length = 0, decimals = 0;
        Fields.GetField(fieldName, type, length, decimals);
        // Tables repeat the same few types: each text is made once per load.
        const quint32 typeKey = (quint32(quint16(type)) << 16) | quint16(length);
        auto cached = typeTexts_.constFind(typeKey);
        if (cached == typeTexts_.cend())
            cached = typeTexts_.insert(typeKey, MainMod::FieldTypeText(type, length));
        const QString &typeText = *cached;
        if (t) {
            // Built in one piece each: a large database has tens of thousands of keys.
            const QString fieldKey = TableName % fieldName;
            const QString text = IsIndexField(fieldName, Indexes) ? QString(QLatin1Char('*') % fieldName) : fieldName;
            t->AddTreeBranch(TableName, tvwChild, fieldKey, text, TreeImage::Field);
            t->AddTreeBranch(fieldKey, tvwChild, fieldKey % typeText, typeText, TreeImage::Property);
        }
        more = Fields.GetNext(fieldName);
    }
    if (t)
        t->CollapseNode(TableName);
}

bool DBDefClass::FindTable(const QString &TableName)
{
    const auto &sets = MainMod::TableFieldSets;
    if (!sets)
        return false;
    QStringList names;
    for (int i = 1; i <= sets->Count(); ++i)
        names << sets->Item(i)->Tablename();
    const int i = Names::Find(names, TableName).index + 1;
    if (i == 0)
        return false;
    MainMod::CurTableFields = sets->Item(i);
    MainMod::IndexFields = i <= TableIndexSets.size() ? TableIndexSets.at(i - 1) : nullptr;
    return true;
}

bool DBDefClass::ConfirmClose()
{
    return MsgBox(QStringLiteral("Outstanding Transactions exist.  Are you sure you want to close?"), Msg::YesNo) ==
           Msg::Yes;
}

DbDefDriver &DBDefClass::driver() const
{
    if (!Driver_)
        throw VbError(ObjectNotSet, QStringLiteral("Object variable or With block variable not set"));
    return *Driver_;
}

void DBDefClass::ReportRunTimeError(const std::exception &error) const
{
    if (errorHook_)
        errorHook_(error);
}

DbTreeSink *DBDefClass::tree() const
{
    return treeProvider_ ? treeProvider_() : nullptr;
}

void DBDefClass::ReportStatus(DbDefDriver &driver, qint16 status, const QString &title)
{
    MsgBox(driver.GetErrorText(status), Msg::OKOnly, title);
}
