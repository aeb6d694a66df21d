#include "engine/BuildPlans.h"

#include "engine/Messages.h"

#include <QSet>
#include <QStringList>

namespace BuildPlans {

PlanChange Change(PlanChange::Kind kind, const QString &field, const QString &from, const QString &to)
{
    PlanChange c;
    c.kind = kind;
    c.field = field;
    c.from = from;
    c.to = to;
    return c;
}

QList<int> Moved(const QList<int> &oldPositions)
{
    QList<int> seq, at;
    for (int i = 0; i < oldPositions.size(); ++i)
        if (oldPositions[i] >= 0) {
            seq << oldPositions[i];
            at << i;
        }
    const int n = int(seq.size());
    // For the run ending at each field: its length, how many of its fields
    // keep their place, and the field before it.
    QList<int> len(n, 1), kept(n, 0), prev(n, -1);
    auto better = [&](int a, int b) { return len[a] > len[b] || (len[a] == len[b] && kept[a] > kept[b]); };
    int best = -1;
    for (int i = 0; i < n; ++i) {
        const int here = seq[i] == at[i] ? 1 : 0;
        kept[i] = here;
        for (int j = 0; j < i; ++j) {
            if (seq[j] >= seq[i])
                continue;
            const bool longer = len[j] + 1 > len[i] || (len[j] + 1 == len[i] && kept[j] + here > kept[i]);
            const bool same = len[j] + 1 == len[i] && kept[j] + here == kept[i];
            if (longer || (same && prev[i] >= 0 && seq[j] < seq[prev[i]])) {
                len[i] = len[j] + 1;
                kept[i] = kept[j] + here;
                prev[i] = j;
            }
        }
        if (best < 0 || better(i, best))
            best = i;
    }
    QSet<int> inOrder;
    for (int i = best; i >= 0; i = prev[i])
        inOrder.insert(i);
    QList<int> out;
    for (int k = 0; k < n; ++k)
        if (!inOrder.contains(k))
            out << at[k];
    return out;
}

QList<PlanChange> Moves(const QStringList &names, const QList<int> &oldPositions)
{
    QList<PlanChange> out;
    for (int i : Moved(oldPositions))
        if (oldPositions[i] != i)
            out << Change(PlanChange::Kind::Move, names[i], QString::number(oldPositions[i] + 1), QString::number(i + 1));
    return out;
}

QString IndexText(const std::optional<IndexRows> &rows)
{
    if (!rows)
        return {};
    QStringList parts;
    for (const IndexRow &r : *rows)
        parts << r.field + (r.ascending ? QString() : QStringLiteral(" DESC"));
    return parts.join(QStringLiteral(", "));
}

QString StrategyName(BuildPlan::Strategy strategy)
{
    switch (strategy) {
    case BuildPlan::Strategy::None:
        return QStringLiteral("none");
    case BuildPlan::Strategy::Create:
        return QStringLiteral("create");
    case BuildPlan::Strategy::InPlace:
        return QStringLiteral("in place");
    case BuildPlan::Strategy::Rebuild:
        break;
    }
    return QStringLiteral("rebuild");
}

QString KindName(PlanChange::Kind kind)
{
    switch (kind) {
    case PlanChange::Kind::Add:
        return QStringLiteral("add");
    case PlanChange::Kind::Drop:
        return QStringLiteral("drop");
    case PlanChange::Kind::Rename:
        return QStringLiteral("rename");
    case PlanChange::Kind::Resize:
        return QStringLiteral("resize");
    case PlanChange::Kind::Retype:
        return QStringLiteral("retype");
    case PlanChange::Kind::Move:
        return QStringLiteral("move");
    case PlanChange::Kind::Index:
        return QStringLiteral("index");
    case PlanChange::Kind::Required:
        return QStringLiteral("required");
    case PlanChange::Kind::Default:
        return QStringLiteral("default");
    case PlanChange::Kind::Key:
        return QStringLiteral("key");
    case PlanChange::Kind::AddIndex:
        return QStringLiteral("add index");
    case PlanChange::Kind::DropIndex:
        return QStringLiteral("drop index");
    case PlanChange::Kind::ChangeIndex:
        return QStringLiteral("change index");
    case PlanChange::Kind::View:
        return QStringLiteral("view");
    case PlanChange::Kind::RenameTable:
        break;
    }
    return QStringLiteral("rename table");
}

namespace {
// "1 record", "1,234 records".
QString Records(qint64 n)
{
    return n == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(Messages::Count(n));
}

// An index as a sentence names it: its fields, or "none".
QString IndexFields(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("none") : text;
}

// The index goes or takes other fields; one being made where there was
// none loses nothing.
bool DropsIndex(const PlanChange &c)
{
    return c.kind == PlanChange::Kind::Index && !c.from.isEmpty() && c.from != c.to;
}

// A rule the table loses, or values the build writes.
bool LosesOrWrites(const PlanChange &c)
{
    return (c.kind == PlanChange::Kind::DropIndex) || (c.kind == PlanChange::Kind::Key && c.to.isEmpty())
        || (c.kind == PlanChange::Kind::Required && !c.to.isEmpty() && c.values > 0);
}
}

QString Sentence(const PlanChange &c)
{
    switch (c.kind) {
    case PlanChange::Kind::Add:
        return QStringLiteral("Field %1 will be added as %2.").arg(c.field, c.to);
    case PlanChange::Kind::Drop:
        if (c.values < 0)
            return QStringLiteral("Field %1 will be removed with its values.").arg(c.field);
        if (c.values == 0)
            return QStringLiteral("Field %1 will be removed; no record holds a value in it.").arg(c.field);
        return c.values == 1 ? QStringLiteral("Field %1 will be removed with its value in 1 record.").arg(c.field)
                             : QStringLiteral("Field %1 will be removed with its values in %2.")
                                   .arg(c.field, Records(c.values));
    case PlanChange::Kind::Rename:
        return QStringLiteral("Field %1 will be renamed %2 and keep its values.").arg(c.from, c.to);
    case PlanChange::Kind::Resize:
    case PlanChange::Kind::Retype:
        if (c.values > 0)
            return QStringLiteral("Field %1 will change from %2 to %3, which the values of %4 do not fit.")
                .arg(c.field, c.from, c.to, Records(c.values));
        return QStringLiteral("Field %1 will change from %2 to %3.").arg(c.field, c.from, c.to);
    case PlanChange::Kind::Move:
        return QStringLiteral("Field %1 will move from place %2 to place %3.").arg(c.field, c.from, c.to);
    case PlanChange::Kind::Index:
        if (c.from.isEmpty())
            return QStringLiteral("The table will get an index on %1.").arg(IndexFields(c.to));
        if (c.to.isEmpty())
            return QStringLiteral("The table's index on %1 will be removed.").arg(c.from);
        return QStringLiteral("The table's index will change from %1 to %2.").arg(c.from, c.to);
    case PlanChange::Kind::Required:
        if (c.to.isEmpty())
            return QStringLiteral("Field %1 will no longer be required.").arg(c.field);
        if (c.values > 0)
            return QStringLiteral("Field %1 will be required; %2 that hold no value in it will get its default.")
                .arg(c.field, Records(c.values));
        return QStringLiteral("Field %1 will be required.").arg(c.field);
    case PlanChange::Kind::Default:
        if (c.from.isEmpty())
            return QStringLiteral("Field %1 will get the default %2.").arg(c.field, c.to);
        if (c.to.isEmpty())
            return QStringLiteral("Field %1 will lose its default %2.").arg(c.field, c.from);
        return QStringLiteral("Field %1's default will change from %2 to %3.").arg(c.field, c.from, c.to);
    case PlanChange::Kind::Key:
        if (c.from.isEmpty())
            return QStringLiteral("The table will get the primary key %1.").arg(c.to);
        if (c.to.isEmpty())
            return QStringLiteral("The table's primary key %1 will be removed.").arg(c.from);
        return QStringLiteral("The table's primary key will change from %1 to %2.").arg(c.from, c.to);
    case PlanChange::Kind::AddIndex:
        return QStringLiteral("Index %1 on %2 will be added.").arg(c.field, c.to);
    case PlanChange::Kind::DropIndex:
        return QStringLiteral("Index %1 on %2 will be removed.").arg(c.field, c.from);
    case PlanChange::Kind::ChangeIndex:
        return QStringLiteral("Index %1 will change from %2 to %3.").arg(c.field, c.from, c.to);
    case PlanChange::Kind::View:
        if (!c.to.isEmpty())
            return QStringLiteral("The materialized view %1 will be made again and filled anew.").arg(c.from);
        return QStringLiteral("The view %1 will be made again as it was.").arg(c.from);
    case PlanChange::Kind::RenameTable:
        break;
    }
    return QStringLiteral("The table %1 will be renamed %2.").arg(c.from, c.to);
}

QString RewriteSentence(qint64 records)
{
    if (records == 1)
        return QStringLiteral("The 1 record will be copied into the rebuilt table.");
    return QStringLiteral("All %1 will be copied into the rebuilt table, which can take a while.").arg(Records(records));
}

QStringList ConfirmSentences(const BuildPlan &plan)
{
    QStringList out;
    if (plan.refusal)
        return out;
    for (const PlanChange &c : plan.changes)
        // Not counted is taken as holding values: nothing says it does not.
        if ((c.kind == PlanChange::Kind::Drop && c.values != 0) || DropsIndex(c) || LosesOrWrites(c))
            out << Sentence(c);
    out << plan.warnings;
    if (plan.strategy == BuildPlan::Strategy::Rebuild && plan.records >= LargeRewrite)
        out << RewriteSentence(plan.records);
    return out;
}

}
