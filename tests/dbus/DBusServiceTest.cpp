// The editor's D-Bus service, driven by real clients on the private session
// bus of the test run: separate client connections of this process, and
// dbus-send and the built editor as child processes.
#include "app/DBusService.h"
#include "app/MDIMain.h"
#include "app/Main.h"
#include "dbdef/DBDefClass.h"
#include "ui/TableEdit.h"

#include <QLineEdit>
#include "ui/MainMod.h"
#include "tests/support/ScriptedPrompts.h"
#include "seam/Forms.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString Svc = QString::fromLatin1(VODBus::ServiceName);
const QString Factory = QString::fromLatin1(VODBus::FactoryPath);
const QString FactoryIface = QString::fromLatin1(VODBus::FactoryInterface);
const QString EditorIface = QString::fromLatin1(VODBus::EditorInterface);
const QString SuiteIface = QString::fromLatin1(VODBus::SuiteInterface);
const QString ObjectIface = QString::fromLatin1(VODBus::ObjectInterface);
const QString FieldsIface = QString::fromLatin1(VODBus::TFieldsInterface);
const QString TypeIface = QString::fromLatin1(VODBus::FieldTypeInfoInterface);
const QString OpenIface = QString::fromLatin1(VODBus::OpenInterface);
const QString PropsIface = QStringLiteral("org.freedesktop.DBus.Properties");

// A client of its own on the session bus, with its own unique name.
class Client {
public:
    Client()
        : name_(QStringLiteral("vodb-test-client-%1").arg(++counter_)),
          bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_))
    {
    }
    ~Client() { disconnect(); }

    void disconnect()
    {
        if (connected_) {
            bus_ = QDBusConnection(QString());
            QDBusConnection::disconnectFromBus(name_);
            connected_ = false;
        }
    }

    QString uniqueName() const { return bus_.baseService(); }
    bool isConnected() const { return connected_ && bus_.isConnected(); }

    // The service lives on this thread, so the call waits with the event
    // loop running.
    QDBusMessage call(const QString &path, const QString &iface, const QString &member,
                      const QVariantList &args = {}, const QString &service = Svc)
    {
        QDBusMessage msg = QDBusMessage::createMethodCall(service, path, iface, member);
        msg.setArguments(args);
        return bus_.call(msg, QDBus::BlockWithGui, 10000);
    }

    QVariant value(const QString &path, const QString &iface, const QString &member, const QVariantList &args = {})
    {
        const QDBusMessage reply = call(path, iface, member, args);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        return reply.arguments().value(0);
    }

    QString create(const QString &className)
    {
        const QDBusMessage reply = call(Factory, FactoryIface, QStringLiteral("CreateObject"), {className});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        return qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    }

    QVariant property(const QString &path, const QString &iface, const QString &prop)
    {
        return qvariant_cast<QDBusVariant>(value(path, PropsIface, QStringLiteral("Get"), {iface, prop})).variant();
    }

    QDBusMessage setProperty(const QString &path, const QString &iface, const QString &prop, const QVariant &v)
    {
        return call(path, PropsIface, QStringLiteral("Set"), {iface, prop, QVariant::fromValue(QDBusVariant(v))});
    }

private:
    static inline int counter_ = 0;
    QString name_;
    QDBusConnection bus_;
    bool connected_ = true;
};

MDIMain *mainWindow()
{
    return Forms::find<MDIMain>();
}

bool waitFor(const std::function<bool()> &cond, int ms = 10000)
{
    return QTest::qWaitFor(cond, ms);
}

// Captures what the process writes on standard error meanwhile.
class StderrCapture {
public:
    StderrCapture()
    {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(file_.handle(), 2);
    }
    QString finish()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        QFile f(file_.fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(f.readAll());
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

QString editorProgram()
{
    return QStringLiteral(VODB_BIN_DIR "/vodbeditor");
}
}

class DBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "no session bus: run the tests under dbus-run-session";
        qDBusRegisterMetaType<DBusFieldRow>();
        qDBusRegisterMetaType<QList<DBusFieldRow>>();
        service = new DBusService(QDBusConnection::sessionBus());
        ASSERT_TRUE(service->Start());
    }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void SetUp() override
    {
        ASSERT_NE(service, nullptr);
        MainMod::EditorShown = false;
        MainMod::CurDbDir.clear();
    }
    void TearDown() override
    {
        client.disconnect();
        other.disconnect();
        // Every instance ends with its client.
        EXPECT_TRUE(waitFor([] { return service->InstancePaths().isEmpty(); }))
            << qPrintable(service->InstancePaths().join(QLatin1Char(' ')));
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainMod::DbDef.reset();
    }

    static inline DBusService *service = nullptr;
    ScriptedPromptsScope prompts;
    Client client;
    Client other;
};

