#include "engine/BuildPlans.h"

#include <QSet>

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
    QList<int> len(n, 1), prev(n, -1);
    int best = -1;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j)
            if (seq[j] < seq[i] && (len[j] + 1 > len[i] || (len[j] + 1 == len[i] && seq[j] < seq[prev[i]]))) {
                len[i] = len[j] + 1;
                prev[i] = j;
            }
        if (best < 0 || len[i] > len[best])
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
    case PlanChange::Kind::RenameTable:
        break;
    }
    return QStringLiteral("rename table");
}

}
