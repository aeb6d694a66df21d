#pragma once

#include <QList>
#include <QString>

// Just enough of SQLite's grammar to take a stored CREATE statement apart
// without losing a character of what the driver keeps unchanged.
namespace SqlText {

enum class Kind { Word, Quoted, String, Number, Blob, Variable, Punct };

struct Token {
    Kind kind;
    int start; // offsets into the statement, end exclusive
    int end;
};

QList<Token> Tokenize(const QString &sql);

// "name" with every " doubled: safe for any name.
QString QuoteIdent(const QString &name);
// A string literal with every ' doubled.
QString QuoteString(const QString &text);

// The identifier a token stands for: quotes removed, doubled quotes undone.
QString IdentValue(const QString &sql, const Token &t);
QString TokenText(const QString &sql, const Token &t);
// Whether SQLite takes two names for the same: it ignores the letter case of
// ASCII letters only, so "é" and "É" are two names.
bool SameIdent(QStringView a, QStringView b);
// A bare word equal to the keyword, ASCII letter case ignored.
bool IsKeyword(const QString &sql, const Token &t, const char *keyword);
bool IsPunct(const QString &sql, const Token &t, QChar c);

// True when one of the statement's identifiers, words or strings names `name`.
bool Mentions(const QString &sql, const QString &name);

// The text around one item of a CREATE TABLE: what leads to it after the
// comma (line break, indentation, comments above it), what stands between
// it and its comma, and a comment on the same line after its comma.
struct Layout {
    QString lead;
    QString trail;
    QString note;
};

// One column definition of a CREATE TABLE.
struct ColumnDef {
    QString text;        // the whole definition as written
    QString name;        // the column name, quotes removed
    int typeStart = 0;   // the declared type within `text` (empty span: none)
    int typeEnd = 0;
    bool primaryKeyDesc = false; // "PRIMARY KEY DESC" as a column constraint
    bool autoincrement = false;
    Layout layout;
};

struct TableConstraint {
    QString text;
    Layout layout;
};

struct CreateTable {
    bool ok = false;
    QList<ColumnDef> columns;
    QList<TableConstraint> constraints; // table constraints as written
    QString head;    // between the table's name and "(": usually a blank, or a comment
    QString closing; // before the closing ")"
    QString options;         // what follows the closing parenthesis (WITHOUT ROWID, STRICT)
    bool withoutRowid = false;
    bool strict = false;
};

CreateTable ParseCreateTable(const QString &sql);

// Whether a line comment ("--") is still open at the end of the text.
bool EndsInLineComment(const QString &text);

// "insert", "update" or "delete": the event a CREATE TRIGGER fires on.
QString TriggerEvent(const QString &sql);

// Where the body of a CREATE TRIGGER inserts into `table` by position
// (INSERT INTO t VALUES ... / SELECT ..., no list of columns): the offsets
// right after the table's name (or its alias), where a list would go.
QList<int> PositionalInserts(const QString &sql, const QString &table);

// The text with every "table.column" (and "schema.table.column") that
// names `table` written as the column alone.
QString WithoutQualifier(const QString &sql, const QString &table);

// A name in the form SQLite compares it (ASCII letters in small letters),
// for hashing.
QString IdentKey(const QString &name);

// The statement with the object name of CREATE INDEX / CREATE TRIGGER replaced.
// Returns an empty string when the statement does not have that shape.
QString ReplaceCreatedName(const QString &sql, const QString &newName);

// Column definition text with its declared type replaced.
QString WithType(const ColumnDef &col, const QString &type);

}
