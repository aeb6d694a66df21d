#include "app/DBusService.h"

#include "app/IVODBEditorImp.h"
#include "app/MDIMain.h"
#include "engine/DbTypeCatalog.h"
#include "seam/Forms.h"
#include "model/VbError.h"

#include "editor_adaptor.h"
#include "factory_adaptor.h"
#include "fieldtypeinfo_adaptor.h"
#include "open_adaptor.h"
#include "suite_adaptor.h"
#include "tfields_adaptor.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoopLocker>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

static void initDBusResources()
{
    // The interface descriptions live in this static library's resources.
    Q_INIT_RESOURCE(dbus);
}

namespace {
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

const QString ClassEditor = QStringLiteral("IVODBEditorImp");
const QString ClassTFields = QStringLiteral("TFields");
const QString ClassFieldTypeInfo = QStringLiteral("FieldTypeInfo");
const QStringList CreatableClasses = {ClassEditor, ClassTFields, ClassFieldTypeInfo};

// A call answered with one of the service's own errors.
struct CallError {
    const char *name;
    QString text;
};

QString factoryPath()
{
    return QString::fromLatin1(VODBus::FactoryPath);
}

void sayOnStderr(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

QDBusMessage errorReply(const QDBusMessage &msg, const char *name, const QString &text)
{
    return msg.createErrorReply(QString::fromLatin1(name), text);
}

QDBusMessage errorReply(const QDBusMessage &msg, QDBusError::ErrorType type, const QString &text)
{
    return msg.createErrorReply(type, text);
}

// The <interface> element of an interface's description, as the repository
// writes it, for Introspect.
QString interfaceXml(const QString &name)
{
    static const QHash<QString, QString> all = [] {
        initDBusResources();
        QHash<QString, QString> h;
        for (const char *n : {VODBus::FactoryInterface, VODBus::EditorInterface, VODBus::SuiteInterface,
                              VODBus::ObjectInterface, VODBus::TFieldsInterface, VODBus::FieldTypeInfoInterface,
                              VODBus::OpenInterface}) {
            const QString iface = QString::fromLatin1(n);
            QFile file(QStringLiteral(":/dbus/%1.xml").arg(iface));
            if (!file.open(QIODevice::ReadOnly))
                qFatal("missing interface description %s", qPrintable(iface));
            const QString text = QString::fromUtf8(file.readAll());
            const QLatin1String endTag("</interface>");
            const qsizetype from = text.indexOf(QLatin1String("<interface"));
            const qsizetype to = text.indexOf(endTag);
            if (from < 0 || to < from)
                qFatal("bad interface description %s", qPrintable(iface));
            h.insert(iface, QLatin1String("  ") + text.mid(from, to + endTag.size() - from) + QLatin1Char('\n'));
        }
        return h;
    }();
    return all.value(name);
}

QString interfaceOf(const QDBusAbstractAdaptor *adaptor)
{
    const QMetaObject *mo = adaptor->metaObject();
    return QString::fromLatin1(mo->classInfo(mo->indexOfClassInfo("D-Bus Interface")).value());
}

// An object's adaptors in the order they were made, which is the order a call
// that names no interface is looked up in.
QList<QDBusAbstractAdaptor *> adaptorsOf(const QObject *object)
{
    return object->findChildren<QDBusAbstractAdaptor *>(Qt::FindDirectChildrenOnly);
}

QDBusAbstractAdaptor *adaptorFor(const QList<QDBusAbstractAdaptor *> &adaptors, const QString &iface)
{
    for (QDBusAbstractAdaptor *a : adaptors)
        if (interfaceOf(a) == iface)
            return a;
    return nullptr;
}

// A member of a generated adaptor, read from its meta-object: the
// parameters taken by non-const reference are the call's outputs.
struct Method {
    QMetaMethod meta;
    QList<QMetaType> types; // one a parameter
    QList<bool> output;     // one a parameter
    QString inSignature;
};

std::optional<Method> findMethod(const QDBusAbstractAdaptor *adaptor, const QString &member)
{
    const QMetaObject *mo = adaptor->metaObject();
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() != QMetaMethod::Slot || QLatin1String(m.name()) != member)
            continue;
        Method method{m, {}, {}, {}};
        for (const QByteArray &typeName : m.parameterTypes()) {
            const bool out = typeName.endsWith('&');
            const QMetaType type = QMetaType::fromName(out ? typeName.chopped(1) : typeName);
            method.types.append(type);
            method.output.append(out);
            if (!out)
                method.inSignature += QLatin1String(QDBusMetaType::typeToSignature(type));
        }
        return method;
    }
    return std::nullopt;
}

