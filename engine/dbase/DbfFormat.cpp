#include "engine/dbase/DbfFormat.h"

#include <QDate>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dbf {

bool readAt(int fd, void *buf, size_t n, off_t offset)
{
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the file ended early (or shrank while it was read)
            return false;
        }
        p += got;
        n -= size_t(got);
        offset += got;
    }
    return true;
}

bool writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        p += put;
        n -= size_t(put);
    }
    return true;
}

namespace {

quint32 le32(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

int le16(const unsigned char *p)
{
    return int(p[0]) | int(p[1]) << 8;
}

void put16(unsigned char *p, int v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char *p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}


QString fieldLabel(const QByteArray &name)
{
    return QStringLiteral("\"%1\"").arg(QString::fromLatin1(name));
}

bool isNameStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'_';
}

} // namespace

const std::vector<TypeSpec> &types()
{
    static const std::vector<TypeSpec> list = {
        {Character, 'C', "Character", 10, 254, true, false},
        {Numeric, 'N', "Numeric", 10, 20, true, true},
        {Float, 'F', "Float", 10, 20, true, true},
        {Date, 'D', "Date", 8, 8, false, false},
        {Logical, 'L', "Logical", 1, 1, false, false},
        {Memo, 'M', "Memo", 10, 10, false, false},
    };
    return list;
}

const TypeSpec *typeByCode(qint32 code)
{
    for (const auto &t : types())
        if (t.code == code)
            return &t;
    return nullptr;
}

const TypeSpec *typeByLetter(char letter)
{
    for (const auto &t : types())
        if (t.letter == letter)
            return &t;
    return nullptr;
}

bool Layout::hasMemo() const
{
    for (const auto &f : fields)
        if (f.type == 'M')
            return true;
    return false;
}

int Layout::indexOf(const QByteArray &name) const
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (qstricmp(fields[i].name.constData(), name.constData()) == 0)
            return int(i);
    return -1;
}

