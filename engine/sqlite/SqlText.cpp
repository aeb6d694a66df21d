#include "engine/sqlite/SqlText.h"

namespace SqlText {

namespace {
bool isIdentStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_') || c.unicode() > 0x7f;
}

bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c.unicode() > 0x7f;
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

const char *const kColumnConstraintWords[] = {"CONSTRAINT", "PRIMARY", "NOT",     "NULL",      "UNIQUE", "CHECK",
                                               "DEFAULT",    "COLLATE", "REFERENCES", "GENERATED", "AS"};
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
        if (c.isSpace()) {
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
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && s.at(i + 1).isDigit())) {
            int e = i + 1;
            while (e < n) {
                const QChar d = s.at(e);
                if (d.isLetterOrNumber() || d == QLatin1Char('.') || d == QLatin1Char('_'))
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

bool IsKeyword(const QString &sql, const Token &t, const char *keyword)
{
    return t.kind == Kind::Word
           && QStringView(sql).mid(t.start, t.end - t.start).compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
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
        if (IdentValue(sql, t).compare(name, Qt::CaseInsensitive) == 0)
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
    if (open < 0)
        return ct;
    const int close = matchingParen(sql, toks, open);
    if (close < 0)
        return ct;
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
            if (isOneOf(sql, toks[itemStart], kTableConstraintWords)) {
                ct.constraints.append(sql.mid(toks[itemStart].start, toks[last].end - toks[itemStart].start));
            } else {
                if (!ct.constraints.isEmpty())
                    return ct; // a column after a table constraint is not valid SQL
                ct.columns.append(parseColumn(sql, toks, itemStart, last));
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
