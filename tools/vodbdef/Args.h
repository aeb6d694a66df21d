#pragma once

// vodbdef's arguments, declared once with CLI11: the parsing, the usage
// lines, each command's --help and the usage errors all come from the same
// declarations. A command declares its arguments into a struct of its own:
//
//   Arguments a(*root.add_subcommand("show", "list the tables ..."));
//   a.positional("TYPE", show.type, "a database type ...");
//   a.flag("--json", show.json, "print JSON ...");
//
// Values arrive as the command line gave them, byte for byte (a byte that
// is no UTF-8 is kept as Names::FromBytes keeps it), blanks and all.

#include <CLI/CLI.hpp>

#include <QString>
#include <QStringList>

namespace VodbDef {

class Arguments {
public:
    explicit Arguments(CLI::App &command) : cmd_(command) {}

    // TYPE, LOCATION ...: each given once, in the order declared.
    CLI::Option *positional(const char *name, QString &to, const char *help);
    // --from OLDTABLE: at most once.
    CLI::Option *value(const char *name, const char *valueName, QString &to, const char *help);
    // --field NAME:TYPE ...: as often as wanted, kept in the order given.
    CLI::Option *values(const char *name, const char *valueName, QStringList &to, const char *help);
    // --json: given or not; it takes no value.
    CLI::Option *flag(const char *name, bool &to, const char *help);

    CLI::App &command() { return cmd_; }

private:
    CLI::App &cmd_;
};

// The root of the command line, set up before its commands are declared
// (they take its help flag and its way of writing help): every command is
// one of its subcommands, and --help of each prints what HelpText makes of
// its declarations. The root's footer ends `vodbdef --help`; set it after
// the commands, which would take it as theirs.
void SetUpRoot(CLI::App &root);

// `vodbdef --help` or `vodbdef COMMAND --help` was given: print `text` on
// standard output and succeed.
struct HelpAsked {
    QString text;
};

// Parses `args` (without the program's name) against the commands declared
// on `root`. Answers the command given; throws HelpAsked, or UsageError
// naming the argument that cannot be used.
CLI::App *Parse(CLI::App &root, const QStringList &args);

// "vodbdef build TYPE LOCATION TABLE [--from OLDTABLE] ...", wrapped after
// `prefix` with the following lines indented under the command's first argument.
QString UsageLines(const CLI::App &command, const QString &prefix);

// The --help of the root (every command's usage and what they do) or of one command.
QString HelpText(const CLI::App &app);

}
