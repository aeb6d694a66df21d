// The type catalogue, the driver factory and the settings-backed registry.
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "engine/RegistryStore.h"
#include "engine/postgres/PostgresDriver.h"
#include "engine/sqlite/SqliteDriver.h"

#include <QDir>
#include <QSettings>
#include <gtest/gtest.h>
#include <stdexcept>

TEST(DbTypeCatalog, ListsTheFourTypesSQLiteFirst)
{
    DbTypeCatalog cat;
    EXPECT_EQ(cat.InitCatalog(0, nullptr), 0);
    ASSERT_EQ(cat.Count(), 4);
    const auto sqlite = cat.Item(1);
    ASSERT_TRUE(sqlite);
    EXPECT_EQ(sqlite->TypeName(), "SQLite Database");
    EXPECT_EQ(sqlite->LocationKind(), 2);
    EXPECT_TRUE(sqlite->FileFilter().contains("*.db *.sqlite *.sqlite3 *.db3"));
    EXPECT_TRUE(sqlite->FileFilter().contains("(*)"));
    EXPECT_TRUE(sqlite->SupportsIndex());
    EXPECT_TRUE(sqlite->AllowsTableRename());
    EXPECT_EQ(cat.Item(2)->TypeName(), "dBASE Folder");
    EXPECT_EQ(cat.Item(2)->LocationKind(), 1);
    EXPECT_EQ(cat.Item(3)->TypeName(), "dBASE Table");
    EXPECT_FALSE(cat.Item(3)->AllowsTableRename());
    const auto pg = cat.Item(4);
    EXPECT_EQ(pg->TypeName(), "PostgreSQL Database");
    EXPECT_EQ(pg->LocationKind(), DbTypeInfo::ServerLocation);
    EXPECT_TRUE(pg->FileFilter().isEmpty());
    EXPECT_TRUE(pg->SupportsIndex() && pg->AllowsTableRename());
    EXPECT_EQ(pg->DriverProgID(), "VODBEngine.PostgreSQLDriver");

    EXPECT_EQ(cat.Item(QStringLiteral("sqlite database")), sqlite);
    EXPECT_FALSE(cat.Item(0));
    EXPECT_FALSE(cat.Item(5));
    EXPECT_FALSE(cat.Item(QStringLiteral("Paradox")));

    cat.InitCatalog();
    EXPECT_EQ(cat.Count(), 4) << "initialising again does not add the types twice";
}

TEST(DriverFactory, CreatesEveryCatalogueDriverAndNothingForUnknownNames)
{
    DbTypeCatalog cat;
    cat.InitCatalog();
    for (int i = 1; i <= cat.Count(); ++i)
        EXPECT_TRUE(DriverFactory::Create(cat.Item(i)->DriverProgID())) << cat.Item(i)->TypeName().toStdString();
    EXPECT_TRUE(dynamic_cast<SqliteDriver *>(DriverFactory::Create(cat.Item(1)->DriverProgID()).get()));
    EXPECT_TRUE(dynamic_cast<PostgresDriver *>(DriverFactory::Create(cat.Item(4)->DriverProgID()).get()));
    EXPECT_FALSE(DriverFactory::Create(QStringLiteral("VODBEngine.NoSuchDriver")));
    EXPECT_FALSE(DriverFactory::Create(QString()));
}

TEST(DriverFactory, RegisteredFakesCanBeCreatedReplacedAndRemoved)
{
    const QString id = QStringLiteral("Test.FakeDriver");
    int made = 0, madeInstead = 0;
    const auto counting = [](int &count) {
        return [&count]() -> std::unique_ptr<DbDefDriver> {
            ++count;
            return std::make_unique<SqliteDriver>();
        };
    };
    EXPECT_FALSE(DriverFactory::Register(id, counting(made))) << "nothing was registered before";
    EXPECT_TRUE(DriverFactory::Create(id));
    EXPECT_EQ(made, 1);

    // Replacing answers the entry it replaced, which puts back exactly that.
    const DriverFactory::Constructor previous = DriverFactory::Register(id, counting(madeInstead));
    ASSERT_TRUE(previous);
    EXPECT_TRUE(DriverFactory::Create(id));
    EXPECT_EQ(madeInstead, 1);
    DriverFactory::Register(id, previous);
    EXPECT_TRUE(DriverFactory::Create(id));
    EXPECT_EQ(made, 2);
    EXPECT_EQ(madeInstead, 1);

    DriverFactory::Unregister(id);
    EXPECT_FALSE(DriverFactory::Create(id));
}

