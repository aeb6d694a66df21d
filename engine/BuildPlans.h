#pragma once

#include "engine/EngineTypes.h"

// Pieces of a build plan that every driver works out and words alike.
namespace BuildPlans {

PlanChange Change(PlanChange::Kind kind, const QString &field, const QString &from = {}, const QString &to = {});

// The fields that move: `oldPositions` gives, for each field of the new
// list, its position in the stored table or -1 for a new field. The fields
// outside a longest run that keeps its order move; among runs equally long,
// the one that keeps the earlier fields in place. Answers positions in the
// new list.
QList<int> Moved(const QList<int> &oldPositions);

// "A, B DESC"; empty for no index.
QString IndexText(const std::optional<IndexRows> &rows);

// How vodbdef and the editor name a strategy and a kind of change:
// "none", "create", "in place", "rebuild"; "add", "drop", ..., "rename table".
QString StrategyName(BuildPlan::Strategy strategy);
QString KindName(PlanChange::Kind kind);

}
