#include "engine/postgres/PgConnInfo.h"

#include "engine/Messages.h"

#include <libpq-fe.h>

namespace PgConnInfo {

namespace {
// A string libpq cannot read may still carry a password: as a keyword or
// in a URI's user part.
bool mayHoldPassword(const QString &conninfo)
{
    return conninfo.contains(QLatin1String("password"), Qt::CaseInsensitive) || conninfo.contains(QLatin1Char('@'));
}
}

Parsed Parse(const QString &conninfo)
{
    Parsed p;
    char *err = nullptr;
    const QByteArray u = conninfo.toUtf8();
    PQconninfoOption *opts = PQconninfoParse(u.constData(), &err);
    if (!opts) {
        const QString reason = err ? QString::fromUtf8(err).trimmed() : QStringLiteral("out of memory");
        PQfreemem(err);
        // libpq's reason may quote a piece of the string, and with it a password.
        p.error = mayHoldPassword(conninfo)
                      ? QStringLiteral("it is neither keyword=value pairs nor a postgresql:// URI")
                      : reason;
        return p;
    }
    for (PQconninfoOption *o = opts; o->keyword; ++o)
        if (o->val)
            p.options.append({QString::fromUtf8(o->keyword), QString::fromUtf8(o->val)});
    PQconninfoFree(opts);
    p.ok = true;
    return p;
}

QString Compose(const QList<QPair<QString, QString>> &options)
{
    QStringList parts;
    for (const auto &[k, v] : options) {
        QString value = v;
        value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
        parts << k + QStringLiteral("='") + value + QLatin1Char('\'');
    }
    return parts.join(QLatin1Char(' '));
}

QString WithoutPassword(const QString &conninfo)
{
    const Parsed p = Parse(conninfo);
    if (!p.ok)
        return mayHoldPassword(conninfo) ? QString() : conninfo;
    // The password of the server and the one of the client's key.
    auto secret = [](const QString &keyword) {
        return keyword == QLatin1String("password") || keyword == QLatin1String("sslpassword");
    };
    QList<QPair<QString, QString>> kept;
    for (const auto &o : p.options)
        if (!secret(o.first))
            kept << o;
    return kept.size() == p.options.size() ? conninfo : Compose(kept);
}

QString Describe(const QString &database, const QString &host)
{
    QString s = QStringLiteral("the database %1").arg(Messages::Quoted(database));
    if (!host.isEmpty())
        s += QStringLiteral(" on %1").arg(Messages::Quoted(host));
    return s;
}

}
