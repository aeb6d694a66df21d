// A PostgreSQL database as the source or the destination of a copy between
// databases: records read through COPY TO in one read-only snapshot, and
// tables made and filled through COPY FROM in one transaction.
#include "engine/postgres/PgImpl.h"

#include "engine/copy/CopyValues.h"
#include "engine/Messages.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <libpq-fe.h>

using PgDrv::quoted;
using PgDrv::Refusal;

namespace {

// Times cross in UTC and in ISO form, bytes in hex, floats in their
// shortest exact form: the text a copy reads and writes means one thing.
// Local to the transaction.
void setCopySettings(Pg::Conn &conn)
{
    conn.exec(QStringLiteral("SELECT pg_catalog.set_config('TimeZone', 'UTC', true), "
                             "pg_catalog.set_config('DateStyle', 'ISO, YMD', true), "
                             "pg_catalog.set_config('IntervalStyle', 'postgres', true), "
                             "pg_catalog.set_config('bytea_output', 'hex', true), "
                             "pg_catalog.set_config('extra_float_digits', $1, true)"),
              {conn.serverVersion() >= 120000 ? QStringLiteral("1") : QStringLiteral("3")});
}

QString identityOf(Pg::Conn &conn, const QString &schema)
{
    const Pg::Result r = conn.exec(QStringLiteral(
        "SELECT pg_catalog.current_database(), pg_catalog.pg_postmaster_start_time()::text, "
        "pg_catalog.current_setting('port')"));
    return QStringLiteral("postgresql:%1:%2:%3:%4").arg(r.text(0, 2), r.text(0, 1), r.text(0, 0), schema);
}

// How a column's values read.
enum class Read { Text, TrimmedText, Integer, Float, Decimal, Date, DateTime, Logical, Bytes };

Read readOf(const PgDrv::Column &c)
{
    const QString &b = c.base.baseName;
    if (b == QLatin1String("int2") || b == QLatin1String("int4") || b == QLatin1String("int8"))
        return Read::Integer;
    if (b == QLatin1String("float4") || b == QLatin1String("float8"))
        return Read::Float;
    if (b == QLatin1String("numeric"))
        return Read::Decimal;
    if (b == QLatin1String("bpchar"))
        return Read::TrimmedText; // the blanks that pad it mean nothing
    if (b == QLatin1String("date"))
        return Read::Date;
    if (b == QLatin1String("timestamp") || b == QLatin1String("timestamptz"))
        return Read::DateTime;
    if (b == QLatin1String("bool"))
        return Read::Logical;
    if (b == QLatin1String("bytea"))
        return Read::Bytes;
    return Read::Text;
}

bool endsWith(const std::string &s, std::string_view end)
{
    return s.size() >= end.size() && std::string_view(s).substr(s.size() - end.size()) == end;
}

bool isInfinity(const std::string &s)
{
    return s == "infinity" || s == "-infinity";
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One field of a COPY text row, its escapes undone.
void unescape(const char *p, const char *e, std::string *out)
{
    out->clear();
    while (p < e) {
        const char *bs = static_cast<const char *>(std::memchr(p, '\\', size_t(e - p)));
        if (!bs) {
            out->append(p, size_t(e - p));
            return;
        }
        out->append(p, size_t(bs - p));
        p = bs + 1;
        if (p >= e)
            return;
        const char c = *p++;
        switch (c) {
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'v': out->push_back('\v'); break;
        case 'x': {
            int v = 0, n = 0;
            while (n < 2 && p < e && hexDigit(*p) >= 0)
                v = v * 16 + hexDigit(*p++), ++n;
            out->push_back(char(v));
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                int v = c - '0', n = 1;
                while (n < 3 && p < e && *p >= '0' && *p <= '7')
                    v = v * 8 + (*p++ - '0'), ++n;
                out->push_back(char(v));
            } else {
                out->push_back(c);
            }
        }
    }
}

class Reader : public RecordReader {
public:
    Reader(Pg::Conn &conn, QString sql, QString table, QList<SourceField> fields, QList<Read> reads, qint64 total)
        : conn_(conn), sql_(std::move(sql)), table_(std::move(table)), fields_(std::move(fields)),
          reads_(std::move(reads)), total_(total)
    {
    }

    ~Reader() override
    {
        if (!copying_)
            return;
        // Stop the server sending the rest.
        pg_conn *c = conn_.handle();
        if (PGcancel *cancel = PQgetCancel(c)) {
            char err[256];
            PQcancel(cancel, err, sizeof err);
            PQfreeCancel(cancel);
        }
        char *buf = nullptr;
        while (PQgetCopyData(c, &buf, 0) > 0)
            PQfreemem(buf);
        while (PGresult *r = PQgetResult(c))
            PQclear(r);
    }

    const QList<SourceField> &Fields() const override { return fields_; }
    qint64 Total() const override { return total_; }
    QString ErrorText() const override { return error_; }

    qint16 Next(CopyRow &row) override
    {
        pg_conn *c = conn_.handle();
        try {
            if (!started_) {
                started_ = true;
                PGresult *r = PQexec(c, sql_.toUtf8().constData());
                const bool ok = PQresultStatus(r) == PGRES_COPY_OUT;
                if (!ok) {
                    const Pg::Error e = conn_.errorOf(r);
                    PQclear(r);
                    throw e;
                }
                PQclear(r);
                copying_ = true;
            }
            if (!copying_)
                return 0;
            char *buf = nullptr;
            const int n = PQgetCopyData(c, &buf, 0);
            if (n == -1) {
                copying_ = false;
                conn_.finishResults();
                return 0;
            }
            if (n < 0) {
                copying_ = false;
                const Pg::Error e = conn_.errorOf(nullptr);
                while (PGresult *r = PQgetResult(c))
                    PQclear(r);
                throw e;
            }
            parse(buf, n, row);
            PQfreemem(buf);
        } catch (const Pg::Error &e) {
            error_ = Messages::SingleStops(
                QStringLiteral("The table %1 could not be read: %2.").arg(quoted(table_), e.message));
            return e.connectionLost ? DbStatus::IoError : DbStatus::Failed;
        }
        return 1;
    }

private:
    void parse(const char *line, int n, CopyRow &row)
    {
        const char *p = line;
        const char *end = line + n;
        if (end > p && end[-1] == '\n')
            --end;
        row.resize(size_t(fields_.size()));
        for (int k = 0; k < int(fields_.size()); ++k) {
            const char *tab = static_cast<const char *>(std::memchr(p, '\t', size_t(end - p)));
            const char *fe = tab ? tab : end;
            CopyValue &v = row[size_t(k)];
            if (fe - p == 2 && p[0] == '\\' && p[1] == 'N') {
                v.setNull();
            } else {
                set(v, reads_[k], p, fe);
            }
            p = fe < end ? fe + 1 : end;
        }
    }

    void set(CopyValue &v, Read read, const char *p, const char *e)
    {
        switch (read) {
        case Read::Integer: {
            qint64 x = 0;
            const auto r = std::from_chars(p, e, x);
            if (r.ec == std::errc() && r.ptr == e)
                v.setInteger(x);
            else
                v.setText(CopyValue::Kind::Text, p, size_t(e - p));
            return;
        }
        case Read::Float: {
            // The server writes "NaN", "Infinity" and "-Infinity"; from_chars
            // reads the rest the same in every locale.
            const std::string_view s(p, size_t(e - p));
            double x = 0;
            if (s == "NaN")
                x = std::numeric_limits<double>::quiet_NaN();
            else if (s == "Infinity" || s == "-Infinity")
                x = s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            else if (const auto r = std::from_chars(p, e, x); r.ec != std::errc() || r.ptr != e) {
                v.setText(CopyValue::Kind::Text, p, size_t(e - p));
                return;
            }
            v.setFloat(x);
            return;
        }
        case Read::Logical:
            v.setLogical(p < e && *p == 't');
            return;
        case Read::Bytes: {
            unescape(p, e, &scratch_);
            // "\x" and two hex digits a byte.
            v.kind = CopyValue::Kind::Bytes;
            v.text.clear();
            for (size_t i = 2; i + 1 < scratch_.size(); i += 2)
                v.text.push_back(char(hexDigit(scratch_[i]) * 16 + hexDigit(scratch_[i + 1])));
            return;
        }
        default:
            break;
        }
        unescape(p, e, &v.text);
        switch (read) {
        case Read::Decimal: {
            CopyValues::Decimal d;
            v.kind = CopyValues::ParseDecimal(v.text, &d) ? CopyValue::Kind::Decimal : CopyValue::Kind::Text;
            return;
        }
        case Read::TrimmedText:
            while (!v.text.empty() && v.text.back() == ' ')
                v.text.pop_back();
            v.kind = CopyValue::Kind::Text;
            return;
        case Read::Date:
            // "2001-02-03", "0044-03-15 BC", "infinity", "-infinity"; a
            // year beyond 9999 has no form elsewhere and reads as text.
            v.kind = v.text.size() == 10 || endsWith(v.text, " BC") || isInfinity(v.text) ? CopyValue::Kind::Date
                                                                                        : CopyValue::Kind::Text;
            return;
        case Read::DateTime: {
            // A time with time zone is in UTC: "+00" goes, before a " BC" too.
            const bool bc = endsWith(v.text, " BC");
            const size_t zone = v.text.size() - (bc ? 3 : 0);
            if (zone > 3 && v.text.compare(zone - 3, 3, "+00") == 0)
                v.text.erase(zone - 3, 3);
            const size_t n = v.text.size() - (bc ? 3 : 0);
            v.kind = (n >= 19 && n <= 26 && v.text[10] == ' ') || isInfinity(v.text) ? CopyValue::Kind::DateTime
                                                                                      : CopyValue::Kind::Text;
            return;
        }
        default:
            v.kind = CopyValue::Kind::Text;
        }
    }

    Pg::Conn &conn_;
    QString sql_;
    QString table_;
    QList<SourceField> fields_;
    QList<Read> reads_;
    qint64 total_;
    bool started_ = false;
    bool copying_ = false;
    std::string scratch_;
    QString error_;
};

// A declared type taken from another table only when it is plain type
// words: letters, digits, blanks, one size in parentheses, array brackets.
bool plainTypeText(const QString &t)
{
    static const QRegularExpression re(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_ ]*(\\(\\s*\\d+\\s*(,\\s*\\d+\\s*)?\\))?[A-Za-z0-9_ ]*(\\[\\])*$"));
    return re.match(t).hasMatch();
}

} // namespace

class PostgresDriver::CopySource : public RecordSource {
public:
    explicit CopySource(Impl *d) : d_(d) {}
    ~CopySource() override
    {
        if (own_ && d_->conn.isOpen() && !d_->conn.lost() && d_->conn.inTransaction()) {
            try {
                d_->conn.run(QStringLiteral("COMMIT"));
            } catch (const Pg::Error &) {
            }
        }
    }

