#include "engine/copy/CopySummary.h"

#include "engine/BuildPlans.h"
#include "engine/Messages.h"

namespace DatabaseCopy {

QString RecordsText(const TableSummary &table)
{
    QString s = QStringLiteral("%1 copied").arg(Messages::Count(table.copied));
    if (table.leftOut > 0)
        s += QStringLiteral(", %1 left out (%2)").arg(Messages::Count(table.leftOut), table.leftOutReason);
    return s;
}

QString SummaryText(const QList<TableSummary> &tables)
{
    QString out;
    for (const auto &t : tables) {
        if (!t.notCopied.isEmpty()) {
            out += QStringLiteral("Table %1 left out: %2\n").arg(t.source, t.notCopied);
            continue;
        }
        out += QStringLiteral("Table %1").arg(t.source);
        if (t.destination != t.source)
            out += QStringLiteral(" -> %1").arg(t.destination);
        if (t.replaced)
            out += QStringLiteral(" (replaced)");
        out += QLatin1Char('\n');
        // The types line up under each other.
        int name = 0, from = 0;
        for (const auto &f : t.fields) {
            name = qMax(name, int(f.name.size()));
            from = qMax(from, int(f.from.size()));
        }
        for (const auto &f : t.fields) {
            QString line = QStringLiteral("  %1  %2 -> %3").arg(f.name, -name).arg(f.from, -from).arg(f.to);
            if (!f.note.isEmpty())
                line += QStringLiteral("  (%1)").arg(f.note);
            out += line + QLatin1Char('\n');
        }
        if (t.index)
            out += QStringLiteral("  Index: %1\n").arg(BuildPlans::IndexText(t.index));
        if (!t.indexNote.isEmpty())
            out += QStringLiteral("  Index: %1\n").arg(t.indexNote);
        out += QStringLiteral("  Records: %1\n").arg(RecordsText(t));
    }
    return out;
}

}
