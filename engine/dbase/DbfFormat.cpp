#include "engine/dbase/DbfFormat.h"

#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/files/Files.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dbf {

quint32 le32(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

namespace {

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


QString fieldLabel(const QString &name)
{
    return QStringLiteral("\"%1\"").arg(name);
}

// The characters of a new field name: a letter first, then letters, digits
// and underscores.
QString nameRuleBroken(const QString &name)
{
    const QList<uint> chars = name.toUcs4();
    if (!QChar::isLetter(chars.first()))
        return QStringLiteral("a field name must start with a letter");
    for (uint c : chars)
        if (!QChar::isLetter(c) && !(c >= '0' && c <= '9') && c != '_')
            return QStringLiteral("a field name may hold only letters, digits and underscores");
    return {};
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

namespace {

// One 32-byte field descriptor, field `i` of its table, checked.
bool readDescriptor(const unsigned char *f, int i, const CodePage &charset, Field *out, QString *why)
{
    Field &field = *out;
    int n = 0;
    while (n < NameBytes && f[n] != 0)
        ++n;
    field.name = QByteArray(reinterpret_cast<const char *>(f), n);
    while (field.name.endsWith(' '))
        field.name.chop(1);
    if (field.name.isEmpty()) {
        *why = QStringLiteral("field %1 has no name").arg(i + 1);
        return false;
    }
    for (char c : field.name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            *why = QStringLiteral("field %1 has a name with control characters").arg(i + 1);
            return false;
        }
    field.text = charset.decode(field.name);
    field.type = static_cast<char>(f[11]);
    field.length = f[16];
    field.decimals = f[17];
    const TypeSpec *info = typeByLetter(field.type);
    if (!info) {
        *why = QStringLiteral("field %1 has a type (%2) that dBASE III and IV tables do not use")
                   .arg(fieldLabel(field.text))
                   .arg(QString::fromLatin1(QByteArray(1, field.type).toPercentEncoding()));
        return false;
    }
    if (field.length == 0 || (!info->varyingSize && field.length != info->defaultSize)) {
        *why = QStringLiteral("field %1 has an impossible width (%2)").arg(fieldLabel(field.text)).arg(field.length);
        return false;
    }
    if (info->decimalPoint) {
        if (field.decimals >= field.length && field.decimals != 0) {
            *why = QStringLiteral("field %1 has more decimal places (%2) than its width (%3)")
                       .arg(fieldLabel(field.text))
                       .arg(field.decimals)
                       .arg(field.length);
            return false;
        }
    } else {
        // Character and the fixed types have no decimals; a few writers
        // leave a value there that means nothing.
        field.decimals = 0;
    }
    return true;
}

} // namespace

QString namesClash(const std::vector<Field> &fields)
{
    QHash<QString, size_t> folded; // each name as Names folds it, to its field
    for (size_t i = 0; i < fields.size(); ++i) {
        const QString &text = fields[i].text;
        const auto seen = folded.constFind(Names::Upper(text));
        if (seen != folded.constEnd()) {
            const QString &other = fields[*seen].text;
            return other == text ? QStringLiteral("field %1 appears twice").arg(fieldLabel(text))
                                 : QStringLiteral("fields %1 and %2 differ only in letter case")
                                       .arg(fieldLabel(other), fieldLabel(text));
        }
        folded.insert(Names::Upper(text), i);
    }
    return {};
}

std::optional<Layout> readLayout(const QString &path, QString *why, const std::optional<QByteArray> &cpg)
{
    const int fd = ::open(Files::native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("it cannot be opened (%1)").arg(Files::reasonOf(errno));
        return std::nullopt;
    }
    auto layout = readLayout(fd, why, cpg);
    ::close(fd);
    return layout;
}

std::optional<Layout> readLayout(int fd, QString *why, const std::optional<QByteArray> &cpg)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("it is not a regular file");
        return std::nullopt;
    }
    const qint64 fileSize = st.st_size;

    unsigned char head[FileHeaderSize];
    if (fileSize < FileHeaderSize || !Files::readAt(fd, head, sizeof head, 0)) {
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
    layout.charset = codePageOf(cpg, layout.codePage);

    // The descriptors run from byte 32 to the terminator, which must lie
    // within the header length; what follows it up to the header length is
    // spare room that some writers leave.
    const int headerLength = layout.headerLength;
    if (headerLength < FileHeaderSize + 1) {
        *why = QStringLiteral("its header length (%1) leaves no room for its field descriptors").arg(headerLength);
        return std::nullopt;
    }
    if (headerLength > fileSize) {
        *why = QStringLiteral("the file is shorter than its header length (%1)").arg(headerLength);
        return std::nullopt;
    }
    QByteArray desc(headerLength - FileHeaderSize, Qt::Uninitialized);
    if (!Files::readAt(fd, desc.data(), size_t(desc.size()), FileHeaderSize)) {
        *why = QStringLiteral("its field descriptors cannot be read");
        return std::nullopt;
    }
    const auto *d = reinterpret_cast<const unsigned char *>(desc.constData());
    const int room = int(desc.size());

    int offset = 1;
    int at = 0;
    for (int i = 0;; ++i, at += DescriptorSize) {
        if (at < room && d[at] == static_cast<unsigned char>(HeaderTerminator))
            break;
        if (at + DescriptorSize >= room) {
            *why = QStringLiteral("its field descriptors do not end within its header length (%1)").arg(headerLength);
            return std::nullopt;
        }
        Field field;
        if (!readDescriptor(d + at, i, layout.charset, &field, why))
            return std::nullopt;
        field.offset = offset;
        offset += field.length;
        layout.fields.push_back(field);
    }
    layout.spare = desc.mid(at + 1);
    if (const QString clash = namesClash(layout.fields); !clash.isEmpty()) {
        *why = clash;
        return std::nullopt;
    }

    if (offset != layout.recordLength) {
        *why = QStringLiteral("its record length (%1) does not match its fields (%2)")
                   .arg(Messages::Count(layout.recordLength), Messages::Count(offset));
        return std::nullopt;
    }
    if (layout.recordCount > quint32(std::numeric_limits<qint32>::max())) {
        *why = QStringLiteral("its record count (%1) is out of range").arg(Messages::Count(layout.recordCount));
        return std::nullopt;
    }
    const qint64 needed = qint64(headerLength) + qint64(layout.recordCount) * layout.recordLength;
    if (needed > fileSize) {
        *why = QStringLiteral("the file is too short for its %1 records (it is %2 bytes, they need %3)")
                   .arg(Messages::Count(layout.recordCount), Messages::Count(fileSize), Messages::Count(needed));
        return std::nullopt;
    }
    return layout;
}

QByteArray encodeHeader(Layout &layout)
{
    const int n = int(layout.fields.size());
    layout.headerLength = FileHeaderSize + n * DescriptorSize + 1 + int(layout.spare.size());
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
        std::memcpy(d, f.name.constData(), size_t(qMin<qsizetype>(f.name.size(), NameBytes)));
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
    if (!layout.spare.isEmpty())
        std::memcpy(h + FileHeaderSize + n * DescriptorSize + 1, layout.spare.constData(), size_t(layout.spare.size()));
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

namespace {

// The bytes a field's name is written as, or the reason it cannot be.
std::optional<QByteArray> nameBytes(const QString &name, const Field *kept, const CodePage &cp, QString *why)
{
    const QString label = QStringLiteral("field %1: ").arg(name);
    QString bad;
    std::optional<QByteArray> bytes = cp.encode(name, &bad);
    if (kept) {
        // A stored name stays as it was, whatever it holds; a change of
        // letter case is written when the code page can hold it.
        if (name == kept->text || !bytes || bytes->size() > NameBytes || bytes->contains('\0'))
            return kept->name;
        return bytes;
    }
    if (name.isEmpty()) {
        *why = QStringLiteral("A field has no name.");
        return std::nullopt;
    }
    const QString broken = nameRuleBroken(name);
    if (!broken.isEmpty()) {
        *why = label + broken + QLatin1Char('.');
        return std::nullopt;
    }
    if (!bytes) {
        if (!cp.known()) {
            const QString declared = cp.unknown.isEmpty() ? QStringLiteral("the table declares no code page")
                                                          : cp.unknown;
            *why = label + QStringLiteral("%1, so a new field name can hold only ASCII letters, digits and "
                                          "underscores (\"%2\" is not one).")
                               .arg(declared, bad);
        } else {
            *why = label + QStringLiteral("\"%1\" cannot be written in the table's code page (%2).").arg(bad, cp.label);
        }
        return std::nullopt;
    }
    if (bytes->size() > MaxNameLength) {
        if (bytes->size() == name.size())
            *why = label + QStringLiteral("the name is %1 characters long; a dBASE field name holds 1 to %2.")
                               .arg(Messages::Count(name.size()))
                               .arg(MaxNameLength);
        else
            *why = label + QStringLiteral("the name takes %1 bytes in the table's code page (%2); a dBASE field "
                                          "name holds at most %3.")
                               .arg(Messages::Count(bytes->size()), cp.label)
                               .arg(MaxNameLength);
        return std::nullopt;
    }
    return bytes;
}

// A field's width and decimal places against its type's limits; a field
// that keeps a stored field's type (`sameType`) keeps what that one had.
bool checkSize(FieldRow &f, const TypeSpec &info, const Field *sameType, QString *why)
{
    const QString label = QStringLiteral("field %1: ").arg(f.name);
    const QString type = QLatin1String(info.description);
    if (info.varyingSize) {
        const int widest = sameType ? qMax(info.maxSize, sameType->length) : info.maxSize;
        if (f.length < 1 || f.length > widest) {
            *why = label + (widest > info.maxSize ? QStringLiteral("this %1 field is 1 to %2 wide (its stored width), not %3.")
                                                  : QStringLiteral("a %1 field is 1 to %2 wide, not %3."))
                               .arg(type)
                               .arg(widest)
                               .arg(Messages::Count(f.length));
            return false;
        }
    } else {
        if (f.length == 0)
            f.length = info.defaultSize;
        if (f.length != info.defaultSize) {
            *why = label + QStringLiteral("a %1 field is always %2 wide, not %3.")
                               .arg(type)
                               .arg(info.defaultSize)
                               .arg(Messages::Count(f.length));
            return false;
        }
    }
    if (info.decimalPoint) {
        // Room for at least one digit and the point, unless the field keeps
        // the decimals it has.
        const bool asStored = sameType && f.decimals == sameType->decimals && f.decimals < f.length;
        if (f.decimals < 0 || (f.decimals > 0 && f.decimals > f.length - 2 && !asStored)) {
            *why = label + QStringLiteral("a %1 field %2 wide holds at most %3 decimal places, not %4.")
                               .arg(type)
                               .arg(f.length)
                               .arg(qMax(0, f.length - 2))
                               .arg(Messages::Count(f.decimals));
            return false;
        }
    } else if (f.decimals != 0) {
        *why = label + QStringLiteral("a %1 field has no decimal places, not %2.").arg(type, Messages::Count(f.decimals));
        return false;
    }
    return true;
}

// One field of a list on its own: its type, its name as it is written and
// its size. `kept` is the stored field whose values it takes, if any;
// `renamed`: under a new name, which follows the rules for new names.
std::optional<Field> checkOne(FieldRow &f, const Field *kept, const CodePage &cp, QString *why, bool renamed = false)
{
    const TypeSpec *info = typeByCode(f.type);
    if (!info) {
        *why = QStringLiteral("field %1: the type code %2 is unknown; dBASE types are 1 to %3.")
                   .arg(f.name)
                   .arg(f.type)
                   .arg(types().size());
        return std::nullopt;
    }
    // A field that keeps its type keeps its stored width and decimals,
    // whatever the limits for new fields.
    const Field *sameType = kept && kept->type == info->letter ? kept : nullptr;
    const std::optional<QByteArray> name = nameBytes(f.name, renamed ? nullptr : kept, cp, why);
    if (!name)
        return std::nullopt;
    if (!checkSize(f, *info, sameType, why))
        return std::nullopt;
    Field field;
    field.name = *name;
    field.text = f.name;
    field.type = info->letter;
    field.length = f.length;
    field.decimals = f.decimals;
    return field;
}

} // namespace

bool checkField(FieldRow &field, const Layout *stored, QString *why)
{
    const Field *kept = nullptr;
    if (stored) {
        // As checkFieldList finds it: the exact name first, then the folded one.
        for (const Field &f : stored->fields)
            if (f.text == field.name)
                kept = &f;
        const QString folded = Names::Upper(field.name);
        for (size_t j = 0; !kept && j < stored->fields.size(); ++j)
            if (Names::Upper(stored->fields[j].text) == folded)
                kept = &stored->fields[j];
    }
    return checkOne(field, kept, stored ? stored->charset : CodePage(), why).has_value();
}

std::optional<CheckedFields> checkFieldList(FieldRows &fields, const Layout *stored, QString *why,
                                            const FieldRenames &renames)
{
    const CodePage cp = stored ? stored->charset : CodePage();
    if (fields.isEmpty()) {
        *why = QStringLiteral("A dBASE table needs at least one field.");
        return std::nullopt;
    }
    const int spare = stored ? int(stored->spare.size()) : 0;
    const int maxFields = (MaxHeaderLength - FileHeaderSize - 1 - spare) / DescriptorSize;
    if (fields.size() > maxFields) {
        *why = QStringLiteral("A dBASE table holds at most %1 fields; the list has %2.")
                   .arg(Messages::Count(maxFields), Messages::Count(fields.size()));
        return std::nullopt;
    }
    // Stored fields by name, exact and folded: as Names::Find matches, and
    // no two stored names fold alike (readLayout refuses such a table).
    QHash<QString, int> storedExact, storedFolded;
    if (stored)
        for (size_t j = 0; j < stored->fields.size(); ++j) {
            storedExact.insert(stored->fields[j].text, int(j));
            storedFolded.insert(Names::Upper(stored->fields[j].text), int(j));
        }
    // Renamed stored fields, by their position: their new names.
    QHash<int, QString> renameTo;
    if (stored) {
        QStringList names;
        for (const Field &sf : stored->fields)
            names << sf.text;
        for (const FieldRename &r : renames) {
            const int j = Names::Find(names, r.from).index;
            if (j < 0) {
                *why = QStringLiteral("field %1: there is no such field to rename.").arg(r.from);
                return std::nullopt;
            }
            if (names[j] != r.to)
                renameTo.insert(j, r.to);
        }
    }
    QSet<int> renamesUsed;
    QSet<QString> given;
    CheckedFields out;
    int recordLength = 1;
    for (int i = 0; i < fields.size(); ++i) {
        FieldRow &f = fields[i];
        const QString label = QStringLiteral("field %1: ").arg(f.name);
        const QString folded = Names::Upper(f.name);
        if (given.contains(folded)) {
            *why = label + QStringLiteral("the name appears twice.");
            return std::nullopt;
        }
        given.insert(folded);
        int source = -1;
        for (auto it = renameTo.cbegin(); it != renameTo.cend() && source < 0; ++it)
            if (it.value() == f.name)
                source = it.key();
        for (auto it = renameTo.cbegin(); it != renameTo.cend() && source < 0; ++it)
            if (Names::SameFolded(it.value(), f.name))
                source = it.key();
        const bool renamed = source >= 0;
        if (renamed) {
            renamesUsed.insert(source);
            f.name = renameTo.value(source);
        } else {
            source = storedExact.value(f.name, storedFolded.value(folded, -1));
            if (renameTo.contains(source))
                source = -1; // renamed away: this is a new field of that name
        }
        const Field *kept = source >= 0 ? &stored->fields[size_t(source)] : nullptr;
        std::optional<Field> field = checkOne(f, kept, cp, why, renamed);
        if (!field)
            return std::nullopt;
        recordLength += f.length;
        out.fields.push_back(*field);
        out.sourceOf.push_back(source);
        out.renamed.push_back(renamed);
    }
    for (auto it = renameTo.cbegin(); it != renameTo.cend(); ++it)
        if (!renamesUsed.contains(it.key())) {
            *why = QStringLiteral("field %1: it is renamed to %2, which is not in the list of fields.")
                       .arg(stored->fields[size_t(it.key())].text, it.value());
            return std::nullopt;
        }
    if (recordLength > MaxRecordLength) {
        *why = QStringLiteral("The fields add up to %1 bytes a record; a dBASE record holds at most %2.")
                   .arg(Messages::Count(recordLength), Messages::Count(MaxRecordLength));
        return std::nullopt;
    }
    return out;
}

FieldRows toFieldRows(const Layout &layout)
{
    FieldRows rows;
    rows.reserve(qsizetype(layout.fields.size()));
    for (const auto &f : layout.fields)
        rows.append({f.text, typeByLetter(f.type)->code, f.length, f.decimals});
    return rows;
}

}
