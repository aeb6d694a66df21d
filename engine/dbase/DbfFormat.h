#pragma once

#include "engine/EngineTypes.h"
#include "engine/dbase/DbfCodePage.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

// The dBASE III/IV table format, as far as this engine reads and writes it:
// a 32-byte file header, one 32-byte descriptor per field, a 0x0D terminator
// (some writers leave spare bytes after it, up to the header length),
// fixed-length records (a deletion flag byte, then the fields) and 0x1A.
namespace Dbf {

constexpr int FileHeaderSize = 32;
constexpr int DescriptorSize = 32;
constexpr int MaxHeaderLength = 65535;
// Both the header and record lengths are 16-bit in the header.
constexpr int MaxFields = (MaxHeaderLength - FileHeaderSize - 1) / DescriptorSize; // 2046
constexpr int MaxRecordLength = 65535;
constexpr int MaxNameLength = 10; // bytes of a new name; stored names may fill all 11
constexpr int NameBytes = 11;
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
    QString text;    // the name in the table's code page
    char type = 'C';
    int length = 0;
    int decimals = 0;
    int offset = 0; // within the record; 0 is the deletion flag
};

struct Layout {
    std::uint8_t version = VersionPlain;
    std::uint8_t codePage = 0; // language driver byte
    CodePage charset;          // what the field names are written in; see DbfCharset.h for none
    quint32 recordCount = 0;
    int headerLength = 0;
    int recordLength = 0;
    std::vector<Field> fields;
    QByteArray spare; // header bytes after the terminator, kept on a rebuild

    bool hasMemo() const;
    // The header says records may point into a memo file.
    bool declaresMemo() const { return (version & 0x80) != 0 || hasMemo(); }
};

// Reads and checks a table's header from an open file descriptor. Every
// value is checked against the others and against the file size before it
// is used; nothing is allocated beyond the 16-bit header length. On failure
// `why` says what is wrong, in words a user can read.
// Field names are read in the table's code page: `cpg` is the text of its
// .cpg file, if it has one, else its code page byte counts. Two names that
// are the same but for letter case fail, as the program could not tell
// them apart.
std::optional<Layout> readLayout(int fd, QString *why, const std::optional<QByteArray> &cpg = std::nullopt);
std::optional<Layout> readLayout(const QString &path, QString *why,
                                 const std::optional<QByteArray> &cpg = std::nullopt);

// Why the program could not tell two of the fields apart by their names (the
// same but for letter case), or empty.
QString namesClash(const std::vector<Field> &fields);

// The header (file header, descriptors, terminator) for `layout`, dated today.
// The layout's offsets, header and record lengths are filled in.
QByteArray encodeHeader(Layout &layout);

// The memo file a new table with memo fields starts with.
QByteArray emptyMemoFile();

// A little-endian 32-bit number, as dBASE files write them.
quint32 le32(const unsigned char *p);

// A field list checked against the table it changes: the fields to write
// (names in the table's code page) and, for each, the stored field whose
// values it takes, or -1 for a new field, and whether it takes them under
// a new name from the rename list.
struct CheckedFields {
    std::vector<Field> fields;
    std::vector<int> sourceOf;
    std::vector<bool> renamed;
};

// Checks a field list handed over by the program against `stored` (the
// table as it is; none for a new table, which declares no code page).
// A field that keeps a stored field's type keeps whatever that field had:
// its name as stored, and a width and decimal places beyond the limits for
// new fields. A field of `renames` is the field of the list that names its
// new name (which follows the rules for new names), and no longer answers to
// its old one. On failure `why` names the field and the limit. `fields` come
// back normalised (fixed sizes filled in, a renamed field under its new name).
std::optional<CheckedFields> checkFieldList(FieldRows &fields, const Layout *stored, QString *why,
                                            const FieldRenames &renames = {});
// One field as checkFieldList checks it, on its own, as a field of `stored`
// (none for a new table): what the rest of the list adds (a name twice, the
// record's length) is not checked.
bool checkField(FieldRow &field, const Layout *stored, QString *why);

FieldRows toFieldRows(const Layout &layout);

}
