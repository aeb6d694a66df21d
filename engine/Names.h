#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// How the program compares the names of tables and fields. Every layer (the
// drivers, the field set, the editor, vodbdef) uses these, so a name the user
// sees in capitals always leads back to the one stored name it came from.
namespace Names {

// Capitals one character at a time. A character whose capital is not exactly
// one character (ß, ŉ, the ligature ﬁ) stays as it is, so a name never changes
// its length and never turns into another existing name's spelling.
QString Upper(const QString &name);

// Equal once both are folded by Upper.
bool SameFolded(const QString &a, const QString &b);

// Which of `existing` a name given by a user or a caller refers to: the one
// spelled exactly so first; otherwise the only one that folds alike. When two
// or more fold alike and none is spelled exactly, the answer is ambiguous and
// `candidates` names them, so the caller can refuse instead of guessing.
struct Match {
    int index = -1;          // position in `existing`, -1 when none or ambiguous
    QList<int> candidates;   // every position that folds alike (ambiguous when more than one)
    bool ambiguous() const { return index < 0 && candidates.size() > 1; }
};
Match Find(const QStringList &existing, const QString &name);


// Names kept as bytes that need not be valid UTF-8 (SQLite's names, file
// names): each byte that is not part of valid UTF-8 is carried as the lone
// surrogate U+DC80..U+DCFF, so the name goes back to its bytes exactly.
QString FromBytes(const char *bytes, int size);
QByteArray ToBytes(const QString &text);
// Such a name as a person sees it: those bytes as U+FFFD.
QString Shown(const QString &text);
// Find, then the same on the names as a person sees them (Shown), so a name
// copied from a listing still finds its table or column.
Match FindShown(const QStringList &names, const QString &name);

}