std::optional<Layout> readLayout(const QString &path, QString *why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("it cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    auto layout = readLayout(fd, why);
    ::close(fd);
    return layout;
}

std::optional<Layout> readLayout(int fd, QString *why)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("it is not a regular file");
        return std::nullopt;
    }
    const qint64 fileSize = st.st_size;

    unsigned char head[FileHeaderSize];
    if (fileSize < FileHeaderSize || !readAt(fd, head, sizeof head, 0)) {
        *why = QStringLiteral("the file is shorter than a table header");
        return std::nullopt;
    }

    Layout layout;
    layout.version = head[0];
    if (layout.version != VersionPlain && layout.version != VersionMemo3 && layout.version != VersionMemo4) {
        *why = QStringLiteral("it is not a dBASE III or IV table (version byte 0x%1)")
                   .arg(int(layout.version), 2, 16, QLatin1Char('0'));
        return std::nullopt;
    }
    layout.recordCount = le32(head + 4);
    layout.headerLength = le16(head + 8);
    layout.recordLength = le16(head + 10);
    layout.codePage = head[29];

    // The descriptors fill the header up to the terminator; the few bytes
    // after it (some writers add one) must not hold room for another field.
    const int headerLength = layout.headerLength;
    if (headerLength < FileHeaderSize + DescriptorSize + 1) {
        *why = QStringLiteral("its header length (%1) leaves no room for a field").arg(headerLength);
        return std::nullopt;
    }
    if (headerLength > fileSize) {
        *why = QStringLiteral("the file is shorter than its header length (%1)").arg(headerLength);
        return std::nullopt;
    }
    const int fieldCount = (headerLength - FileHeaderSize) / DescriptorSize;
    if ((headerLength - FileHeaderSize) % DescriptorSize == 0) {
        // No byte left for the terminator after the last whole descriptor.
        *why = QStringLiteral("its header length (%1) does not fit its field descriptors").arg(headerLength);
        return std::nullopt;
    }
    QByteArray desc(headerLength - FileHeaderSize, Qt::Uninitialized);
    if (!readAt(fd, desc.data(), size_t(desc.size()), FileHeaderSize)) {
        *why = QStringLiteral("its field descriptors cannot be read");
        return std::nullopt;
    }
    const auto *d = reinterpret_cast<const unsigned char *>(desc.constData());
    if (d[fieldCount * DescriptorSize] != HeaderTerminator) {
        *why = QStringLiteral("its field descriptors do not end where the header length says");
        return std::nullopt;
    }

    int offset = 1;
    layout.fields.reserve(size_t(fieldCount));
    for (int i = 0; i < fieldCount; ++i) {
        const unsigned char *f = d + i * DescriptorSize;
        if (f[0] == HeaderTerminator) {
            *why = QStringLiteral("its field descriptors end before the header length says");
            return std::nullopt;
        }
        Field field;
        int n = 0;
        while (n < 11 && f[n] != 0)
            ++n;
        field.name = QByteArray(reinterpret_cast<const char *>(f), n);
        while (field.name.endsWith(' '))
            field.name.chop(1);
        if (field.name.isEmpty()) {
            *why = QStringLiteral("field %1 has no name").arg(i + 1);
            return std::nullopt;
        }
        for (char c : field.name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                *why = QStringLiteral("field %1 has a name with control characters").arg(i + 1);
                return std::nullopt;
            }
        if (layout.indexOf(field.name) >= 0) {
            *why = QStringLiteral("field %1 appears twice").arg(fieldLabel(field.name));
            return std::nullopt;
        }
        field.type = static_cast<char>(f[11]);
        field.length = f[16];
        field.decimals = f[17];
        const TypeSpec *info = typeByLetter(field.type);
        if (!info) {
            *why = QStringLiteral("field %1 has a type (%2) that dBASE III and IV tables do not use")
                       .arg(fieldLabel(field.name))
                       .arg(QString::fromLatin1(QByteArray(1, field.type).toPercentEncoding()));
            return std::nullopt;
        }
        if (field.length == 0 || (!info->varyingSize && field.length != info->defaultSize)) {
            *why = QStringLiteral("field %1 has an impossible width (%2)").arg(fieldLabel(field.name)).arg(field.length);
            return std::nullopt;
        }
        if (info->decimalPoint) {
            if (field.decimals >= field.length && field.decimals != 0) {
                *why = QStringLiteral("field %1 has more decimal places (%2) than its width (%3)")
                           .arg(fieldLabel(field.name))
                           .arg(field.decimals)
                           .arg(field.length);
                return std::nullopt;
            }
        } else {
            // Character and the fixed types have no decimals; a few writers
            // leave a value there that means nothing.
            field.decimals = 0;
        }
        field.offset = offset;
        offset += field.length;
        layout.fields.push_back(field);
    }

    if (offset != layout.recordLength) {
        *why = QStringLiteral("its record length (%1) does not match its fields (%2)")
                   .arg(layout.recordLength)
                   .arg(offset);
        return std::nullopt;
    }
    if (layout.recordCount > quint32(std::numeric_limits<qint32>::max())) {
        *why = QStringLiteral("its record count (%1) is out of range").arg(layout.recordCount);
        return std::nullopt;
    }
    const qint64 needed = qint64(headerLength) + qint64(layout.recordCount) * layout.recordLength;
    if (needed > fileSize) {
        *why = QStringLiteral("the file is too short for its %1 records (it is %2 bytes, they need %3)")
                   .arg(layout.recordCount)
                   .arg(fileSize)
                   .arg(needed);
        return std::nullopt;
    }
    return layout;
}

QByteArray encodeHeader(Layout &layout)
{
    const int n = int(layout.fields.size());
    layout.headerLength = FileHeaderSize + n * DescriptorSize + 1;
    QByteArray out(layout.headerLength, '\0');
    auto *h = reinterpret_cast<unsigned char *>(out.data());
    h[0] = layout.version;
    const QDate today = QDate::currentDate();
    h[1] = static_cast<unsigned char>(qBound(0, today.year() - 1900, 255));
    h[2] = static_cast<unsigned char>(today.month());
    h[3] = static_cast<unsigned char>(today.day());
    put32(h + 4, layout.recordCount);
    put16(h + 8, layout.headerLength);
    int offset = 1;
    for (int i = 0; i < n; ++i) {
        Field &f = layout.fields[size_t(i)];
        unsigned char *d = h + FileHeaderSize + i * DescriptorSize;
        std::memcpy(d, f.name.constData(), size_t(qMin<qsizetype>(f.name.size(), MaxNameLength)));
        d[11] = static_cast<unsigned char>(f.type);
        d[16] = static_cast<unsigned char>(f.length);
        d[17] = static_cast<unsigned char>(f.decimals);
        f.offset = offset;
        offset += f.length;
    }
    layout.recordLength = offset;
    put16(h + 10, layout.recordLength);
    h[29] = layout.codePage;
    h[FileHeaderSize + n * DescriptorSize] = static_cast<unsigned char>(HeaderTerminator);
    return out;
}

