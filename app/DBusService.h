#pragma once

#include "app/DBusObjects.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QHash>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class QDBusAbstractAdaptor;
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
// On the factory's object: opens a database in the running editor.
inline constexpr char OpenInterface[] = "org.vantrel.VODBEditor.Open";

inline constexpr char ErrorUnknownClass[] = "org.vantrel.VODBEditor.Error.UnknownClass";
inline constexpr char ErrorTextTooLong[] = "org.vantrel.VODBEditor.Error.TextTooLong";
inline constexpr char ErrorInvalidCall[] = "org.vantrel.VODBEditor.Error.InvalidCall";
inline constexpr char ErrorSubscriptOutOfRange[] = "org.vantrel.VODBEditor.Error.SubscriptOutOfRange";
inline constexpr char ErrorFailed[] = "org.vantrel.VODBEditor.Error.Failed";

// No text argument or property may be longer than this (characters).
inline constexpr int MaxTextLength = 4096;
}

// The editor as a D-Bus service: the factory object and every instance a
// client created through it, all on one virtual object tree. The methods and
// properties are those of the adaptors Qt generates from dbus/*.xml; this
// class adds what Qt does not give: an instance lives until its creator calls
// Release or leaves the bus, only the creator may release it, and no text may
// exceed MaxTextLength. It checks every call against the adaptor before the
// adaptor runs, so a call of the wrong shape is answered with InvalidArgs.
// A live instance keeps the process running.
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
    // The instance at that path, or nullptr (for tests).
    QObject *InstanceObject(const QString &path) const;

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    // Factory.CreateObject, as its adaptor calls it during a call: the new
    // instance belongs to the calling connection.
    QDBusObjectPath CreateObject(const QString &className);
    // Open.Open, as its adaptor calls it: checks the arguments and, once
    // the reply is sent, has the main window open the database
    // (MDIMain::OpenGiven).
    void Open(const QString &type, const QString &location);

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
    QDBusMessage release(const QDBusMessage &msg, const QString &path, Instance &inst);
    // A call on an object with these adaptors and interface names.
    QDBusMessage callMethod(const QDBusMessage &msg, const QList<QDBusAbstractAdaptor *> &adaptors,
                            const QStringList &interfaces);
    QDBusMessage callProperties(const QDBusMessage &msg, const QList<QDBusAbstractAdaptor *> &adaptors,
                                const QStringList &interfaces);

    QDBusConnection bus_;
    bool running_ = false;
    QDBusServiceWatcher *watcher_ = nullptr;
    std::map<QString, std::unique_ptr<Instance>> instances_;
    QHash<QString, int> nextNumber_;
    // The call being answered, and what is to run once its reply is sent.
    const QDBusMessage *call_ = nullptr;
    std::function<void()> afterReply_;
};

// Starts the service on the session bus for the life of the application.
bool StartAutomationService();

// A second start of the program with a database: hands it to the editor
// that runs already for this user (Open.Open on the session bus, never
// starting an editor for the call). True when that editor took it; false
// when none runs or it cannot take it, and this start opens it itself.
bool HandOffToRunningEditor(const QString &type, const QString &location);