    qint16 begin()
    {
        try {
            d_->ensureConnected();
            if (!d_->conn.inTransaction()) {
                d_->conn.run(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
                own_ = true;
            }
            setCopySettings(d_->conn);
            identity_ = identityOf(d_->conn, d_->schema);
        } catch (const Refusal &r) {
            return failed(r.status, r.text);
        } catch (const Pg::Error &e) {
            return failed(e.connectionLost ? DbStatus::IoError : DbStatus::Failed,
                          QStringLiteral("%1 could not be read: %2.").arg(d_->where, e.message));
        }
        return DbStatus::OK;
    }

    qint16 Open(const QString &table, std::unique_ptr<RecordReader> *reader) override
    {
        try {
            const auto exact = d_->exactTableName(table);
            if (!exact)
                return failed(DbStatus::NotFound,
                              QStringLiteral("The table %1 does not exist in %2.").arg(quoted(table), d_->where));
            const PgDrv::Table t = d_->loadTable(*exact);
            QList<SourceField> fields;
            QList<Read> reads;
            QStringList cols;
            for (const PgDrv::Column &c : t.columns) {
                SourceField f;
                f.field = c.field;
                // The server's own types mean the same in any of its databases.
                if (!c.base.baseName.isEmpty() && !c.typeText.contains(QLatin1Char('.')) && plainTypeText(c.typeText))
                    f.typeName = c.typeText;
                f.sizeFromData = c.base.baseName == QLatin1String("numeric") && c.base.typmod < 4;
                Read read = readOf(c);
                QString col = d_->q(c.name);
                if (c.base.baseName == QLatin1String("money")) {
                    // Its text follows lc_monetary ("$1,234.50"); as numeric
                    // it is the exact amount, whatever the locale.
                    f.field = {c.name, PgTypes::Numeric, kMoneyDigits, moneyPlaces()};
                    read = Read::Decimal;
                    col += QStringLiteral("::pg_catalog.numeric");
                }
                fields << f;
                reads << read;
                cols << col;
            }
            // A query, which also reads partitioned tables and generated fields.
            const QString sql = QStringLiteral("COPY (SELECT %1 FROM %2) TO STDOUT")
                                    .arg(cols.join(QStringLiteral(", ")), d_->qualified(t.name));
            *reader = std::make_unique<Reader>(d_->conn, sql, t.name, fields, reads, total(t));
        } catch (const Refusal &r) {
            return failed(r.status, r.text);
        } catch (const Pg::Error &e) {
            return failed(e.connectionLost ? DbStatus::IoError : DbStatus::Failed,
                          QStringLiteral("The table %1 could not be read: %2.").arg(quoted(table), e.message));
        }
        return DbStatus::OK;
    }

    QString ErrorText() const override { return error_; }
    QString Identity() const override { return identity_; }

private:
    // money holds a 64-bit count of the smallest unit: 19 digits, of which
    // the database's monetary locale makes the decimal places (2 in most).
    static constexpr qint32 kMoneyDigits = 19;

    qint32 moneyPlaces()
    {
        if (moneyPlaces_ < 0)
            moneyPlaces_ = qint32(d_->conn.count(
                QStringLiteral("SELECT pg_catalog.scale(1::pg_catalog.money::pg_catalog.numeric)")));
        return moneyPlaces_;
    }

    // Small tables are counted; a large one has the server's estimate, if
    // it has one, as counting would read it once more.
    qint64 total(const PgDrv::Table &t)
    {
        const Pg::Result r = d_->conn.exec(
            QStringLiteral("SELECT relpages, reltuples FROM pg_catalog.pg_class WHERE oid = $1::oid"), {t.oid});
        if (r.rows() > 0 && r.integer(0, 0) >= 1000) {
            const double estimate = r.text(0, 1).toDouble();
            return estimate >= 0 ? qint64(estimate) : -1;
        }
        return d_->conn.count(QStringLiteral("SELECT count(*) FROM ") + d_->qualified(t.name));
    }

    qint16 failed(qint16 status, const QString &text)
    {
        error_ = Messages::SingleStops(text);
        return d_->fail(status, text);
    }

    Impl *d_;
    bool own_ = false;
    qint32 moneyPlaces_ = -1;
    QString identity_;
    QString error_;
};

class PostgresDriver::CopySink : public RecordSink {
public:
    explicit CopySink(Impl *d) : d_(d) {}
    ~CopySink() override
    {
        pg_conn *c = d_->conn.handle();
        if (copying_ && c) {
            PQputCopyEnd(c, "the copy was stopped");
            while (PGresult *r = PQgetResult(c))
                PQclear(r);
        }
        if (begun_ && d_->conn.isOpen() && !d_->conn.lost() && d_->conn.inTransaction()) {
            try {
                d_->conn.run(QStringLiteral("ROLLBACK"));
            } catch (const Pg::Error &) {
            }
        }
    }

