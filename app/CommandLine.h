#pragma once

#include <QString>
#include <QStringList>

// The editor's command line: `vodbeditor [--type TYPE] [DATABASE]`.
class CommandLine {
public:
    struct Request {
        QString type;     // a type name of the catalogue as it spells it; "" to find it from the location
        QString location; // an absolute path or a connection string; "" when none was given
        bool help = false;
        bool version = false;
        QString error; // why the arguments cannot be used; the rest is then empty
    };

    // Reads the arguments after the program's name, once Qt has taken its
    // own (-platform and the like). A path is made absolute against the
    // working folder; a server's connection string is taken without its
    // password (a command line is there for others to read).
    static Request Parse(const QStringList &arguments);
    // Whether --help or --version is asked for, before anything else is
    // looked at: they need no display.
    static bool AsksForHelp(int argc, char **argv);
    static QString Usage();
};
