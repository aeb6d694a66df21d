#pragma once

// Shared set-up for the table editor, field dialog and index editor tests:
// a definition object over a real database (SQLite or dBASE, on files in a
// temporary folder) or over an in-memory engine that keeps its tables and
// can be told to fail, plus helpers that drive the windows as a user would.

#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "engine/DbStatus.h"
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "tests/support/FakeDriver.h"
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

namespace editors_test {

inline const QString SQLiteType = QStringLiteral("SQLite Database");
inline const QString DbaseFolderType = QStringLiteral("dBASE Folder");
inline const QString DbaseTableType = QStringLiteral("dBASE Table");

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

// The fake driver with a table ORDERS (A Character, B Numeric, C Date; index
// A, B, C ascending).
class MemoryEditorTest : public EditorTest {
protected:
    std::unique_ptr<FakeDriverScope> memory;
    FakeEngine *engine = nullptr;

    void SetUp() override
    {
        EditorTest::SetUp();
        memory = std::make_unique<FakeDriverScope>();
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
