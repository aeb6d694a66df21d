#include "tools/vodbdef/Args.h"
#include "tools/vodbdef/CliText.h"

#include "engine/Messages.h"
#include "engine/Names.h"

namespace VodbDef {

namespace {

// Usage lines may run to 88 columns, so each command's arguments and its
// first options stay on one line; prose is wrapped at 79.
constexpr int kUsageWidth = 88;
constexpr int kTextWidth = 79;

QString fromArg(const std::string &s)
{
    return Names::FromBytes(s.data(), int(s.size()));
}

QString declared(const std::string &s)
{
    return QString::fromStdString(s);
}

// `words` joined by blanks after `first`, broken before a word that would
// pass `width`; each further line starts with `rest`.
QString wrap(const QStringList &words, const QString &first, const QString &rest, int width)
{
    QString out = first, line = first;
    bool empty = true; // nothing on the line but its prefix
    for (const QString &w : words) {
        if (!empty && line.size() + 1 + w.size() > width) {
            out += QLatin1Char('\n') + rest;
            line = rest;
            empty = true;
        }
        const QString piece = empty ? w : QLatin1Char(' ') + w;
        out += piece;
        line += piece;
        empty = false;
    }
    return out;
}

// Text in lines of at most kTextWidth; a line break in it starts a paragraph.
QString prose(const QString &text)
{
    QStringList paragraphs;
    for (const QString &p : text.split(QLatin1Char('\n')))
        paragraphs << wrap(p.split(QLatin1Char(' '), Qt::SkipEmptyParts), QString(), QString(), kTextWidth);
    return paragraphs.join(QLatin1Char('\n'));
}

bool isFlag(const CLI::Option *o)
{
    return o->get_items_expected_max() == 0;
}

bool repeatable(const CLI::Option *o)
{
    return o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

// The command's own arguments in the order declared, without --help.
std::vector<const CLI::Option *> declaredOptions(const CLI::App &cmd, bool positional)
{
    return cmd.get_options([&](const CLI::Option *o) {
        return o != cmd.get_help_ptr() && o->nonpositional() != positional;
    });
}

// "--field NAME:TYPE[:SIZE[:DECIMALS]]", "--json", "TYPE".
QString label(const CLI::Option *o)
{
    QString l = declared(o->get_name());
    if (o->nonpositional() && !isFlag(o))
        l += QLatin1Char(' ') + declared(o->get_type_name());
    return l;
}

// As a usage line gives it: optional ones in brackets, repeatable ones with "...".
QString usageWord(const CLI::Option *o)
{
    QString w = label(o);
    if (o->nonpositional() && !o->get_required())
        w = QLatin1Char('[') + w + QLatin1Char(']');
    if (repeatable(o))
        w += QStringLiteral("...");
    return w;
}

// "TYPE LOCATION TABLE", or "no arguments".
QString positionalNames(const CLI::App &cmd)
{
    QStringList names;
    for (const CLI::Option *o : declaredOptions(cmd, true))
        names << declared(o->get_name());
    return names.isEmpty() ? QStringLiteral("no arguments") : names.join(QLatin1Char(' '));
}

QString commandName(const CLI::App &cmd)
{
    return QStringLiteral("'%1'").arg(declared(cmd.get_name()));
}

// The option of `cmd` a CLI11 message begins with ("--from: ...", or
// "json was given ..." for a flag).
const CLI::Option *optionNamed(const CLI::App &cmd, const std::string &message)
{
    for (const CLI::Option *o : declaredOptions(cmd, false)) {
        const std::string name = o->get_name();
        for (const std::string &spelled : {name, name.substr(name.find_first_not_of('-'))})
            if (message.rfind(spelled, 0) == 0 && message.size() > spelled.size()
                && (message[spelled.size()] == ':' || message[spelled.size()] == ' '))
                return o;
    }
    return nullptr;
}

// Arguments no declaration took: an option no command has, or one argument
// too many. Those after "--" that a command had no room for land on the root.
void refuseLeftOver(const CLI::App &root, const CLI::App *cmd)
{
    std::vector<std::string> left = cmd ? cmd->remaining() : std::vector<std::string>();
    for (const std::string &s : root.remaining())
        left.push_back(s);
    std::erase(left, std::string("--"));
    if (left.empty())
        return;
    const QString first = fromArg(left.front());
    if (!cmd)
        throw UsageError{QStringLiteral("unknown command \"%1\"").arg(first)};
    if (first.startsWith(QLatin1Char('-')) && first.size() > 1)
        throw UsageError{QStringLiteral("unknown option \"%1\"").arg(first)};
    throw UsageError{
        QStringLiteral("%1 takes %2: \"%3\" is one too many").arg(commandName(*cmd), positionalNames(*cmd), first)};
}

// A CLI11 parse error in this program's words, naming the argument.
UsageError described(const CLI::ParseError &e, const CLI::App *cmd)
{
    const std::string message = e.what();
    if (!cmd)
        return {QStringLiteral("a command is needed")};
    if (dynamic_cast<const CLI::RequiredError *>(&e))
        for (const CLI::Option *o : cmd->get_options())
            if (o->get_required() && o->count() == 0) {
                if (!o->nonpositional())
                    return {QStringLiteral("%1 takes %2: %3 is missing")
                                .arg(commandName(*cmd), positionalNames(*cmd), declared(o->get_name()))};
                return {QStringLiteral("%1 needs %2%3")
                            .arg(commandName(*cmd), repeatable(o) ? QStringLiteral("at least one ") : QString(),
                                 declared(o->get_name()))};
            }
    if (dynamic_cast<const CLI::ExcludesError *>(&e))
        for (const CLI::Option *o : cmd->get_options())
            for (const CLI::Option *other : o->get_excludes())
                if (o->count() > 0 && other->count() > 0)
                    return {QStringLiteral("%1 and %2 cannot be given together")
                                .arg(declared(o->get_name()), declared(other->get_name()))};
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e))
        if (const CLI::Option *o = optionNamed(*cmd, message)) {
            if (isFlag(o))
                return {QStringLiteral("%1 takes no value").arg(declared(o->get_name()))};
            if (!repeatable(o) && o->count() > 1)
                return {QStringLiteral("%1 may be given once").arg(declared(o->get_name()))};
            return {QStringLiteral("%1 needs a value").arg(declared(o->get_name()))};
        }
    return {QString::fromStdString(message)};
}

QString commandHelp(const CLI::App &cmd)
{
    QString out = UsageLines(cmd, QStringLiteral("usage: ")) + QStringLiteral("\n\n");
    out += prose(Messages::Sentence(declared(cmd.get_description())) + QLatin1Char(' ') + declared(cmd.get_footer()))
           + QLatin1Char('\n');
    // Names in a column 24 wide; a longer one puts its text on the next line.
    constexpr int column = 24;
    auto entries = [&](const QString &title, const std::vector<const CLI::Option *> &options, bool withHelp) {
        QString section = QStringLiteral("\n%1:\n").arg(title);
        QList<QPair<QString, QString>> rows;
        for (const CLI::Option *o : options)
            rows.append({label(o), declared(o->get_description())});
        if (withHelp && cmd.get_help_ptr())
            rows.append({declared(cmd.get_help_ptr()->get_name(false, true)).replace(QLatin1Char(','), QStringLiteral(", ")),
                         declared(cmd.get_help_ptr()->get_description())});
        for (const auto &[name, text] : rows) {
            const QString head = QStringLiteral("  ") + name;
            const QString indent(column + 2, QLatin1Char(' '));
            const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (head.size() < column + 1)
                section += wrap(words, head.leftJustified(column + 2), indent, kTextWidth);
            else
                section += head + QLatin1Char('\n') + wrap(words, indent, indent, kTextWidth);
            section += QLatin1Char('\n');
        }
        return section;
    };
    const auto positionals = declaredOptions(cmd, true);
    if (!positionals.empty())
        out += entries(QStringLiteral("Arguments"), positionals, false);
    out += entries(QStringLiteral("Options"), declaredOptions(cmd, false), true);
    return out;
}

QString rootHelp(const CLI::App &root)
{
    const auto commands = root.get_subcommands([](const CLI::App *) { return true; });
    QString out = QStringLiteral("usage:\n");
    for (const CLI::App *c : commands)
        out += UsageLines(*c, QStringLiteral("  ")) + QLatin1Char('\n');
    out += QStringLiteral("\ncommands:\n");
    for (const CLI::App *c : commands)
        out += QStringLiteral("  %1  %2\n").arg(declared(c->get_name()), -6).arg(declared(c->get_description()));
    return out + QLatin1Char('\n') + prose(declared(root.get_footer())) + QLatin1Char('\n');
}

} // namespace