TEST_F(DBusTest, FactoryCreatesTheThreeClassesAndRefusesOthers)
{
    const struct {
        QString className;
        QString pathPrefix; // empty: refused
    } cases[] = {
        {QStringLiteral("IVODBEditorImp"), Factory + QStringLiteral("/IVODBEditorImp/")},
        {QStringLiteral("TFields"), Factory + QStringLiteral("/TFields/")},
        {QStringLiteral("FieldTypeInfo"), Factory + QStringLiteral("/FieldTypeInfo/")},
        {QStringLiteral("TableFieldInfo"), {}},
        {QStringLiteral("ivodbeditorimp"), {}},
        {QString(), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.className));
        const QDBusMessage reply = client.call(Factory, FactoryIface, QStringLiteral("CreateObject"), {c.className});
        if (c.pathPrefix.isEmpty()) {
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
            EXPECT_EQ(reply.errorName(), QString::fromLatin1(VODBus::ErrorUnknownClass));
        } else {
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
            EXPECT_EQ(reply.signature(), QStringLiteral("o"));
            const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
            EXPECT_TRUE(path.startsWith(c.pathPrefix)) << qPrintable(path);
            EXPECT_TRUE(service->InstancePaths().contains(path));
        }
    }

    // Each instance describes exactly its interfaces; the factory lists the classes.
    const auto introspect = [this](const QString &path) {
        return client.value(path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"))
            .toString();
    };
    const QString editorXml = introspect(service->InstancePaths().filter(QStringLiteral("IVODBEditorImp")).value(0));
    for (const QString &i : {EditorIface, SuiteIface, ObjectIface})
        EXPECT_TRUE(editorXml.contains(QStringLiteral("<interface name=\"%1\">").arg(i))) << qPrintable(i);
    EXPECT_FALSE(editorXml.contains(FieldsIface));
    EXPECT_TRUE(editorXml.contains(QStringLiteral("<property name=\"Visible\" type=\"b\" access=\"read\"/>")));
    const QString factoryXml = introspect(Factory);
    EXPECT_TRUE(factoryXml.contains(QStringLiteral("<interface name=\"%1\">").arg(FactoryIface)));
    EXPECT_TRUE(factoryXml.contains(QStringLiteral("<node name=\"TFields\"/>")));
    QXmlStreamReader xml(editorXml);
    while (!xml.atEnd())
        xml.readNext();
    EXPECT_FALSE(xml.hasError()) << qPrintable(xml.errorString());
}

TEST_F(DBusTest, ShowAndHideActOnlyWhenTheFlagSaysSo)
{
    const QString ed = client.create(QStringLiteral("IVODBEditorImp"));
    ASSERT_NE(mainWindow(), nullptr) << "creating the class loads the main window";
    EXPECT_FALSE(mainWindow()->isVisible()) << "but does not show it";
    EXPECT_FALSE(client.property(ed, EditorIface, QStringLiteral("Visible")).toBool());
    EXPECT_FALSE(client.value(ed, SuiteIface, QStringLiteral("Visible")).toBool());

    EXPECT_TRUE(client.value(ed, EditorIface, QStringLiteral("Show")).toBool());
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_TRUE(mainWindow()->isVisible());
    EXPECT_TRUE(MainMod::EditorShown);
    EXPECT_TRUE(client.property(ed, EditorIface, QStringLiteral("Visible")).toBool());

    // Show twice: the second call leaves the window alone (hidden behind the
    // flag's back here) and still answers True.
    mainWindow()->hide();
    EXPECT_TRUE(client.value(ed, SuiteIface, QStringLiteral("Show")).toBool());
    EXPECT_FALSE(mainWindow()->isVisible());

    mainWindow()->show();
    EXPECT_TRUE(client.value(ed, EditorIface, QStringLiteral("Hide")).toBool());
    EXPECT_FALSE(mainWindow()->isVisible());
    EXPECT_FALSE(MainMod::EditorShown);

    // Hide while the flag is False: True, and the window is not touched.
    mainWindow()->show();
    EXPECT_TRUE(client.value(ed, SuiteIface, QStringLiteral("Hide")).toBool());
    EXPECT_TRUE(mainWindow()->isVisible());
    EXPECT_FALSE(client.value(ed, SuiteIface, QStringLiteral("Visible")).toBool());
}

TEST_F(DBusTest, CreatingWhileTheUserHasTheWindowOpenAnswersNotVisible)
{
    Main();
    ASSERT_NE(mainWindow(), nullptr);
    ASSERT_TRUE(mainWindow()->isVisible());
    ASSERT_TRUE(MainMod::EditorShown);

    const QString ed = client.create(QStringLiteral("IVODBEditorImp"));
    EXPECT_FALSE(client.value(ed, SuiteIface, QStringLiteral("Visible")).toBool());
    EXPECT_TRUE(mainWindow()->isVisible()) << "the user's window stays on screen";
    EXPECT_EQ(Forms::count(), 1) << "the one main window, not a second";

    EXPECT_TRUE(client.value(ed, EditorIface, QStringLiteral("Show")).toBool());
    EXPECT_TRUE(client.property(ed, EditorIface, QStringLiteral("Visible")).toBool());
}