// Runs the member with the call's arguments; the reply holds its result
// (unless void) followed by its outputs.
QDBusMessage invoke(const QDBusMessage &msg, QDBusAbstractAdaptor *adaptor, const Method &method)
{
    const QVariantList args = msg.arguments();
    const QMetaType returnType = method.meta.returnMetaType();
    std::vector<QVariant> values;
    values.reserve(size_t(method.types.size()) + 1);
    values.emplace_back(returnType.id() == QMetaType::Void ? QVariant() : QVariant(returnType));
    std::vector<void *> argv{values.back().isValid() ? values.back().data() : nullptr};
    int next = 0;
    for (int p = 0; p < method.types.size(); ++p) {
        values.emplace_back(method.output.at(p) ? QVariant(method.types.at(p)) : args.at(next++));
        argv.push_back(values.back().data());
    }
    QMetaObject::metacall(adaptor, QMetaObject::InvokeMetaMethod, method.meta.methodIndex(), argv.data());

    QVariantList out;
    if (values.front().isValid())
        out << values.front();
    for (int p = 0; p < method.types.size(); ++p)
        if (method.output.at(p))
            out << values.at(size_t(p) + 1);
    return msg.createReply(out);
}

QDBusMessage textTooLong(const QDBusMessage &msg, const QString &what)
{
    return errorReply(msg, VODBus::ErrorTextTooLong,
                      QStringLiteral("%1 is longer than %2 characters").arg(what).arg(VODBus::MaxTextLength));
}
}

struct DBusService::Instance {
    QString owner; // unique name of the connection that created it
    // Declared first so it goes last: the process may quit once the
    // instance has done its terminate step.
    std::unique_ptr<QEventLoopLocker> keepAlive;
    // The instance, with its adaptors as children.
    std::unique_ptr<QObject> object;

    QStringList interfaces() const
    {
        QStringList names;
        for (const QDBusAbstractAdaptor *a : adaptorsOf(object.get()))
            names << interfaceOf(a);
        return names << QString::fromLatin1(VODBus::ObjectInterface);
    }
};

DBusService::DBusService(const QDBusConnection &bus, QObject *parent)
    : QDBusVirtualObject(parent), bus_(bus)
{
    qDBusRegisterMetaType<DBusFieldRow>();
    qDBusRegisterMetaType<QList<DBusFieldRow>>();
    // Reads the descriptions now: a missing one stops the program at start,
    // not at the first Introspect.
    interfaceXml(QString());
    new FactoryAdaptor(this);
    new OpenAdaptor(this);
    watcher_ = new QDBusServiceWatcher(this);
    watcher_->setConnection(bus_);
    watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &DBusService::clientVanished);
}

DBusService::~DBusService()
{
    Stop();
}

