#include "model/TFields.h"

TFields::TFields() : FieldOrder(11, 0) {}

std::shared_ptr<TableFieldInfo> TFields::find(const QString &fName) const
{
    return FieldItems.Find(fName);
}

FieldRows TFields::GetFields() const
{
    return rows(false);
}

FieldRows TFields::GetStoredFields() const
{
    return rows(true);
}

namespace {
// A read field keeps its stored name until renamed; a new one has only its name.
const QString &storedName(const TableFieldInfo &f)
{
    return !f.StoredName.isEmpty() && !f.Renamed ? f.StoredName : f.FieldName;
}
}

QString TFields::StoredNameOf(const QString &fName) const
{
    const auto f = find(fName);
    return f ? storedName(*f) : QString();
}

FieldRows TFields::rows(bool stored) const
{
    const int n = FieldItems.Count();
    if (n == 0)
        throw VbError(VbError::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
    FieldRows rows;
    rows.reserve(n);
    for (int p = 1; p <= n; ++p) {
        const auto f = FieldItems.Item(FieldOrder.at(p));
        const QString &name = stored ? storedName(*f) : f->FieldName;
        rows.append({name, f->FieldType, f->FieldLength, f->FieldDecimals});
    }
    return rows;
}

bool TFields::RenameField(const QString &fName, QString &newName)
{
    newName = Names::Upper(newName);
    const int k = FieldItems.IndexOf(fName);
    if (k == 0 || newName.trimmed().isEmpty())
        return false;
    const auto f = FieldItems.Item(k);
    if (newName == f->FieldName)
        return true;
    // Named as it is stored: no rename any more, and keyed as it was read.
    const bool back = !f->StoredName.isEmpty() && Names::SameFolded(newName, f->StoredName);
    if (!FieldItems.Rekey(k, back ? f->StoredName : newName))
        return false;
    f->FieldName = newName;
    f->Renamed = !f->StoredName.isEmpty() && !back;
    return true;
}

FieldRenames TFields::GetRenames() const
{
    FieldRenames out;
    for (const auto &f : FieldItems)
        if (f->Renamed)
            out.append({f->StoredName, f->FieldName});
    return out;
}

QString TFields::GetFieldName(qint16 Idx) const
{
    if (Idx <= 0)
        throw VbError(VbError::InvalidCall, QStringLiteral("Invalid procedure call or argument"));
    if (Idx > FieldItems.Count())
        return QString();
    return FieldItems.Item(Idx)->FieldName;
}

bool TFields::DelField(const QString &fName)
{
    const int k = FieldItems.IndexOf(fName);
    if (k == 0)
        return false;
    DelOrdinal(k);
    FieldItems.Remove(k);
    return true;
}

void TFields::DelOrdinal(int k)
{
    const int n = FieldItems.Count();
    int p = 0;
    for (int i = 1; i <= n; ++i)
        if (FieldOrder.at(i) == k) {
            p = i;
            break;
        }
    if (p == 0)
        return;
    for (int i = p; i < n; ++i)
        FieldOrder[i] = FieldOrder.at(i + 1);
    for (int q = 1; q <= n - 1; ++q)
        if (FieldOrder.at(q) > k)
            --FieldOrder[q];
}

bool TFields::IsReordered() const
{
    for (int p = 1; p <= FieldItems.Count(); ++p)
        if (FieldOrder.at(p) != p)
            return true;
    return false;
}

bool TFields::GetHead(QString &fName)
{
    fName.clear();
    if (FieldItems.Count() == 0)
        return false;
    Cursor = 1;
    fName = FieldItems.Item(FieldOrder.at(1))->FieldName;
    return true;
}

bool TFields::GetNext(QString &fName)
{
    fName.clear();
    if (Cursor < FieldItems.Count()) {
        ++Cursor;
        fName = FieldItems.Item(FieldOrder.at(Cursor))->FieldName;
        return true;
    }
    return false;
}

bool TFields::ChangeTableField(QString &fName, qint16 fType, qint16 fLength, qint16 fDecimals)
{
    // Looked up as given, so a field shown as stored ("é" beside "É") is found.
    const auto f = find(fName);
    if (!f) {
        fName = Names::Upper(fName);
        return false;
    }
    fName = f->FieldName;
    f->FieldType = fType;
    f->FieldLength = fLength;
    f->FieldDecimals = fDecimals;
    return true;
}

bool TFields::AddTableField(QString &fName, qint16 fType, qint16 fLength, qint16 fDecimals)
{
    fName = Names::Upper(fName);
    // Counts and positions are 16-bit: one field more would wrap them.
    if (FieldItems.FoldsAlike(fName) || FieldItems.Count() >= MaxFields)
        return false;
    auto f = std::make_shared<TableFieldInfo>();
    f->FieldName = fName;
    f->FieldLength = fLength;
    f->FieldType = fType;
    f->FieldDecimals = fDecimals;
    FieldItems.Add(f, fName);
    placeLast();
    return true;
}

bool TFields::AddStoredField(const QString &storedName, qint16 fType, qint16 fLength, qint16 fDecimals)
{
    if (FieldItems.Count() >= MaxFields)
        return false;
    auto f = std::make_shared<TableFieldInfo>();
    f->StoredName = storedName;
    f->FieldName = Names::Upper(storedName);
    f->FieldLength = fLength;
    f->FieldType = fType;
    f->FieldDecimals = fDecimals;
    bool looksAlike = false;
    if (!FieldItems.AddDistinct(f, storedName, &looksAlike))
        return false;
    if (looksAlike)
        for (const auto &g : FieldItems)
            if (Names::SameFolded(g->FieldName, f->FieldName) && !g->StoredName.isEmpty())
                g->FieldName = g->StoredName;
    placeLast();
    return true;
}

void TFields::placeLast()
{
    const int n = FieldItems.Count();
    if (FieldOrder.size() - 1 < n)
        FieldOrder.resize(n + 10 + 1, 0);
    FieldOrder[n] = n;
}

bool TFields::FieldExists(const QString &fName) const
{
    // Also when two stored fields fold alike and the name is neither.
    return FieldItems.FoldsAlike(fName);
}

bool TFields::GetField(const QString &fName, qint16 &fType, qint16 &fLength, qint16 &fDecimals) const
{
    const auto f = find(fName);
    if (!f)
        return false;
    fType = qint16(f->FieldType);
    fLength = qint16(f->FieldLength);
    fDecimals = qint16(f->FieldDecimals);
    return true;
}

bool TFields::GetOrdinalValue(const QString &fName, qint32 &fOrdinalValue) const
{
    const int k = FieldItems.IndexOf(fName);
    if (k == 0)
        return false;
    fOrdinalValue = FieldOrder.at(k);
    return true;
}

bool TFields::GetType(const QString &fName, qint16 &fType) const
{
    const auto f = find(fName);
    if (!f)
        return false;
    fType = qint16(f->FieldType);
    return true;
}

bool TFields::GetLength(const QString &fName, qint16 &fLength) const
{
    const auto f = find(fName);
    if (!f)
        return false;
    fLength = qint16(f->FieldLength);
    return true;
}

bool TFields::GetDecimals(const QString &fName, qint16 &fDecimals) const
{
    const auto f = find(fName);
    if (!f)
        return false;
    fDecimals = qint16(f->FieldDecimals);
    return true;
}

void TFields::Reset()
{
    Cursor = 0;
    for (int i = FieldItems.Count(); i >= 1; --i)
        FieldItems.Remove(i);
}

bool TFields::SwitchFields(qint32 F1, qint32 F2)
{
    const int n = FieldItems.Count();
    if (F1 > n || F2 > n || F1 <= 0 || F2 <= 0 || F1 == F2)
        return false;
    std::swap(FieldOrder[F1], FieldOrder[F2]);
    return true;
}
