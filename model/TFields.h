#pragma once

#include "engine/EngineTypes.h"
#include "model/KeyedCollection.h"

#include <QList>
#include <QString>

// One field of a table.
class TableFieldInfo {
public:
    QString FieldName;
    // The name the database holds it under, when it was read from there;
    // empty for a field not stored yet. A save hands this name back, so the
    // field keeps its column whatever its capitals look like.
    QString StoredName;
    // Renamed since it was read: it keeps its values under FieldName.
    bool Renamed = false;
    qint32 FieldType = 0;
    qint32 FieldLength = 0;
    qint32 FieldDecimals = 0;
};

// The fields of one table, kept in insertion order and in a field order the
// user can rearrange (the order the table is written in). Names are shown in
// capitals and compared by the program's one rule for names (Names::Find).
class TFields {
public:
    // The most fields a set holds: FieldCount and the positions are 16-bit.
    static constexpr int MaxFields = 32767;

    TFields();

    // The whole set in field order. Throws when there are no fields.
    FieldRows GetFields() const;
    // The same, each field under the name to store it by: a field read from
    // the database under its stored name (a renamed one under its new name),
    // a new one under its FieldName.
    FieldRows GetStoredFields() const;
    // The name one field is stored by, as GetStoredFields gives it; "" when
    // there is no such field.
    QString StoredNameOf(const QString &fName) const;
    // Renames a field; newName comes back in capitals. A field read from the
    // database keeps its values under the new name when the table is saved
    // (GetRenames lists it); named back as it was, it is no longer renamed.
    // False, and nothing changes, when there is no such field, the new name
    // is empty, or another field has that name.
    bool RenameField(const QString &fName, QString &newName);
    // For each field read from the database and renamed since: its stored
    // name and its new name, in insertion order. The list a save hands to
    // the engine together with GetStoredFields.
    FieldRenames GetRenames() const;
    qint16 FieldCount() const { return qint16(FieldItems.Count()); }
    QString Tablename() const { return tablename_; }
    void SetTablename(const QString &tablename) { tablename_ = tablename; }
    // The name at insertion position Idx; "" past the end; throws for Idx <= 0.
    QString GetFieldName(qint16 Idx) const;
    bool DelField(const QString &fName);
    bool IsReordered() const;
    bool GetHead(QString &fName);
    bool GetNext(QString &fName);
    // fName comes back in capitals.
    bool ChangeTableField(QString &fName, qint16 fType, qint16 fLength, qint16 fDecimals);
    // fName comes back in capitals; false when a field of that name exists
    // or the set holds MaxFields already.
    bool AddTableField(QString &fName, qint16 fType, qint16 fLength, qint16 fDecimals);
    // A field as the database holds it. It shows in capitals, unless another
    // stored field would then look the same ("é" and "É"): both then show
    // as stored. False when a field is stored under exactly that name, or
    // the set holds MaxFields already.
    bool AddStoredField(const QString &storedName, qint16 fType, qint16 fLength, qint16 fDecimals);
    bool FieldExists(const QString &fName) const;
    bool GetField(const QString &fName, qint16 &fType, qint16 &fLength, qint16 &fDecimals) const;
    bool GetOrdinalValue(const QString &fName, qint32 &fOrdinalValue) const;
    bool GetType(const QString &fName, qint16 &fType) const;
    bool GetLength(const QString &fName, qint16 &fLength) const;
    bool GetDecimals(const QString &fName, qint16 &fDecimals) const;
    void Reset();
    // Swaps the fields at field-order positions F1 and F2.
    bool SwitchFields(qint32 F1, qint32 F2);

    // The upper bound of the field order array (for tests of its growth).
    int FieldOrderUpperBound() const { return int(FieldOrder.size()) - 1; }
    qint32 FieldOrderAt(int p) const { return FieldOrder.at(p); }

private:
    std::shared_ptr<TableFieldInfo> find(const QString &fName) const;
    FieldRows rows(bool stored) const;
    void placeLast();
    void DelOrdinal(int k);

    KeyedCollection<TableFieldInfo> FieldItems;
    QString tablename_;
    QList<qint32> FieldOrder; // index 0 unused; 1..Count hold insertion positions
    qint16 Cursor = 0;
};
