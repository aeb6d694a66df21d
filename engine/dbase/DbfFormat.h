#pragma once

#include "engine/EngineTypes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

// The dBASE III/IV table format, as far as this engine reads and writes it:
// a 32-byte file header, one 32-byte descriptor per field, a 0x0D terminator,
// fixed-length records (a deletion flag byte, then the fields) and 0x1A.
namespace Dbf {

constexpr int FileHeaderSize = 32;
constexpr int DescriptorSize = 32;
constexpr int MaxHeaderLength = 65535;
// Both the header and record lengths are 16-bit in the header.
constexpr int MaxFields = (MaxHeaderLength - FileHeaderSize - 1) / DescriptorSize; // 2046
constexpr int MaxRecordLength = 65535;
constexpr int MaxNameLength = 10;
constexpr char HeaderTerminator = 0x0D;
constexpr char EndOfFile = 0x1A;
constexpr char DeletedFlag = '*';

// Version bytes: dBASE III without memo, dBASE III with memo, dBASE IV with memo.
constexpr std::uint8_t VersionPlain = 0x03;
constexpr std::uint8_t VersionMemo3 = 0x83;
constexpr std::uint8_t VersionMemo4 = 0x8B;

// Field type codes, in catalogue order.
enum TypeCode : qint32 { Character = 1, Numeric = 2, Float = 3, Date = 4, Logical = 5, Memo = 6 };

struct TypeSpec {
    TypeCode code;
    char letter;
    const char *description;
    int defaultSize;
    int maxSize;
    bool varyingSize;
    bool decimalPoint;
};

// The catalogue, in code order.
const std::vector<TypeSpec> &types();
const TypeSpec *typeByCode(qint32 code);
const TypeSpec *typeByLetter(char letter);

struct Field {
    QByteArray name; // as stored, without the NUL padding
    char type = 'C';
    int length = 0;
    int decimals = 0;
    int offset = 0; // within the record; 0 is the deletion flag
};

struct Layout {
    std::uint8_t version = VersionPlain;
    std::uint8_t codePage = 0; // language driver byte
    quint32 recordCount = 0;
    int headerLength = 0;
    int recordLength = 0;
    std::vector<Field> fields;

    bool hasMemo() const;
    int indexOf(const QByteArray &name) const; // case-insensitive; -1 if absent
};

// Reads and checks a table's header from an open file descriptor. Every
// value is checked against the others and against the file size before it
// is used; nothing is allocated beyond the 16-bit header length. On failure
// `why` says what is wrong, in words a user can read.
// Reads exactly `n` bytes at `offset`; false (errno set) on a short read or an error.
bool readAt(int fd, void *buf, size_t n, off_t offset);
// Writes all `n` bytes; false (errno set) on an error.
bool writeAll(int fd, const char *p, size_t n);

std::optional<Layout> readLayout(int fd, QString *why);
std::optional<Layout> readLayout(const QString &path, QString *why);

// The header (file header, descriptors, terminator) for `layout`, dated today.
// The layout's offsets, header and record lengths are filled in.
QByteArray encodeHeader(Layout &layout);

// The memo file a new table with memo fields starts with.
QByteArray emptyMemoFile();

// Checks a field list handed over by the program; on failure `why` names the
// field and the limit. `fields` come back normalised (fixed sizes filled in).
bool checkFieldList(FieldRows &fields, QString *why);

FieldRows toFieldRows(const Layout &layout);

}
