#include "engine/sqlite/SqlText.h"

namespace SqlText {

namespace {
// SQLite's own character classes: only these five are white space, names
// start with an ASCII letter, "_" or any character beyond ASCII, and only
// ASCII digits start a number.
bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\f' || u == u'\r';
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = char16_t(c.unicode() | 0x20);
    return u >= u'a' && u <= u'z';
}

bool isIdentStart(QChar c)
{
    return isAsciiLetter(c) || c == QLatin1Char('_') || c.unicode() > 0x7f;
}

bool isIdentChar(QChar c)
{
    return isIdentStart(c) || isAsciiDigit(c) || c == QLatin1Char('$');
}

char16_t asciiLower(char16_t u)
{
    return u >= u'A' && u <= u'Z' ? char16_t(u | 0x20) : u;
}

// Position after a quoted run that starts at i with quote character q;
// a doubled quote stays inside. An unterminated run ends the statement.
int skipQuoted(const QString &s, int i, QChar close)
{
    const int n = int(s.size());
    ++i;
    while (i < n) {
        if (s.at(i) == close) {
            if (close != QLatin1Char(']') && i + 1 < n && s.at(i + 1) == close) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return n;
}

// The words that end a column's type. GENERATED is not one of them: SQLite
// reads it as a type word, and only AS starts a generated column.
const char *const kColumnConstraintWords[] = {"CONSTRAINT", "PRIMARY", "NOT",        "NULL", "UNIQUE",
                                               "CHECK",      "DEFAULT", "COLLATE",    "REFERENCES", "AS"};
const char *const kTableConstraintWords[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};

template <size_t N>
bool isOneOf(const QString &sql, const Token &t, const char *const (&words)[N])
{
    for (const char *w : words)
        if (IsKeyword(sql, t, w))
            return true;
    return false;
}

// Index of the parenthesis closing the one at `open`, or -1.
int matchingParen(const QString &sql, const QList<Token> &toks, int open)
{
    int depth = 0;
    for (int i = open; i < toks.size(); ++i) {
        if (IsPunct(sql, toks[i], QLatin1Char('(')))
            ++depth;
        else if (IsPunct(sql, toks[i], QLatin1Char(')')) && --depth == 0)
            return i;
    }
    return -1;
}
}

QList<Token> Tokenize(const QString &s)
{
    QList<Token> out;
    const int n = int(s.size());
    int i = 0;
    while (i < n) {
        const QChar c = s.at(i);
        if (isSpace(c)) {
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-')) {
            while (i < n && s.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')) {
            const int close = int(s.indexOf(QLatin1String("*/"), i + 2));
            i = close < 0 ? n : close + 2;
        } else if (c == QLatin1Char('\'')) {
            const int e = skipQuoted(s, i, c);
            out.append({Kind::String, i, e});
            i = e;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`')) {
            const int e = skipQuoted(s, i, c);
            out.append({Kind::Quoted, i, e});
            i = e;
        } else if (c == QLatin1Char('[')) {
            const int e = skipQuoted(s, i, QLatin1Char(']'));
            out.append({Kind::Quoted, i, e});
            i = e;
        } else if ((c == QLatin1Char('x') || c == QLatin1Char('X')) && i + 1 < n && s.at(i + 1) == QLatin1Char('\'')) {
            const int e = skipQuoted(s, i + 1, QLatin1Char('\''));
            out.append({Kind::Blob, i, e});
            i = e;
        } else if (isAsciiDigit(c) || (c == QLatin1Char('.') && i + 1 < n && isAsciiDigit(s.at(i + 1)))) {
            int e = i + 1;
            while (e < n) {
                const QChar d = s.at(e);
                if (isIdentChar(d) || d == QLatin1Char('.'))
                    ++e;
                else if ((d == QLatin1Char('+') || d == QLatin1Char('-'))
                         && (s.at(e - 1) == QLatin1Char('e') || s.at(e - 1) == QLatin1Char('E')))
                    ++e;
                else
                    break;
            }
            out.append({Kind::Number, i, e});
            i = e;
        } else if (isIdentStart(c)) {
            int e = i + 1;
            while (e < n && isIdentChar(s.at(e)))
                ++e;
            out.append({Kind::Word, i, e});
            i = e;
        } else if (c == QLatin1Char('?') || c == QLatin1Char(':') || c == QLatin1Char('@') || c == QLatin1Char('$')) {
            int e = i + 1;
            while (e < n && isIdentChar(s.at(e)))
                ++e;
            out.append({Kind::Variable, i, e});
            i = e;
        } else {
            out.append({Kind::Punct, i, i + 1});
            ++i;
        }
    }
    return out;
}

QString QuoteIdent(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString QuoteString(const QString &text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString TokenText(const QString &sql, const Token &t)
{
    return sql.mid(t.start, t.end - t.start);
}

QString IdentValue(const QString &sql, const Token &t)
{
    QString text = TokenText(sql, t);
    if (t.kind != Kind::Quoted && t.kind != Kind::String)
        return text;
    const QChar open = text.at(0);
    const QChar close = open == QLatin1Char('[') ? QLatin1Char(']') : open;
    QString inner = text.mid(1);
    if (inner.endsWith(close))
        inner.chop(1);
    if (open != QLatin1Char('['))
        inner.replace(QString(2, close), QString(close));
    return inner;
}

bool SameIdent(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (asciiLower(a.at(i).unicode()) != asciiLower(b.at(i).unicode()))
            return false;
    return true;
}

bool IsKeyword(const QString &sql, const Token &t, const char *keyword)
{
    if (t.kind != Kind::Word || qsizetype(qstrlen(keyword)) != t.end - t.start)
        return false;
    for (int i = t.start; i < t.end; ++i)
        if (asciiLower(sql.at(i).unicode()) != asciiLower(char16_t(keyword[i - t.start])))
            return false;
    return true;
}

bool IsPunct(const QString &sql, const Token &t, QChar c)
{
    return t.kind == Kind::Punct && sql.at(t.start) == c;
}

bool Mentions(const QString &sql, const QString &name)
{
    for (const Token &t : Tokenize(sql)) {
        if (t.kind != Kind::Word && t.kind != Kind::Quoted && t.kind != Kind::String)
            continue;
        if (SameIdent(IdentValue(sql, t), name))
            return true;
    }
    return false;
}

namespace {
ColumnDef parseColumn(const QString &sql, const QList<Token> &toks, int first, int last)
{
    ColumnDef col;
    const int base = toks[first].start;
    col.text = sql.mid(base, toks[last].end - base);
    col.name = IdentValue(sql, toks[first]);
    int i = first + 1;
    int typeEndTok = -1;
    while (i <= last) {
        const Token &t = toks[i];
        if (t.kind == Kind::Word && isOneOf(sql, t, kColumnConstraintWords))
            break;
        if (t.kind == Kind::Word || t.kind == Kind::Quoted || t.kind == Kind::String) {
            typeEndTok = i++;
            continue;
        }
        if (IsPunct(sql, t, QLatin1Char('(')) && typeEndTok >= 0) {
            const int close = matchingParen(sql, toks, i);
            if (close < 0 || close > last)
                break;
            typeEndTok = close;
            i = close + 1;
        }
        break;
    }
    // "GENERATED ALWAYS" before AS belongs to the generated column, though
    // SQLite reads it as type words; anywhere else it is part of the type.
    if (typeEndTok > first + 1 && IsKeyword(sql, toks[typeEndTok], "ALWAYS") && typeEndTok + 1 <= last
        && IsKeyword(sql, toks[typeEndTok + 1], "AS")) {
        --typeEndTok;
        if (typeEndTok > first && IsKeyword(sql, toks[typeEndTok], "GENERATED"))
            --typeEndTok;
        if (typeEndTok <= first)
            typeEndTok = -1;
    }
    if (typeEndTok >= 0) {
        col.typeStart = toks[first + 1].start - base;
        col.typeEnd = toks[typeEndTok].end - base;
    } else {
        col.typeStart = col.typeEnd = toks[first].end - base;
    }
    for (int k = first + 1; k <= last; ++k) {
        if (IsKeyword(sql, toks[k], "AUTOINCREMENT"))
            col.autoincrement = true;
        if (k + 2 <= last && IsKeyword(sql, toks[k], "PRIMARY") && IsKeyword(sql, toks[k + 1], "KEY")
            && IsKeyword(sql, toks[k + 2], "DESC"))
            col.primaryKeyDesc = true;
    }
    return col;
}
}

namespace {
bool blank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// Splits the text after an item's comma: a comment on the comma's line
// still speaks of that item; what follows the line break leads to the next.
void splitAfterComma(const QString &gap, Layout &previous, Layout &next)
{
    const int nl = int(gap.indexOf(QLatin1Char('\n')));
    if (nl >= 0 && !blank(gap.left(nl))) {
        previous.note = gap.left(nl);
        next.lead = gap.mid(nl);
    } else {
        next.lead = gap;
    }
}
}

CreateTable ParseCreateTable(const QString &sql)
{
    CreateTable ct;
    const QList<Token> toks = Tokenize(sql);
    int open = -1;
    for (int i = 0; i < toks.size(); ++i) {
        if (IsKeyword(sql, toks[i], "AS") && open < 0)
            return ct; // CREATE TABLE ... AS SELECT is never stored that way, but be safe
        if (IsPunct(sql, toks[i], QLatin1Char('('))) {
            open = i;
            break;
        }
    }
    if (open < 1)
        return ct;
    const int close = matchingParen(sql, toks, open);
    if (close < 0)
        return ct;
    ct.head = sql.mid(toks[open - 1].end, toks[open].start - toks[open - 1].end);
    // The layout of the item before the one being read, found again by
    // place: the lists may move their items as they grow.
    auto previous = [&ct]() -> Layout * {
        if (!ct.constraints.isEmpty())
            return &ct.constraints.last().layout;
        return ct.columns.isEmpty() ? nullptr : &ct.columns.last().layout;
    };
    int depth = 0;
    int itemStart = open + 1;
    for (int i = open + 1; i <= close; ++i) {
        const Token &t = toks[i];
        if (IsPunct(sql, t, QLatin1Char('(')))
            ++depth;
        else if (IsPunct(sql, t, QLatin1Char(')')) && i != close)
            --depth;
        if ((depth == 0 && IsPunct(sql, t, QLatin1Char(','))) || i == close) {
            const int last = i - 1;
            if (last < itemStart)
                return ct; // empty item: not a statement SQLite wrote
            Layout layout;
            const QString before = sql.mid(toks[itemStart - 1].end, toks[itemStart].start - toks[itemStart - 1].end);
            if (Layout *prev = previous())
                splitAfterComma(before, *prev, layout);
            else
                layout.lead = before;
            const QString after = sql.mid(toks[last].end, t.start - toks[last].end);
            if (i != close) {
                if (!blank(after))
                    layout.trail = after;
            } else {
                // The text before the closing parenthesis: a comment on the
                // last item's line is its own, the rest closes the table.
                const int nl = int(after.indexOf(QLatin1Char('\n')));
                if (nl < 0 && !blank(after)) {
                    layout.trail = after;
                } else if (nl >= 0 && !blank(after.left(nl))) {
                    layout.note = after.left(nl);
                    ct.closing = after.mid(nl);
                } else {
                    ct.closing = after;
                }
            }
            if (isOneOf(sql, toks[itemStart], kTableConstraintWords)) {
                ct.constraints.append(
                    {sql.mid(toks[itemStart].start, toks[last].end - toks[itemStart].start), layout});
            } else {
                if (!ct.constraints.isEmpty())
                    return ct; // a column after a table constraint is not valid SQL
                ct.columns.append(parseColumn(sql, toks, itemStart, last));
                ct.columns.last().layout = layout;
            }
            itemStart = i + 1;
        }
    }
    ct.options = sql.mid(toks[close].end).trimmed();
    if (ct.options.endsWith(QLatin1Char(';')))
        ct.options.chop(1);
    for (int i = close + 1; i < toks.size(); ++i) {
        if (IsKeyword(sql, toks[i], "ROWID"))
            ct.withoutRowid = true;
        if (IsKeyword(sql, toks[i], "STRICT"))
            ct.strict = true;
    }
    ct.ok = !ct.columns.isEmpty();
    return ct;
}

bool EndsInLineComment(const QString &text)
{
    int lastLineComment = -1;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('-') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('-')) {
            lastLineComment = i;
            while (i < text.size() && text.at(i) != QLatin1Char('\n'))
                ++i;
            if (i < text.size())
                lastLineComment = -1;
        } else if (text.at(i) == QLatin1Char('/') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('*')) {
            const int e = int(text.indexOf(QLatin1String("*/"), i + 2));
            i = e < 0 ? int(text.size()) : e + 1;
        }
    }
    return lastLineComment >= 0;
}

QString TriggerEvent(const QString &sql)
{
    const QList<Token> toks = Tokenize(sql);
    for (const Token &t : toks) {
        if (IsKeyword(sql, t, "ON") || IsKeyword(sql, t, "BEGIN"))
            break;
        for (const char *event : {"INSERT", "UPDATE", "DELETE"})
            if (IsKeyword(sql, t, event))
                return QString::fromLatin1(event).toLower();
    }
    return {};
}

QList<int> PositionalInserts(const QString &sql, const QString &table)
{
    QList<int> out;
    const QList<Token> toks = Tokenize(sql);
    int i = 0;
    while (i < toks.size() && !IsKeyword(sql, toks[i], "BEGIN"))
        ++i;
    bool statementStart = true;
    for (++i; i < toks.size(); ++i) {
        const bool start = statementStart;
        statementStart = IsPunct(sql, toks[i], QLatin1Char(';'));
        if (!start || !(IsKeyword(sql, toks[i], "INSERT") || IsKeyword(sql, toks[i], "REPLACE")))
            continue;
        int j = i + 1;
        if (j + 1 < toks.size() && IsKeyword(sql, toks[j], "OR"))
            j += 2;
        if (j + 1 >= toks.size() || !IsKeyword(sql, toks[j], "INTO"))
            continue;
        const Token &name = toks[j + 1];
        if ((name.kind != Kind::Word && name.kind != Kind::Quoted && name.kind != Kind::String)
            || !SameIdent(IdentValue(sql, name), table))
            continue;
        j += 2;
        if (j + 1 < toks.size() && IsKeyword(sql, toks[j], "AS"))
            j += 2;
        if (j >= toks.size() || IsPunct(sql, toks[j], QLatin1Char('(')) || IsKeyword(sql, toks[j], "DEFAULT"))
            continue;
        out.append(toks[j - 1].end);
    }
    return out;
}

QString WithoutQualifier(const QString &sql, const QString &table)
{
    const QList<Token> toks = Tokenize(sql);
    QString out = sql;
    for (qsizetype i = toks.size() - 3; i >= 0; --i) {
        const Token &name = toks[i];
        if ((name.kind != Kind::Word && name.kind != Kind::Quoted) || !IsPunct(sql, toks[i + 1], QLatin1Char('.'))
            || (toks[i + 2].kind != Kind::Word && toks[i + 2].kind != Kind::Quoted)
            || !SameIdent(IdentValue(sql, name), table))
            continue;
        int from = name.start; // "main.t1.b" loses its schema too
        if (i >= 2 && IsPunct(sql, toks[i - 1], QLatin1Char('.')) && toks[i - 2].kind != Kind::Punct)
            from = toks[i - 2].start;
        out.remove(from, toks[i + 2].start - from);
    }
    return out;
}

QString IdentKey(const QString &name)
{
    QString key = name;
    for (QChar &c : key)
        c = QChar(asciiLower(c.unicode()));
    return key;
}

QString ReplaceCreatedName(const QString &sql, const QString &newName)
{
    const QList<Token> toks = Tokenize(sql);
    int i = 0;
    if (i >= toks.size() || !IsKeyword(sql, toks[i], "CREATE"))
        return {};
    ++i;
    while (i < toks.size()
           && (IsKeyword(sql, toks[i], "UNIQUE") || IsKeyword(sql, toks[i], "TEMP")
               || IsKeyword(sql, toks[i], "TEMPORARY")))
        ++i;
    if (i >= toks.size() || !(IsKeyword(sql, toks[i], "INDEX") || IsKeyword(sql, toks[i], "TRIGGER")))
        return {};
    ++i;
    if (i + 2 < toks.size() && IsKeyword(sql, toks[i], "IF") && IsKeyword(sql, toks[i + 1], "NOT")
        && IsKeyword(sql, toks[i + 2], "EXISTS"))
        i += 3;
    if (i >= toks.size())
        return {};
    int nameTok = i;
    if (i + 2 < toks.size() && IsPunct(sql, toks[i + 1], QLatin1Char('.')))
        nameTok = i + 2;
    const Token &t = toks[nameTok];
    if (t.kind != Kind::Word && t.kind != Kind::Quoted && t.kind != Kind::String)
        return {};
    return sql.left(toks[i].start) + QuoteIdent(newName) + sql.mid(t.end);
}

QString WithType(const ColumnDef &col, const QString &type)
{
    QString head = col.text.left(col.typeStart);
    QString tail = col.text.mid(col.typeEnd);
    if (col.typeStart == col.typeEnd) // no declared type: it goes after the name
        return head + QLatin1Char(' ') + type + tail;
    return head + type + tail;
}

}
