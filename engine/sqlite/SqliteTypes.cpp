/*
 * Translates between SQLite declared column types and the field-type catalogue shared with
 * PostgreSQL. FromDeclared takes SQLite's affinity from AffinityOf first, then narrows Numeric
 * affinity by date and boolean words and by a trailing size. Declare goes the other way; for sized
 * types it keeps a column's earlier spelling when FromDeclared reads it back as the same type.
 * Every test upper-cases only ASCII letters before comparing.
 */
#include "engine/sqlite/SqliteTypes.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace SqliteTypes {

namespace {
// SQLite reads type words with ASCII capitals only: "ınt" is no INT.
QString asciiUpper(QString s)
{
    for (QChar &c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - ('a' - 'A'));
    return s;
}

const QRegularExpression &sizeSuffix()
{
    // Matches "(n)" or "(n,m)" at the very end, with spaces and signs allowed; capture 1 is n and
    // capture 2 is m. "DECIMAL( 10 , 2 )" gives 10 and 2, while "VARCHAR(20) NOT NULL" has no
    // match.
    static const QRegularExpression re(
        QStringLiteral("\\(\\s*([+-]?\\d+)\\s*(?:,\\s*([+-]?\\d+)\\s*)?\\)\\s*$"));
    return re;
}

Mapped fixed(qint16 code)
{
    // The length is the catalogue's default size for the code, with no decimals and no size given.
    return {code, Find(code)->defaultSize, 0, false};
}
}

Affinity AffinityOf(const QString &declared, bool strictTable)
{
    const QString u = asciiUpper(declared);
    if (strictTable && u.trimmed() == QLatin1String("ANY"))
        return Affinity::Blob;
    // The tests run in SQLite's order and INT is checked first, so "FLOATING POINT" is Integer,
    // not Real.
    if (u.contains(QLatin1String("INT")))
        return Affinity::Integer;
    if (u.contains(QLatin1String("CHAR")) || u.contains(QLatin1String("CLOB")) || u.contains(QLatin1String("TEXT")))
        return Affinity::Text;
    if (u.contains(QLatin1String("BLOB")) || u.trimmed().isEmpty())
        return Affinity::Blob;
    if (u.contains(QLatin1String("REAL")) || u.contains(QLatin1String("FLOA")) || u.contains(QLatin1String("DOUB")))
        return Affinity::Real;
    // Anything no substring catches, such as "DECIMAL", "DATE", "BOOLEAN" or, outside strict
    // tables, "ANY".
    return Affinity::Numeric;
}

bool IsGeometry(const QString &declared)
{
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(MULTI)?(GEOMETRY|POINT|LINESTRING|POLYGON|CURVE|SURFACE|CIRCULARSTRING|COMPOUNDCURVE|"
        "CURVEPOLYGON|GEOMETRYCOLLECTION|POLYHEDRALSURFACE|TIN|TRIANGLE)\\s*(Z|M|ZM)?\\s*$"));
    // Anchored at both ends, so the whole declaration must be one such name: "MULTIPOLYGON Z"
    // matches, "POINT(4326)" does not.
    return re.match(asciiUpper(declared)).hasMatch();
}

bool SaysWhatItHolds(const QString &declared, bool strictTable)
{
    const QString u = asciiUpper(declared).trimmed();
    if (u.isEmpty())
        return false;
    if (strictTable)
        return u != QLatin1String("ANY");
    if (IsGeometry(u))
        return false; // read as binary; what it holds is said in a copy's summary
    static const QSet<QString> words{
        QStringLiteral("INT"),       QStringLiteral("INTEGER"),   QStringLiteral("TINYINT"),
        QStringLiteral("SMALLINT"),  QStringLiteral("MEDIUMINT"), QStringLiteral("BIGINT"),
        QStringLiteral("INT2"),      QStringLiteral("INT4"),      QStringLiteral("INT8"),
        QStringLiteral("UNSIGNED"),  QStringLiteral("SIGNED"),    QStringLiteral("BIG"),
        QStringLiteral("CHAR"),      QStringLiteral("CHARACTER"), QStringLiteral("VARCHAR"),
        QStringLiteral("NCHAR"),     QStringLiteral("NVARCHAR"),  QStringLiteral("VARYING"),
        QStringLiteral("NATIVE"),    QStringLiteral("NATIONAL"),  QStringLiteral("CLOB"),
        QStringLiteral("TEXT"),      QStringLiteral("TINYTEXT"),  QStringLiteral("MEDIUMTEXT"),
        QStringLiteral("LONGTEXT"),  QStringLiteral("NTEXT"),     QStringLiteral("BLOB"),
        QStringLiteral("REAL"),      QStringLiteral("DOUBLE"),    QStringLiteral("PRECISION"),
        QStringLiteral("FLOAT"),     QStringLiteral("FLOAT4"),    QStringLiteral("FLOAT8"),
        QStringLiteral("NUMERIC"),   QStringLiteral("DECIMAL"),   QStringLiteral("DEC"),
        QStringLiteral("NUMBER"),    QStringLiteral("BOOLEAN"),   QStringLiteral("BOOL"),
        QStringLiteral("BIT"),       QStringLiteral("DATE"),      QStringLiteral("DATETIME"),
        QStringLiteral("TIMESTAMP"), QStringLiteral("TIME"),      QStringLiteral("WITH"),
        QStringLiteral("WITHOUT"),   QStringLiteral("ZONE"),
    };
    QString base = u;
    // The size is stripped first, or "VARCHAR(20)" would split into VARCHAR and 20, and 20 is not
    // a known word.
    if (const auto m = sizeSuffix().match(base); m.hasMatch())
        base = base.left(m.capturedStart());
    static const QRegularExpression split(QStringLiteral("[^A-Z0-9_]+"));
    const QStringList parts = base.split(split, Qt::SkipEmptyParts);
    // A size and nothing else, such as "(5)", leaves no words.
    if (parts.isEmpty())
        return false;
    for (const QString &w : parts)
        if (!words.contains(w))
            return false;
    return true;
}