TEST_F(DBusTest, SetCurDirIsKeptExactlyAndSharedByAllInstances)
{
    const QString a = client.create(QStringLiteral("IVODBEditorImp"));
    const QString b = other.create(QStringLiteral("IVODBEditorImp"));
    EXPECT_EQ(client.value(a, SuiteIface, QStringLiteral("GetCurDir")).toString(), QString());

    const QString texts[] = {
        QStringLiteral("  /data/with blanks/  "),
        QStringLiteral("/no/such/folder"),
        QStringLiteral("C:\\Orbisk\\Data"),
        QStringLiteral("\t/tab and ümlaut "),
        QString(),
    };
    for (const QString &t : texts) {
        SCOPED_TRACE(qPrintable(t));
        const QDBusMessage reply = client.call(a, SuiteIface, QStringLiteral("SetCurDir"), {t});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(reply.arguments().isEmpty());
        EXPECT_EQ(MainMod::CurDbDir, t);
        EXPECT_EQ(client.value(a, SuiteIface, QStringLiteral("GetCurDir")).toString(), t);
        EXPECT_EQ(other.value(b, SuiteIface, QStringLiteral("GetCurDir")).toString(), t);
    }
}

TEST_F(DBusTest, ReleaseUnloadsTheMainWindowWithoutTheShutDownStep)
{
    const QString ed = client.create(QStringLiteral("IVODBEditorImp"));
    const QString keep = client.create(QStringLiteral("TFields"));
    ASSERT_TRUE(client.value(ed, EditorIface, QStringLiteral("Show")).toBool());
    ASSERT_NE(mainWindow(), nullptr);
    const auto dbDef = MainMod::DbDef;
    ASSERT_NE(dbDef, nullptr);

    // Only the creator may release it.
    EXPECT_EQ(other.call(ed, ObjectIface, QStringLiteral("Release")).errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_NE(mainWindow(), nullptr);

    const QDBusMessage released = client.call(ed, ObjectIface, QStringLiteral("Release"));
    EXPECT_EQ(released.type(), QDBusMessage::ReplyMessage) << qPrintable(released.errorMessage());
    EXPECT_EQ(mainWindow(), nullptr) << "unloaded by code";
    EXPECT_EQ(MainMod::DbDef, dbDef) << "the shut-down step would have released it";
    EXPECT_TRUE(MainMod::EditorShown) << "the shut-down step would have cleared it";

    EXPECT_EQ(client.call(ed, SuiteIface, QStringLiteral("Visible")).errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
    EXPECT_EQ(client.call(ed, ObjectIface, QStringLiteral("Release")).errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
    EXPECT_EQ(service->InstancePaths(), QStringList{keep});

    // The user closing the window runs the shut-down step; a later Show loads
    // the window again.
    const QString again = client.create(QStringLiteral("IVODBEditorImp"));
    ASSERT_TRUE(client.value(again, EditorIface, QStringLiteral("Show")).toBool());
    ASSERT_NE(mainWindow(), nullptr);
    mainWindow()->close();
    EXPECT_TRUE(waitFor([] { return mainWindow() == nullptr; }));
    EXPECT_FALSE(client.value(again, SuiteIface, QStringLiteral("Visible")).toBool());
    EXPECT_TRUE(client.value(again, EditorIface, QStringLiteral("Show")).toBool());
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_TRUE(mainWindow()->isVisible());
}

TEST_F(DBusTest, AVanishedClientsInstancesAreReleased)
{
    Client leaving;
    const QString ed = leaving.create(QStringLiteral("IVODBEditorImp"));
    const QString fields = leaving.create(QStringLiteral("TFields"));
    const QString stays = other.create(QStringLiteral("TFields"));
    ASSERT_TRUE(leaving.value(ed, EditorIface, QStringLiteral("Show")).toBool());
    ASSERT_NE(mainWindow(), nullptr);

    leaving.disconnect();
    EXPECT_TRUE(waitFor([&] { return !service->InstancePaths().contains(ed); }));
    EXPECT_FALSE(service->InstancePaths().contains(fields));
    EXPECT_EQ(mainWindow(), nullptr) << "released as if it had called Release";
    EXPECT_EQ(service->InstancePaths(), QStringList{stays});
    EXPECT_EQ(other.call(stays, FieldsIface, QStringLiteral("IsReordered")).type(), QDBusMessage::ReplyMessage);
}

TEST_F(DBusTest, AClientGoneBeforeItsWatchIsReleased)
{
    // dbus-send sends without waiting for the answer and ends. This thread is
    // blocked meanwhile, so the service sees the call only after the client
    // has left the bus, and no signal will tell it so.
    QSignalSpy created(service, &DBusService::InstanceCreated);
    QSignalSpy released(service, &DBusService::InstanceReleased);
    QProcess send;
    send.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--type=method_call"), QStringLiteral("--dest=") + Svc, Factory,
                FactoryIface + QStringLiteral(".CreateObject"), QStringLiteral("string:IVODBEditorImp")});
    ASSERT_TRUE(send.waitForFinished(10000));
    ASSERT_EQ(send.exitCode(), 0) << send.readAllStandardError().constData();

    ASSERT_TRUE(waitFor([&] { return !released.isEmpty(); }));
    ASSERT_EQ(created.size(), 1);
    const QString path = created.at(0).at(0).toString();
    EXPECT_TRUE(path.startsWith(Factory + QStringLiteral("/IVODBEditorImp/"))) << qPrintable(path);
    EXPECT_EQ(released.at(0).at(0).toString(), path);
    EXPECT_TRUE(service->InstancePaths().isEmpty());
    EXPECT_EQ(mainWindow(), nullptr) << "released as if it had called Release";
}

TEST_F(DBusTest, BadCallsAreAnsweredWithErrorsAndTheServiceStaysUp)
{
    const QString ed = client.create(QStringLiteral("IVODBEditorImp"));
    const QString fields = client.create(QStringLiteral("TFields"));
    const QString type = client.create(QStringLiteral("FieldTypeInfo"));
    client.value(ed, SuiteIface, QStringLiteral("SetCurDir"), {QStringLiteral("/kept")});
    const QString huge(100000, QLatin1Char('x'));
    const QString unknownPath = Factory + QStringLiteral("/IVODBEditorImp/999999");

    const struct {
        const char *what;
        QString path, iface, member;
        QVariantList args;
        const char *error;
    } cases[] = {
        {"unknown path", unknownPath, SuiteIface, QStringLiteral("Show"), {}, "org.freedesktop.DBus.Error.UnknownObject"},
        {"unknown class folder", Factory + QStringLiteral("/Nothing/1"), ObjectIface, QStringLiteral("Release"), {},
         "org.freedesktop.DBus.Error.UnknownObject"},
        {"wrong argument type", ed, SuiteIface, QStringLiteral("SetCurDir"), {42}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"missing argument", ed, SuiteIface, QStringLiteral("SetCurDir"), {}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"extra argument", ed, EditorIface, QStringLiteral("Show"), {true}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"unknown method", ed, SuiteIface, QStringLiteral("Explode"), {}, "org.freedesktop.DBus.Error.UnknownMethod"},
        {"Visible is a property there", ed, EditorIface, QStringLiteral("Visible"), {},
         "org.freedesktop.DBus.Error.UnknownMethod"},
        {"interface of another class", ed, FieldsIface, QStringLiteral("Reset"), {},
         "org.freedesktop.DBus.Error.UnknownInterface"},
        {"oversized directory", ed, SuiteIface, QStringLiteral("SetCurDir"), {huge}, VODBus::ErrorTextTooLong},
        {"oversized class name", Factory, FactoryIface, QStringLiteral("CreateObject"), {huge}, VODBus::ErrorTextTooLong},
        {"class name as a number", Factory, FactoryIface, QStringLiteral("CreateObject"), {7},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"oversized field name", fields, FieldsIface, QStringLiteral("AddTableField"),
         {huge, QVariant::fromValue<qint16>(1), QVariant::fromValue<qint16>(1), QVariant::fromValue<qint16>(0)},
         VODBus::ErrorTextTooLong},
        {"32-bit where 16-bit is due", fields, FieldsIface, QStringLiteral("AddTableField"),
         {QStringLiteral("A"), 1, 1, 0}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"fields of an empty set", fields, FieldsIface, QStringLiteral("GetFields"), {}, VODBus::ErrorSubscriptOutOfRange},
        {"field name at position 0", fields, FieldsIface, QStringLiteral("GetFieldName"),
         {QVariant::fromValue<qint16>(0)}, VODBus::ErrorInvalidCall},
        {"read-only property", ed, PropsIface, QStringLiteral("Set"),
         {EditorIface, QStringLiteral("Visible"), QVariant::fromValue(QDBusVariant(true))},
         "org.freedesktop.DBus.Error.PropertyReadOnly"},
        {"unknown property", fields, PropsIface, QStringLiteral("Get"), {FieldsIface, QStringLiteral("Nope")},
         "org.freedesktop.DBus.Error.UnknownProperty"},
        {"property of another interface", type, PropsIface, QStringLiteral("Get"), {EditorIface, QStringLiteral("Visible")},
         "org.freedesktop.DBus.Error.UnknownInterface"},
        {"property value of the wrong type", type, PropsIface, QStringLiteral("Set"),
         {TypeIface, QStringLiteral("fType"), QVariant::fromValue(QDBusVariant(QStringLiteral("1")))},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"oversized property text", type, PropsIface, QStringLiteral("Set"),
         {TypeIface, QStringLiteral("fDesc"), QVariant::fromValue(QDBusVariant(huge))}, VODBus::ErrorTextTooLong},
        {"Release with an argument", ed, ObjectIface, QStringLiteral("Release"), {1},
         "org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QDBusMessage reply = client.call(c.path, c.iface, c.member, c.args);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), QString::fromLatin1(c.error)) << qPrintable(reply.errorMessage());
    }

    // Nothing changed and the service still answers.
    EXPECT_EQ(MainMod::CurDbDir, QStringLiteral("/kept"));
    EXPECT_EQ(client.property(fields, FieldsIface, QStringLiteral("FieldCount")).value<qint16>(), 0);
    EXPECT_EQ(client.property(type, TypeIface, QStringLiteral("fDesc")).toString(), QString());
    EXPECT_TRUE(client.value(ed, EditorIface, QStringLiteral("Show")).toBool());
    EXPECT_EQ(service->InstancePaths().size(), 3);
}

TEST_F(DBusTest, TFieldsOverTheBusAddsSwitchesAndReadsFields)
{
    const QString f = client.create(QStringLiteral("TFields"));
    const auto n = [](int v) { return QVariant::fromValue<qint16>(qint16(v)); };
    const auto add = [&](const QString &name, int type, int length, int decimals) {
        return client.call(f, FieldsIface, QStringLiteral("AddTableField"), {name, n(type), n(length), n(decimals)});
    };

    // The by-reference name comes back in capitals after the result.
    QDBusMessage r = add(QStringLiteral("name"), 10, 30, 0);
    ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << qPrintable(r.errorMessage());
    EXPECT_EQ(r.signature(), QStringLiteral("bs"));
    EXPECT_EQ(r.arguments(), (QVariantList{true, QStringLiteral("NAME")}));
    EXPECT_EQ(add(QStringLiteral("Name"), 10, 5, 0).arguments(), (QVariantList{false, QStringLiteral("NAME")}));
    add(QStringLiteral("age"), 3, 4, 0);
    add(QStringLiteral("price"), 5, 10, 2);
    EXPECT_EQ(client.property(f, FieldsIface, QStringLiteral("FieldCount")), QVariant::fromValue<qint16>(3));

    EXPECT_TRUE(client.value(f, FieldsIface, QStringLiteral("SwitchFields"), {1, 3}).toBool());
    EXPECT_FALSE(client.value(f, FieldsIface, QStringLiteral("SwitchFields"), {2, 2}).toBool());
    EXPECT_TRUE(client.value(f, FieldsIface, QStringLiteral("IsReordered")).toBool());

    r = client.call(f, FieldsIface, QStringLiteral("GetFields"));
    ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << qPrintable(r.errorMessage());
    EXPECT_EQ(r.signature(), QStringLiteral("a(siii)"));
    const auto rows = qdbus_cast<QList<DBusFieldRow>>(r.arguments().value(0));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].FieldName, QStringLiteral("PRICE"));
    EXPECT_EQ(rows[0].FieldType, 5);
    EXPECT_EQ(rows[0].FieldLength, 10);
    EXPECT_EQ(rows[0].FieldDecimals, 2);
    EXPECT_EQ(rows[1].FieldName, QStringLiteral("AGE"));
    EXPECT_EQ(rows[2].FieldName, QStringLiteral("NAME"));

    // Insertion order stays; the walk follows the field order.
    EXPECT_EQ(client.value(f, FieldsIface, QStringLiteral("GetFieldName"), {n(1)}).toString(), QStringLiteral("NAME"));
    EXPECT_EQ(client.value(f, FieldsIface, QStringLiteral("GetFieldName"), {n(4)}).toString(), QString());
    QStringList walk;
    r = client.call(f, FieldsIface, QStringLiteral("GetHead"));
    while (r.arguments().value(0).toBool()) {
        walk << r.arguments().value(1).toString();
        r = client.call(f, FieldsIface, QStringLiteral("GetNext"));
    }
    EXPECT_EQ(walk, (QStringList{QStringLiteral("PRICE"), QStringLiteral("AGE"), QStringLiteral("NAME")}));
    EXPECT_EQ(r.arguments(), (QVariantList{false, QString()}));

    EXPECT_EQ(client.call(f, FieldsIface, QStringLiteral("GetField"), {QStringLiteral("price")}).arguments(),
              (QVariantList{true, n(5), n(10), n(2)}));
    EXPECT_EQ(client.call(f, FieldsIface, QStringLiteral("GetField"), {QStringLiteral("nope")}).arguments(),
              (QVariantList{false, n(0), n(0), n(0)}));
    EXPECT_EQ(client.call(f, FieldsIface, QStringLiteral("GetOrdinalValue"), {QStringLiteral("name")}).arguments(),
              (QVariantList{true, 3}));
    EXPECT_EQ(client.call(f, FieldsIface, QStringLiteral("GetLength"), {QStringLiteral("Age")}).arguments(),
              (QVariantList{true, n(4)}));

    r = client.call(f, FieldsIface, QStringLiteral("ChangeTableField"), {QStringLiteral("age"), n(4), n(6), n(1)});
    EXPECT_EQ(r.arguments(), (QVariantList{true, QStringLiteral("AGE")}));
    EXPECT_EQ(client.call(f, FieldsIface, QStringLiteral("GetDecimals"), {QStringLiteral("AGE")}).arguments(),
              (QVariantList{true, n(1)}));
    EXPECT_TRUE(client.value(f, FieldsIface, QStringLiteral("DelField"), {QStringLiteral("age")}).toBool());
    EXPECT_FALSE(client.value(f, FieldsIface, QStringLiteral("FieldExists"), {QStringLiteral("AGE")}).toBool());

    client.value(f, FieldsIface, QStringLiteral("SetTablename"), {QStringLiteral("Orders")});
    EXPECT_EQ(client.property(f, FieldsIface, QStringLiteral("Tablename")).toString(), QStringLiteral("Orders"));
    client.value(f, FieldsIface, QStringLiteral("Reset"));
    EXPECT_EQ(client.property(f, FieldsIface, QStringLiteral("FieldCount")), QVariant::fromValue<qint16>(0));
    EXPECT_EQ(client.property(f, FieldsIface, QStringLiteral("Tablename")).toString(), QStringLiteral("Orders"));

    // Two instances are two field sets.
    const QString g = client.create(QStringLiteral("TFields"));
    add(QStringLiteral("x"), 1, 1, 0);
    EXPECT_EQ(client.property(g, FieldsIface, QStringLiteral("FieldCount")), QVariant::fromValue<qint16>(0));
}

