#pragma once

#include "engine/EngineTypes.h"

// Pieces of a build plan that every driver works out and words alike.
namespace BuildPlans {

PlanChange Change(PlanChange::Kind kind, const QString &field, const QString &from = {}, const QString &to = {});

// The fields that move: `oldPositions` gives, for each field of the new
// list, its position in the stored table or -1 for a new field. The fields
// outside a longest run that keeps its order move; among runs equally long,
// the one with the most fields in their old places, then the one that keeps
// the earlier fields in place. Answers positions in the new list.
QList<int> Moved(const QList<int> &oldPositions);
// The plan's "move" lines for the fields of the new list (`names`, with
// `oldPositions` as Moved takes them): a field that moves and whose place
// changes, from and to its place counted from 1.
QList<PlanChange> Moves(const QStringList &names, const QList<int> &oldPositions);

// "A, B DESC"; empty for no index.
QString IndexText(const std::optional<IndexRows> &rows);

// How vodbdef and the editor name a strategy and a kind of change:
// "none", "create", "in place", "rebuild"; "add", "drop", ..., "rename table".
QString StrategyName(BuildPlan::Strategy strategy);
QString KindName(PlanChange::Kind kind);

// One change in a sentence a user reads: "Field ZIP will be removed with
// its values in 1,234 records."
QString Sentence(const PlanChange &change);
// "All 1,234,567 records will be copied into the rebuilt table, which can
// take a while."
QString RewriteSentence(qint64 records);

// A rebuild of at least this many records is worth a word before it starts.
inline constexpr qint64 LargeRewrite = 100000;

// What a user should agree to before the build goes ahead: the fields whose
// values are removed (a field no record holds a value in loses nothing), an
// index that is dropped or changed, the build's warnings as it words them,
// and a rebuild of LargeRewrite records or more. Empty when the build loses
// nothing and is quick, and for a plan that was refused (the build reports
// the refusal itself).
QStringList ConfirmSentences(const BuildPlan &plan);

}
