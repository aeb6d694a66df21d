#include "app/DBusService.h"

#include "app/IVODBEditorImp.h"
#include "model/FieldTypeInfo.h"
#include "model/TFields.h"
#include "model/VbError.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoopLocker>
#include <QFile>
#include <QXmlStreamReader>
#include <cstdio>
#include <functional>

static void initDBusResources()
{
    // The interface descriptions live in this static library's resources.
    Q_INIT_RESOURCE(dbus);
}

QDBusArgument &operator<<(QDBusArgument &arg, const DBusFieldRow &row)
{
    arg.beginStructure();
    arg << row.FieldName << row.FieldType << row.FieldLength << row.FieldDecimals;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusFieldRow &row)
{
    arg.beginStructure();
    arg >> row.FieldName >> row.FieldType >> row.FieldLength >> row.FieldDecimals;
    arg.endStructure();
    return arg;
}

namespace {
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

const QString ClassEditor = QStringLiteral("IVODBEditorImp");
const QString ClassTFields = QStringLiteral("TFields");
const QString ClassFieldTypeInfo = QStringLiteral("FieldTypeInfo");
const QStringList CreatableClasses = {ClassEditor, ClassTFields, ClassFieldTypeInfo};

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

qint16 toInt16(const QVariant &v)
{
    return v.value<qint16>();
}
}

namespace {
// One interface as its introspection XML describes it: the XML is the one
// place that says which methods and properties there are and what their
// in-signatures and types are.
struct Interface {
    struct Property {
        QString name;
        QString type;
        bool writable = false;
    };
    QString name;
    QString xml;                    // the <interface> element, for Introspect
    QHash<QString, QString> methods; // member -> in-signature
    QList<Property> properties;      // in declaration order

    const Property *property(const QString &p) const
    {
        for (const Property &prop : properties)
            if (prop.name == p)
                return &prop;
        return nullptr;
    }
};

Interface loadInterface(const QString &name)
{
    QFile file(QStringLiteral(":/dbus/%1.xml").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing interface description %s", qPrintable(name));
    const QString text = QString::fromUtf8(file.readAll());

    Interface iface;
    iface.name = name;
    const qsizetype from = text.indexOf(QLatin1String("<interface"));
    const QLatin1String endTag("</interface>");
    const qsizetype to = text.indexOf(endTag);
    if (from >= 0 && to > from)
        iface.xml = QLatin1String("  ") + text.mid(from, to + endTag.size() - from) + QLatin1Char('\n');

    QXmlStreamReader xml(text);
    QString method;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto attrs = xml.attributes();
            if (xml.name() == QLatin1String("method")) {
                method = attrs.value(QLatin1String("name")).toString();
                iface.methods.insert(method, QString());
            } else if (xml.name() == QLatin1String("arg") && !method.isEmpty()) {
                if (attrs.value(QLatin1String("direction")) != QLatin1String("out"))
                    iface.methods[method] += attrs.value(QLatin1String("type")).toString();
            } else if (xml.name() == QLatin1String("property")) {
                const QString access = attrs.value(QLatin1String("access")).toString();
                iface.properties.append({attrs.value(QLatin1String("name")).toString(),
                                         attrs.value(QLatin1String("type")).toString(),
                                         access.contains(QLatin1String("write"))});
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("method")) {
            method.clear();
        }
    }
    if (xml.hasError())
        qFatal("bad interface description %s: %s", qPrintable(name), qPrintable(xml.errorString()));
    return iface;
}

const QHash<QString, Interface> &interfaces()
{
    static const QHash<QString, Interface> all = [] {
        initDBusResources();
        QHash<QString, Interface> h;
        for (const char *n : {VODBus::FactoryInterface, VODBus::EditorInterface, VODBus::SuiteInterface,
                              VODBus::ObjectInterface, VODBus::TFieldsInterface,
                              VODBus::FieldTypeInfoInterface}) {
            const QString name = QString::fromLatin1(n);
            h.insert(name, loadInterface(name));
        }
        return h;
    }();
    return all;
}

const Interface &iface(const QString &name)
{
    static const Interface none;
    const auto it = interfaces().constFind(name);
    return it == interfaces().constEnd() ? none : *it;
}

const Interface &iface(const char *name)
{
    return iface(QString::fromLatin1(name));
}
}

