#pragma once

#include "model/KeyedCollection.h"

#include <QString>
#include <memory>

// One field of a table's index.
class DbIndexField {
public:
    QString Name() const { return name_; }
    void SetName(const QString &name) { name_ = name; }
    bool Ascending() const { return ascending_; }
    void SetAscending(bool ascending) { ascending_ = ascending; }
    QString OrderTxt() const { return ascending_ ? QStringLiteral("Ascending") : QStringLiteral("Descending"); }

private:
    QString name_;
    bool ascending_ = false;
};

// A table's index: fields in index order, keyed by Name. Shared, because
// the loaded definition and the table being edited hold the same object.
using IndexCollection = KeyedCollection<DbIndexField>;
using IndexCollectionPtr = std::shared_ptr<IndexCollection>;
