// A dBASE folder or table as the source of a copy between databases.
//
// Reading holds a shared lock on each table while it is read, so no build
// replaces it meanwhile, and leaves deleted records out (counted).
#include "engine/dbase/DbaseDriver.h"
#include "engine/dbase/DbaseParts.h"

#include "engine/copy/CopyValues.h"
#include "engine/DbStatus.h"
#include "engine/Messages.h"
#include "engine/dbase/DbfFileNames.h"
#include "engine/dbase/DbfFormat.h"
#include "engine/dbase/DbfMemo.h"
#include "engine/dbase/DbfValue.h"
#include "engine/files/Files.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Messages::Quoted;
using namespace Files;
using Dbf::extLike;
using DbaseParts::kChunkBytes;

bool isAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

class Reader : public RecordReader {
public:
    Reader(QString table, Fd fd, Dbf::Layout layout, Fd memo, QString memoName)
        : table_(std::move(table)), fd_(std::move(fd)), layout_(std::move(layout)), memoFd_(std::move(memo)),
          memoName_(std::move(memoName))
    {
        for (const Dbf::Field &f : layout_.fields)
            fields_ << SourceField{{f.text, Dbf::typeByLetter(f.type)->code, f.length, f.decimals}, QString(), false, QString(), false};
        if (memoFd_)
            memo_.open(memoFd_.get(), layout_.version);
        utf8_ = layout_.charset.codec.compare("UTF-8", Qt::CaseInsensitive) == 0;
        if (layout_.charset.known() && !utf8_)
            decoder_ = QStringDecoder(layout_.charset.codec.constData(), QStringConverter::Flag::Stateless);
        const size_t len = size_t(layout_.recordLength);
        perChunk_ = qMax<size_t>(1, kChunkBytes / len);
        ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    const QList<SourceField> &Fields() const override { return fields_; }
    qint64 Total() const override { return qint64(layout_.recordCount); }
    qint64 LeftOut() const override { return deleted_; }
    QString ErrorText() const override { return error_; }

    qint16 Next(CopyRow &row) override
    {
        const size_t len = size_t(layout_.recordLength);
        for (;;) {
            if (at_ >= inBuf_) {
                if (read_ >= qint64(layout_.recordCount))
                    return 0;
                const size_t k = size_t(qMin<qint64>(qint64(perChunk_), qint64(layout_.recordCount) - read_));
                buf_.resize(k * len);
                if (!readAt(fd_.get(), buf_.data(), k * len, off_t(layout_.headerLength) + off_t(read_) * off_t(len))) {
                    error_ = QStringLiteral("The table %1 could not be read: %2.").arg(Quoted(table_), reasonOf(errno));
                    return DbStatus::IoError;
                }
                read_ += qint64(k);
                at_ = 0;
                inBuf_ = k;
            }
            const char *rec = buf_.data() + at_ * len;
            ++at_;
            if (rec[0] == Dbf::DeletedFlag) {
                ++deleted_;
                continue;
            }
            row.resize(layout_.fields.size());
            for (size_t i = 0; i < layout_.fields.size(); ++i)
                if (!set(row[i], layout_.fields[i], rec + layout_.fields[i].offset))
                    return DbStatus::BadFile;
            return 1;
        }
    }

private:
    // Text in the table's code page, as UTF-8; bytes that are no text in it
    // stay bytes. A table that declares none reads as its text decided
    // (DbfCharset.h): UTF-8, or Latin-1, which keeps every byte.
    void setText(CopyValue &v, std::string_view s)
    {
        if (isAscii(s) || utf8_) {
            v.setText(utf8_ && !CopyValues::IsUtf8(s) ? CopyValue::Kind::Bytes : CopyValue::Kind::Text, s.data(),
                      s.size());
            return;
        }
        QString text;
        if (!layout_.charset.known()) {
            text = QString::fromLatin1(s.data(), qsizetype(s.size()));
        } else {
            text = decoder_.decode(QByteArrayView(s.data(), qsizetype(s.size())));
            if (decoder_.hasError()) {
                decoder_.resetState();
                v.setText(CopyValue::Kind::Bytes, s.data(), s.size());
                return;
            }
        }
        const QByteArray u = text.toUtf8();
        v.setText(CopyValue::Kind::Text, u.constData(), size_t(u.size()));
    }

    bool set(CopyValue &v, const Dbf::Field &f, const char *src)
    {
        const std::string_view t = Dbf::valueOf(f, src);
        switch (f.type) {
        case 'C':
            setText(v, t); // blank is empty text: dBASE has no NULL text
            return true;
        case 'M': {
            if (t.empty()) {
                v.setText(CopyValue::Kind::Text, "", 0);
                return true;
            }
            quint32 block = 0;
            for (char c : t) {
                if (c < '0' || c > '9' || block > 400000000u) {
                    v.setText(CopyValue::Kind::Text, t.data(), t.size());
                    error_ = QStringLiteral("The table %1 could not be read: a record's memo field %2 holds %3, which "
                                            "is no memo block.")
                                 .arg(Quoted(table_), Quoted(f.text), Quoted(QString::fromLatin1(t.data(), qsizetype(t.size()))));
                    return false;
                }
                block = block * 10 + quint32(c - '0');
            }
            if (!memoFd_) {
                error_ = QStringLiteral("The table %1 could not be read: its memo file %2 is missing, and its records "
                                        "point into it.")
                             .arg(Quoted(table_), Quoted(memoName_));
                return false;
            }
            QString why;
            if (!memo_.read(block, &memoText_, &why)) {
                error_ = QStringLiteral("The table %1 could not be read: %2.").arg(Quoted(table_), why);
                return false;
            }
            setText(v, memoText_);
            return true;
        }
        case 'N':
        case 'F': {
            CopyValues::Decimal d;
            if (t.empty())
                v.setNull();
            else if (CopyValues::ParseDecimal(t, &d))
                v.setText(CopyValue::Kind::Decimal, t.data(), t.size());
            else if (CopyValues::PlainFromExponent(t, &v.text))
                v.kind = CopyValue::Kind::Decimal; // "1.25898272739e+005", as GIS writers put it
            else
                v.setText(CopyValue::Kind::Text, t.data(), t.size());
            return true;
        }
        case 'D':
            if (t.empty()) {
                v.setNull();
            } else if (t.size() == 8 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                v.kind = CopyValue::Kind::Date;
                v.text.assign(t.substr(0, 4));
                v.text += '-';
                v.text += t.substr(4, 2);
                v.text += '-';
                v.text += t.substr(6, 2);
                std::string checked;
                if (!CopyValues::ToDate(v, &checked))
                    v.setText(CopyValue::Kind::Text, t.data(), t.size());
            } else {
                v.setText(CopyValue::Kind::Text, t.data(), t.size());
            }
            return true;
        case 'L':
            if (t.empty())
                v.setNull();
            else if (t.size() == 1 && std::strchr("TtYy", t.front()))
                v.setLogical(true);
            else if (t.size() == 1 && std::strchr("FfNn", t.front()))
                v.setLogical(false);
            else
                v.setText(CopyValue::Kind::Text, t.data(), t.size());
            return true;
        default:
            v.setText(CopyValue::Kind::Text, t.data(), t.size());
            return true;
        }
    }

    QString table_;
    Fd fd_;
    Dbf::Layout layout_;
    Fd memoFd_;
    QString memoName_;
    Dbf::MemoReader memo_;
    QList<SourceField> fields_;
    bool utf8_ = false;
    QStringDecoder decoder_;
    std::string memoText_;
    QByteArray buf_;
    size_t perChunk_ = 1;
    size_t at_ = 0, inBuf_ = 0;
    qint64 read_ = 0;
    qint64 deleted_ = 0;
    QString error_;
};

} // namespace

