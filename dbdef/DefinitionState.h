#pragma once

#include "model/DbIndexField.h"
#include "model/FieldTypeList.h"
#include "model/KeyedCollection.h"
#include "model/TFields.h"

#include <QString>
#include <memory>

class DbTypeCatalog;

// The shared state the definition object fills and the windows read, with
// the two plain routines the definition object needs. It lives beside the
// definition object so that nothing below the windows reaches up for it; the
// windows' own state and routines are in ui/MainMod.h, which includes this.
namespace MainMod {
using FieldSetCollection = KeyedCollection<TFields>;

extern std::shared_ptr<DbTypeCatalog> DbTypes;
extern std::shared_ptr<FieldTypeList> FieldTypes;
extern std::shared_ptr<TFields> CurTableFields;
extern std::shared_ptr<FieldSetCollection> TableFieldSets;
extern IndexCollectionPtr IndexFields;

// Throws when the type code is not in FieldTypes.
QString FieldTypeText(qint16 TypeCode, qint16 Size);
bool StatusOK(qint16 Status);

// A field of the table being edited (CurTableFields) as its field list
// shows it. `name` is how the engine or an index names it: its stored
// name, its name before a rename, or any spelling the rule for names leads
// to it. A name of no field left (one removed in the editor) is shown as
// the list showed a stored field: in capitals, unless another field would
// then look the same.
QString ListedFieldName(const QString &name);
// A sentence of the engine about the table being edited, with each field
// it names after "field" or "fields" ("the field "city"", "fields "a" and
// "b"") written as ListedFieldName writes it.
QString AsListed(const QString &text);
}
