#include "tools/vodbdef/Design.h"
#include "tools/vodbdef/CliText.h"

#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/TableDesign.h"

#include <QFile>
#include <QJsonObject>

#include <cstdio>

namespace VodbDef {

namespace {

QString kindName(FieldDefault::Kind k)
{
    switch (k) {
    case FieldDefault::Kind::Value:
        return QStringLiteral("value");
    case FieldDefault::Kind::CurrentDate:
        return QStringLiteral("current date");
    case FieldDefault::Kind::CurrentDateTime:
        return QStringLiteral("current date-time");
    case FieldDefault::Kind::Kept:
        return QStringLiteral("kept");
    case FieldDefault::Kind::None:
        break;
    }
    return {};
}

const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

// The field of `fields` a name given on the command line means.
QString fieldNamed(const FieldRows &fields, const QString &name, const QString &option)
{
    QStringList names;
    for (const FieldRow &f : fields)
        names << f.name;
    Names::Match m = Names::FindShown(names, name);
    if (m.index < 0 && !m.ambiguous())
        m = Names::FindShown(names, name.trimmed());
    if (m.index < 0)
        throw UsageError{QStringLiteral("%1: %2 is not one of the fields given").arg(option, Messages::Quoted(name))};
    return names.at(m.index);
}

QString jsonError(const QString &what)
{
    return QStringLiteral("--definition: %1").arg(what);
}

} // namespace

QList<QPair<QString, QString>> FieldDesignJson(const std::optional<TableDesign> &design, const QString &field)
{
    const FieldDefault d = design ? design->defaultOf(field) : FieldDefault{};
    QList<QPair<QString, QString>> out{
        {QStringLiteral("required"), design && design->isRequired(field) ? kTrue : kFalse},
        {QStringLiteral("default"), d.kind == FieldDefault::Kind::None ? QStringLiteral("null")
                                                                       : jsonString(TableDesigns::DefaultText(d))}};
    if (d.kind != FieldDefault::Kind::None)
        out.append({QStringLiteral("defaultKind"), jsonString(kindName(d.kind))});
    return out;
}

QList<QPair<QString, QString>> TableDesignJson(const std::optional<TableDesign> &design, const QString &indent)
{
    const QString in2 = indent + QStringLiteral("  "), in3 = in2 + QStringLiteral("  "),
                  in4 = in3 + QStringLiteral("  ");
    QStringList key, indexes;
    if (design) {
        for (const QString &k : design->key)
            key << jsonString(k);
        for (const IndexDesign &i : design->indexes) {
            QStringList fields;
            for (const IndexRow &r : i.fields)
                fields << jsonObject({{QStringLiteral("name"), jsonString(r.field)},
                                      {QStringLiteral("descending"), r.ascending ? kFalse : kTrue}},
                                     in4);
            indexes << jsonObject({{QStringLiteral("name"), jsonString(i.name)},
                                   {QStringLiteral("unique"), i.unique ? kTrue : kFalse},
                                   {QStringLiteral("fields"), jsonArray(fields, in3)},
                                   {QStringLiteral("editor"), i.editor ? kTrue : kFalse},
                                   {QStringLiteral("kept"), i.kept ? jsonString(*i.kept) : QStringLiteral("null")}},
                                  in2);
        }
    }
    return {{QStringLiteral("key"), jsonArray(key, indent)}, {QStringLiteral("indexes"), jsonArray(indexes, indent)}};
}

Definition ReadDefinition(const QString &fileOrDash)
{
    QByteArray bytes;
    if (fileOrDash == QLatin1String("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw UsageError{jsonError(QStringLiteral("standard input cannot be read"))};
        bytes = in.readAll();
    } else {
        QFile in(fileOrDash);
        if (!in.open(QIODevice::ReadOnly))
            throw UsageError{jsonError(QStringLiteral("the file \"%1\" cannot be read: %2").arg(fileOrDash, in.errorString()))};
        bytes = in.readAll();
    }
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &e);
    if (doc.isNull())
        throw UsageError{jsonError(QStringLiteral("not JSON (%1 at character %2)").arg(e.errorString()).arg(e.offset))};
    if (!doc.isObject() || !doc.object().value(QStringLiteral("fields")).isArray())
        throw UsageError{jsonError(QStringLiteral("one table as 'show --json' prints it is needed, with its \"fields\""))};
    const QJsonObject table = doc.object();
    Definition out;
    auto text = [](const QJsonValue &v, const QString &what) {
        if (!v.isString())
            throw UsageError{jsonError(QStringLiteral("%1 must be a string").arg(what))};
        return v.toString();
    };
    auto number = [](const QJsonValue &v, const QString &what) {
        if (!v.isDouble())
            throw UsageError{jsonError(QStringLiteral("%1 must be a number").arg(what))};
        return qint64(v.toDouble());
    };
    auto boolean = [](const QJsonValue &v, const QString &what) {
        if (v.isUndefined() || v.isNull())
            return false;
        if (!v.isBool())
            throw UsageError{jsonError(QStringLiteral("%1 must be true or false").arg(what))};
        return v.toBool();
    };
    for (const QJsonValue &fv : table.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject f = fv.toObject();
        const QString name = text(f.value(QStringLiteral("name")), QStringLiteral("a field's \"name\""));
        const QString what = QStringLiteral("the field \"%1\": ").arg(name);
        const QJsonValue code = f.value(QStringLiteral("typeCode"));
        const QString type = code.isUndefined() ? text(f.value(QStringLiteral("type")), what + QStringLiteral("\"type\""))
                                                : QString::number(number(code, what + QStringLiteral("\"typeCode\"")));
        QString info = name + QLatin1Char(':') + type;
        if (f.contains(QStringLiteral("size")))
            info += QLatin1Char(':') + QString::number(number(f.value(QStringLiteral("size")), what + QStringLiteral("\"size\"")));
        if (f.contains(QStringLiteral("decimals")))
            info += QLatin1Char(':')
                    + QString::number(number(f.value(QStringLiteral("decimals")), what + QStringLiteral("\"decimals\"")));
        out.fields << info;
        if (boolean(f.value(QStringLiteral("required")), what + QStringLiteral("\"required\"")))
            out.design.required << name;
        const QJsonValue dv = f.value(QStringLiteral("default"));
        if (dv.isUndefined() || dv.isNull())
            continue;
        const QString kind = f.contains(QStringLiteral("defaultKind"))
                                 ? text(f.value(QStringLiteral("defaultKind")), what + QStringLiteral("\"defaultKind\""))
                                 : QStringLiteral("value");
        FieldDefault d{FieldDefault::Kind::Value, text(dv, what + QStringLiteral("\"default\""))};
        if (kind == QLatin1String("current date"))
            d = {FieldDefault::Kind::CurrentDate, {}};
        else if (kind == QLatin1String("current date-time"))
            d = {FieldDefault::Kind::CurrentDateTime, {}};
        else if (kind == QLatin1String("kept"))
            d.kind = FieldDefault::Kind::Kept;
        else if (kind != QLatin1String("value"))
            throw UsageError{jsonError(what + QStringLiteral("\"defaultKind\" is \"value\", \"current date\", \"current "
                                                             "date-time\" or \"kept\", not \"%1\"")
                                                  .arg(kind))};
        out.design.defaults.insert(name, d);
    }
    const QJsonValue key = table.value(QStringLiteral("key"));
    if (!key.isUndefined() && !key.isNull()) {
        if (!key.isArray())
            throw UsageError{jsonError(QStringLiteral("\"key\" must be a list of field names"))};
        for (const QJsonValue &k : key.toArray())
            out.design.key << text(k, QStringLiteral("a name in \"key\""));
    }
    const QJsonValue indexes = table.value(QStringLiteral("indexes"));
    if (!indexes.isUndefined() && !indexes.isNull()) {
        if (!indexes.isArray())
            throw UsageError{jsonError(QStringLiteral("\"indexes\" must be a list"))};
        for (const QJsonValue &iv : indexes.toArray()) {
            const QJsonObject o = iv.toObject();
            IndexDesign i;
            i.name = text(o.value(QStringLiteral("name")), QStringLiteral("an index's \"name\""));
            const QString what = QStringLiteral("the index \"%1\": ").arg(i.name);
            i.unique = boolean(o.value(QStringLiteral("unique")), what + QStringLiteral("\"unique\""));
            i.editor = boolean(o.value(QStringLiteral("editor")), what + QStringLiteral("\"editor\""));
            const QJsonValue kept = o.value(QStringLiteral("kept"));
            if (!kept.isUndefined() && !kept.isNull())
                i.kept = text(kept, what + QStringLiteral("\"kept\""));
            for (const QJsonValue &fv : o.value(QStringLiteral("fields")).toArray()) {
                const QJsonObject f = fv.toObject();
                i.fields << IndexRow{text(f.value(QStringLiteral("name")), what + QStringLiteral("a field's \"name\"")),
                                     !boolean(f.value(QStringLiteral("descending")),
                                              what + QStringLiteral("\"descending\""))};
            }
            out.design.indexes << i;
        }
    } else if (table.value(QStringLiteral("index")).isArray()) {
        // Written before tables had designs: the editor's index alone.
        IndexDesign i;
        i.editor = true;
        for (const QJsonValue &rv : table.value(QStringLiteral("index")).toArray()) {
            const QJsonObject r = rv.toObject();
            i.fields << IndexRow{text(r.value(QStringLiteral("field")), QStringLiteral("an index \"field\"")),
                                 r.value(QStringLiteral("ascending")).toBool(true)};
        }
        if (!i.fields.isEmpty())
            out.design.indexes << i;
    }
    return out;
}

TableDesign WithOptions(TableDesign design, const DesignOptions &options, const FieldRows &fields, qint32 dateType,
                        qint32 dateTimeType)
{
    for (const QString &r : options.required) {
        const QString name = fieldNamed(fields, r, QStringLiteral("--required"));
        if (!design.required.contains(name))
            design.required << name;
    }
    for (const QString &d : options.defaults) {
        const int eq = int(d.indexOf(QLatin1Char('=')));
        if (eq <= 0)
            throw UsageError{QStringLiteral("--default \"%1\" is not NAME=VALUE").arg(d)};
        const QString name = fieldNamed(fields, d.left(eq), QStringLiteral("--default"));
        const QString value = d.mid(eq + 1);
        qint32 type = 0;
        for (const FieldRow &f : fields)
            if (f.name == name)
                type = f.type;
        FieldDefault fd{FieldDefault::Kind::Value, value};
        if (type == dateType && value.trimmed().compare(QLatin1String("current date"), Qt::CaseInsensitive) == 0)
            fd = {FieldDefault::Kind::CurrentDate, {}};
        else if (type == dateTimeType
                 && value.trimmed().compare(QLatin1String("current date-time"), Qt::CaseInsensitive) == 0)
            fd = {FieldDefault::Kind::CurrentDateTime, {}};
        design.defaults.insert(name, fd);
    }
    if (!options.key.isEmpty()) {
        design.key.clear();
        for (const QString &k : options.key.split(QLatin1Char(',')))
            design.key << fieldNamed(fields, k, QStringLiteral("--key"));
    }
    for (const QString &a : options.addIndexes) {
        const int eq = int(a.indexOf(QLatin1Char('=')));
        if (eq <= 0 || eq == a.size() - 1)
            throw UsageError{QStringLiteral("--add-index \"%1\" is not NAME=FIELD[:desc][,FIELD...][:unique]").arg(a)};
        IndexDesign i;
        i.name = a.left(eq).trimmed();
        QString list = a.mid(eq + 1);
        if (list.endsWith(QLatin1String(":unique"), Qt::CaseInsensitive)) {
            i.unique = true;
            list.chop(7);
        }
        for (QString f : list.split(QLatin1Char(','))) {
            bool ascending = true;
            if (f.endsWith(QLatin1String(":desc"), Qt::CaseInsensitive)) {
                ascending = false;
                f.chop(5);
            } else if (f.endsWith(QLatin1String(":asc"), Qt::CaseInsensitive)) {
                f.chop(4);
            }
            i.fields << IndexRow{fieldNamed(fields, f, QStringLiteral("--add-index")), ascending};
        }
        design.indexes << i;
    }
    return design;
}

}
