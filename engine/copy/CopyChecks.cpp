#include "engine/copy/DatabaseCopy.h"

#include "engine/Messages.h"
#include "engine/Names.h"

namespace DatabaseCopy {

namespace {

// Two handles on one database name it alike in their copy sources.
bool sameDatabase(DbDefDriver &a, DbDefDriver &b)
{
    std::unique_ptr<RecordSource> x, y;
    if (a.OpenRecordSource(&x) != DbStatus::OK || !x || b.OpenRecordSource(&y) != DbStatus::OK || !y)
        return false;
    return x->Identity() == y->Identity();
}

} // namespace

QStringList TablesOfWholeCopy(DbDefDriver &source)
{
    const QStringList all = source.ReadDefinitions().tableNames.value_or(QStringList());
    std::unique_ptr<RecordSource> reader;
    if (source.OpenRecordSource(&reader) != DbStatus::OK || !reader)
        return all;
    QStringList tables;
    for (const QString &t : all)
        if (reader->LeftOutOfWholeCopy(t).isEmpty())
            tables << t;
    return tables;
}

Checked CheckBeforeWriting(DbDefDriver &source, const QStringList &tables, const DbTypeInfo &destinationType,
                           DbDefDriver *destination, bool replace)
{
    using Messages::Quoted;
    Checked c;
    auto refuse = [&c](qint16 status, const QString &text) {
        c.status = status;
        c.error = text;
        return c;
    };
    if (tables.isEmpty())
        return refuse(DbStatus::NotFound, QStringLiteral("The source holds no tables to copy."));
    if (destinationType.HoldsOneTable() && tables.size() != 1)
        return refuse(DbStatus::Unsupported,
                      QStringLiteral("A %1 holds one table, and %2 tables were chosen to copy. Choose one, or copy "
                                     "them into a database type that holds several tables.")
                          .arg(destinationType.TypeName())
                          .arg(tables.size()));
    c.names = tables;
    for (int i = 0; i < tables.size(); ++i)
        for (int j = 0; j < i; ++j)
            if (Names::SameFolded(tables[j], tables[i]))
                return refuse(DbStatus::AlreadyExists, QStringLiteral("The tables %1 and %2 would have one name in "
                                                                      "the destination; copy them one at a time.")
                                                           .arg(Quoted(tables[j]), Quoted(tables[i])));
    if (!destination)
        return c;
    if (destinationType.HoldsOneTable())
        c.names = {destination->GetSingleTableName()};
    if (sameDatabase(source, *destination))
        return refuse(DbStatus::Unsupported, QStringLiteral("The destination and the source are the same database, "
                                                            "and a database cannot be copied onto itself; nothing "
                                                            "was written. Choose another destination."));
    const QStringList there = destination->ReadDefinitions().tableNames.value_or(QStringList());
    for (const QString &name : c.names) {
        const Names::Match m = Names::Find(there, name);
        c.exists << (m.index >= 0 || m.ambiguous());
        if (m.index >= 0)
            c.existing << there[m.index];
        else if (m.ambiguous())
            c.existing << name;
    }
    if (!replace && !c.existing.isEmpty()) {
        QStringList quoted;
        for (const QString &t : c.existing)
            quoted << Quoted(t);
        return refuse(DbStatus::AlreadyExists,
                      c.existing.size() == 1
                          ? QStringLiteral("The table %1 exists already in the destination; nothing was written. "
                                           "Replace it, or leave it out.")
                                .arg(quoted.first())
                          : QStringLiteral("The tables %1 exist already in the destination; nothing was written. "
                                           "Replace them, or leave them out.")
                                .arg(quoted.join(QStringLiteral(", "))));
    }
    return c;
}

}
