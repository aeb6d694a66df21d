#pragma once

// Tables of the rest of the dBASE family, written byte by byte from the
// public descriptions of their formats (and checked against what the free
// readers make of them): FoxBASE, FoxPro 2 with its .fpt, Visual FoxPro with
// _NullFlags and its database container backlink, dBASE 7 with its 48-byte
// descriptors and .dbt.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QList>
#include <QPair>
#include <cstdint>
#include <cstring>

namespace family {

struct FF {
    const char *name;
    char type;
    int length;
    int decimals = 0;
    std::uint8_t flags = 0;    // Visual FoxPro's flags byte
    QByteArray extra = {};     // autoincrement bytes: from 19 (Visual FoxPro: next value, step) or 40 (dBASE 7: next value)
};

inline QByteArray le(quint64 v, int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

inline QByteArray be(quint64 v, int n)
{
    QByteArray out;
    for (int i = n - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

inline QByteArray leDouble(double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    return le(bits, 8);
}

// dBASE 7's Double: big-endian, the sign bit turned over (every bit, when negative).
inline QByteArray dbase7Double(double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    bits = (bits >> 63) ? ~bits : bits | (quint64(1) << 63);
    return be(bits, 8);
}

// dBASE 7's Long: big-endian, the sign bit turned over.
inline QByteArray dbase7Long(qint32 v)
{
    return be(quint32(v) ^ 0x80000000u, 4);
}

// dBASE 7's Timestamp as real files hold it: a plain big-endian double, the
// milliseconds since the start of 0001-01-01 counted as day 1.
inline QByteArray dbase7Timestamp(qint64 dayOrdinal, qint64 ms)
{
    const double d = double(dayOrdinal * 86400000 + ms);
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    return be(bits, 8);
}

inline QByteArray text(const QByteArray &t, int width, char fill = ' ')
{
    QByteArray out = t.left(width);
    out.append(QByteArray(width - out.size(), fill));
    return out;
}

inline QByteArray rightText(const QByteArray &t, int width)
{
    return QByteArray(width - t.size(), ' ') + t;
}

// A table of `version` with the given fields (a Visual FoxPro _NullFlags
// field among them, as '0') and records given whole (the deletion flag
// first). `spare` follows the terminator; `tableFlags` goes to byte 28.
inline QByteArray makeTable(std::uint8_t version, const QList<FF> &fields, const QList<QByteArray> &records,
                            const QByteArray &spare = {}, std::uint8_t tableFlags = 0, std::uint8_t codePage = 0x03)
{
    const bool seven = version == 0x04 || version == 0x8C;
    const bool vfp = version >= 0x30 && version <= 0x32;
    const int fileHeader = seven ? 68 : 32;
    const int desc = seven ? 48 : 32;
    const int headerLength = fileHeader + desc * int(fields.size()) + 1 + int(spare.size());
    int recordLength = 1;
    for (const FF &f : fields)
        recordLength += f.length;
    QByteArray out(headerLength, '\0');
    out[0] = char(version);
    out[1] = char(121);
    out[2] = 5;
    out[3] = 17;
    out.replace(4, 4, le(quint64(records.size()), 4));
    out.replace(8, 2, le(quint64(headerLength), 2));
    out.replace(10, 2, le(quint64(recordLength), 2));
    out[28] = char(tableFlags);
    out[29] = char(codePage);
    if (seven)
        out.replace(32, 8, "DBWINUS0");
    int offset = 1;
    for (int i = 0; i < fields.size(); ++i) {
        const FF &f = fields[i];
        char *d = out.data() + fileHeader + desc * i;
        std::memcpy(d, f.name, std::strlen(f.name));
        d[seven ? 32 : 11] = f.type;
        d[seven ? 33 : 16] = char(f.length);
        d[seven ? 34 : 17] = char(f.decimals);
        if (vfp) {
            const QByteArray at = le(quint64(offset), 4);
            std::memcpy(d + 12, at.constData(), 4);
            d[18] = char(f.flags);
        }
        if (!f.extra.isEmpty())
            std::memcpy(d + (seven ? 40 : 19), f.extra.constData(), size_t(f.extra.size()));
        offset += f.length;
    }
    out[fileHeader + desc * int(fields.size())] = 0x0D;
    out.replace(fileHeader + desc * int(fields.size()) + 1, spare.size(), spare);
    for (const QByteArray &r : records) {
        Q_ASSERT(r.size() == recordLength);
        out.append(r);
    }
    out.append(char(0x1A));
    return out;
}

// A FoxPro memo file of `blockSize`-byte blocks: a 512-byte header, then
// each memo (its kind: 0 picture, 1 text, 2 object) in blocks of its own.
// The block number of each goes to `blocks`.
inline QByteArray makeFpt(int blockSize, const QList<QPair<int, QByteArray>> &memos, QList<quint32> *blocks)
{
    QByteArray out(512, '\0');
    out.resize(((512 + blockSize - 1) / blockSize) * blockSize, '\0');
    for (const auto &[kind, data] : memos) {
        blocks->append(quint32(out.size() / blockSize));
        QByteArray b = be(quint64(kind), 4) + be(quint64(data.size()), 4) + data;
        b.resize(((b.size() + blockSize - 1) / blockSize) * blockSize, '\0');
        out += b;
    }
    out.replace(0, 4, be(quint64(out.size() / blockSize), 4));
    out.replace(6, 2, be(quint64(blockSize), 2));
    return out;
}

// The Visual FoxPro backlink: the database container's path, NUL-padded to 263 bytes.
inline QByteArray backlink(const QByteArray &dbc)
{
    QByteArray b = dbc;
    b.resize(263, '\0');
    return b;
}

// The dBASE III memo file's sibling in dBASE IV and 7: `blockSize`-byte
// blocks, each memo starting FF FF 08 00 and its length (those eight bytes
// counted), little-endian; the block size in bytes 20-21.
inline QByteArray makeDbt7(int blockSize, const QList<QByteArray> &texts)
{
    QByteArray out(blockSize, '\0');
    out.replace(20, 2, le(quint64(blockSize), 2));
    for (const QByteArray &t : texts) {
        QByteArray b = QByteArray("\xff\xff\x08\x00", 4) + le(quint64(t.size() + 8), 4) + t;
        b.resize(((b.size() + blockSize - 1) / blockSize) * blockSize, '\0');
        out += b;
    }
    out.replace(0, 4, le(quint64(out.size() / blockSize), 4));
    return out;
}

// One small table of each member, written into `dir`: FOXBASE.dbf;
// FOXPRO.dbf and .fpt (32-byte blocks); VFP.dbf and .fpt (nullable and
// varying fields, an autoincrement Integer, a backlink); DB7.dbf and .dbt
// (1024-byte blocks, an Autoincrement field, a 31-character name). Each has
// a deleted record. `expected` gets each table's live records as the copy
// tests compare them (values joined by '|', NULL as NULL, bytes as x and hex).
inline void writeFamily(const QString &dir, QMap<QString, QStringList> *expected = nullptr)
{
    auto write = [&](const QString &name, const QByteArray &data) {
        QFile f(dir + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            qFatal("cannot write %s", qPrintable(name));
    };
    QMap<QString, QStringList> exp;

    // FoxBASE: the dBASE III layout under its own version byte.
    write(QStringLiteral("FOXBASE.dbf"),
          makeTable(0x02, {{"NAME", 'C', 8}, {"QTY", 'N', 5}, {"ON", 'D', 8}, {"OK", 'L', 1}},
                    {" " + text("Ann", 8) + rightText("12", 5) + "20240229" + "T",
                     "*" + text("Gone", 8) + rightText("1", 5) + "19990101" + "F",
                     " " + text("Bob", 8) + rightText("-3", 5) + "        " + "?"}));
    exp[QStringLiteral("FOXBASE")] = {"Ann|12|2024-02-29|true", "Bob|-3|NULL|NULL"};

    // FoxPro 2: memo block numbers as ten digits, into an .fpt of 32-byte blocks.
    QList<quint32> fb;
    write(QStringLiteral("FOXPRO.fpt"), makeFpt(32, {{1, "A memo longer than one block of thirty-two bytes."},
                                                     {1, "short"},
                                                     {0, QByteArray("\x89PNG\r\n", 6)},
                                                     {1, "deleted"}},
                                               &fb));
    auto block = [](quint32 b) { return rightText(QByteArray::number(b), 10); };
    write(QStringLiteral("FOXPRO.dbf"),
          makeTable(0xF5, {{"ID", 'N', 4}, {"NOTE", 'M', 10}, {"PIC", 'P', 10}},
                    {" " + rightText("1", 4) + block(fb[0]) + block(fb[2]),
                     " " + rightText("2", 4) + block(fb[1]) + QByteArray(10, ' '),
                     "*" + rightText("3", 4) + block(fb[3]) + QByteArray(10, ' ')}));
    exp[QStringLiteral("FOXPRO")] = {"1|A memo longer than one block of thirty-two bytes.|x89504e470d0a",
                                     "2|short|x"};

    // Visual FoxPro: binary numbers, NULLs and varying lengths in _NullFlags
    // (NAME's NULL bit 0, WHEN's 1, NICK's length bit 2 and NULL bit 3,
    // BLOB's length bit 4), four-byte memo block numbers.
    QList<quint32> vb;
    write(QStringLiteral("VFP.fpt"),
          makeFpt(64, {{1, "Hello, memo"}, {0, QByteArray("\x89PNG", 4)}, {1, "deleted"}}, &vb));
    const QList<FF> vf = {{"ID", 'I', 4, 0, 0x0C, le(4, 4) + QByteArray(1, 1)},
                          {"NAME", 'C', 10, 0, 0x02},
                          {"PRICE", 'Y', 8, 4},
                          {"WHEN", 'T', 8, 0, 0x02},
                          {"RATIO", 'B', 8, 2},
                          {"NICK", 'V', 10, 0, 0x02},
                          {"BLOB", 'Q', 6, 0, 0x04},
                          {"NOTE", 'M', 4},
                          {"PHOTO", 'G', 4},
                          {"_NullFlags", '0', 1, 0, 0x05}};
    // 2024-02-29 is Julian day 2460370.
    write(QStringLiteral("VFP.dbf"),
          makeTable(0x30, vf,
                    {" " + le(1, 4) + text("Ann", 10) + le(123400, 8) + le(2460370, 4) + le(49530250, 4)
                         + leDouble(0.5) + text("Annie", 9, '\0') + QByteArray(1, 5)
                         + QByteArray("\x00\x01\x02\x03\x04\x05", 6) + le(vb[0], 4) + le(vb[1], 4) + QByteArray(1, 0x04),
                     " " + le(quint64(-7), 4) + QByteArray(10, ' ') + le(quint64(-1), 8) + QByteArray(8, '\0')
                         + leDouble(-1234.5) + QByteArray(10, ' ') + QByteArray("\xff\x00\x00\x00\x00\x02", 6)
                         + le(0, 4) + le(0, 4) + QByteArray(1, 0x1B),
                     "*" + le(3, 4) + text("Gone", 10) + le(0, 8) + QByteArray(8, '\0') + leDouble(0)
                         + QByteArray(10, ' ') + QByteArray(6, '\0') + le(vb[2], 4) + le(0, 4) + QByteArray(1, 0x14)},
                    backlink("..\\data\\shop.dbc"), 0x06));
    exp[QStringLiteral("VFP")] = {"1|Ann|12.34|2024-02-29 13:45:30.25|0.5|Annie|x000102030405|Hello, memo|x89504e47",
                                  "-7|NULL|-0.0001|NULL|-1234.5|NULL|xff00|"
                                  "|x"};

    // dBASE 7: 48-byte descriptors, big-endian binary numbers.
    write(QStringLiteral("DB7.dbt"), makeDbt7(1024, {"Seven's memo", "deleted"}));
    const QByteArray longName = "CUSTOMER_NAME_OF_THIRTY_ONE_CHR";
    write(QStringLiteral("DB7.dbf"),
          makeTable(0x8C, {{"ID", '+', 4, 0, 0, le(4, 4)},
                           {longName.constData(), 'C', 12},
                           {"AMOUNT", 'O', 8},
                           {"COUNT", 'I', 4},
                           {"STAMP", '@', 8},
                           {"NOTE", 'M', 10},
                           {"OK", 'L', 1}},
                    {" " + dbase7Long(1) + text("Ann", 12) + dbase7Double(12.5) + dbase7Long(-3)
                         + dbase7Timestamp(730348, 62501310) + block(1) + "T",
                     " " + dbase7Long(2) + text("Bob", 12) + dbase7Double(-0.25) + dbase7Long(2147483647)
                         + QByteArray(8, '\0') + QByteArray(10, ' ') + " ",
                     "*" + dbase7Long(3) + text("Gone", 12) + dbase7Double(0) + dbase7Long(0) + QByteArray(8, '\0')
                         + block(3) + "F"},
                    {}, 0, 0x57));
    exp[QStringLiteral("DB7")] = {"1|Ann|12.5|-3|2000-08-16 17:21:41.31|Seven's memo|true",
                                  "2|Bob|-0.25|2147483647|NULL||NULL"};
    if (expected)
        *expected = exp;
}

}
