#pragma once

// Helpers for the dBASE driver tests: a small .dbf writer of their own (so
// the driver's writer is checked against an independent one), file helpers,
// and a reader that runs Python's dbfread on a written table.

#include "engine/DbStatus.h"
#include "engine/dbase/DbaseDriver.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// Asserts success and shows the driver's message when it fails.
#define ASSERT_OK(driver, expr)                                                                                \
    do {                                                                                                       \
        const qint16 st_ = qint16(expr);                                                                       \
        ASSERT_EQ(st_, DbStatus::OK) << (driver).GetErrorText(st_).toStdString();                              \
    } while (0)

namespace dbtest {

struct TF {
    const char *name;
    char type;
    int length;
    int decimals = 0;
};

struct Rec {
    QList<QByteArray> values; // as the user sees them; padded here
    bool deleted = false;
};

inline QByteArray pad(const TF &f, const QByteArray &v)
{
    QByteArray out(f.length, ' ');
    const QByteArray t = v.left(f.length);
    if (f.type == 'N' || f.type == 'F' || f.type == 'M')
        out.replace(f.length - t.size(), t.size(), t);
    else
        out.replace(0, t.size(), t);
    return out;
}

// `spare` goes between the descriptors' terminator and the first record, as
// some writers leave room there.
inline QByteArray makeDbf(const QList<TF> &fields, const QList<Rec> &recs, quint8 version = 0x03,
                          quint8 codePage = 0, const QByteArray &spare = QByteArray())
{
    const int headerLength = 32 + 32 * int(fields.size()) + 1 + int(spare.size());
    int recordLength = 1;
    for (const TF &f : fields)
        recordLength += f.length;
    QByteArray out(headerLength, '\0');
    out[0] = char(version);
    out[1] = char(124);
    out[2] = 1;
    out[3] = 2;
    const quint32 n = quint32(recs.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = char((n >> (8 * i)) & 0xFF);
    out[8] = char(headerLength & 0xFF);
    out[9] = char(headerLength >> 8);
    out[10] = char(recordLength & 0xFF);
    out[11] = char(recordLength >> 8);
    out[29] = char(codePage);
    for (int i = 0; i < fields.size(); ++i) {
        char *d = out.data() + 32 + 32 * i;
        std::memcpy(d, fields[i].name, qstrlen(fields[i].name));
        d[11] = fields[i].type;
        d[16] = char(fields[i].length);
        d[17] = char(fields[i].decimals);
    }
    out[32 + 32 * int(fields.size())] = 0x0D;
    out.replace(32 + 32 * int(fields.size()) + 1, spare.size(), spare);
    for (const Rec &r : recs) {
        out.append(r.deleted ? '*' : ' ');
        for (int i = 0; i < fields.size(); ++i)
            out.append(pad(fields[i], i < r.values.size() ? r.values[i] : QByteArray()));
    }
    out.append(char(0x1A));
    return out;
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

inline QStringList filesIn(const QString &dir)
{
    QStringList l = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    return l;
}

// A dBASE III memo file holding `texts` in blocks 1, 2, ...
inline QByteArray makeDbt(const QList<QByteArray> &texts)
{
    QByteArray out(512, '\0');
    const quint32 next = quint32(texts.size()) + 1;
    for (int i = 0; i < 4; ++i)
        out[i] = char((next >> (8 * i)) & 0xFF);
    out[16] = 0x03;
    for (const QByteArray &t : texts) {
        QByteArray block = t + QByteArray("\x1a\x1a", 2);
        block.resize(512, '\0');
        out.append(block);
    }
    return out;
}

// A dBASE IV memo file of `blockSize`-byte blocks (the header fills block
// 0) holding `texts` from block 1 on, each starting with FF FF 08 00 and a
// length that counts those eight bytes.
inline QByteArray makeDbt4(const QList<QByteArray> &texts, int blockSize)
{
    QByteArray out(blockSize, '\0');
    out[20] = char(blockSize & 0xFF);
    out[21] = char(blockSize >> 8);
    for (const QByteArray &t : texts) {
        QByteArray b("\xff\xff\x08\x00", 4);
        const quint32 len = quint32(t.size()) + 8;
        for (int i = 0; i < 4; ++i)
            b.append(char((len >> (8 * i)) & 0xFF));
        b += t;
        b.resize(((b.size() + blockSize - 1) / blockSize) * blockSize, '\0');
        out += b;
    }
    const quint32 next = quint32(out.size() / blockSize);
    for (int i = 0; i < 4; ++i)
        out[i] = char((next >> (8 * i)) & 0xFF);
    return out;
}

// What dbfread makes of a table: its fields and the values of its live and
// deleted records, every value as text ("" for none).
struct Read {
    bool ok = false;
    QString error;
    QList<QStringList> fields; // name, type, length, decimals
    QList<QStringList> records;
    QList<QStringList> deleted;
};

inline Read dbfread(const QString &path)
{
    static const char *script = R"PY(
import sys, json, dbfread
t = dbfread.DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict', load=True)
def v(x):
    if x is None: return ''
    if isinstance(x, bool): return 'T' if x else 'F'
    if isinstance(x, (bytes, bytearray)): return x.decode('latin-1')
    return str(x)
print(json.dumps({
  'fields': [[f.name, f.type, str(f.length), str(f.decimal_count)] for f in t.fields],
  'records': [[v(r[f.name]) for f in t.fields] for r in t.records],
  'deleted': [[v(r[f.name]) for f in t.fields] for r in t.deleted]}))
)PY";
    Read r;
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        r.error = QString::fromLocal8Bit(p.readAllStandardError());
        if (r.error.contains(QLatin1String("No module named")))
            r.error += QStringLiteral(" (install Debian's python3-dbfread)");
        return r;
    }
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    auto rows = [](const QJsonArray &a) {
        QList<QStringList> out;
        for (const auto &row : a) {
            QStringList l;
            for (const auto &c : row.toArray())
                l.append(c.toString());
            out.append(l);
        }
        return out;
    };
    r.fields = rows(o.value(QStringLiteral("fields")).toArray());
    r.records = rows(o.value(QStringLiteral("records")).toArray());
    r.deleted = rows(o.value(QStringLiteral("deleted")).toArray());
    r.ok = true;
    return r;
}

inline FieldRow F(const char *name, qint32 type, qint32 length, qint32 decimals = 0)
{
    return FieldRow{QString::fromUtf8(name), type, length, decimals};
}

// The header of a table as stored: each field's name bytes, type, width and
// decimals; the header length; the bytes between terminator and records.
struct Header {
    QList<QByteArray> names;
    QList<QStringList> fields; // type, width, decimals
    int headerLength = 0;
    QByteArray spare;
    quint32 records = 0;
};

inline Header header(const QByteArray &dbf)
{
    Header h;
    if (dbf.size() < 32)
        return h;
    h.headerLength = quint8(dbf[8]) | quint8(dbf[9]) << 8;
    h.records = quint8(dbf[4]) | quint8(dbf[5]) << 8 | quint8(dbf[6]) << 16 | quint32(quint8(dbf[7])) << 24;
    int at = 32;
    while (at < dbf.size() && dbf[at] != 0x0D) {
        QByteArray name = dbf.mid(at, 11);
        name.truncate(name.indexOf('\0') < 0 ? 11 : name.indexOf('\0'));
        h.names.append(name);
        h.fields.append({QString(QChar(dbf[at + 11])), QString::number(quint8(dbf[at + 16])),
                         QString::number(quint8(dbf[at + 17]))});
        at += 32;
    }
    h.spare = dbf.mid(at + 1, h.headerLength - at - 1);
    return h;
}

// The stored bytes of field `field` (0-based) in every record.
inline QList<QByteArray> column(const QByteArray &dbf, int field)
{
    const Header h = header(dbf);
    int offset = 1;
    for (int i = 0; i < field; ++i)
        offset += h.fields[i][1].toInt();
    const int width = h.fields[field][1].toInt();
    int recordLength = 1;
    for (const QStringList &f : h.fields)
        recordLength += f[1].toInt();
    QList<QByteArray> out;
    for (quint32 r = 0; r < h.records; ++r)
        out.append(dbf.mid(h.headerLength + qsizetype(r) * recordLength + offset, width));
    return out;
}

// The exit code of asNobody's child when it could not give up root.
constexpr int NoNobody = 99;

// Runs `body` in a child process as the user nobody (when the tests run as
// root, without root's groups) and returns its exit code, or -1 when it did
// not exit normally.
inline int asNobody(const std::function<int()> &body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(NoNobody);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Selects (or creates) a table, hands over the fields and builds it under
// `buildAs` (the same name unless given).
inline qint16 build(DbaseDriver &d, const QString &table, const FieldRows &fields, bool create = false,
                    const QString &buildAs = QString())
{
    qint16 st = create ? d.CreateTable(table) : d.SelectTable(table);
    if (st != DbStatus::OK)
        return st;
    qint32 st2 = d.SetFieldList(fields);
    if (st2 != DbStatus::OK)
        return qint16(st2);
    st = d.SetIndexList(std::nullopt);
    if (st != DbStatus::OK)
        return st;
    return d.BuildTable(buildAs.isEmpty() ? table : buildAs);
}

}