// A set grows to 32,767 fields over the bus and no further: AddTableField
// answers False and the count never wraps.
TEST_F(DBusTest, TFieldsStopsAt32767Fields)
{
    const QString f = client.create(QStringLiteral("TFields"));
    auto *set = dynamic_cast<TFields *>(service->InstanceObject(f));
    ASSERT_NE(set, nullptr);
    for (int i = 1; i < TFields::MaxFields; ++i) {
        QString name = QStringLiteral("F%1").arg(i);
        ASSERT_TRUE(set->AddTableField(name, 1, 1, 0));
    }
    const auto add = [&](const QString &name) {
        return client.call(f, FieldsIface, QStringLiteral("AddTableField"),
                           {name, QVariant::fromValue<qint16>(1), QVariant::fromValue<qint16>(1),
                            QVariant::fromValue<qint16>(0)});
    };
    EXPECT_EQ(add(QStringLiteral("last")).arguments(), (QVariantList{true, QStringLiteral("LAST")}));
    EXPECT_EQ(add(QStringLiteral("more")).arguments(), (QVariantList{false, QStringLiteral("MORE")}));
    EXPECT_EQ(client.property(f, FieldsIface, QStringLiteral("FieldCount")), QVariant::fromValue<qint16>(32767));
    EXPECT_EQ(client.value(f, FieldsIface, QStringLiteral("GetFieldName"), {QVariant::fromValue<qint16>(32767)}),
              QVariant(QStringLiteral("LAST")));
}