CLI::Option *Arguments::positional(const char *name, QString &to, const char *help)
{
    return cmd_.add_option(name)->description(help)->required()->each([&to](const std::string &v) { to = fromArg(v); });
}

CLI::Option *Arguments::value(const char *name, const char *valueName, QString &to, const char *help)
{
    return cmd_.add_option(name)->description(help)->type_name(valueName)->each([&to](const std::string &v) { to = fromArg(v); });
}

CLI::Option *Arguments::values(const char *name, const char *valueName, QStringList &to, const char *help)
{
    // One value each time it is given: the next argument, whatever it looks like.
    return cmd_.add_option(name)->description(help)
        ->type_name(valueName)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->each([&to](const std::string &v) { to << fromArg(v); });
}

CLI::Option *Arguments::flag(const char *name, bool &to, const char *help)
{
    return cmd_.add_flag(name, to, help)->disable_flag_override();
}

void SetUpRoot(CLI::App &root)
{
    root.set_help_flag("-h,--help", "show this help and exit");
    // Unknown options and arguments too many are refused in this program's
    // words, naming them; a command's argument that is another command's
    // name stays an argument.
    root.allow_extras();
    root.require_subcommand(0, 1);
    root.formatter_fn([](const CLI::App *app, const std::string &, CLI::AppFormatMode) {
        return HelpText(*app).toStdString();
    });
}