    qint16 begin()
    {
        try {
            d_->ensureConnected();
            identity_ = identityOf(d_->conn, d_->schema);
            d_->step = QStringLiteral("starting the copy");
            d_->conn.run(QStringLiteral("BEGIN"));
            begun_ = true;
            setCopySettings(d_->conn);
            // money reads its input by the monetary locale, whose decimal
            // point may be a comma; where that locale has two decimal places,
            // as most have, the C locale reads a plain "1234.50" as the same amount.
            d_->conn.exec(QStringLiteral("SELECT CASE WHEN pg_catalog.scale(1::pg_catalog.money::pg_catalog.numeric) "
                                         "= 2 THEN pg_catalog.set_config('lc_monetary', 'C', true) END"));
        } catch (const Refusal &r) {
            return failed(r.status, r.text);
        } catch (const Pg::Error &e) {
            return failure(QStringLiteral("Nothing could be copied into %1").arg(d_->where), e);
        }
        return DbStatus::OK;
    }

    qint16 BeginTable(const QString &name, const QList<DestField> &fields, const std::optional<IndexRows> &index,
                      bool replace) override
    {
        const QString what = QStringLiteral("The table %1 could not be copied").arg(quoted(name));
        try {
            if (const QString p = Impl::nameProblem(name, false); !p.isEmpty())
                throw Refusal{DbStatus::BadName, QStringLiteral("The table %1 cannot be made: %2.").arg(quoted(name), p)};
            table_ = name;
            if (const auto exact = d_->exactTableName(name)) {
                if (!replace)
                    throw Refusal{DbStatus::AlreadyExists,
                                  QStringLiteral("The table %1 exists already in %2.").arg(quoted(*exact), d_->where)};
                table_ = *exact;
                d_->step = QStringLiteral("removing the table it replaces");
                try {
                    d_->conn.run(QStringLiteral("DROP TABLE ") + d_->qualified(*exact));
                } catch (const Pg::Error &e) {
                    if (e.sqlState != QLatin1String("2BP01"))
                        throw;
                    throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be replaced: %2. Nothing was "
                                                                  "written.")
                                                       .arg(quoted(*exact), e.detail.isEmpty() ? e.message : e.detail)};
                }
            } else if (d_->nameTaken(name)) {
                throw Refusal{DbStatus::AlreadyExists, QStringLiteral("The table %1 cannot be made: %2 already holds "
                                                                      "a table or another object of that name.")
                                                           .arg(quoted(name), d_->where)};
            }
            fields_.clear();
            QStringList cols, names;
            for (const DestField &f : fields) {
                if (const QString p = Impl::nameProblem(f.field.name, true); !p.isEmpty())
                    throw Refusal{DbStatus::BadName, QStringLiteral("The field %1 of the table %2 cannot be made: %3.")
                                                         .arg(quoted(f.field.name), quoted(name), p)};
                Field out;
                out.field = PgTypes::Normalized(f.field);
                out.declared = !f.declared.isEmpty() && plainTypeText(f.declared) ? f.declared
                                                                                   : PgTypes::Declare(out.field);
                out.sameType = f.sameType && out.declared == f.declared;
                out.range = out.declared == QLatin1String("smallint")  ? 32767
                            : out.declared == QLatin1String("integer") ? 2147483647
                                                                       : std::numeric_limits<qint64>::max();
                out.unbounded = out.declared == QLatin1String("numeric");
                cols << d_->q(f.field.name) + QLatin1Char(' ') + out.declared;
                names << d_->q(f.field.name);
                fields_ << out;
            }
            d_->step = QStringLiteral("making the table");
            d_->conn.run(QStringLiteral("CREATE TABLE %1 (%2)").arg(d_->qualified(table_), cols.join(QStringLiteral(", "))));
            index_ = index;
            d_->step = QStringLiteral("copying the records");
            pg_conn *c = d_->conn.handle();
            const QByteArray sql = QStringLiteral("COPY %1 (%2) FROM STDIN")
                                       .arg(d_->qualified(table_), names.join(QStringLiteral(", ")))
                                       .toUtf8();
            PGresult *r = PQexec(c, sql.constData());
            if (PQresultStatus(r) != PGRES_COPY_IN) {
                const Pg::Error e = d_->conn.errorOf(r);
                PQclear(r);
                throw e;
            }
            PQclear(r);
            copying_ = true;
            buf_.clear();
            rowStart_ = 0;
        } catch (const Refusal &r) {
            return failed(r.status, r.text);
        } catch (const Pg::Error &e) {
            return failure(what, e);
        }
        return DbStatus::OK;
    }

