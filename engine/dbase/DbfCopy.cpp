#include "engine/dbase/DbfCopy.h"
#include "engine/dbase/DbfFormat.h"
#include "engine/files/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Dbf {

namespace {

constexpr size_t ChunkBytes = size_t(1) << 20;

struct Step {
    bool convert = false;
    int src = 0;
    int dst = 0;
    int len = 0;   // bytes to copy, for a plain copy
    int field = 0; // new field, for a conversion
};

} // namespace

qint64 CopyResult::lostTotal() const
{
    qint64 n = 0;
    for (size_t i = 0; i < lost.size(); ++i)
        n += lost[i] + lostDeleted[i];
    return n;
}

CopyResult copyRecords(int inFd, const Layout *source, Layout &target, const std::vector<int> &sourceOf, int outFd,
                       const std::function<void(qint64, qint64)> &progress, const std::vector<int> &countFilled)
{
    CopyResult result;
    const size_t nFields = target.fields.size();
    const bool counting = outFd < 0;
    result.lost.assign(nFields, 0);
    result.lostDeleted.assign(nFields, 0);
    result.example.assign(nFields, std::string());
    result.filled.assign(countFilled.size(), 0);
    auto fail = [&](const char *what) {
        result.ioOk = false;
        result.ioErrno = errno;
        result.ioWhat = QString::fromLatin1(what);
        return result;
    };

    const qint64 total = source ? qint64(source->recordCount) : 0;
    target.recordCount = quint32(total);
    const QByteArray header = encodeHeader(target); // also lays the new fields out
    if (!counting && !Files::writeAll(outFd, header.constData(), size_t(header.size())))
        return fail("writing the header");

    // The record plan: byte runs copied as they stand (the deletion flag
    // first, then unchanged fields, merged where they follow each other) and
    // fields whose values must be converted.
    std::vector<Step> steps;
    steps.push_back({false, 0, 0, 1, -1});
    for (size_t i = 0; i < nFields; ++i) {
        const int j = sourceOf[i];
        if (j < 0)
            continue;
        const Field &from = source->fields[size_t(j)];
        const Field &to = target.fields[i];
        if (sameStorage(from, to)) {
            Step &last = steps.back();
            if (!last.convert && last.src + last.len == from.offset && last.dst + last.len == to.offset)
                last.len += to.length;
            else
                steps.push_back({false, from.offset, to.offset, to.length, -1});
        } else {
            steps.push_back({true, from.offset, to.offset, 0, int(i)});
        }
    }

    if (counting) {
        // Only the values that may not move need a look.
        std::erase_if(steps, [](const Step &st) { return !st.convert; });
        if (steps.empty() && countFilled.empty())
            return result;
    }

    const size_t inLen = source ? size_t(source->recordLength) : 0;
    const size_t outLen = size_t(target.recordLength);
    const QByteArray blank(qsizetype(outLen), ' ');
    const size_t perChunk = size_t(qMin<qint64>(qint64(qMax<size_t>(1, ChunkBytes / qMax(inLen, outLen))), qMax<qint64>(total, 1)));
    QByteArray inBuf, outBuf;
    if (total > 0) {
        inBuf.resize(qsizetype(perChunk * inLen));
        outBuf.resize(qsizetype(perChunk * outLen));
        ::posix_fadvise(inFd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (progress)
            progress(0, total);
    }

    bool writing = true;
    qint64 done = 0;
    while (done < total) {
        const size_t k = size_t(qMin<qint64>(qint64(perChunk), total - done));
        const off_t at = off_t(source->headerLength) + off_t(done) * off_t(inLen);
        if (!Files::readAt(inFd, inBuf.data(), k * inLen, at))
            return fail("reading the table");
        const char *in = inBuf.constData();
        char *out = outBuf.data();
        for (size_t r = 0; r < k; ++r, in += inLen, out += outLen) {
            for (size_t c = 0; c < countFilled.size(); ++c) {
                const Field &f = source->fields[size_t(countFilled[c])];
                if (hasValue(f, in + f.offset))
                    ++result.filled[c];
            }
            std::memcpy(out, blank.constData(), outLen);
            const bool deleted = in[0] == DeletedFlag;
            for (const Step &s : steps) {
                if (!s.convert) {
                    std::memcpy(out + s.dst, in + s.src, size_t(s.len));
                    continue;
                }
                const Field &from = source->fields[size_t(sourceOf[size_t(s.field)])];
                const Field &to = target.fields[size_t(s.field)];
                if (convertValue(from, in + s.src, to, out + s.dst) == Loss::None)
                    continue;
                const size_t k = size_t(s.field);
                if (deleted ? result.lostDeleted[k]++ == 0 && result.lost[k] == 0 : result.lost[k]++ == 0)
                    result.example[k] = std::string(valueOf(from, in + s.src));
                writing = false;
            }
        }
        if (writing && !counting && !Files::writeAll(outFd, outBuf.constData(), k * outLen))
            return fail("writing the records");
        done += qint64(k);
        if (progress)
            progress(done, total);
    }
    if (writing && !counting) {
        const char eof = EndOfFile;
        if (!Files::writeAll(outFd, &eof, 1))
            return fail("writing the records");
    }
    return result;
}

}
