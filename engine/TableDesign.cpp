#include "engine/TableDesign.h"

namespace TableDesigns {

QString DefaultText(const FieldDefault &d)
{
    switch (d.kind) {
    case FieldDefault::Kind::None:
        return {};
    case FieldDefault::Kind::CurrentDate:
        return QStringLiteral("current date");
    case FieldDefault::Kind::CurrentDateTime:
        return QStringLiteral("current date-time");
    case FieldDefault::Kind::Value:
    case FieldDefault::Kind::Kept:
        break;
    }
    return d.text;
}

QString KeyText(const QStringList &key)
{
    return key.join(QStringLiteral(", "));
}

QString IndexText(const IndexDesign &index)
{
    if (index.kept)
        return *index.kept;
    QStringList parts;
    for (const IndexRow &r : index.fields)
        parts << (r.ascending ? r.field : r.field + QStringLiteral(" DESC"));
    const QString fields = parts.join(QStringLiteral(", "));
    return index.unique ? QStringLiteral("unique ") + fields : fields;
}

TableDesign Follow(const TableDesign &design, const std::function<QString(const QString &)> &newNameOf)
{
    TableDesign out;
    out.keyName = design.keyName;
    out.kept = design.kept;
    for (const QString &f : design.required)
        if (const QString n = newNameOf(f); !n.isEmpty())
            out.required << n;
    for (auto it = design.defaults.cbegin(); it != design.defaults.cend(); ++it)
        if (const QString n = newNameOf(it.key()); !n.isEmpty())
            out.defaults.insert(n, it.value());
    for (const QString &f : design.key) {
        const QString n = newNameOf(f);
        if (n.isEmpty()) { // a key without one of its fields is no longer the key
            out.key.clear();
            out.keyName.clear();
            break;
        }
        out.key << n;
    }
    for (const IndexDesign &i : design.indexes) {
        IndexDesign moved = i;
        bool whole = true;
        for (IndexRow &r : moved.fields) {
            r.field = newNameOf(r.field);
            whole = whole && !r.field.isEmpty();
        }
        if (whole || i.kept)
            out.indexes << moved;
    }
    return out;
}

} // namespace TableDesigns
