#pragma once

// Shared set-up for the table editor, field dialog and index editor tests:
// a definition object over a real database (SQLite or dBASE, on files in a
// temporary folder) or over an in-memory engine that keeps its tables and
// can be told to fail, plus helpers that drive the windows as a user would.

#include "app/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "engine/DbStatus.h"
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "engine/sqlite/SqliteDriver.h"
#include "tests/support/ScriptedPrompts.h"
#include "seam/Forms.h"
#include "ui/TableEdit.h"
#include "ui/frmAddField.h"
#include "ui/frmIndexEdit.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

// Readable failures: QString values print as text.
static inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace editors_test {

inline const QString SQLiteType = QStringLiteral("SQLite Database");
inline const QString DbaseFolderType = QStringLiteral("dBASE Folder");
inline const QString DbaseTableType = QStringLiteral("dBASE Table");

// An engine that keeps its tables in memory. It answers for the class of
// "SQLite Database" (index and rename supported) while a MemoryScope lives.
struct MemoryEngine {
    struct Table {
        FieldRows fields;
        std::optional<IndexRows> index;
    };
    QMap<QString, Table> tables; // key: upper-cased name
    QStringList order;           // names as created
    QStringList calls;
    qint32 fieldListStatus = DbStatus::OK;
    qint16 buildStatus = DbStatus::OK;
    qint64 buildRows = 0; // rows the build reports progress for
    // Seen from inside BuildTable: was the progress dialog up and the pointer busy?
    bool sawProgressDialog = false;
    bool sawBusyPointer = false;

    FieldTypeRows types = {
        {1, QStringLiteral("Character"), 10, 254, true, false},
        {2, QStringLiteral("Numeric"), 10, 20, true, true},
        {3, QStringLiteral("Date"), 8, 8, false, false},
        {4, QStringLiteral("Big"), 10, 65535, true, false},
        {0, QString(), 0, 0, false, false},
    };

    void put(const QString &name, FieldRows fields, std::optional<IndexRows> index = std::nullopt)
    {
        if (!tables.contains(name.toUpper()))
            order << name;
        tables[name.toUpper()] = {std::move(fields), std::move(index)};
    }
};

class MemoryDriver : public DbDefDriver {
public:
    explicit MemoryDriver(MemoryEngine &e) : e_(e) {}

    qint16 OpenDatabase(const QString &, const QString &) override { return DbStatus::OK; }
    qint16 CreateDatabase(const QString &, const QString &) override { return DbStatus::OK; }
    std::optional<FieldTypeRows> GetFieldTypes(const QString &) override { return e_.types; }
    Definitions ReadDefinitions() override
    {
        Definitions d;
        d.tableNames = e_.order;
        for (const QString &n : e_.order) {
            d.fields.append(e_.tables.value(n.toUpper()).fields);
            d.indexes.append(e_.tables.value(n.toUpper()).index);
        }
        return d;
    }
    QString GetSingleTableName() override { return QString(); }
    qint16 SelectTable(const QString &t) override
    {
        e_.calls << QStringLiteral("SelectTable:") + t;
        if (!e_.tables.contains(t.toUpper()))
            return DbStatus::NotFound;
        selected_ = t;
        newTable_ = false;
        return DbStatus::OK;
    }
    qint16 CreateTable(const QString &t) override
    {
        e_.calls << QStringLiteral("CreateTable:") + t;
        if (e_.tables.contains(t.toUpper()))
            return DbStatus::AlreadyExists;
        selected_ = t;
        newTable_ = true;
        return DbStatus::OK;
    }
    qint32 SetFieldList(const FieldRows &fields) override
    {
        e_.calls << QStringLiteral("SetFieldList");
        fields_ = fields;
        return e_.fieldListStatus;
    }
    qint16 SetIndexList(const std::optional<IndexRows> &index) override
    {
        e_.calls << QStringLiteral("SetIndexList");
        index_ = index;
        return DbStatus::OK;
    }
    qint16 BuildTable(const QString &t) override
    {
        e_.calls << QStringLiteral("BuildTable:") + t;
        for (qint64 done = 0; e_.buildRows > 0 && done <= e_.buildRows; done += qMax<qint64>(1, e_.buildRows / 4)) {
            reportProgress(done, e_.buildRows);
            if (done > 0 && done < e_.buildRows) {
                const QWidget *modal = QApplication::activeModalWidget();
                e_.sawProgressDialog =
                    e_.sawProgressDialog || (modal && modal->objectName() == QLatin1String("SaveProgress"));
                const QCursor *c = QGuiApplication::overrideCursor();
                e_.sawBusyPointer = e_.sawBusyPointer || (c && c->shape() == Qt::WaitCursor);
            }
        }
        if (e_.buildRows > 0)
            reportProgress(e_.buildRows, e_.buildRows);
        if (e_.buildStatus != DbStatus::OK && e_.buildStatus != DbStatus::Warning)
            return e_.buildStatus;
        if (!newTable_ && selected_.toUpper() != t.toUpper()) {
            const int at = int(e_.order.indexOf(selected_));
            e_.tables.remove(selected_.toUpper());
            e_.order[at] = t;
            e_.tables[t.toUpper()] = {fields_, index_};
        } else {
            e_.put(t, fields_, index_);
        }
        return e_.buildStatus;
    }
    qint16 DeleteTable(const QString &t) override
    {
        e_.calls << QStringLiteral("DeleteTable:") + t;
        if (!e_.tables.remove(t.toUpper()))
            return DbStatus::NotFound;
        for (int i = 0; i < e_.order.size(); ++i)
            if (e_.order.at(i).toUpper() == t.toUpper())
                e_.order.removeAt(i--);
        return DbStatus::OK;
    }
    qint16 CloseDatabase() override { return DbStatus::OK; }
    QString GetErrorText(qint16 status) override { return QStringLiteral("memory engine error %1").arg(status); }

private:
    MemoryEngine &e_;
    QString selected_;
    bool newTable_ = false;
    FieldRows fields_;
    std::optional<IndexRows> index_;
};

// Installs the memory engine for the class of "SQLite Database"; the real
// driver comes back afterwards.
class MemoryScope {
public:
    MemoryEngine engine;
    MemoryScope()
    {
        DriverFactory::Register(QString::fromLatin1(DriverIds::SQLite),
                                [this] { return std::make_unique<MemoryDriver>(engine); });
    }
    ~MemoryScope()
    {
        DriverFactory::Register(QString::fromLatin1(DriverIds::SQLite),
                                [] { return std::make_unique<SqliteDriver>(); });
    }
    MemoryScope(const MemoryScope &) = delete;
    MemoryScope &operator=(const MemoryScope &) = delete;
};

// Deletes windows whose deletion was deferred.
inline void FlushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One field as the user types it into the field dialog.
struct FieldInput {
    QString name;
    QString type;
    QString size;     // "" keeps the type's default
    QString decimals; // "" keeps what the type set
};

class EditorTest : public ::testing::Test {
protected:
    ScriptedPromptsScope prompts;
    QTemporaryDir dir;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        MainMod::DbDef = std::make_shared<DBDefClass>();
    }

    void TearDown() override
    {
        Forms::unloadAll(UnloadMode::Code);
        FlushDeletes();
        MainMod::DbDef.reset();
        MainMod::CurTableFields.reset();
        MainMod::IndexFields.reset();
        MainMod::TableFieldSets.reset();
        MainMod::FieldTypes.reset();
    }

    bool Open(const QString &location, const QString &type) { return MainMod::DbDef->OpenExistingDB(location, type); }
    bool Create(const QString &location, const QString &type) { return MainMod::DbDef->NewDB(location, type); }

    // Opens the editor as the tree window does.
    TableEdit *OpenNew()
    {
        EXPECT_TRUE(MainMod::DbDef->EditNewTable());
        TableEdit::Open(QString());
        return Forms::find<TableEdit>();
    }
    TableEdit *OpenExisting(const QString &name)
    {
        EXPECT_TRUE(MainMod::DbDef->EditExistingTable(name));
        TableEdit::Open(name);
        return Forms::find<TableEdit>();
    }

    // Fills the field dialog's inputs.
    static void Type(frmAddField *d, const FieldInput &f)
    {
        d->txtFieldName->setText(f.name);
        if (!f.type.isEmpty()) {
            const int i = d->cboFieldType->findText(f.type);
            EXPECT_GE(i, 0) << f.type.toStdString();
            d->cboFieldType->setCurrentIndex(i);
        }
        if (!f.size.isEmpty())
            d->txtFieldSize->setText(f.size);
        if (!f.decimals.isEmpty())
            d->txtDecimals->setText(f.decimals);
    }

    // Adds fields through Add Field: one OK per field, then Close.
    void AddFields(TableEdit *e, const QList<FieldInput> &fields)
    {
        prompts->onModal([fields](QWidget *w) {
            auto *d = qobject_cast<frmAddField *>(w);
            ASSERT_NE(d, nullptr);
            for (const FieldInput &f : fields) {
                Type(d, f);
                d->cmdOK->click();
            }
            d->cmdClose->click();
        });
        e->cmdAddField->click();
    }

    static void SelectRow(QTreeWidget *list, int row)
    {
        list->setCurrentItem(list->topLevelItem(row - 1));
    }

    // The list's rows as "NAME|Type|Idx" (Idx only when the column exists).
    static QStringList Rows(const QTreeWidget *list)
    {
        QStringList out;
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c)
                cells << list->topLevelItem(r)->text(c);
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

    static QStringList IndexNames()
    {
        QStringList out;
        if (MainMod::IndexFields)
            for (const auto &f : *MainMod::IndexFields)
                out << f->Name() + (f->Ascending() ? QString() : QStringLiteral(" desc"));
        return out;
    }

    QStringList MessageTexts()
    {
        QStringList out;
        for (const auto &m : prompts->messages())
            out << m.text;
        return out;
    }

    // What a fresh driver reads back from the database.
    static Definitions ReadBack(const QString &location, const QString &type)
    {
        const auto info = MainMod::DbTypes->Item(type);
        auto driver = DriverFactory::Create(info->DriverProgID());
        EXPECT_EQ(driver->OpenDatabase(location, type), DbStatus::OK);
        Definitions d = driver->ReadDefinitions();
        driver->CloseDatabase();
        return d;
    }
    static std::optional<FieldRows> FieldsOf(const Definitions &d, const QString &table)
    {
        for (int i = 0; d.tableNames && i < d.tableNames->size(); ++i)
            if (d.tableNames->at(i).compare(table, Qt::CaseInsensitive) == 0)
                return d.fields.value(i);
        return std::nullopt;
    }
    static std::optional<IndexRows> IndexOf(const Definitions &d, const QString &table)
    {
        for (int i = 0; d.tableNames && i < d.tableNames->size(); ++i)
            if (d.tableNames->at(i).compare(table, Qt::CaseInsensitive) == 0)
                return d.indexes.value(i);
        return std::nullopt;
    }
};

// The memory engine with a table ORDERS (A, B, C; index A, B, C ascending).
class MemoryEditorTest : public EditorTest {
protected:
    std::unique_ptr<MemoryScope> memory;
    MemoryEngine *engine = nullptr;

    void SetUp() override
    {
        EditorTest::SetUp();
        memory = std::make_unique<MemoryScope>();
        engine = &memory->engine;
        engine->put(QStringLiteral("ORDERS"),
                    {{QStringLiteral("A"), 1, 10, 0}, {QStringLiteral("B"), 2, 8, 2}, {QStringLiteral("C"), 3, 8, 0}},
                    IndexRows{{QStringLiteral("A"), true}, {QStringLiteral("B"), true}, {QStringLiteral("C"), true}});
        ASSERT_TRUE(Open(QStringLiteral("memory"), SQLiteType));
    }
    void TearDown() override
    {
        EditorTest::TearDown();
        memory.reset();
    }
};

} // namespace editors_test
