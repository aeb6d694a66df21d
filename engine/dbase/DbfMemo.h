#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

// The memo file (.dbt) beside a table with Memo fields: a 512-byte header
// whose first four bytes give the next free block, then the texts in
// blocks. A dBASE III text runs to its end mark (0x1A); a dBASE IV or 7
// block starts with FF FF 08 00 and the length of what follows, the block
// size in bytes 20-21 of the header. FoxPro's .fpt writes its numbers
// big-endian: the next free block in bytes 0-3, the block size in bytes
// 6-7, and each memo starts with its kind (0 picture, 1 text, 2 object)
// and its length in four bytes each.
namespace Dbf {

constexpr char MemoEnd = 0x1A;

class MemoReader {
public:
    // `fd` stays the caller's.
    void open(int fd, std::uint8_t tableVersion);
    // The text of block `block` (not 0), as stored; false with `why` when
    // the block cannot be read. `binary`, when given, says whether a
    // FoxPro memo is a picture or an object rather than text.
    bool read(quint32 block, std::string *out, QString *why, bool *binary = nullptr);
    int blockSize() const { return blockSize_; }

private:
    int fd_ = -1;
    qint64 size_ = 0;
    int blockSize_ = 512;
    bool fpt_ = false;
};

// Writes a new dBASE III memo file, text after text, through a buffer.
class MemoWriter {
public:
    // Writes the header; false (errno set) on failure.
    bool start(int fd);
    // Adds a text that holds no end mark; its block number goes to `block`.
    bool add(std::string_view text, quint32 *block);
    // Writes what is buffered and the next free block into the header.
    bool finish();

private:
    bool flush();
    int fd_ = -1;
    quint32 next_ = 1;
    std::string buf_;
};

}
