#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <map>
#include <memory>

class QDBusServiceWatcher;

// Names other programs of the suite call; they never change.
namespace VODBus {
inline constexpr char ServiceName[] = "org.vantrel.VODBEditor";
inline constexpr char FactoryPath[] = "/org/vantrel/VODBEditor";
inline constexpr char FactoryInterface[] = "org.vantrel.VODBEditor.Factory";
inline constexpr char EditorInterface[] = "org.vantrel.VODBEditor._IVODBEditorImp";
inline constexpr char SuiteInterface[] = "org.vantrel.VODBEditor.IVODBEditor";
inline constexpr char ObjectInterface[] = "org.vantrel.VODBEditor.Object";
inline constexpr char TFieldsInterface[] = "org.vantrel.VODBEditor.TFields";
inline constexpr char FieldTypeInfoInterface[] = "org.vantrel.VODBEditor.FieldTypeInfo";

inline constexpr char ErrorUnknownClass[] = "org.vantrel.VODBEditor.Error.UnknownClass";
inline constexpr char ErrorTextTooLong[] = "org.vantrel.VODBEditor.Error.TextTooLong";
inline constexpr char ErrorInvalidCall[] = "org.vantrel.VODBEditor.Error.InvalidCall";
inline constexpr char ErrorSubscriptOutOfRange[] = "org.vantrel.VODBEditor.Error.SubscriptOutOfRange";
inline constexpr char ErrorFailed[] = "org.vantrel.VODBEditor.Error.Failed";

// No text argument or property may be longer than this (characters).
inline constexpr int MaxTextLength = 4096;
}

// One row of TFields.GetFields: a(siii).
struct DBusFieldRow {
    QString FieldName;
    qint32 FieldType = 0;
    qint32 FieldLength = 0;
    qint32 FieldDecimals = 0;
};
Q_DECLARE_METATYPE(DBusFieldRow)
QDBusArgument &operator<<(QDBusArgument &arg, const DBusFieldRow &row);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusFieldRow &row);

// The editor as a D-Bus service: the factory object and every instance a
// client created through it, all on one virtual object tree. An instance
// lives until its creator calls Release or leaves the bus, and keeps the
// process running while it lives.
class DBusService : public QDBusVirtualObject {
    Q_OBJECT
public:
    explicit DBusService(const QDBusConnection &bus, QObject *parent = nullptr);
    ~DBusService() override;

    // Registers the objects and takes the well-known name. When there is no
    // bus or the name is taken, says so in one line on standard error and
    // answers false; the program then runs without the service.
    bool Start();
    // Releases every instance and gives the name up.
    void Stop();
    bool isRunning() const { return running_; }

    // Paths of the live instances (for diagnostics and tests).
    QStringList InstancePaths() const;

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

signals:
    // An instance was made for the client with that unique name / has ended.
    void InstanceCreated(const QString &path, const QString &client);
    void InstanceReleased(const QString &path);

private:
    struct Instance;

    void clientVanished(const QString &client);
    void watchClient(const QString &client);
    void releaseInstance(const QString &path);
    void releaseClient(const QString &client);
    QDBusMessage dispatch(const QDBusMessage &msg);
    QDBusMessage callFactory(const QDBusMessage &msg, bool &checkOwner);
    QDBusMessage callProperties(const QDBusMessage &msg, Instance &inst);
    QDBusMessage callInstance(const QDBusMessage &msg, const QString &iface, Instance &inst);
    QStringList interfacesOf(const Instance &inst) const;

    QDBusConnection bus_;
    bool running_ = false;
    QDBusServiceWatcher *watcher_ = nullptr;
    std::map<QString, std::unique_ptr<Instance>> instances_;
    QHash<QString, int> nextNumber_;
};

// Starts the service on the session bus for the life of the application.
bool StartAutomationService();