TEST_F(DBusTest, FieldTypeInfoHasSixReadWriteProperties)
{
    const QString t = client.create(QStringLiteral("FieldTypeInfo"));
    const QVariantMap defaults = qdbus_cast<QVariantMap>(client.value(t, PropsIface, QStringLiteral("GetAll"), {TypeIface}));
    EXPECT_EQ(defaults, (QVariantMap{{QStringLiteral("fType"), 0},
                                     {QStringLiteral("fDesc"), QString()},
                                     {QStringLiteral("fDefSize"), 0},
                                     {QStringLiteral("fMaxSize"), 0},
                                     {QStringLiteral("fVaryingSize"), false},
                                     {QStringLiteral("fDecimalPoint"), false}}));

    const QVariantMap values{{QStringLiteral("fType"), 7},
                             {QStringLiteral("fDesc"), QStringLiteral("Character")},
                             {QStringLiteral("fDefSize"), 10},
                             {QStringLiteral("fMaxSize"), 254},
                             {QStringLiteral("fVaryingSize"), true},
                             {QStringLiteral("fDecimalPoint"), true}};
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QDBusMessage r = client.setProperty(t, TypeIface, it.key(), it.value());
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << qPrintable(it.key()) << qPrintable(r.errorMessage());
    }
    EXPECT_EQ(qdbus_cast<QVariantMap>(client.value(t, PropsIface, QStringLiteral("GetAll"), {TypeIface})), values);
    EXPECT_EQ(client.property(t, TypeIface, QStringLiteral("fMaxSize")).toInt(), 254);
}

