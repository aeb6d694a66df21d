#include "engine/dbase/DbfCharset.h"

#include "engine/copy/CopyValues.h"
#include "engine/files/Files.h"
#include "engine/dbase/DbfMemo.h"
#include "engine/dbase/DbfValue.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace Dbf {

namespace {

constexpr size_t kChunkBytes = size_t(1) << 20;

bool isAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// What one piece of text says: nothing (ASCII), UTF-8, or not UTF-8.
enum class Says { Nothing, Utf8, NotUtf8 };

Says judge(std::string_view s)
{
    if (isAscii(s))
        return Says::Nothing;
    return CopyValues::IsUtf8(s) ? Says::Utf8 : Says::NotUtf8;
}

// Whether the table's text is UTF-8, as DbfCharset.h says; nothing when the
// records cannot be read.
std::optional<bool> textIsUtf8(int fd, const Layout &layout, int memoFd, QString *why)
{
    bool beyondAscii = false;
    for (const Field &f : layout.fields) {
        const Says s = judge(std::string_view(f.name.constData(), size_t(f.name.size())));
        if (s == Says::NotUtf8)
            return false;
        beyondAscii = beyondAscii || s == Says::Utf8;
    }
    std::vector<const Field *> texts, memos;
    for (const Field &f : layout.fields)
        if (f.type == 'C')
            texts.push_back(&f);
        else if (f.type == 'M' && memoFd >= 0)
            memos.push_back(&f);
    if ((texts.empty() && memos.empty()) || layout.recordCount == 0)
        return beyondAscii;

    MemoReader memo;
    if (!memos.empty())
        memo.open(memoFd, layout.version);
    std::string memoText;
    const size_t len = size_t(layout.recordLength);
    const size_t perChunk = qMax<size_t>(1, kChunkBytes / len);
    std::string buf;
    for (qint64 done = 0; done < qint64(layout.recordCount);) {
        const size_t k = size_t(qMin<qint64>(qint64(perChunk), qint64(layout.recordCount) - done));
        buf.resize(k * len);
        if (!Files::readAt(fd, buf.data(), buf.size(), off_t(layout.headerLength) + off_t(done) * off_t(len))) {
            *why = QStringLiteral("its records cannot be read (%1)").arg(Files::reasonOf(errno));
            return std::nullopt;
        }
        done += qint64(k);
        // Most chunks of most tables are ASCII throughout.
        if (memos.empty() && isAscii(buf))
            continue;
        for (size_t r = 0; r < k; ++r) {
            const char *rec = buf.data() + r * len;
            for (const Field *f : texts) {
                const Says s = judge(valueOf(*f, rec + f->offset));
                if (s == Says::NotUtf8)
                    return false;
                beyondAscii = beyondAscii || s == Says::Utf8;
            }
            for (const Field *f : memos) {
                const std::string_view t = valueOf(*f, rec + f->offset);
                quint32 block = 0;
                bool number = !t.empty();
                for (char c : t) {
                    if (c < '0' || c > '9' || block > 400000000u) {
                        number = false;
                        break;
                    }
                    block = block * 10 + quint32(c - '0');
                }
                // A memo the copy cannot read stops it anyway, in its own words.
                QString ignored;
                if (!number || !memo.read(block, &memoText, &ignored))
                    continue;
                const Says s = judge(memoText);
                if (s == Says::NotUtf8)
                    return false;
                beyondAscii = beyondAscii || s == Says::Utf8;
            }
        }
    }
    return beyondAscii;
}

} // namespace

bool namesAwaitCharset(const Layout &layout)
{
    if (layout.charset.known())
        return false;
    for (const Field &f : layout.fields)
        if (!isAscii(std::string_view(f.name.constData(), size_t(f.name.size()))))
            return true;
    return false;
}

bool settleCharset(int fd, Layout &layout, int memoFd, QString *why)
{
    if (layout.charset.known())
        return true;
    const std::optional<bool> utf8 = textIsUtf8(fd, layout, memoFd, why);
    if (!utf8)
        return false;
    if (!*utf8)
        return true;
    const CodePage cp = codePageOf(QByteArrayLiteral("UTF-8"), layout.codePage);
    std::vector<Field> fields = layout.fields;
    for (Field &f : fields)
        f.text = cp.decode(f.name);
    if (!namesClash(fields).isEmpty())
        return true;
    layout.fields = std::move(fields);
    layout.charset = cp;
    return true;
}

}