class DbaseDriver::CopySource : public RecordSource {
public:
    explicit CopySource(DbaseDriver *d) : d_(d) {}

    qint16 Open(const QString &table, std::unique_ptr<RecordReader> *reader) override
    {
        const auto list = d_->entries();
        if (!list)
            return failed(DbStatus::BadFile);
        const Found found = d_->findTable(*list, table);
        if (found.fileName.isEmpty())
            return failed(d_->notFoundOrAmbiguous(found, table));
        Fd fd(::open(native(d_->path(found.fileName)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            return failed(d_->failErrno(errno, QStringLiteral("Table %1 cannot be read").arg(Quoted(table))));
        if (!lock(fd.get(), d_->lockWaitMs_, true))
            return failed(d_->fail(DbStatus::Busy, QStringLiteral("Table %1 cannot be read: it is locked by another "
                                                                  "program that is changing it. Try again when that "
                                                                  "has finished.")
                                                       .arg(Quoted(table))));
        // Decided before the first value: the whole table is read in one charset.
        Table t = d_->readTable(found.fileName, *list, fd.get(), Charset::Full);
        if (!t.layout)
            return failed(d_->fail(DbStatus::BadFile, QStringLiteral("Table %1 cannot be read: %2.").arg(Quoted(table), t.why)));
        const QString base = baseOf(found.fileName);
        QString memoName = list->find(base + QStringLiteral(".dbt"));
        Fd memo;
        if (t.layout->hasMemo() && !memoName.isEmpty()) {
            memo.reset(::open(native(d_->path(memoName)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (!memo) // there, but not to be read: say why, not that it is missing
                return failed(d_->failErrno(
                    errno, QStringLiteral("Table %1 cannot be read: its memo file %2 cannot be opened")
                               .arg(Quoted(table), Quoted(memoName))));
        }
        if (memoName.isEmpty())
            memoName = base + QLatin1Char('.') + extLike(found.fileName, QStringLiteral("dbt"));
        *reader = std::make_unique<Reader>(d_->tableNameOf(found.fileName), std::move(fd), std::move(*t.layout),
                                           std::move(memo), memoName);
        return DbStatus::OK;
    }

    QString ErrorText() const override { return error_; }
    QString Identity() const override { return identityOf(*d_); }

private:
    qint16 failed(qint16 status)
    {
        error_ = d_->GetErrorText(status);
        return status;
    }

    DbaseDriver *d_;
    QString error_;
};

qint16 DbaseDriver::OpenRecordSource(std::unique_ptr<RecordSource> *source)
{
    source->reset();
    if (!open_)
        return notOpen();
    *source = std::make_unique<CopySource>(this);
    return DbStatus::OK;
}