TEST_F(DBusTest, EveryDescribedMethodIsServed)
{
    // Each method of the interface descriptions, called with arguments of the
    // described types, reaches an implementation.
    const struct {
        QString className, iface;
    } objects[] = {{QStringLiteral("IVODBEditorImp"), EditorIface},
                   {QStringLiteral("IVODBEditorImp"), SuiteIface},
                   {QStringLiteral("TFields"), FieldsIface}};
    for (const auto &o : objects) {
        const QString path = client.create(o.className);
        QFile file(QStringLiteral(VODB_SOURCE_DIR "/dbus/%1.xml").arg(o.iface));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
        QXmlStreamReader xml(&file);
        QString method;
        QVariantList args;
        int methods = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            const auto a = xml.attributes();
            if (xml.isStartElement() && xml.name() == QLatin1String("method")) {
                method = a.value(QLatin1String("name")).toString();
                args.clear();
            } else if (xml.isStartElement() && xml.name() == QLatin1String("arg")
                       && a.value(QLatin1String("direction")) == QLatin1String("in")) {
                const auto t = a.value(QLatin1String("type"));
                args << (t == QLatin1String("s")   ? QVariant(QStringLiteral("A"))
                         : t == QLatin1String("n") ? QVariant::fromValue<qint16>(1)
                         : t == QLatin1String("i") ? QVariant(1)
                                                   : QVariant(false));
            } else if (xml.isEndElement() && xml.name() == QLatin1String("method")) {
                ++methods;
                const QDBusMessage r = client.call(path, o.iface, method, args);
                const bool servedError = r.errorName().startsWith(QLatin1String("org.vantrel."));
                EXPECT_TRUE(r.type() == QDBusMessage::ReplyMessage || servedError)
                    << qPrintable(o.iface + QLatin1Char('.') + method) << ": " << qPrintable(r.errorMessage());
            }
        }
        EXPECT_FALSE(xml.hasError());
        EXPECT_GT(methods, 0);
    }
}

