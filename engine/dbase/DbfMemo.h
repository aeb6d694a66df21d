#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

// The memo file (.dbt) beside a table with Memo fields: a 512-byte header
// whose first four bytes give the next free block, then the texts in
// blocks. A dBASE III text runs to its end mark (0x1A); a dBASE IV block
// starts with FF FF 08 00 and the length of what follows, the block size
// in bytes 20-21 of the header.
namespace Dbf {

constexpr char MemoEnd = 0x1A;

class MemoReader {
public:
    // `fd` stays the caller's.
    void open(int fd, std::uint8_t tableVersion);
    // The text of block `block` (not 0), as stored; false with `why` when
    // the block cannot be read.
    bool read(quint32 block, std::string *out, QString *why);

private:
    int fd_ = -1;
    qint64 size_ = 0;
    int blockSize_ = 512;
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
