#include "engine/dbase/DbfMemo.h"

#include "engine/files/Files.h"
#include "engine/dbase/DbfFormat.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Dbf {

namespace {

constexpr int BlockSize = 512;
constexpr size_t FlushBytes = size_t(1) << 20;

} // namespace

void MemoReader::open(int fd, std::uint8_t tableVersion)
{
    fd_ = fd;
    struct stat st {};
    size_ = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    blockSize_ = BlockSize;
    if (tableVersion == VersionMemo4) {
        unsigned char head[22];
        if (size_ >= qint64(sizeof head) && Files::readAt(fd, head, sizeof head, 0)) {
            const int n = int(head[20]) | int(head[21]) << 8;
            if (n >= 32 && n % 32 == 0)
                blockSize_ = n;
        }
    }
}

bool MemoReader::read(quint32 block, std::string *out, QString *why)
{
    out->clear();
    const qint64 at = qint64(block) * blockSize_;
    if (fd_ < 0 || at >= size_) {
        *why = QStringLiteral("a record points to memo block %1, beyond the end of the memo file").arg(block);
        return false;
    }
    unsigned char head[8];
    if (size_ - at >= 8 && Files::readAt(fd_, head, 8, off_t(at)) && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08
        && head[3] == 0x00) {
        // dBASE IV: the length counts the eight bytes before the text.
        const quint32 len = le32(head + 4);
        if (len < 8 || qint64(len) > size_ - at) {
            *why = QStringLiteral("memo block %1 gives a length beyond the end of the memo file").arg(block);
            return false;
        }
        out->resize(len - 8);
        if (len > 8 && !Files::readAt(fd_, out->data(), len - 8, off_t(at + 8))) {
            *why = QStringLiteral("memo block %1 cannot be read (%2)").arg(block).arg(Files::reasonOf(errno));
            return false;
        }
        return true;
    }
    // dBASE III: the text runs to its end mark (or the end of the file).
    char buf[BlockSize];
    for (qint64 pos = at; pos < size_;) {
        const size_t n = size_t(qMin<qint64>(BlockSize, size_ - pos));
        if (!Files::readAt(fd_, buf, n, off_t(pos))) {
            *why = QStringLiteral("memo block %1 cannot be read (%2)").arg(block).arg(Files::reasonOf(errno));
            return false;
        }
        const char *end = static_cast<const char *>(std::memchr(buf, MemoEnd, n));
        out->append(buf, end ? size_t(end - buf) : n);
        if (end)
            break;
        pos += qint64(n);
    }
    return true;
}

bool MemoWriter::start(int fd)
{
    fd_ = fd;
    next_ = 1;
    const QByteArray head = emptyMemoFile();
    buf_.assign(head.constData(), size_t(head.size()));
    return flush();
}

bool MemoWriter::add(std::string_view text, quint32 *block)
{
    *block = next_;
    buf_.append(text);
    buf_.push_back(MemoEnd);
    buf_.push_back(MemoEnd);
    const size_t used = text.size() + 2;
    const size_t blocks = (used + BlockSize - 1) / BlockSize;
    buf_.append(blocks * BlockSize - used, '\0');
    next_ += quint32(blocks);
    return buf_.size() < FlushBytes || flush();
}

bool MemoWriter::finish()
{
    if (!flush())
        return false;
    unsigned char head[4];
    for (int i = 0; i < 4; ++i)
        head[i] = static_cast<unsigned char>((next_ >> (8 * i)) & 0xFF);
    return ::pwrite(fd_, head, sizeof head, 0) == ssize_t(sizeof head);
}

bool MemoWriter::flush()
{
    const bool ok = Files::writeAll(fd_, buf_.data(), buf_.size());
    buf_.clear();
    return ok;
}

}