struct DBusService::Instance {
    QString owner; // unique name of the connection that created it
    QString className;
    // Declared first so it goes last: the process may quit once the
    // instance has done its terminate step.
    std::unique_ptr<QEventLoopLocker> keepAlive;
    std::unique_ptr<IVODBEditorImp> editor;
    std::shared_ptr<TFields> fields;
    std::shared_ptr<FieldTypeInfo> fieldType;
};

DBusService::DBusService(const QDBusConnection &bus, QObject *parent)
    : QDBusVirtualObject(parent), bus_(bus)
{
    qDBusRegisterMetaType<DBusFieldRow>();
    qDBusRegisterMetaType<QList<DBusFieldRow>>();
    interfaces();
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

QStringList DBusService::interfacesOf(const Instance &inst) const
{
    if (inst.editor)
        return {QString::fromLatin1(VODBus::EditorInterface), QString::fromLatin1(VODBus::SuiteInterface),
                QString::fromLatin1(VODBus::ObjectInterface)};
    if (inst.fields)
        return {QString::fromLatin1(VODBus::TFieldsInterface), QString::fromLatin1(VODBus::ObjectInterface)};
    return {QString::fromLatin1(VODBus::FieldTypeInfoInterface), QString::fromLatin1(VODBus::ObjectInterface)};
}

QString DBusService::introspect(const QString &path) const
{
    const QString base = factoryPath();
    if (path == base) {
        QString xml = iface(VODBus::FactoryInterface).xml;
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
    for (const QString &name : interfacesOf(*it->second))
        xml += iface(name).xml;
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
    std::function<void()> after;
    try {
        const QString path = msg.path();
        if (path == factoryPath()) {
            bool checkOwner = false;
            reply = callFactory(msg, checkOwner);
            if (checkOwner) {
                const QString client = msg.service();
                after = [this, client] { watchClient(client); };
            }
        } else {
            const auto it = instances_.find(path);
            if (it == instances_.end()) {
                reply = errorReply(msg, QDBusError::UnknownObject, QStringLiteral("No such object path '%1'").arg(path));
            } else if ((msg.interface() == QLatin1String(VODBus::ObjectInterface) || msg.interface().isEmpty())
                       && msg.member() == QLatin1String("Release")) {
                if (!msg.signature().isEmpty()) {
                    reply = errorReply(msg, QDBusError::InvalidArgs,
                                       QStringLiteral("Release takes no arguments (got '%1')").arg(msg.signature()));
                } else if (msg.service() != it->second->owner) {
                    // The instance is bound to its creator's connection.
                    reply = errorReply(msg, QDBusError::AccessDenied,
                                       QStringLiteral("Only the connection that created %1 may release it").arg(path));
                } else {
                    reply = msg.createReply();
                    const QString client = it->second->owner;
                    after = [this, path, client] {
                        releaseInstance(path);
                        bool more = false;
                        for (const auto &entry : instances_)
                            more = more || entry.second->owner == client;
                        if (!more)
                            watcher_->removeWatchedService(client);
                    };
                }
            } else {
                reply = callInstance(msg, msg.interface(), *it->second);
            }
        }
    } catch (const VbError &e) {
        const char *name = e.number() == VbError::SubscriptOutOfRange ? VODBus::ErrorSubscriptOutOfRange
                           : e.number() == VbError::InvalidCall       ? VODBus::ErrorInvalidCall
                                                                      : VODBus::ErrorFailed;
        reply = errorReply(msg, name, e.description());
    } catch (const std::exception &e) {
        reply = errorReply(msg, VODBus::ErrorFailed, QString::fromUtf8(e.what()));
    }

    if (msg.isReplyRequired())
        connection.send(reply);
    if (after)
        after();
    return true;
}

// Checks member, signature and text sizes of a call on one of the object's
// interfaces; answers an error reply, or an invalid message when the call
// may go ahead. ifaceName is resolved when the caller named no interface.
static QDBusMessage checkCall(const QDBusMessage &msg, const QStringList &objectInterfaces, QString &ifaceName)
{
    ifaceName = msg.interface();
    if (ifaceName.isEmpty()) {
        for (const QString &n : objectInterfaces)
            if (iface(n).methods.contains(msg.member())) {
                ifaceName = n;
                break;
            }
        if (ifaceName.isEmpty())
            return errorReply(msg, QDBusError::UnknownMethod,
                              QStringLiteral("No such method '%1' at object path '%2'").arg(msg.member(), msg.path()));
    } else if (!objectInterfaces.contains(ifaceName)) {
        return errorReply(msg, QDBusError::UnknownInterface,
                          QStringLiteral("No such interface '%1' at object path '%2'").arg(ifaceName, msg.path()));
    }
    const Interface &desc = iface(ifaceName);
    const auto m = desc.methods.constFind(msg.member());
    if (m == desc.methods.constEnd())
        return errorReply(msg, QDBusError::UnknownMethod,
                          QStringLiteral("No such method '%1' in interface '%2'").arg(msg.member(), ifaceName));
    if (msg.signature() != *m)
        return errorReply(msg, QDBusError::InvalidArgs,
                          QStringLiteral("%1.%2 takes arguments '%3', not '%4'")
                              .arg(ifaceName, msg.member(), *m, msg.signature()));
    for (const QVariant &arg : msg.arguments())
        if (arg.metaType() == QMetaType::fromType<QString>() && arg.toString().size() > VODBus::MaxTextLength)
            return errorReply(msg, VODBus::ErrorTextTooLong,
                              QStringLiteral("A text argument of %1.%2 is longer than %3 characters")
                                  .arg(ifaceName, msg.member())
                                  .arg(VODBus::MaxTextLength));
    return {};
}

QDBusMessage DBusService::callFactory(const QDBusMessage &msg, bool &checkOwner)
{
    const QStringList ifaces = {QString::fromLatin1(VODBus::FactoryInterface)};
    if (msg.interface() == PropertiesInterface) {
        // The factory has no properties.
        if (msg.member() == QLatin1String("GetAll") && msg.signature() == QLatin1String("s"))
            return msg.createReply(QVariant::fromValue(QVariantMap()));
        return errorReply(msg, QDBusError::UnknownProperty, QStringLiteral("The factory has no properties"));
    }
    QString ifaceName;
    if (QDBusMessage error = checkCall(msg, ifaces, ifaceName); error.type() != QDBusMessage::InvalidMessage)
        return error;

    // CreateObject(s className) -> o
    const QString cls = msg.arguments().at(0).toString();
    if (!CreatableClasses.contains(cls))
        return errorReply(msg, VODBus::ErrorUnknownClass,
                          QStringLiteral("'%1' is not a class this service creates (%2)").arg(cls, CreatableClasses.join(QLatin1String(", "))));

    auto inst = std::make_unique<Instance>();
    inst->owner = msg.service();
    inst->className = cls;
    inst->keepAlive = std::make_unique<QEventLoopLocker>();
    if (cls == ClassEditor)
        inst->editor = std::make_unique<IVODBEditorImp>();
    else if (cls == ClassTFields)
        inst->fields = std::make_shared<TFields>();
    else
        inst->fieldType = std::make_shared<FieldTypeInfo>();

    const QString path = QStringLiteral("%1/%2/%3").arg(factoryPath(), cls).arg(++nextNumber_[cls]);
    instances_[path] = std::move(inst);
    checkOwner = true;
    emit InstanceCreated(path, msg.service());
    return msg.createReply(QVariant::fromValue(QDBusObjectPath(path)));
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

namespace {
QVariant propertyValue(const QString &name, IVODBEditorImp *editor,
                       TFields *fields, FieldTypeInfo *type)
{
    if (editor && name == QLatin1String("Visible"))
        return editor->Visible();
    if (fields) {
        if (name == QLatin1String("FieldCount"))
            return QVariant::fromValue<qint16>(fields->FieldCount());
        if (name == QLatin1String("Tablename"))
            return fields->Tablename();
    }
    if (type) {
        if (name == QLatin1String("fType"))
            return QVariant::fromValue<qint32>(type->fType);
        if (name == QLatin1String("fDesc"))
            return type->fDesc;
        if (name == QLatin1String("fDefSize"))
            return QVariant::fromValue<qint32>(type->fDefSize);
        if (name == QLatin1String("fMaxSize"))
            return QVariant::fromValue<qint32>(type->fMaxSize);
        if (name == QLatin1String("fVaryingSize"))
            return type->fVaryingSize;
        if (name == QLatin1String("fDecimalPoint"))
            return type->fDecimalPoint;
    }
    return {};
}

void setPropertyValue(const QString &name, FieldTypeInfo &type, const QVariant &v)
{
    if (name == QLatin1String("fType"))
        type.fType = v.toInt();
    else if (name == QLatin1String("fDesc"))
        type.fDesc = v.toString();
    else if (name == QLatin1String("fDefSize"))
        type.fDefSize = v.toInt();
    else if (name == QLatin1String("fMaxSize"))
        type.fMaxSize = v.toInt();
    else if (name == QLatin1String("fVaryingSize"))
        type.fVaryingSize = v.toBool();
    else if (name == QLatin1String("fDecimalPoint"))
        type.fDecimalPoint = v.toBool();
}
}

QDBusMessage DBusService::callProperties(const QDBusMessage &msg, Instance &inst)
{
    const QStringList ifaces = interfacesOf(inst);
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
    if (!ifaceName.isEmpty() && !ifaces.contains(ifaceName))
        return errorReply(msg, QDBusError::UnknownInterface,
                          QStringLiteral("No such interface '%1' at object path '%2'").arg(ifaceName, msg.path()));
    const QStringList searched = ifaceName.isEmpty() ? ifaces : QStringList{ifaceName};

    if (getAll) {
        QVariantMap all;
        for (const QString &n : searched) {
            const Interface &desc = iface(n);
            for (const auto &prop : desc.properties)
                all.insert(prop.name, propertyValue(prop.name, inst.editor.get(), inst.fields.get(),
                                                    inst.fieldType.get()));
        }
        return msg.createReply(QVariant::fromValue(all));
    }

    const QString propName = args.at(1).toString();
    const Interface::Property *prop = nullptr;
    for (const QString &n : searched)
        if ((prop = iface(n).property(propName)))
            break;
    if (!prop)
        return errorReply(msg, QDBusError::UnknownProperty,
                          QStringLiteral("No such property '%1' at object path '%2'").arg(propName, msg.path()));

    if (get)
        return msg.createReply(QVariant::fromValue(QDBusVariant(
            propertyValue(propName, inst.editor.get(), inst.fields.get(), inst.fieldType.get()))));

    if (!prop->writable)
        return errorReply(msg, QDBusError::PropertyReadOnly,
                          QStringLiteral("Property '%1' is read-only").arg(propName));
    const QVariant value = qvariant_cast<QDBusVariant>(args.at(2)).variant();
    const char *sig = QDBusMetaType::typeToSignature(value.metaType());
    if (!sig || QString::fromLatin1(sig) != prop->type)
        return errorReply(msg, QDBusError::InvalidArgs,
                          QStringLiteral("Property '%1' takes a value of type '%2'").arg(propName, prop->type));
    if (prop->type == QLatin1String("s") && value.toString().size() > VODBus::MaxTextLength)
        return errorReply(msg, VODBus::ErrorTextTooLong,
                          QStringLiteral("The value of '%1' is longer than %2 characters")
                              .arg(propName)
                              .arg(VODBus::MaxTextLength));
    if (inst.fieldType)
        setPropertyValue(propName, *inst.fieldType, value);
    return msg.createReply();
}

QDBusMessage DBusService::callInstance(const QDBusMessage &msg, const QString &requested, Instance &inst)
{
    const QStringList ifaces = interfacesOf(inst);
    if (requested == PropertiesInterface)
        return callProperties(msg, inst);
    QString ifaceName;
    if (QDBusMessage error = checkCall(msg, ifaces, ifaceName); error.type() != QDBusMessage::InvalidMessage) {
        // An interface-less Get, Set or GetAll is a property call.
        if (requested.isEmpty() && ifaceName.isEmpty()
            && QStringList{QStringLiteral("Get"), QStringLiteral("Set"), QStringLiteral("GetAll")}.contains(msg.member()))
            return callProperties(msg, inst);
        return error;
    }

    const QString m = msg.member();
    const QVariantList a = msg.arguments();
    auto reply = [&msg](const QVariantList &out = {}) { return msg.createReply(out); };

    if (inst.editor) {
        IVODBEditorImp &ed = *inst.editor;
        if (m == QLatin1String("Hide"))
            return reply({ed.Hide()});
        if (m == QLatin1String("Show"))
            return reply({ed.Show()});
        if (m == QLatin1String("Visible"))
            return reply({ed.Visible()});
        if (m == QLatin1String("GetCurDir"))
            return reply({ed.GetCurDir()});
        if (m == QLatin1String("SetCurDir")) {
            ed.SetCurDir(a.at(0).toString());
            return reply();
        }
    } else if (inst.fields) {
        TFields &f = *inst.fields;
        const auto int16 = [](qint16 v) { return QVariant::fromValue<qint16>(v); };
        if (m == QLatin1String("GetFields")) {
            QList<DBusFieldRow> rows;
            for (const FieldRow &r : f.GetFields())
                rows.append({r.name, r.type, r.length, r.decimals});
            return reply({QVariant::fromValue(rows)});
        }
        if (m == QLatin1String("SetTablename")) {
            f.SetTablename(a.at(0).toString());
            return reply();
        }
        if (m == QLatin1String("GetFieldName"))
            return reply({f.GetFieldName(toInt16(a.at(0)))});
        if (m == QLatin1String("DelField"))
            return reply({f.DelField(a.at(0).toString())});
        if (m == QLatin1String("IsReordered"))
            return reply({f.IsReordered()});
        if (m == QLatin1String("GetHead") || m == QLatin1String("GetNext")) {
            QString name;
            const bool ok = m == QLatin1String("GetHead") ? f.GetHead(name) : f.GetNext(name);
            return reply({ok, name});
        }
        if (m == QLatin1String("AddTableField") || m == QLatin1String("ChangeTableField")) {
            QString name = a.at(0).toString();
            const bool ok = m == QLatin1String("AddTableField")
                                ? f.AddTableField(name, toInt16(a.at(1)), toInt16(a.at(2)), toInt16(a.at(3)))
                                : f.ChangeTableField(name, toInt16(a.at(1)), toInt16(a.at(2)), toInt16(a.at(3)));
            return reply({ok, name});
        }
        if (m == QLatin1String("FieldExists"))
            return reply({f.FieldExists(a.at(0).toString())});
        if (m == QLatin1String("GetField")) {
            qint16 type = 0, length = 0, decimals = 0;
            const bool ok = f.GetField(a.at(0).toString(), type, length, decimals);
            return reply({ok, int16(type), int16(length), int16(decimals)});
        }
        if (m == QLatin1String("GetOrdinalValue")) {
            qint32 ordinal = 0;
            const bool ok = f.GetOrdinalValue(a.at(0).toString(), ordinal);
            return reply({ok, QVariant::fromValue<qint32>(ordinal)});
        }
        if (m == QLatin1String("GetType") || m == QLatin1String("GetLength") || m == QLatin1String("GetDecimals")) {
            qint16 value = 0;
            const QString name = a.at(0).toString();
            const bool ok = m == QLatin1String("GetType")     ? f.GetType(name, value)
                            : m == QLatin1String("GetLength") ? f.GetLength(name, value)
                                                              : f.GetDecimals(name, value);
            return reply({ok, int16(value)});
        }
        if (m == QLatin1String("Reset")) {
            f.Reset();
            return reply();
        }
        if (m == QLatin1String("SwitchFields"))
            return reply({f.SwitchFields(a.at(0).toInt(), a.at(1).toInt())});
    }
    // Described in the XML but not handled above: a fault of this program.
    return errorReply(msg, QDBusError::InternalError,
                      QStringLiteral("%1.%2 is not implemented").arg(ifaceName, m));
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