TEST(RegistryStore, ReadsAndWritesTheCurrentUsersSettingsInTheTestFolder)
{
    const QString path = QStringLiteral("SOFTWARE\\Vantrel Systems\\Orbisk");
    RegistryStore store;
    auto key = store.OpenKey(RegistryStore::HKEY_CURRENT_USER, path);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetValue(QStringLiteral("dBEditorMRU9")), QString());
    key->SetValue(QStringLiteral("dBEditorMRU1"), QStringLiteral("SQLite Database|/tmp/a.db"));

    // A second key sees the value: it was written through, not kept in memory.
    auto again = store.OpenKey(RegistryStore::HKEY_CURRENT_USER, path);
    EXPECT_EQ(again->GetValue(QStringLiteral("dBEditorMRU1")), "SQLite Database|/tmp/a.db");

    const QSettings settings(QSettings::UserScope, QStringLiteral("Vantrel Systems"), QStringLiteral("Orbisk"));
    EXPECT_EQ(settings.value(QStringLiteral("dBEditorMRU1")).toString(), "SQLite Database|/tmp/a.db");
    EXPECT_FALSE(settings.fileName().startsWith(QDir::homePath() + QStringLiteral("/.config")))
        << "tests must never touch the user's own settings: " << settings.fileName().toStdString();
}

TEST(RegistryStore, OtherHivesAreRefused)
{
    RegistryStore store;
    EXPECT_THROW(store.OpenKey(0x80000002u, QStringLiteral("SOFTWARE\\Vantrel Systems\\Orbisk")), std::invalid_argument);
}

TEST(RegistryStore, KeysBelowTheProgramsOwnAreGroups)
{
    RegistryStore store;
    auto sub = store.OpenKey(RegistryStore::HKEY_CURRENT_USER, QStringLiteral("SOFTWARE\\Other"));
    sub->SetValue(QStringLiteral("x"), QStringLiteral("1"));
    auto own = store.OpenKey(RegistryStore::HKEY_CURRENT_USER, QStringLiteral("SOFTWARE\\Vantrel Systems\\Orbisk"));
    EXPECT_EQ(own->GetValue(QStringLiteral("x")), QString());
    EXPECT_EQ(store.OpenKey(RegistryStore::HKEY_CURRENT_USER, QStringLiteral("SOFTWARE\\Other"))->GetValue("x"), "1");
}

#include "engine/Names.h"

TEST(Names, UpperKeepsLengthAndIdentity)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"straße", "STRAßE"},        // ß has no one-character capital
        {"ﬁle", "ﬁLE"},              // nor has the ligature
        {"ŉame", "ŉAME"},
        {"ü", "Ü"},
        {"ı", "I"},
        {"Sepal.Length", "SEPAL.LENGTH"},
        {"\xF0\x90\x90\xA8x", "\xF0\x90\x90\x80X"}, // a letter outside the basic plane
    };
    for (const auto &c : cases) {
        const QString in = QString::fromUtf8(c.in);
        EXPECT_EQ(Names::Upper(in), QString::fromUtf8(c.out)) << c.in;
        EXPECT_EQ(Names::Upper(in).size(), in.size()) << c.in;
    }
}

TEST(Names, FindPrefersExactThenTheOnlyFoldedMatch)
{
    const QStringList cols{QString::fromUtf8("é"), QString::fromUtf8("É"), QStringLiteral("a")};
    EXPECT_EQ(Names::Find(cols, QString::fromUtf8("é")).index, 0);
    EXPECT_EQ(Names::Find(cols, QString::fromUtf8("É")).index, 1);
    EXPECT_EQ(Names::Find(cols, QStringLiteral("A")).index, 2);
    EXPECT_EQ(Names::Find(cols, QStringLiteral("b")).index, -1);
    EXPECT_FALSE(Names::Find(cols, QStringLiteral("b")).ambiguous());

    const QStringList twins{QString::fromUtf8("éa"), QString::fromUtf8("Éa")};
    const auto m = Names::Find(twins, QString::fromUtf8("ÉA"));
    EXPECT_TRUE(m.ambiguous());
    EXPECT_EQ(m.candidates, (QList<int>{0, 1}));
}
