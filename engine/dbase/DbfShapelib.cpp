#include "engine/dbase/DbfShapelib.h"

#include "engine/files/Files.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <shapefil.h>

namespace Dbf {

namespace {

// shapelib's hooks carry no user data; the engine is single-threaded and
// this is set only for the length of one open.
thread_local const char *t_exactPath = nullptr;
// Why the file could not be opened (no file descriptor left, say), so that
// is not mistaken for a file that is no table.
thread_local int t_openErrno = 0;

bool endsWithDbf(const char *name)
{
    const size_t n = std::strlen(name);
    return n >= 4 && (std::strcmp(name + n - 4, ".dbf") == 0 || std::strcmp(name + n - 4, ".DBF") == 0);
}

SAFile openExact(const char *name, const char *access)
{
    // Only the table itself, only for reading; never a companion file.
    if (!t_exactPath || !endsWithDbf(name) || std::strcmp(access, "rb") != 0)
        return nullptr;
    std::FILE *fp = std::fopen(t_exactPath, "rb");
    if (!fp)
        t_openErrno = errno;
    return reinterpret_cast<SAFile>(fp);
}

void quietError(const char *) {}

} // namespace

bool shapelibAgrees(const QString &path, const Layout &checked, QString *why)
{
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.FOpen = openExact;
    hooks.Error = quietError;

    const QByteArray exact = Files::native(path);
    t_exactPath = exact.constData();
    t_openErrno = 0;
    // The name shapelib is given only has to end in ".dbf"; openExact
    // decides which file is opened.
    DBFHandle h = DBFOpenLL("table.dbf", "rb", &hooks);
    t_exactPath = nullptr;
    if (!h) {
        *why = t_openErrno ? QStringLiteral("it cannot be opened (%1)").arg(Files::reasonOf(t_openErrno))
                           : QStringLiteral("it cannot be read as a table");
        return false;
    }

    bool agrees = true;
    const int count = DBFGetFieldCount(h);
    if (count != int(checked.fields.size()) || DBFGetRecordCount(h) != int(checked.recordCount)) {
        *why = QStringLiteral("its header is read two different ways");
        agrees = false;
    }
    for (int i = 0; agrees && i < count; ++i) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0;
        int decimals = 0;
        DBFGetFieldInfo(h, i, name, &width, &decimals);
        // shapelib trims trailing blanks only when they run to the end of
        // the 11 bytes; "AB \0" keeps its blank there.
        for (int k = int(std::strlen(name)) - 1; k >= 0 && name[k] == ' '; --k)
            name[k] = '\0';
        const char letter = DBFGetNativeFieldType(h, i);
        const Field &f = checked.fields[size_t(i)];
        const TypeSpec *info = typeByLetter(letter);
        if (!info || letter != f.type || width != f.length || QByteArray(name) != f.name
            || (info->decimalPoint && decimals != f.decimals)) {
            *why = QStringLiteral("its field %1 is read two different ways").arg(i + 1);
            agrees = false;
        }
    }
    DBFClose(h);
    return agrees;
}

}
