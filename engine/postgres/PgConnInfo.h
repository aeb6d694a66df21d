#pragma once

#include "engine/ConnectionOptions.h"

#include <QList>
#include <QPair>
#include <QString>

// Reading a libpq connection string (keyword/value pairs or a
// postgresql:// URI) without ever letting its password out.
namespace PgConnInfo {

using Parsed = ConnectionOptions;

Parsed Parse(const QString &conninfo);

// The connection string as it may be shown, stored or logged: the string
// itself when it holds no password, otherwise its options without the
// passwords (the server's and the client key's), as keyword/value pairs.
QString WithoutPassword(const QString &conninfo);

// Keyword/value text for options: values quoted as libpq reads them.
QString Compose(const QList<QPair<QString, QString>> &options);

// "the database "shop" on "db.example.com"" for the sentences of the driver.
QString Describe(const QString &database, const QString &host);

}
