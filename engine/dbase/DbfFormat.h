#pragma once

#include "engine/EngineTypes.h"
#include "engine/dbase/DbfCodePage.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

// The dBASE table format and its family, as far as this engine reads and
// writes it: a file header (32 bytes; 68 in dBASE 7, which adds the language
// driver's name), one descriptor per field (32 bytes; 48 in dBASE 7, whose
// names run to 31 characters), a 0x0D terminator (some writers leave spare
// bytes after it, up to the header length: Visual FoxPro's 263-byte database
// container backlink, dBASE 7's field properties), fixed-length records (a
// deletion flag byte, then the fields) and 0x1A.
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

// The members of the family this engine reads, told apart by the version
// byte: FoxBASE 0x02 (0xFB with memo), dBASE III 0x03 and 0x83, dBASE IV
// 0x8B, FoxPro 2 0xF5, Visual FoxPro 0x30, 0x31 and 0x32, dBASE 7 0x04 and
// 0x8C.
enum class Kind { Dbase3, Dbase4, FoxBase, FoxPro, VisualFoxPro, Dbase7 };
std::optional<Kind> kindOf(std::uint8_t version);
// "Visual FoxPro", as a sentence names the kind.
QString kindName(Kind kind);

// Field type codes, in catalogue order. The first six are the types a new
// field may have; the rest are read from the tables of the other members
// and kept as they are, never given to a field that does not have them.
enum TypeCode : qint32 {
    Character = 1, Numeric, Float, Date, Logical, Memo,
    Integer, Currency, DateTime, Double, Varchar, Varbinary, General, Picture, Blob,
    Long, Double7, Timestamp, Autoincrement, Binary,
};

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
// The type a field's letter stands for in a table of `kind` ('I' is a
// Visual FoxPro Integer but a dBASE 7 Long; 'B' a Double or a Binary memo).
const TypeSpec *typeOf(char letter, Kind kind);
// Whether a new field may be of this type.
inline bool forNewFields(const TypeSpec &t) { return t.code <= Memo; }
// Types whose values are block numbers in the memo file.
bool pointsIntoMemo(TypeCode code);

// Bits of a Visual FoxPro field descriptor's flags byte.
constexpr std::uint8_t FlagSystem = 0x01, FlagNullable = 0x02, FlagBinary = 0x04, FlagAutoinc = 0x08;

struct Field {
    QByteArray name; // as stored, without the NUL padding
    QString text;    // the name in the table's code page
    char type = 'C';
    TypeCode code = Character;
    int length = 0;
    int decimals = 0;
    int offset = 0; // within the record; 0 is the deletion flag
    QByteArray raw; // the descriptor as stored, kept on a rebuild; empty for a new field
    std::uint8_t flags = 0; // Visual FoxPro's flags byte
    // Visual FoxPro: the bit of _NullFlags that says the value is NULL, and
    // the one that says a Varchar or Varbinary is shorter than its width
    // (its length in its last byte); -1 for none.
    int nullBit = -1;
    int varBit = -1;
};

struct Layout {
    std::uint8_t version = VersionPlain;
    std::uint8_t codePage = 0; // language driver byte
    CodePage charset;          // what the field names are written in; see DbfCharset.h for none
    quint32 recordCount = 0;
    int headerLength = 0;
    int recordLength = 0;
    std::vector<Field> fields;
    // Visual FoxPro's hidden _NullFlags field, after the others.
    std::optional<Field> nullFlags;
    QByteArray headerRest; // file header bytes from 12 to its end, as stored; kept on a rebuild
    QByteArray spare; // header bytes after the terminator, kept on a rebuild

    Kind kind() const { return kindOf(version).value_or(Kind::Dbase3); }
    int fileHeaderSize() const { return kind() == Kind::Dbase7 ? 68 : FileHeaderSize; }
    int descriptorSize() const { return kind() == Kind::Dbase7 ? 48 : DescriptorSize; }
    // Bytes of a stored name, and of a new one.
    int nameBytes() const { return kind() == Kind::Dbase7 ? 32 : NameBytes; }
    int maxNameLength() const { return kind() == Kind::Dbase7 ? 31 : MaxNameLength; }
    // FoxPro keeps its memos in a .fpt file; the others in a .dbt.
    bool fpt() const { return kind() == Kind::FoxPro || kind() == Kind::VisualFoxPro || version == 0xFB; }
    QString memoExt() const { return fpt() ? QStringLiteral("fpt") : QStringLiteral("dbt"); }
    // The header says a structural index file (.cdx, .mdx) goes with the table.
    bool declaresIndex() const;
    QString indexExt() const { return fpt() || kind() == Kind::VisualFoxPro ? QStringLiteral("cdx") : QStringLiteral("mdx"); }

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
// An empty FoxPro memo file (.fpt) of `blockSize`-byte blocks.
QByteArray emptyFptFile(int blockSize);

// The _NullFlags field a Visual FoxPro table needs for `fields` (their
// bits given out in field order: a Varchar's or Varbinary's length bit, then
// a nullable field's NULL bit), or none when no field needs a bit.
std::optional<Field> nullFlagsFor(std::vector<Field> &fields);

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