TEST_F(DBusTest, ASecondServiceFindsTheNameTakenAndSaysSoOnce)
{
    const QString name = QStringLiteral("vodb-test-second-service");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        DBusService second(bus);
        StderrCapture capture;
        const bool started = second.Start();
        const QString said = capture.finish();
        EXPECT_FALSE(started);
        EXPECT_EQ(said.count(QLatin1Char('\n')), 1) << qPrintable(said);
        EXPECT_TRUE(said.contains(Svc)) << qPrintable(said);
    }
    QDBusConnection::disconnectFromBus(name);

    // The first service is untouched.
    EXPECT_TRUE(client.create(QStringLiteral("TFields")).startsWith(Factory));
}

TEST_F(DBusTest, ASecondEditorProcessRunsWithoutTheService)
{
    QTemporaryDir config;
    QProcess editor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    editor.setProcessEnvironment(env);
    editor.start(editorProgram(), {});
    ASSERT_TRUE(editor.waitForStarted(10000));
    QByteArray err;
    EXPECT_TRUE(waitFor([&] {
        err += editor.readAllStandardError();
        return err.contains(Svc.toUtf8());
    }, 30000)) << err.constData();
    EXPECT_EQ(editor.state(), QProcess::Running) << "it goes on without the service";
    editor.kill();
    editor.waitForFinished(10000);
    EXPECT_EQ(err.count(Svc.toUtf8()), 1) << err.constData();

    EXPECT_EQ(QDBusConnection::sessionBus().interface()->serviceOwner(Svc).value(),
              QDBusConnection::sessionBus().baseService());
}

// A second start of the program with a database, on the bus where this
// process owns the service: it hands the database over and ends, and the
// editor here opens it as File, Open does, unsaved edits asked about first.
TEST_F(DBusTest, ASecondStartHandsItsDatabaseToTheRunningEditor)
{
    QTemporaryDir dir, config;
    for (const char *name : {"first.db", "second.db"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)); // an empty file is an empty SQLite database
    }
    const auto startSecond = [&](const QString &path) {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(dir.path()); // the path is the caller's, not the running editor's
        second.start(editorProgram(), {path});
        EXPECT_TRUE(second.waitForStarted(10000));
        // The service answers on this thread: wait with the event loop running.
        EXPECT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 30000)) << "it hands over and ends";
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished();
        }
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    };
    const auto title = [](const QString &path) { return QStringLiteral("SQLite Database - ") + path; };

    startSecond(QStringLiteral("first.db"));
    ASSERT_TRUE(waitFor([&] { return mainWindow() && mainWindow()->windowTitle() == title(dir.filePath("first.db")); }))
        << qPrintable(mainWindow() ? mainWindow()->windowTitle() : QString());
    EXPECT_TRUE(mainWindow()->isVisible());
    EXPECT_TRUE(MainMod::EditorShown);
    EXPECT_TRUE(prompts->calls.isEmpty());

    // A table with edits not saved: Cancel keeps it, No lets the other database in.
    ASSERT_TRUE(MainMod::DbDef->EditNewTable());
    TableEdit::Open(QString());
    ASSERT_NE(Forms::find<TableEdit>(), nullptr);
    Forms::find<TableEdit>()->txtTableName->setText(QStringLiteral("ITEMS")); // a new table's name is an edit
    prompts->answer(Msg::Cancel);
    startSecond(QStringLiteral("second.db"));
    ASSERT_TRUE(waitFor([&] { return prompts->messages().size() == 1; }));
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Changes have not been saved, save them now?"));
    EXPECT_EQ(mainWindow()->windowTitle(), title(dir.filePath("first.db")));

    prompts->answer(Msg::No);
    startSecond(QStringLiteral("second.db"));
    EXPECT_TRUE(waitFor([&] { return mainWindow()->windowTitle() == title(dir.filePath("second.db")); }))
        << qPrintable(mainWindow()->windowTitle());
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);

    // One that is not there: the editor here says why, in its own window.
    prompts->calls.clear();
    startSecond(QStringLiteral("missing.db"));
    ASSERT_TRUE(waitFor([&] { return prompts->messages().size() == 1; }));
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("DB Open Failure"));
    EXPECT_TRUE(prompts->lastMessage().text.contains(dir.filePath("missing.db"))) << qPrintable(prompts->lastMessage().text);
}