Mapped FromDeclared(const QString &declared, bool strictTable)
{
    const QString u = asciiUpper(declared);
    // Geometry is tested before affinity because "POINT" would read as Integer and "POLYGON" as
    // Numeric.
    if (!strictTable && IsGeometry(u))
        return fixed(Binary);
    const auto m = sizeSuffix().match(u);
    const bool sized = m.hasMatch();
    const qint64 n = sized ? m.captured(1).toLongLong() : 0;
    const qint64 d = sized && m.lastCapturedIndex() >= 2 ? m.captured(2).toLongLong() : 0;

    switch (AffinityOf(declared, strictTable)) {
    case Affinity::Integer:
        return fixed(Integer);
    case Affinity::Text:
        // Only CHAR or TEXT words with a size give a sized Character, its length clamped to
        // 1..kMaxCharacter: "VARCHAR(0)" has length 1, while "CLOB(100)" stays Text.
        if (sized && (u.contains(QLatin1String("CHAR")) || u.contains(QLatin1String("TEXT"))))
            return {Character, qint32(std::clamp<qint64>(n, 1, kMaxCharacter)), 0, true};
        return fixed(Text);
    case Affinity::Blob:
        return fixed(Binary);
    case Affinity::Real:
        return fixed(Float);
    case Affinity::Numeric:
        break;
    }
    // DATETIME and TIMESTAMP are tested before DATE, which is a substring of DATETIME; a bare TIME
    // also reads as DateTime.
    if (u.contains(QLatin1String("DATETIME")) || u.contains(QLatin1String("TIMESTAMP")))
        return fixed(DateTime);
    if (u.contains(QLatin1String("DATE")))
        return fixed(Date);
    if (u.contains(QLatin1String("TIME")))
        return fixed(DateTime);
    if (u.contains(QLatin1String("BOOL")) || u.contains(QLatin1String("BIT")))
        return fixed(Logical);
    if (!sized)
        return {Numeric, Find(Numeric)->defaultSize, 0, false};
    // Precision is clamped to 1..kMaxPrecision and scale to 0..precision: "DECIMAL(5,9)" gives
    // length 5 and 5 decimals.
    const qint32 p = qint32(std::clamp<qint64>(n, 1, kMaxPrecision));
    return {Numeric, p, qint32(std::clamp<qint64>(d, 0, p)), true};
}

QString Declare(const FieldRow &f, bool strictTable, const QString &previous)
{
    // Strict tables get only plain storage names: Numeric without decimals becomes INTEGER and
    // with decimals REAL, while Date, DateTime, Character and Text all become TEXT.
    if (strictTable) {
        switch (f.type) {
        case Integer:
        case Logical:
            return QStringLiteral("INTEGER");
        case Float:
            return QStringLiteral("REAL");
        case Numeric:
            return f.decimals == 0 ? QStringLiteral("INTEGER") : QStringLiteral("REAL");
        case Binary:
            return QStringLiteral("BLOB");
        default:
            return QStringLiteral("TEXT");
        }
    }
    QString size;
    if (f.type == Character)
        size = QStringLiteral("(%1)").arg(f.length);
    else if (f.type == Numeric)
        size = f.decimals > 0 ? QStringLiteral("(%1,%2)").arg(f.length).arg(f.decimals)
                              : QStringLiteral("(%1)").arg(f.length);
    if (!size.isEmpty() && !previous.isEmpty()) {
        // Keep the author's spelling of the type, change only its size.
        const auto m = sizeSuffix().match(previous);
        const QString base = (m.hasMatch() ? previous.left(m.capturedStart()) : previous).trimmed();
        // The old spelling is kept only if, with the new size, it reads back as the same field
        // type. A previous "DECIMAL" on a Character field would read as Numeric, so "VARCHAR(n)"
        // is written instead.
        if (!base.isEmpty() && FromDeclared(base + size, false).code == f.type)
            return base + size;
    }
    switch (f.type) {
    case Character:
        return QStringLiteral("VARCHAR") + size;
    case Numeric:
        return QStringLiteral("NUMERIC") + size;
    case Integer:
        return QStringLiteral("INTEGER");
    case Float:
        return QStringLiteral("REAL");
    case Date:
        return QStringLiteral("DATE");
    case DateTime:
        return QStringLiteral("DATETIME");
    case Logical:
        return QStringLiteral("BOOLEAN");
    case Binary:
        return QStringLiteral("BLOB");
    default:
        return QStringLiteral("TEXT");
    }
}

}