bool DBusService::Start()
{
    if (running_)
        return true;
    if (!bus_.isConnected()) {
        sayOnStderr(QStringLiteral("VODBEditor: no D-Bus session bus; running without the automation service."));
        return false;
    }
    // The objects first, so a call that started this process finds them as
    // soon as the name is ours.
    if (!bus_.registerVirtualObject(factoryPath(), this, QDBusConnection::SubPath)) {
        sayOnStderr(QStringLiteral("VODBEditor: cannot register %1 (%2); running without the automation service.")
                        .arg(factoryPath(), bus_.lastError().message()));
        return false;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus_.interface()->registerService(
        QString::fromLatin1(VODBus::ServiceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus_.unregisterObject(factoryPath(), QDBusConnection::UnregisterTree);
        sayOnStderr(QStringLiteral("VODBEditor: %1 is already taken by another process; running without the automation service.")
                        .arg(QString::fromLatin1(VODBus::ServiceName)));
        return false;
    }
    running_ = true;
    return true;
}

void DBusService::Stop()
{
    // Take the instances out one at a time: a terminate step may run the
    // event loop, and a call arriving then must not find a half-gone map.
    while (!instances_.empty())
        releaseInstance(instances_.begin()->first);
    watcher_->setWatchedServices({});
    if (running_) {
        running_ = false;
        if (bus_.isConnected()) {
            bus_.interface()->unregisterService(QString::fromLatin1(VODBus::ServiceName));
            bus_.unregisterObject(factoryPath(), QDBusConnection::UnregisterTree);
        }
    }
}

QStringList DBusService::InstancePaths() const
{
    QStringList paths;
    for (const auto &entry : instances_)
        paths.append(entry.first);
    return paths;
}

QObject *DBusService::InstanceObject(const QString &path) const
{
    const auto it = instances_.find(path);
    return it == instances_.end() ? nullptr : it->second->object.get();
}

QString DBusService::introspect(const QString &path) const
{
    const QString base = factoryPath();
    if (path == base) {
        QString xml = interfaceXml(QString::fromLatin1(VODBus::FactoryInterface))
                      + interfaceXml(QString::fromLatin1(VODBus::OpenInterface));
        for (const QString &cls : CreatableClasses)
            xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(cls);
        return xml;
    }
    for (const QString &cls : CreatableClasses) {
        const QString classPath = base + QLatin1Char('/') + cls;
        if (path == classPath) {
            QString xml;
            for (const auto &entry : instances_)
                if (entry.first.startsWith(classPath + QLatin1Char('/')))
                    xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(entry.first.mid(classPath.size() + 1));
            return xml;
        }
    }
    const auto it = instances_.find(path);
    if (it == instances_.end())
        return {};
    QString xml;
    for (const QString &name : it->second->interfaces())
        xml += interfaceXml(name);
    return xml;
}

bool DBusService::handleMessage(const QDBusMessage &msg, const QDBusConnection &connection)
{
    if (msg.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Qt builds the introspection data from introspect().
    if ((msg.interface().isEmpty() || msg.interface() == IntrospectableInterface)
        && msg.member() == QLatin1String("Introspect"))
        return false;

    QDBusMessage reply;
    call_ = &msg;
    afterReply_ = nullptr;
    try {
        const QString path = msg.path();
        const auto it = instances_.find(path);
        if (path == factoryPath()) {
            reply = callMethod(msg, adaptorsOf(this),
                               {QString::fromLatin1(VODBus::FactoryInterface), QString::fromLatin1(VODBus::OpenInterface)});
        } else if (it == instances_.end()) {
            reply = errorReply(msg, QDBusError::UnknownObject, QStringLiteral("No such object path '%1'").arg(path));
        } else if ((msg.interface() == QLatin1String(VODBus::ObjectInterface) || msg.interface().isEmpty())
                   && msg.member() == QLatin1String("Release")) {
            reply = release(msg, path, *it->second);
        } else {
            reply = callMethod(msg, adaptorsOf(it->second->object.get()), it->second->interfaces());
        }
    } catch (const CallError &e) {
        reply = errorReply(msg, e.name, e.text);
    } catch (const VbError &e) {
        const char *name = e.number() == VbError::SubscriptOutOfRange ? VODBus::ErrorSubscriptOutOfRange
                           : e.number() == VbError::InvalidCall       ? VODBus::ErrorInvalidCall
                                                                      : VODBus::ErrorFailed;
        reply = errorReply(msg, name, e.description());
    } catch (const std::exception &e) {
        reply = errorReply(msg, VODBus::ErrorFailed, QString::fromUtf8(e.what()));
    }
    call_ = nullptr;
    std::function<void()> after = std::exchange(afterReply_, nullptr);

    if (msg.isReplyRequired())
        connection.send(reply);
    if (after && reply.type() != QDBusMessage::ErrorMessage)
        after();
    return true;
}

QDBusMessage DBusService::release(const QDBusMessage &msg, const QString &path, Instance &inst)
{
    if (!msg.signature().isEmpty())
        return errorReply(msg, QDBusError::InvalidArgs,
                          QStringLiteral("Release takes no arguments (got '%1')").arg(msg.signature()));
    // The instance is bound to its creator's connection.
    if (msg.service() != inst.owner)
        return errorReply(msg, QDBusError::AccessDenied,
                          QStringLiteral("Only the connection that created %1 may release it").arg(path));
    const QString client = inst.owner;
    afterReply_ = [this, path, client] {
        releaseInstance(path);
        bool more = false;
        for (const auto &entry : instances_)
            more = more || entry.second->owner == client;
        if (!more)
            watcher_->removeWatchedService(client);
    };
    return msg.createReply();
}

QDBusMessage DBusService::callMethod(const QDBusMessage &msg, const QList<QDBusAbstractAdaptor *> &adaptors,
                                     const QStringList &interfaces)
{
    const QString member = msg.member();
    if (msg.interface() == PropertiesInterface)
        return callProperties(msg, adaptors, interfaces);

    QString ifaceName = msg.interface();
    QDBusAbstractAdaptor *adaptor = nullptr;
    std::optional<Method> method;
    if (ifaceName.isEmpty()) {
        for (QDBusAbstractAdaptor *a : adaptors)
            if ((method = findMethod(a, member))) {
                adaptor = a;
                ifaceName = interfaceOf(a);
                break;
            }
        if (!adaptor) {
            // Get, Set and GetAll without an interface are property calls.
            if (QStringList{QStringLiteral("Get"), QStringLiteral("Set"), QStringLiteral("GetAll")}.contains(member))
                return callProperties(msg, adaptors, interfaces);
            return errorReply(msg, QDBusError::UnknownMethod,
                              QStringLiteral("No such method '%1' at object path '%2'").arg(member, msg.path()));
        }
    } else if (!interfaces.contains(ifaceName)) {
        return errorReply(msg, QDBusError::UnknownInterface,
                          QStringLiteral("No such interface '%1' at object path '%2'").arg(ifaceName, msg.path()));
    } else if ((adaptor = adaptorFor(adaptors, ifaceName))) {
        method = findMethod(adaptor, member);
    }
    if (!method)
        return errorReply(msg, QDBusError::UnknownMethod,
                          QStringLiteral("No such method '%1' in interface '%2'").arg(member, ifaceName));
    if (msg.signature() != method->inSignature)
        return errorReply(msg, QDBusError::InvalidArgs,
                          QStringLiteral("%1.%2 takes arguments '%3', not '%4'")
                              .arg(ifaceName, member, method->inSignature, msg.signature()));
    for (const QVariant &arg : msg.arguments())
        if (arg.metaType() == QMetaType::fromType<QString>() && arg.toString().size() > VODBus::MaxTextLength)
            return textTooLong(msg, QStringLiteral("A text argument of %1.%2").arg(ifaceName, member));
    return invoke(msg, adaptor, *method);
}

QDBusMessage DBusService::callProperties(const QDBusMessage &msg, const QList<QDBusAbstractAdaptor *> &adaptors,
                                         const QStringList &interfaces)
{
    const QVariantList args = msg.arguments();
    const QString member = msg.member();
    const bool get = member == QLatin1String("Get") && msg.signature() == QLatin1String("ss");
    const bool set = member == QLatin1String("Set") && msg.signature() == QLatin1String("ssv");
    const bool getAll = member == QLatin1String("GetAll") && msg.signature() == QLatin1String("s");
    if (!get && !set && !getAll)
        return errorReply(msg, QDBusError::UnknownMethod,
                          QStringLiteral("No such method '%1' with signature '%2' in interface '%3'")
                              .arg(member, msg.signature(), PropertiesInterface));

    const QString ifaceName = args.at(0).toString();
    if (!ifaceName.isEmpty() && !interfaces.contains(ifaceName))
        return errorReply(msg, QDBusError::UnknownInterface,
                          QStringLiteral("No such interface '%1' at object path '%2'").arg(ifaceName, msg.path()));
    QList<QDBusAbstractAdaptor *> searched;
    for (QDBusAbstractAdaptor *a : adaptors)
        if (ifaceName.isEmpty() || interfaceOf(a) == ifaceName)
            searched << a;

    if (getAll) {
        QVariantMap all;
        for (QDBusAbstractAdaptor *a : searched) {
            const QMetaObject *mo = a->metaObject();
            for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
                all.insert(QString::fromLatin1(mo->property(i).name()), mo->property(i).read(a));
        }
        return msg.createReply(QVariant::fromValue(all));
    }

    const QString propName = args.at(1).toString();
    QDBusAbstractAdaptor *owner = nullptr;
    QMetaProperty prop;
    for (QDBusAbstractAdaptor *a : searched) {
        const QMetaObject *mo = a->metaObject();
        const int i = mo->indexOfProperty(propName.toLatin1().constData());
        if (i >= mo->propertyOffset()) {
            owner = a;
            prop = mo->property(i);
            break;
        }
    }
    if (!owner)
        return errorReply(msg, QDBusError::UnknownProperty,
                          QStringLiteral("No such property '%1' at object path '%2'").arg(propName, msg.path()));

    if (get)
        return msg.createReply(QVariant::fromValue(QDBusVariant(prop.read(owner))));

    const char *type = QDBusMetaType::typeToSignature(prop.metaType());
    if (!prop.isWritable())
        return errorReply(msg, QDBusError::PropertyReadOnly, QStringLiteral("Property '%1' is read-only").arg(propName));
    const QVariant value = qvariant_cast<QDBusVariant>(args.at(2)).variant();
    const char *given = QDBusMetaType::typeToSignature(value.metaType());
    if (!given || !type || std::strcmp(given, type) != 0)
        return errorReply(msg, QDBusError::InvalidArgs,
                          QStringLiteral("Property '%1' takes a value of type '%2'").arg(propName, QLatin1String(type)));
    if (value.metaType() == QMetaType::fromType<QString>() && value.toString().size() > VODBus::MaxTextLength)
        return textTooLong(msg, QStringLiteral("The value of '%1'").arg(propName));
    prop.write(owner, value);
    return msg.createReply();
}

QDBusObjectPath DBusService::CreateObject(const QString &className)
{
    if (!CreatableClasses.contains(className))
        throw CallError{VODBus::ErrorUnknownClass, QStringLiteral("'%1' is not a class this service creates (%2)")
                                                       .arg(className, CreatableClasses.join(QLatin1String(", ")))};
    const QString client = call_ ? call_->service() : QString();
    auto inst = std::make_unique<Instance>();
    inst->owner = client;
    inst->keepAlive = std::make_unique<QEventLoopLocker>();
    if (className == ClassEditor) {
        auto *editor = new IVODBEditorImp;
        inst->object.reset(editor);
        new EditorAdaptor(editor);
        new SuiteAdaptor(editor);
    } else if (className == ClassTFields) {
        auto *fields = new TFieldsObject;
        inst->object.reset(fields);
        new TFieldsAdaptor(fields);
    } else {
        auto *type = new FieldTypeInfoObject;
        inst->object.reset(type);
        new FieldTypeInfoAdaptor(type);
    }

    const QString path = QStringLiteral("%1/%2/%3").arg(factoryPath(), className).arg(++nextNumber_[className]);
    instances_[path] = std::move(inst);
    afterReply_ = [this, client] { watchClient(client); };
    emit InstanceCreated(path, client);
    return QDBusObjectPath(path);
}

void DBusService::Open(const QString &type, const QString &location)
{
    if (location.trimmed().isEmpty())
        throw CallError{VODBus::ErrorInvalidCall, QStringLiteral("Open needs the location of a database")};
    DbTypeCatalog catalog;
    catalog.InitCatalog();
    const auto info = type.isEmpty() ? nullptr : catalog.Item(type);
    if (!type.isEmpty() && !info) {
        QStringList names;
        for (int i = 1; i <= catalog.Count(); ++i)
            names << catalog.Item(i)->TypeName();
        throw CallError{VODBus::ErrorInvalidCall, QStringLiteral("'%1' is not a database type (%2)")
                                                      .arg(type, names.join(QLatin1String(", ")))};
    }
    // The editor's working folder is not the caller's.
    const bool server = info ? info->LocationKind() == DbTypeInfo::ServerLocation : location.contains(QLatin1String("://"));
    if (!server && !QDir::isAbsolutePath(location))
        throw CallError{VODBus::ErrorInvalidCall,
                        QStringLiteral("Open needs an absolute path or a connection string, not '%1'").arg(location)};
    // From the event loop, after the reply: opening may ask the user.
    afterReply_ = [type, location] {
        MDIMain *frame = Forms::get<MDIMain>();
        QTimer::singleShot(0, frame, [frame, type, location] { frame->OpenGiven(type, location); });
    };
}

void DBusService::watchClient(const QString &client)
{
    if (client.isEmpty() || client == bus_.baseService())
        return;
    if (watcher_->watchedServices().contains(client))
        return;
    watcher_->addWatchedService(client);
    // A client that left before the watch was in place sends no further
    // signal: ask the bus whether it is still there.
    const QDBusReply<bool> present = bus_.interface()->isServiceRegistered(client);
    if (present.isValid() && !present.value())
        clientVanished(client);
}

void DBusService::clientVanished(const QString &client)
{
    watcher_->removeWatchedService(client);
    releaseClient(client);
}

void DBusService::releaseClient(const QString &client)
{
    QStringList paths;
    for (const auto &entry : instances_)
        if (entry.second->owner == client)
            paths.append(entry.first);
    for (const QString &path : paths)
        releaseInstance(path);
}

void DBusService::releaseInstance(const QString &path)
{
    // Out of the map first, then destroyed (the terminate step runs here).
    auto node = instances_.extract(path);
    if (node.empty())
        return;
    node = {};
    emit InstanceReleased(path);
}

bool HandOffToRunningEditor(const QString &type, const QString &location)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(VODBus::ServiceName), factoryPath(),
                                       QString::fromLatin1(VODBus::OpenInterface), QStringLiteral("Open"));
    call << type << location;
    // An editor that runs already, never one started for this call.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 25000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool StartAutomationService()
{
    auto *app = QCoreApplication::instance();
    auto *service = new DBusService(QDBusConnection::sessionBus(), app);
    if (!service->Start()) {
        delete service;
        return false;
    }
    // Instances end before the application object goes.
    QObject::connect(app, &QCoreApplication::aboutToQuit, service, &DBusService::Stop);
    return true;
}