    CopyLoss Prepare(int field, const CopyValue &v) override
    {
        if (field == 0)
            buf_.resize(rowStart_);
        else
            buf_.push_back('\t');
        if (v.isNull()) {
            buf_.append("\\N");
            return CopyLoss::None;
        }
        const Field &f = fields_[field];
        if (f.sameType)
            return writeAsIs(v);
        switch (f.field.type) {
        case PgTypes::Character:
        case PgTypes::Text: {
            if (!CopyValues::ToText(v, &scratch_))
                return CopyLoss::NotConvertible;
            if (scratch_.find('\0') != std::string::npos || !CopyValues::IsUtf8(scratch_))
                return CopyLoss::BadText;
            if (f.field.type == PgTypes::Character && CopyValues::Utf8Length(scratch_) > f.field.length)
                return CopyLoss::TooLong;
            escape(scratch_);
            return CopyLoss::None;
        }
        case PgTypes::Numeric: {
            CopyValues::Decimal d;
            if (!CopyValues::ToDecimalText(v, &scratch_) || !CopyValues::ParseDecimal(scratch_, &d))
                return CopyLoss::NotConvertible;
            if (!f.unbounded && (qint64(d.fraction.size()) > f.field.decimals
                                 || qint64(d.whole.size()) > f.field.length - f.field.decimals))
                return CopyLoss::DoesNotFit;
            buf_.append(scratch_);
            return CopyLoss::None;
        }
        case PgTypes::Integer: {
            qint64 n;
            if (!CopyValues::ToInteger(v, &n))
                return CopyLoss::NotConvertible;
            if (n > f.range || n < -f.range - 1)
                return CopyLoss::DoesNotFit;
            char tmp[24];
            buf_.append(tmp, size_t(std::to_chars(tmp, tmp + sizeof tmp, n).ptr - tmp));
            return CopyLoss::None;
        }
        case PgTypes::Float: {
            double d;
            if (!CopyValues::ToDouble(v, &d))
                return CopyLoss::NotConvertible;
            appendDouble(d);
            return CopyLoss::None;
        }
        case PgTypes::Date:
            if (!CopyValues::ToDate(v, &scratch_))
                return CopyLoss::NotConvertible;
            buf_.append(scratch_);
            return CopyLoss::None;
        case PgTypes::DateTime:
            if (!CopyValues::ToDateTime(v, &scratch_))
                return CopyLoss::NotConvertible;
            buf_.append(scratch_);
            return CopyLoss::None;
        case PgTypes::Logical: {
            bool b;
            if (!CopyValues::ToLogical(v, &b))
                return CopyLoss::NotConvertible;
            buf_.push_back(b ? 't' : 'f');
            return CopyLoss::None;
        }
        case PgTypes::Binary:
            if (v.kind == CopyValue::Kind::Bytes || v.kind == CopyValue::Kind::Text)
                appendBytes(v.text);
            else if (CopyValues::ToText(v, &scratch_))
                appendBytes(scratch_);
            else
                return CopyLoss::NotConvertible;
            return CopyLoss::None;
        default:
            return CopyLoss::NotConvertible;
        }
    }