CLI::App *Parse(CLI::App &root, const QStringList &args)
{
    std::vector<std::string> argv; // CLI11 takes them last first
    for (qsizetype i = args.size(); i-- > 0;)
        argv.push_back(Names::ToBytes(args[i]).toStdString());
    auto given = [&]() -> CLI::App * {
        const auto parsed = root.get_subcommands();
        return parsed.empty() ? nullptr : parsed.front();
    };
    auto helpAsked = [&](const CLI::App *cmd) {
        return root.get_help_ptr()->count() > 0 || (cmd && cmd->get_help_ptr()->count() > 0);
    };
    try {
        root.parse(argv);
    } catch (const CLI::ParseError &e) {
        const CLI::App *cmd = given();
        if (helpAsked(cmd))
            throw HelpAsked{HelpText(cmd ? *cmd : root)};
        refuseLeftOver(root, cmd);
        throw described(e, cmd);
    }
    CLI::App *cmd = given();
    refuseLeftOver(root, cmd);
    if (!cmd)
        throw UsageError{QStringLiteral("a command is needed")};
    return cmd;
}

QString UsageLines(const CLI::App &command, const QString &prefix)
{
    QStringList words;
    for (const bool positional : {true, false})
        for (const CLI::Option *o : declaredOptions(command, positional))
            words << usageWord(o);
    const QString first = prefix + QStringLiteral("vodbdef %1 ").arg(declared(command.get_name()));
    if (words.isEmpty())
        return first.chopped(1);
    return wrap(words, first, QString(first.size(), QLatin1Char(' ')), kUsageWidth);
}

QString HelpText(const CLI::App &app)
{
    return app.get_parent() ? commandHelp(app) : rootHelp(app);
}

}
