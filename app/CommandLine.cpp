#include "app/CommandLine.h"

#include "engine/DbTypeCatalog.h"
#include "engine/Messages.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>

namespace {
DbTypeCatalog &Catalog()
{
    static DbTypeCatalog catalog = [] {
        DbTypeCatalog c;
        c.InitCatalog();
        return c;
    }();
    return catalog;
}

QString TypeList()
{
    QStringList names;
    for (int i = 1; i <= Catalog().Count(); ++i)
        names << Messages::Quoted(Catalog().Item(i)->TypeName());
    return names.join(QStringLiteral(", "));
}

// The same, broken into lines that fit the usage's column.
QString TypeLines()
{
    QString out, line;
    for (int i = 1; i <= Catalog().Count(); ++i) {
        const QString name = Messages::Quoted(Catalog().Item(i)->TypeName()) + (i < Catalog().Count() ? QStringLiteral(",") : QString());
        if (!line.isEmpty() && line.size() + 1 + name.size() > 60) {
            out += line + QStringLiteral("\n                   ");
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + name;
    }
    return out + line;
}

bool IsServerUri(const QString &location)
{
    return location.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || location.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

CommandLine::Request Refused(const QString &why)
{
    CommandLine::Request r;
    r.error = why;
    return r;
}
}

CommandLine::Request CommandLine::Parse(const QStringList &arguments)
{
    Request r;
    QStringList positional;
    bool options = true;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (!options || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            positional << a;
        } else if (a == QLatin1String("--")) {
            options = false;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            r.help = true;
        } else if (a == QLatin1String("-v") || a == QLatin1String("--version")) {
            r.version = true;
        } else if (a == QLatin1String("-t") || a == QLatin1String("--type")) {
            if (i + 1 >= arguments.size())
                return Refused(QStringLiteral("%1 needs a database type: %2.").arg(a, TypeList()));
            r.type = arguments.at(++i);
        } else if (a.startsWith(QLatin1String("--type="))) {
            r.type = a.mid(7);
        } else {
            return Refused(QStringLiteral("%1 is not an option of vodbeditor.").arg(Messages::Quoted(a)));
        }
    }
    if (positional.size() > 1)
        return Refused(QStringLiteral("one database is opened at a time, and %1 were given.").arg(positional.size()));
    if (!r.type.isEmpty()) {
        const auto info = Catalog().Item(r.type);
        if (!info)
            return Refused(
                QStringLiteral("%1 is not a database type; the types are %2.").arg(Messages::Quoted(r.type), TypeList()));
        r.type = info->TypeName();
        if (positional.isEmpty())
            return Refused(QStringLiteral("--type names the type of a database, and no database was given."));
    }
    if (positional.isEmpty())
        return r;
    const QString given = positional.first();
    if (given.isEmpty())
        return Refused(QStringLiteral("the database given is empty."));
    const auto info = r.type.isEmpty() ? nullptr : Catalog().Item(r.type);
    const bool server = info ? info->LocationKind() == DbTypeInfo::ServerLocation : IsServerUri(given);
    if (server) {
        // Typed on a command line, a password is readable by others: the editor asks for it instead.
        const auto serverType = info ? info : [] {
            for (int i = 1; i <= Catalog().Count(); ++i)
                if (Catalog().Item(i)->LocationKind() == DbTypeInfo::ServerLocation)
                    return Catalog().Item(i);
            return std::shared_ptr<DbTypeInfo>();
        }();
        r.location = serverType ? serverType->ShownLocation(given) : given;
        if (r.location.isEmpty())
            return Refused(QStringLiteral("the connection string cannot be read."));
    } else {
        r.location = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    }
    return r;
}

bool CommandLine::AsksForHelp(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--"))
            return false;
        for (const char *option : {"-h", "--help", "-v", "--version"})
            if (!std::strcmp(argv[i], option))
                return true;
    }
    return false;
}

QString CommandLine::Usage()
{
    return QStringLiteral(
               "Usage: vodbeditor [--type TYPE] [DATABASE]\n"
               "\n"
               "Starts the database structure editor and opens DATABASE, when given: a SQLite\n"
               "database file, a folder of dBASE tables, a dBASE table (.dbf), or a PostgreSQL\n"
               "connection string (a postgresql:// URI, or keyword=value pairs with --type).\n"
               "The type is found from what DATABASE is; when that cannot be told, the editor\n"
               "asks. When the editor is running already, DATABASE is opened there, after it\n"
               "has asked about unsaved changes.\n"
               "\n"
               "Options:\n"
               "  -t, --type TYPE  the type of DATABASE, one of\n"
               "                   %1\n"
               "  -h, --help       show this text\n"
               "  -v, --version    show the version\n"
               "\n"
               "A password in a connection string is not used (others can read a command line):\n"
               "the editor asks for it when the server wants one, unless ~/.pgpass holds it.\n")
        .arg(TypeLines());
}