QByteArray emptyMemoFile()
{
    // One 512-byte header block; the next free block is block 1.
    QByteArray out(512, '\0');
    put32(reinterpret_cast<unsigned char *>(out.data()), 1);
    out[16] = 0x03;
    return out;
}

bool checkFieldList(FieldRows &fields, QString *why)
{
    if (fields.isEmpty()) {
        *why = QStringLiteral("A dBASE table needs at least one field.");
        return false;
    }
    if (fields.size() > MaxFields) {
        *why = QStringLiteral("A dBASE table holds at most %1 fields; the list has %2.").arg(MaxFields).arg(fields.size());
        return false;
    }
    int recordLength = 1;
    for (int i = 0; i < fields.size(); ++i) {
        FieldRow &f = fields[i];
        const QString label = QStringLiteral("\"%1\"").arg(f.name);
        if (f.name.isEmpty() || f.name.size() > MaxNameLength) {
            *why = QStringLiteral("The field name %1 is %2 characters long; a dBASE field name has 1 to %3.")
                       .arg(label)
                       .arg(f.name.size())
                       .arg(MaxNameLength);
            return false;
        }
        if (!isNameStart(f.name.at(0))) {
            *why = QStringLiteral("The field name %1 must start with a letter.").arg(label);
            return false;
        }
        for (QChar c : f.name)
            if (!isNameChar(c)) {
                *why = QStringLiteral("The field name %1 may hold only letters, digits and underscores.").arg(label);
                return false;
            }
        for (int j = 0; j < i; ++j)
            if (fields[j].name.compare(f.name, Qt::CaseInsensitive) == 0) {
                *why = QStringLiteral("The field name %1 appears twice.").arg(label);
                return false;
            }
        const TypeSpec *info = typeByCode(f.type);
        if (!info) {
            *why = QStringLiteral("Field %1 has an unknown type code (%2); dBASE types are 1 to %3.")
                       .arg(label)
                       .arg(f.type)
                       .arg(types().size());
            return false;
        }
        if (info->varyingSize) {
            if (f.length < 1 || f.length > info->maxSize) {
                *why = QStringLiteral("Field %1 is %2 wide; a %3 field is 1 to %4 wide.")
                           .arg(label)
                           .arg(f.length)
                           .arg(QLatin1String(info->description))
                           .arg(info->maxSize);
                return false;
            }
        } else {
            if (f.length == 0)
                f.length = info->defaultSize;
            if (f.length != info->defaultSize) {
                *why = QStringLiteral("Field %1 is %2 wide; a %3 field is always %4 wide.")
                           .arg(label)
                           .arg(f.length)
                           .arg(QLatin1String(info->description))
                           .arg(info->defaultSize);
                return false;
            }
        }
        if (info->decimalPoint) {
            // Room for at least one digit and the point.
            if (f.decimals < 0 || (f.decimals > 0 && f.decimals > f.length - 2)) {
                *why = QStringLiteral("Field %1 has %2 decimal places; a %3 field %4 wide holds at most %5.")
                           .arg(label)
                           .arg(f.decimals)
                           .arg(QLatin1String(info->description))
                           .arg(f.length)
                           .arg(qMax(0, f.length - 2));
                return false;
            }
        } else if (f.decimals != 0) {
            *why = QStringLiteral("Field %1 has %2 decimal places; a %3 field has none.")
                       .arg(label)
                       .arg(f.decimals)
                       .arg(QLatin1String(info->description));
            return false;
        }
        recordLength += f.length;
    }
    if (recordLength > MaxRecordLength) {
        *why = QStringLiteral("The fields add up to %1 bytes a record; a dBASE record holds at most %2.")
                   .arg(recordLength)
                   .arg(MaxRecordLength);
        return false;
    }
    return true;
}

FieldRows toFieldRows(const Layout &layout)
{
    FieldRows rows;
    rows.reserve(qsizetype(layout.fields.size()));
    for (const auto &f : layout.fields)
        rows.append({QString::fromLatin1(f.name), typeByLetter(f.type)->code, f.length, f.decimals});
    return rows;
}

}