    qint16 Append() override
    {
        buf_.push_back('\n');
        rowStart_ = buf_.size();
        if (buf_.size() >= kFlushBytes)
            return flush();
        return DbStatus::OK;
    }

    qint16 EndTable() override
    {
        if (const qint16 st = flush())
            return st;
        pg_conn *c = d_->conn.handle();
        try {
            copying_ = false;
            if (PQputCopyEnd(c, nullptr) != 1)
                throw d_->conn.errorOf(nullptr);
            d_->conn.finishResults();
            if (index_) {
                QStringList keys;
                for (const IndexRow &r : *index_)
                    keys << d_->q(r.field) + (r.ascending ? QString() : QStringLiteral(" DESC"));
                const QString name = d_->unusedName(table_ + QStringLiteral("_idx"));
                d_->step = QStringLiteral("making the index %1").arg(quoted(name));
                d_->conn.run(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                                 .arg(d_->q(name), d_->qualified(table_), keys.join(QStringLiteral(", "))));
            }
        } catch (const Pg::Error &e) {
            return failure(QStringLiteral("The table %1 could not be copied").arg(quoted(table_)), e);
        }
        return DbStatus::OK;
    }

    qint16 Commit() override
    {
        try {
            d_->step = QStringLiteral("saving the copy");
            // A database made for the copy is the user's once the copy is
            // saved: its mark goes in the same transaction.
            if (d_->marked)
                d_->conn.run(QStringLiteral("COMMENT ON DATABASE %1 IS NULL").arg(d_->conn.ident(d_->conn.database())));
            d_->committing = true;
            d_->conn.run(QStringLiteral("COMMIT"));
            d_->committing = false;
            begun_ = false;
            if (d_->marked) {
                d_->marked = false;
                d_->maker.reset();
                d_->made.clear();
            }
        } catch (const Pg::Error &e) {
            const qint16 st = failure(QStringLiteral("The copy could not be saved"), e);
            d_->committing = false;
            return st;
        }
        return DbStatus::OK;
    }

