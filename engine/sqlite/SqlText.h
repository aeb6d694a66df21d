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
// A bare word equal to the keyword, letter case ignored.
bool IsKeyword(const QString &sql, const Token &t, const char *keyword);
bool IsPunct(const QString &sql, const Token &t, QChar c);

// True when one of the statement's identifiers, words or strings names `name`.
bool Mentions(const QString &sql, const QString &name);

// One column definition of a CREATE TABLE.
struct ColumnDef {
    QString text;        // the whole definition as written
    QString name;        // the column name, quotes removed
    int typeStart = 0;   // the declared type within `text` (empty span: none)
    int typeEnd = 0;
    bool primaryKeyDesc = false; // "PRIMARY KEY DESC" as a column constraint
    bool autoincrement = false;
};

struct CreateTable {
    bool ok = false;
    QList<ColumnDef> columns;
    QStringList constraints; // table constraints as written
    QString options;         // what follows the closing parenthesis (WITHOUT ROWID, STRICT)
    bool withoutRowid = false;
    bool strict = false;
};

CreateTable ParseCreateTable(const QString &sql);

// The statement with the object name of CREATE INDEX / CREATE TRIGGER replaced.
// Returns an empty string when the statement does not have that shape.
QString ReplaceCreatedName(const QString &sql, const QString &newName);

// Column definition text with its declared type replaced.
QString WithType(const ColumnDef &col, const QString &type);

}
