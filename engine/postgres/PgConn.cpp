#include "engine/postgres/PgConn.h"

#include "engine/Messages.h"
#include "engine/postgres/PgConnInfo.h"

#include <libpq-fe.h>
#include <optional>
#include <vector>

namespace Pg {

namespace {

QString field(const PGresult *r, int code)
{
    const char *v = r ? PQresultErrorField(r, code) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

// libpq's connection failures come as "connection to server ... failed: FATAL:  reason".
QString connectionReason(PGconn *c)
{
    QString m = c ? QString::fromUtf8(PQerrorMessage(c)).trimmed() : QStringLiteral("out of memory");
    const int fatal = int(m.lastIndexOf(QLatin1String("FATAL:")));
    if (fatal >= 0)
        m = m.mid(fatal + 6).trimmed();
    return Messages::ServerText(m);
}

void ignoreNotice(void *, const char *) {}

// Wipes a secret before its memory is given back.
void wipe(QByteArray &b)
{
    b.fill('\0');
    b.clear();
}

void wipe(QString &s)
{
    s.fill(QChar(0));
    s.clear();
}

}

Result::Result(pg_result *r) : r_(r) {}

Result::~Result()
{
    PQclear(r_);
}

Result::Result(Result &&o) noexcept : r_(o.r_)
{
    o.r_ = nullptr;
}

Result &Result::operator=(Result &&o) noexcept
{
    if (this != &o) {
        PQclear(r_);
        r_ = o.r_;
        o.r_ = nullptr;
    }
    return *this;
}

int Result::rows() const
{
    return r_ ? PQntuples(r_) : 0;
}

QString Result::text(int row, int col) const
{
    return QString::fromUtf8(PQgetvalue(r_, row, col), PQgetlength(r_, row, col));
}

bool Result::isNull(int row, int col) const
{
    return PQgetisnull(r_, row, col) != 0;
}

qint64 Result::integer(int row, int col) const
{
    return QByteArray(PQgetvalue(r_, row, col)).toLongLong();
}

bool Result::boolean(int row, int col) const
{
    return PQgetvalue(r_, row, col)[0] == 't';
}

qint64 Result::affected() const
{
    return QByteArray(PQcmdTuples(r_)).toLongLong();
}

Conn::~Conn()
{
    close();
}

void Conn::close()
{
    if (c_)
        PQfinish(c_);
    c_ = nullptr;
}

void Conn::connect(const QString &conninfo, const PasswordCallback &ask, QByteArray *remembered)
{
    close();
    const PgConnInfo::Parsed parsed = PgConnInfo::Parse(conninfo);
    if (!parsed.ok)
        throw Error{QStringLiteral("conninfo"), parsed.error, {}, false};

    std::vector<QByteArray> keys, values;
    auto add = [&](const QString &k, const QString &v) {
        keys.push_back(k.toUtf8());
        values.push_back(v.toUtf8());
    };
    for (const auto &[k, v] : parsed.options)
        if (k != QLatin1String("client_encoding"))
            add(k, v);
    add(QStringLiteral("client_encoding"), QStringLiteral("UTF8")); // every text crosses as UTF-8
    if (!parsed.has(QStringLiteral("fallback_application_name")))
        add(QStringLiteral("fallback_application_name"), QStringLiteral("vodbeditor"));
    if (!parsed.has(QStringLiteral("connect_timeout")))
        add(QStringLiteral("connect_timeout"), QStringLiteral("15"));

    auto attempt = [&](const QByteArray *password) {
        std::vector<const char *> k, v;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (password && keys[i] == "password")
                continue;
            k.push_back(keys[i].constData());
            v.push_back(values[i].constData());
        }
        if (password) {
            k.push_back("password");
            v.push_back(password->constData());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        return PQconnectdbParams(k.data(), v.data(), 0);
    };

    PGconn *c = attempt(nullptr);
    if (c && PQstatus(c) != CONNECTION_OK && PQconnectionNeedsPassword(c) && remembered && !remembered->isEmpty()) {
        PQfinish(c);
        c = attempt(remembered);
    } else if (c && PQstatus(c) != CONNECTION_OK && PQconnectionNeedsPassword(c) && ask) {
        const QString prompt = QStringLiteral("Password for the user %1 on %2:")
                                   .arg(Messages::Quoted(QString::fromUtf8(PQuser(c))),
                                        PgConnInfo::Describe(QString::fromUtf8(PQdb(c)), QString::fromUtf8(PQhost(c))));
        std::optional<QString> given = ask(prompt);
        if (given) {
            QByteArray secret = given->toUtf8();
            wipe(*given);
            PQfinish(c);
            c = attempt(&secret);
            if (remembered)
                *remembered = secret;
            wipe(secret);
        } else {
            PQfinish(c);
            throw Error{QStringLiteral("28P01"),
                        QStringLiteral("the server asked for a password and none was given"),
                        {},
                        false};
        }
    }
    if (!c || PQstatus(c) != CONNECTION_OK) {
        Error e{PQconnectionNeedsPassword(c) ? QStringLiteral("28P01") : QString(), connectionReason(c), {}, false};
        if (c)
            PQfinish(c);
        throw e;
    }
    PQsetNoticeProcessor(c, ignoreNotice, nullptr);
    c_ = c;
}

bool Conn::reconnect()
{
    if (!c_)
        return false;
    PQreset(c_);
    if (PQstatus(c_) != CONNECTION_OK)
        return false;
    PQsetNoticeProcessor(c_, ignoreNotice, nullptr);
    return true;
}

bool Conn::lost() const
{
    return !c_ || PQstatus(c_) != CONNECTION_OK;
}

Error Conn::errorOf(const pg_result *r) const
{
    Error e;
    e.sqlState = field(r, PG_DIAG_SQLSTATE);
    e.message = Messages::ServerText(field(r, PG_DIAG_MESSAGE_PRIMARY));
    e.detail = Messages::ServerText(field(r, PG_DIAG_MESSAGE_DETAIL));
    if (e.message.isEmpty())
        e.message = Messages::ServerText(QString::fromUtf8(PQerrorMessage(c_)));
    e.connectionLost = lost() || e.sqlState.startsWith(QLatin1String("08")) || e.sqlState == QLatin1String("57P01")
                       || e.sqlState == QLatin1String("57P02") || e.sqlState == QLatin1String("57P03");
    if (e.message.isEmpty())
        e.message = QStringLiteral("the connection to the server was lost");
    return e;
}

void Conn::fail(pg_result *r)
{
    const Error e = errorOf(r);
    PQclear(r);
    throw e;
}

void Conn::finishResults()
{
    std::optional<Error> failure;
    while (PGresult *r = PQgetResult(c_)) {
        const ExecStatusType st = PQresultStatus(r);
        if (!failure && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_COPY_OUT
            && st != PGRES_COPY_IN)
            failure = errorOf(r);
        PQclear(r);
        if (PQstatus(c_) != CONNECTION_OK)
            break;
    }
    if (failure)
        throw *failure;
}

Result Conn::exec(const QString &sql, const QStringList &params)
{
    if (!c_)
        throw Error{QStringLiteral("08003"), QStringLiteral("there is no connection to the server"), {}, true};
    const QByteArray q = sql.toUtf8();
    std::vector<QByteArray> vals;
    std::vector<const char *> ptrs;
    vals.reserve(size_t(params.size()));
    for (const QString &p : params) {
        vals.push_back(p.toUtf8());
        ptrs.push_back(p.isNull() ? nullptr : vals.back().constData());
    }
    PGresult *r = PQexecParams(c_, q.constData(), int(ptrs.size()), nullptr, ptrs.empty() ? nullptr : ptrs.data(),
                               nullptr, nullptr, 0);
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        fail(r);
    return Result(r);
}

QString Conn::one(const QString &sql, const QStringList &params)
{
    const Result r = exec(sql, params);
    return r.rows() > 0 && !r.isNull(0, 0) ? r.text(0, 0) : QString();
}

qint64 Conn::count(const QString &sql, const QStringList &params)
{
    const Result r = exec(sql, params);
    return r.rows() > 0 && !r.isNull(0, 0) ? r.integer(0, 0) : 0;
}

QString Conn::ident(const QString &name) const
{
    const QByteArray u = name.toUtf8();
    char *q = PQescapeIdentifier(c_, u.constData(), size_t(u.size()));
    if (!q)
        throw Error{QString(), QString::fromUtf8(PQerrorMessage(c_)).trimmed(), {}, false};
    const QString out = QString::fromUtf8(q);
    PQfreemem(q);
    return out;
}

QString Conn::literal(const QString &text) const
{
    const QByteArray u = text.toUtf8();
    char *q = PQescapeLiteral(c_, u.constData(), size_t(u.size()));
    if (!q)
        throw Error{QString(), QString::fromUtf8(PQerrorMessage(c_)).trimmed(), {}, false};
    const QString out = QString::fromUtf8(q);
    PQfreemem(q);
    return out;
}

int Conn::serverVersion() const
{
    return c_ ? PQserverVersion(c_) : 0;
}

QString Conn::database() const
{
    return c_ ? QString::fromUtf8(PQdb(c_)) : QString();
}

QString Conn::host() const
{
    return c_ ? QString::fromUtf8(PQhost(c_)) : QString();
}

QString Conn::user() const
{
    return c_ ? QString::fromUtf8(PQuser(c_)) : QString();
}

int Conn::backendPid() const
{
    return c_ ? PQbackendPID(c_) : 0;
}

bool Conn::inTransaction() const
{
    return c_ && PQtransactionStatus(c_) != PQTRANS_IDLE;
}

}