    QString ErrorText() const override { return error_; }
    QString Identity() const override { return identity_; }

private:
    static constexpr size_t kFlushBytes = size_t(1) << 18;

    struct Field {
        FieldRow field;
        QString declared;
        bool sameType = false;
        bool unbounded = false; // numeric without precision
        qint64 range = 0;       // the largest integer
    };

    qint16 flush()
    {
        if (buf_.empty() || !copying_)
            return DbStatus::OK;
        pg_conn *c = d_->conn.handle();
        const size_t n = rowStart_;
        if (n > 0 && PQputCopyData(c, buf_.data(), int(n)) != 1)
            return failure(QStringLiteral("The table %1 could not be copied").arg(quoted(table_)),
                           d_->conn.errorOf(nullptr));
        buf_.erase(0, n);
        rowStart_ = 0;
        return DbStatus::OK;
    }

    // Text as COPY reads it: a backslash, a tab and the ends of lines escaped.
    void escape(std::string_view s)
    {
        for (char ch : s) {
            switch (ch) {
            case '\\': buf_.append("\\\\"); break;
            case '\t': buf_.append("\\t"); break;
            case '\n': buf_.append("\\n"); break;
            case '\r': buf_.append("\\r"); break;
            default: buf_.push_back(ch);
            }
        }
    }

