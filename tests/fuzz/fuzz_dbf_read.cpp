// Reads one fuzzed .dbf through the dBASE driver, the way the program opens
// a folder: OpenDatabase, ReadDefinitions, SelectTable. When the file reads
// as a table, its records are also copied into a changed layout (to
// /dev/null) and read as a copy reads it, so the record and value code
// sees fuzzed bytes too.
#include "engine/DbStatus.h"
#include "engine/dbase/DbaseDriver.h"
#include "engine/dbase/DbfCopy.h"
#include "engine/dbase/DbfFormat.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

QTemporaryDir &dir()
{
    static QTemporaryDir *d = new QTemporaryDir;
    return *d;
}

// A target layout derived from the source: each field changes type or size
// in a way picked by the field's position and the record count.
Dbf::Layout changed(const Dbf::Layout &from, std::vector<int> *sourceOf)
{
    static const char letters[] = {'C', 'N', 'F', 'D', 'L', 'M'};
    Dbf::Layout to;
    to.version = from.version;
    to.codePage = from.codePage;
    to.headerRest = from.headerRest;
    for (size_t i = 0; i < from.fields.size() && i < 64; ++i) {
        Dbf::Field f = from.fields[i];
        const unsigned pick = unsigned(i * 7 + from.recordCount);
        switch (pick % 4) {
        case 0:
            break; // unchanged
        case 1:
            f.type = letters[pick % 6];
            f.code = Dbf::typeOf(f.type, Dbf::Kind::Dbase3)->code;
            f.raw.clear();
            f.length = f.type == 'D' ? 8 : f.type == 'L' ? 1 : f.type == 'M' ? 10 : 1 + int(pick % 20);
            f.decimals = (f.type == 'N' || f.type == 'F') && f.length > 2 ? int(pick % unsigned(f.length - 1)) : 0;
            break;
        case 2:
            if (f.type == 'C' || f.type == 'N' || f.type == 'F')
                f.length = qMax(1, f.length - 1);
            if (f.decimals > 0)
                f.decimals = qMin(f.decimals - 1, qMax(0, f.length - 2));
            break;
        default:
            if (f.type == 'C' || f.type == 'N' || f.type == 'F')
                f.length = qMin(f.type == 'C' ? 254 : 20, f.length + 3);
            break;
        }
        to.fields.push_back(f);
        sourceOf->push_back(int(i));
    }
    if (to.kind() == Dbf::Kind::VisualFoxPro)
        to.nullFlags = Dbf::nullFlagsFor(to.fields);
    return to;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = dir().filePath(QStringLiteral("t.dbf"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    DbaseDriver d(DbaseDriver::Mode::Folder);
    if (d.OpenDatabase(dir().path(), QStringLiteral("dBASE Folder")) != DbStatus::OK)
        std::abort();
    const Definitions defs = d.ReadDefinitions();
    if (!defs.tableNames || defs.tableNames->size() != 1 || defs.fields.size() != 1)
        std::abort();
    const qint16 st = d.SelectTable(QStringLiteral("T"));
    if ((st == DbStatus::OK) != defs.fields[0].has_value())
        std::abort();

    // shapelib reads whatever the driver's own checks pass, and reads it the
    // same way (ReadDefinitions gives no fields when the two disagree).
    QString why;
    const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    const auto layout = Dbf::readLayout(in, &why);
    if (layout.has_value() != defs.fields[0].has_value())
        std::abort();
    if (layout) {
        std::vector<int> sourceOf;
        Dbf::Layout target = changed(*layout, &sourceOf);
        if (!target.fields.empty()) {
            static const int sink = ::open("/dev/null", O_WRONLY);
            Dbf::copyRecords(in, &*layout, target, sourceOf, sink, {});
        }
    }
    ::close(in);

    // Every value, as a copy into another database reads it.
    if (layout) {
        std::unique_ptr<RecordSource> src;
        std::unique_ptr<RecordReader> reader;
        if (d.OpenRecordSource(&src) == DbStatus::OK && src->Open(QStringLiteral("T"), &reader) == DbStatus::OK) {
            CopyRow row;
            while (reader->Next(row) == 1) {
            }
        }
    }
    return 0;
}