TEST_F(DBusTest, OpenIsOnTheFactoryObjectAndRefusesWhatItCannotUse)
{
    const QString xml =
        client.value(Factory, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"))
            .toString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<interface name=\"%1\">").arg(FactoryIface)));
    EXPECT_TRUE(xml.contains(QStringLiteral("<interface name=\"%1\">").arg(OpenIface)));
    EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"Open\">")));

    const struct {
        QString type, location;
    } refused[] = {
        {QString(), QString()},
        {QString(), QStringLiteral("relative/shop.db")},
        {QStringLiteral("Paradox"), QStringLiteral("/srv/shop.db")},
        {QStringLiteral("SQLite Database"), QStringLiteral("shop.db")},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(qPrintable(r.type + QLatin1Char('|') + r.location));
        const QDBusMessage reply = client.call(Factory, OpenIface, QStringLiteral("Open"), {r.type, r.location});
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), QString::fromLatin1(VODBus::ErrorInvalidCall)) << qPrintable(reply.errorMessage());
    }
    EXPECT_EQ(mainWindow(), nullptr) << "a refused call opens nothing";
    // Called without naming the interface, the factory's own method still answers.
    const QDBusMessage created = client.call(Factory, QString(), QStringLiteral("CreateObject"), {QStringLiteral("TFields")});
    EXPECT_EQ(created.type(), QDBusMessage::ReplyMessage) << qPrintable(created.errorMessage());
}

// On a bus of its own whose service folder holds the activation file: the
// first call starts the editor, and the editor ends when its last client has
// gone.
TEST(DBusActivation, ACallStartsTheEditorAndItEndsWithItsLastClient)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(QStringLiteral("bus"));
    const QString address = QStringLiteral("unix:path=") + socket;
    QDir(dir.path()).mkpath(QStringLiteral("services"));
    QDir(dir.path()).mkpath(QStringLiteral("config"));

    QFile in(QStringLiteral(VODB_SOURCE_DIR "/dbus/org.vantrel.VODBEditor.service.in"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QString serviceFile = QString::fromUtf8(in.readAll());
    serviceFile.replace(QStringLiteral("@VODB_EDITOR_EXEC@"), editorProgram());
    QFile out(dir.filePath(QStringLiteral("services/org.vantrel.VODBEditor.service")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(serviceFile.toUtf8());
    out.close();

    QFile conf(dir.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>%1</listen>\n"
                   "  <servicedir>%2</servicedir>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n")
                   .arg(address, dir.filePath(QStringLiteral("services")))
                   .toUtf8());
    conf.close();

    // The editor the bus starts inherits this environment.
    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    daemon.setProcessEnvironment(env);
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + conf.fileName(), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address")});
    ASSERT_TRUE(daemon.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return daemon.canReadLine() || daemon.waitForReadyRead(100); }))
        << daemon.readAllStandardError().constData();

    const QString clientName = QStringLiteral("vodb-activation-client");
    qint64 editorPid = 0;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, clientName);
        ASSERT_TRUE(bus.isConnected()) << qPrintable(bus.lastError().message());
        const auto call = [&](const QString &path, const QString &iface, const QString &member,
                              const QVariantList &args = {}) {
            QDBusMessage msg = QDBusMessage::createMethodCall(Svc, path, iface, member);
            msg.setArguments(args);
            return bus.call(msg, QDBus::Block, 60000);
        };
        const QDBusMessage created = call(Factory, FactoryIface, QStringLiteral("CreateObject"),
                                          {QStringLiteral("IVODBEditorImp")});
        ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << qPrintable(created.errorMessage());
        const QString ed = qvariant_cast<QDBusObjectPath>(created.arguments().value(0)).path();
        editorPid = bus.interface()->servicePid(Svc).value();
        ASSERT_GT(editorPid, 0);

        // Main showed the window, then the class's creation cleared the flag.
        EXPECT_EQ(call(ed, SuiteIface, QStringLiteral("Visible")).arguments(), QVariantList{false});
        EXPECT_EQ(call(ed, SuiteIface, QStringLiteral("Show")).arguments(), QVariantList{true});
        EXPECT_EQ(call(ed, SuiteIface, QStringLiteral("Visible")).arguments(), QVariantList{true});
        call(ed, SuiteIface, QStringLiteral("SetCurDir"), {QStringLiteral(" /srv/data ")});
        EXPECT_EQ(call(ed, SuiteIface, QStringLiteral("GetCurDir")).arguments(),
                  QVariantList{QStringLiteral(" /srv/data ")});
    }
    QDBusConnection::disconnectFromBus(clientName);

    const bool ended = waitFor([&] { return ::kill(pid_t(editorPid), 0) != 0; }, 30000);
    if (!ended)
        ::kill(pid_t(editorPid), SIGKILL);
    EXPECT_TRUE(ended) << "the editor goes once its last instance and window are gone";
    daemon.kill();
    daemon.waitForFinished(10000);
}