    void appendBytes(std::string_view s)
    {
        static const char hex[] = "0123456789abcdef";
        buf_.append("\\\\x");
        for (char ch : s) {
            const auto b = static_cast<unsigned char>(ch);
            buf_.push_back(hex[b >> 4]);
            buf_.push_back(hex[b & 15]);
        }
    }

    void appendDouble(double d)
    {
        if (std::isnan(d))
            buf_.append("NaN");
        else if (std::isinf(d))
            buf_.append(d > 0 ? "Infinity" : "-Infinity");
        else {
            char tmp[64];
            buf_.append(tmp, size_t(std::to_chars(tmp, tmp + sizeof tmp, d).ptr - tmp));
        }
    }

    // A value of the very type of a field it came from: its own text.
    CopyLoss writeAsIs(const CopyValue &v)
    {
        switch (v.kind) {
        case CopyValue::Kind::Integer: {
            char tmp[24];
            buf_.append(tmp, size_t(std::to_chars(tmp, tmp + sizeof tmp, v.integer).ptr - tmp));
            break;
        }
        case CopyValue::Kind::Float:
            appendDouble(v.real);
            break;
        case CopyValue::Kind::Logical:
            buf_.push_back(v.integer ? 't' : 'f');
            break;
        case CopyValue::Kind::Bytes:
            appendBytes(v.text);
            break;
        default:
            escape(v.text);
        }
        return CopyLoss::None;
    }

    qint16 failed(qint16 status, const QString &text)
    {
        error_ = Messages::SingleStops(text);
        return d_->fail(status, text);
    }

    qint16 failure(const QString &what, const Pg::Error &e)
    {
        const qint16 st = d_->serverFailure(what, e, d_->committing);
        error_ = d_->errors.value(st);
        return st;
    }

    Impl *d_;
    bool begun_ = false;
    bool copying_ = false;
    QString identity_;
    QString table_;
    QList<Field> fields_;
    std::optional<IndexRows> index_;
    std::string buf_;
    size_t rowStart_ = 0;
    std::string scratch_;
    QString error_;
};

qint16 PostgresDriver::OpenRecordSource(std::unique_ptr<RecordSource> *source)
{
    source->reset();
    if (!d->conn.isOpen())
        return d->fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
    auto s = std::make_unique<CopySource>(d.get());
    if (const qint16 st = s->begin())
        return st;
    *source = std::move(s);
    return DbStatus::OK;
}

qint16 PostgresDriver::OpenRecordSink(std::unique_ptr<RecordSink> *sink)
{
    sink->reset();
    if (!d->conn.isOpen())
        return d->fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
    auto s = std::make_unique<CopySink>(d.get());
    if (const qint16 st = s->begin())
        return st;
    *sink = std::move(s);
    return DbStatus::OK;
}
