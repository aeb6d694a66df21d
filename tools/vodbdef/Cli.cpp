#include "tools/vodbdef/Cli.h"
#include "tools/vodbdef/Args.h"
#include "tools/vodbdef/CliText.h"
#include "tools/vodbdef/CopyCommand.h"
#include "tools/vodbdef/Design.h"

#include "engine/BuildPlans.h"
#include "engine/DbStatus.h"
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "engine/Messages.h"
#include "engine/NameRules.h"
#include "engine/Names.h"
#include "engine/TableDesign.h"
#include "engine/TypeText.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace VodbDef {

namespace {

// The editor's rules for names, in words for the command line.
void checkName(const QString &what, const QString &name, bool isTable)
{
    const NameRules::Check rule = isTable ? NameRules::TableName(name) : NameRules::FieldName(name);
    switch (rule.fault) {
    case NameRules::Fault::None:
        return;
    case NameRules::Fault::Empty:
        throw UsageError{QStringLiteral("a %1 needs a name").arg(what)};
    case NameRules::Fault::LeadingDigit:
        throw UsageError{QStringLiteral("the table name \"%1\" may not begin with a digit").arg(name)};
    case NameRules::Fault::BadChar:
        throw UsageError{
            QStringLiteral("the %1 name \"%2\" may not contain \"%3\"").arg(what, name, QString(rule.badChar))};
    }
}

int toNumber(const QString &text, const QString &what)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 0)
        throw UsageError{QStringLiteral("%1 \"%2\" is not a number").arg(what, text)};
    return n;
}

// The name as the table holds it, when it names one of `existing` by the
// program's one rule (also as `show` printed it, where bytes that are no
// UTF-8 read U+FFFD); such a name stays as it is. Otherwise a new name: it
// must follow the rules for names and is written in capitals. A name that
// two existing ones fold alike to goes to the driver as given, which
// refuses it naming both.
Names::Match findExisting(const QStringList &existing, const QString &given)
{
    const Names::Match m = Names::FindShown(existing, given);
    // A stored name may begin or end with blanks and is matched as given;
    // blanks typed around a name are not part of it.
    if (m.index < 0 && !m.ambiguous() && given.trimmed() != given)
        return findExisting(existing, given.trimmed());
    return m;
}

QString nameFor(const QString &what, const QString &given, const QStringList &existing, bool isTable)
{
    const Names::Match m = findExisting(existing, given);
    if (m.index >= 0)
        return existing.at(m.index);
    if (m.ambiguous())
        return given;
    checkName(what, given.trimmed(), isTable);
    return Names::Upper(given.trimmed());
}

// Asked by the path's own bytes, which QFileInfo would spell otherwise when
// they are no UTF-8.
bool existsOnDisk(const QString &path)
{
    struct stat st {};
    return ::lstat(Names::ToBytes(path).constData(), &st) == 0;
}

// The field as given; its name is settled by nameFor once the table is known.
FieldRow parseField(const QString &info, const FieldTypeRows &types)
{
    QStringList parts = info.split(QLatin1Char(':'));
    // A stored name may hold colons ("time:stamp"): given with all four
    // parts, as 'show --json' prints them, the last three are the type's.
    if (parts.size() > 4)
        parts = QStringList{QStringList(parts.mid(0, parts.size() - 3)).join(QLatin1Char(':'))} + parts.mid(parts.size() - 3);
    if (parts.size() < 2)
        throw UsageError{QStringLiteral("--field \"%1\" is not NAME:TYPE[:SIZE[:DECIMALS]]").arg(info)};
    FieldRow f;
    f.name = parts[0]; // as given: a stored name may begin or end with blanks
    if (f.name.trimmed().isEmpty())
        throw UsageError{QStringLiteral("a field needs a name")};
    const QString typeName = parts[1].trimmed();
    const FieldTypeRow *type = nullptr;
    bool isCode = false;
    const int code = typeName.toInt(&isCode);
    for (const FieldTypeRow &t : types)
        if ((isCode && t.code == code) || (!isCode && t.description.compare(typeName, Qt::CaseInsensitive) == 0))
            type = &t;
    if (!type) {
        QStringList known;
        for (const FieldTypeRow &t : types)
            known << QStringLiteral("%1 %2").arg(t.code).arg(t.description);
        throw UsageError{QStringLiteral("the field type \"%1\" is unknown; this database type has: %2")
                             .arg(typeName, known.join(QStringLiteral(", ")))};
    }
    f.type = type->code;
    f.length = type->defaultSize;
    if (parts.size() >= 3) {
        const int size = toNumber(parts[2], QStringLiteral("the size"));
        if (!type->varyingSize && size != type->defaultSize)
            throw UsageError{QStringLiteral("%1 has the fixed size %2").arg(type->description).arg(type->defaultSize)};
        // Above the maximum for new fields is the driver's to judge: a
        // stored field may keep a larger size.
        if (type->varyingSize && size < 1)
            throw UsageError{QStringLiteral("the size of %1 is 1 to %2, not %3")
                                 .arg(type->description)
                                 .arg(type->maxSize)
                                 .arg(size)};
        f.length = size;
    }
    if (parts.size() == 4) {
        f.decimals = toNumber(parts[3], QStringLiteral("the number of decimal places"));
        // 0 is what 'show' prints for every type.
        if (!type->decimalPoint && f.decimals != 0)
            throw UsageError{QStringLiteral("%1 has no decimal places").arg(type->description)};
    }
    return f;
}

// OLD:NEW; a stored name may hold a colon, a new one (a --field name) cannot.
FieldRename parseRename(const QString &info)
{
    const int colon = int(info.lastIndexOf(QLatin1Char(':')));
    const FieldRename r{colon > 0 ? info.left(colon) : QString(), info.mid(colon + 1)};
    if (colon <= 0 || r.from.trimmed().isEmpty() || r.to.trimmed().isEmpty())
        throw UsageError{QStringLiteral("--rename \"%1\" is not OLD:NEW").arg(info)};
    return r;
}

IndexRow parseIndex(const QString &info, const FieldRows &fields)
{
    QString field = info;
    bool ascending = true;
    const int colon = int(info.lastIndexOf(QLatin1Char(':')));
    if (colon >= 0) {
        const QString order = info.mid(colon + 1).trimmed();
        if (order.compare(QLatin1String("desc"), Qt::CaseInsensitive) == 0) {
            ascending = false;
            field = info.left(colon);
        } else if (order.compare(QLatin1String("asc"), Qt::CaseInsensitive) == 0) {
            field = info.left(colon);
        }
        // Otherwise the colon is the field name's own; a name no field has
        // is refused below.
    }
    // An index names fields given with --field, by the same rule.
    QStringList names;
    for (const FieldRow &f : fields)
        names << f.name;
    const Names::Match m = findExisting(names, field);
    if (m.index < 0)
        throw UsageError{QStringLiteral("the index field %1 is not one of the fields given").arg(field.trimmed())};
    return {names.at(m.index), ascending};
}

// The index a build given no --index keeps: the table's, its fields
// following their renames. A field the build removes leaves it, as in the
// editor; with none of its fields left there is no index.
std::optional<IndexRows> keptIndex(const std::optional<IndexRows> &stored, const FieldRenames &renames,
                                   const FieldRows &fields)
{
    if (!stored)
        return std::nullopt;
    QStringList from, kept;
    for (const FieldRename &r : renames)
        from << r.from;
    for (const FieldRow &f : fields)
        kept << f.name;
    IndexRows rows;
    for (IndexRow row : *stored) {
        if (const int r = Names::Find(from, row.field).index; r >= 0)
            row.field = renames.at(r).to;
        if (const int f = Names::Find(kept, row.field).index; f >= 0) {
            row.field = kept.at(f);
            rows << row;
        }
    }
    if (rows.isEmpty())
        return std::nullopt;
    return rows;
}

// A name as a shell takes it back unchanged.
QString shellWord(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.,:+=@%/-]+$"));
    if (plain.match(name).hasMatch())
        return name;
    return QLatin1Char('\'') + QString(name).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// Why a build that would remove fields holding values is refused: each
// field with its count, and the arguments that let it through.
QString dropRefusal(const QList<PlanChange> &drops)
{
    QStringList named, args;
    for (const PlanChange &c : drops) {
        const QString field = Messages::Quoted(c.field);
        named << (c.values < 0    ? QStringLiteral("%1 with its values").arg(field)
                  : c.values == 1 ? QStringLiteral("%1 with the value of 1 record").arg(field)
                                  : QStringLiteral("%1 with the values of %2 records").arg(field, Messages::Count(c.values)));
        args << QStringLiteral("--drop ") + shellWord(c.field);
    }
    if (drops.size() == 1)
        return QStringLiteral("The build would remove the field %1; give %2 to remove it, or name it with --field "
                              "to keep it.")
            .arg(named.first(), args.first());
    return QStringLiteral("The build would remove %1 fields: %2; give %3 (or --drop-all) to remove them, or name them "
                          "with --field to keep them.")
        .arg(drops.size())
        .arg(named.join(QStringLiteral(", ")), args.join(QLatin1Char(' ')));
}

// A plan as 'plan --json' prints it; keys that do not apply are left out.
QString planJson(const BuildPlan &p)
{
    const QString null = QStringLiteral("null");
    auto text = [&](const QString &t) { return t.isEmpty() ? null : jsonString(t); };
    QStringList changes;
    for (const PlanChange &c : p.changes) {
        QList<QPair<QString, QString>> m{{QStringLiteral("kind"), jsonString(BuildPlans::KindName(c.kind))}};
        if (!c.field.isEmpty())
            m.append({QStringLiteral("field"), jsonString(c.field)});
        if (c.kind == PlanChange::Kind::Index || c.kind == PlanChange::Kind::Required
            || c.kind == PlanChange::Kind::Default || c.kind == PlanChange::Kind::Key
            || c.kind == PlanChange::Kind::AddIndex || c.kind == PlanChange::Kind::DropIndex
            || c.kind == PlanChange::Kind::ChangeIndex) {
            // An index is none at either end: null.
            m.append({QStringLiteral("from"), text(c.from)});
            m.append({QStringLiteral("to"), text(c.to)});
        } else if (c.kind == PlanChange::Kind::Move) {
            m.append({QStringLiteral("from"), QString::number(c.from.toInt())});
            m.append({QStringLiteral("to"), QString::number(c.to.toInt())});
        } else {
            if (!c.from.isEmpty())
                m.append({QStringLiteral("from"), jsonString(c.from)});
            if (!c.to.isEmpty())
                m.append({QStringLiteral("to"), jsonString(c.to)});
        }
        if (c.values >= 0)
            m.append({QStringLiteral("values"), QString::number(c.values)});
        changes << jsonObject(m, QStringLiteral("    "));
    }
    QStringList warnings;
    for (const QString &w : p.warnings)
        warnings << jsonString(w);
    return jsonObject({{QStringLiteral("table"), jsonString(p.table)},
                       {QStringLiteral("from"), text(p.from)},
                       {QStringLiteral("strategy"), jsonString(BuildPlans::StrategyName(p.strategy))},
                       {QStringLiteral("records"), QString::number(p.records)},
                       {QStringLiteral("changes"), jsonArray(changes, QStringLiteral("  "))},
                       {QStringLiteral("warnings"), jsonArray(warnings, QStringLiteral("  "))},
                       {QStringLiteral("refusal"), p.refusal ? jsonString(*p.refusal) : null}},
                      QString());
}

// A plan in lines a person reads.
QString planText(const BuildPlan &p)
{
    const auto q = Messages::Quoted;
    // The table as it is named now; a new name is one of the changes. A
    // refusal before the table was looked at is all there is to say.
    QString out;
    if (!p.from.isEmpty() || p.strategy != BuildPlan::Strategy::None) {
        out = p.from.isEmpty() ? QStringLiteral("Table %1 (new)").arg(q(p.table))
                               : QStringLiteral("Table %1").arg(q(p.from));
        out += QStringLiteral(": %1").arg(BuildPlans::StrategyName(p.strategy));
        if (!p.from.isEmpty())
            out += p.records == 1 ? QStringLiteral(", 1 record") : QStringLiteral(", %1 records").arg(Messages::Count(p.records));
        out += QLatin1Char('\n');
    }
    for (const PlanChange &c : p.changes) {
        QString line = QStringLiteral("  %1 ").arg(BuildPlans::KindName(c.kind));
        switch (c.kind) {
        case PlanChange::Kind::Add:
            line += QStringLiteral("%1 %2").arg(q(c.field), c.to);
            break;
        case PlanChange::Kind::Drop:
            line += QStringLiteral("%1 %2").arg(q(c.field), c.from);
            if (c.values >= 0)
                line += c.values == 1 ? QStringLiteral(", with the value of 1 record")
                                      : QStringLiteral(", with the values of %1 records").arg(Messages::Count(c.values));
            break;
        case PlanChange::Kind::Rename:
        case PlanChange::Kind::RenameTable:
            line += QStringLiteral("%1 to %2").arg(q(c.from), q(c.to));
            break;
        case PlanChange::Kind::Resize:
        case PlanChange::Kind::Retype:
            line += QStringLiteral("%1 from %2 to %3").arg(q(c.field), c.from, c.to);
            if (c.values >= 0)
                line += c.values == 1 ? QStringLiteral(", which the value of 1 record does not fit")
                                      : QStringLiteral(", which the values of %1 records do not fit").arg(Messages::Count(c.values));
            break;
        case PlanChange::Kind::Move:
            line += QStringLiteral("%1 from place %2 to %3").arg(q(c.field), c.from, c.to);
            break;
        case PlanChange::Kind::Required:
            line += c.to.isEmpty() ? QStringLiteral("%1 cleared").arg(q(c.field)) : QStringLiteral("%1 set").arg(q(c.field));
            if (c.values >= 0 && !c.to.isEmpty())
                line += c.values == 1 ? QStringLiteral(", 1 record gets the default")
                                      : QStringLiteral(", %1 records get the default").arg(Messages::Count(c.values));
            break;
        case PlanChange::Kind::Default:
        case PlanChange::Kind::ChangeIndex:
            line += QStringLiteral("%1 from %2 to %3")
                        .arg(q(c.field), c.from.isEmpty() ? QStringLiteral("none") : c.from,
                             c.to.isEmpty() ? QStringLiteral("none") : c.to);
            break;
        case PlanChange::Kind::Key:
            line += QStringLiteral("from %1 to %2")
                        .arg(c.from.isEmpty() ? QStringLiteral("none") : c.from, c.to.isEmpty() ? QStringLiteral("none") : c.to);
            break;
        case PlanChange::Kind::AddIndex:
            line += QStringLiteral("%1 %2").arg(q(c.field), c.to);
            break;
        case PlanChange::Kind::DropIndex:
            line += QStringLiteral("%1 %2").arg(q(c.field), c.from);
            break;
        case PlanChange::Kind::View:
            line += c.to.isEmpty() ? QStringLiteral("%1 made again").arg(q(c.from))
                                   : QStringLiteral("%1 (materialized) made again and filled").arg(q(c.from));
            break;
        case PlanChange::Kind::Index:
            line += QStringLiteral("from %1 to %2")
                        .arg(c.from.isEmpty() ? QStringLiteral("none") : q(c.from),
                             c.to.isEmpty() ? QStringLiteral("none") : q(c.to));
            break;
        }
        out += line + QLatin1Char('\n');
    }
    for (const QString &w : p.warnings)
        out += QStringLiteral("warning: %1\n").arg(w);
    if (p.refusal)
        out += QStringLiteral("refused: %1\n").arg(*p.refusal);
    return out;
}

struct Session {
    std::shared_ptr<DbTypeInfo> type;
    std::unique_ptr<DbDefDriver> driver;
    FieldTypeRows fieldTypes;
};

Session start(const DbTypeCatalog &cat, const QString &typeName, const PasswordCallback &ask = {})
{
    Session s;
    s.type = TypeNamed(cat, typeName);
    s.driver = DriverFactory::Create(s.type->DriverProgID());
    if (s.driver) {
        s.driver->SetPasswordCallback(ask);
        if (auto rows = s.driver->GetFieldTypes(s.type->TypeName())) {
            s.fieldTypes = *rows;
            if (!s.fieldTypes.isEmpty())
                s.fieldTypes.removeLast(); // the closing row
        }
    }
    return s;
}

// Each command's arguments, as its declaration below fills them.
struct LocationArgs {
    QString type, location;
};

struct ShowArgs {
    QString type, location;
    bool json = false;
};

struct TableArgs {
    QString type, location, table;
};

struct BuildArgs {
    QString type, location, table, from, definition;
    QStringList renames, fields, indexes, drops;
    DesignOptions design;
    bool noIndex = false, dropAll = false, json = false;
};

const char *const kTypeHelp = "a database type, as 'vodbdef types' lists it";
const char *const kLocationHelp = "a file or folder, or for \"PostgreSQL Database\" a connection string";

const char *const kRootFooter =
    "TYPE is a database type as 'vodbdef types' lists it; a field's TYPE is the type's description or code. "
    "LOCATION is a file or folder, or for \"PostgreSQL Database\" a libpq connection string (\"host=... "
    "dbname=...\" or a postgresql:// URI); a password comes from ~/.pgpass, the service file or PGPASSWORD, or is "
    "asked for on the terminal. Arguments are taken as given, blanks and all; one that begins with '-' goes after "
    "'--', which ends the options.\n"
    "Exit status: 0 done (a warning goes to standard error), 1 refused (the reason goes to standard error), 2 a "
    "usage error. 'vodbdef COMMAND --help' says what a command does and lists its options.";

const char *const kBuildFooter =
    "The fields given with --field are all the table keeps, in that order, matched by name; a field of the table "
    "that is not given is removed. A build that would remove fields holding values is refused, naming each field "
    "and how many records hold a value in it, unless each of them is named with --drop (or all with --drop-all); a "
    "field that no record holds a value in goes without. A change that would cut or spoil values is refused. "
    "Without --index the table keeps its index: a renamed field stays in it, a removed one leaves it, and with none "
    "of its fields left it goes; --no-index removes it. 'show --json' prints fields as --field takes them; a NAME "
    "holding ':' is given with all four parts, NAME:TYPE:SIZE:DECIMALS. --required, --default, --key and --add-index "
    "add to the table's required fields, defaults, primary key and indexes; without them a build keeps these as "
    "they are. --definition takes the whole table, design and all, as 'show --json' prints it; a table given back "
    "unchanged is left as it is.";

const char *const kPlanFooter =
    "It prints the strategy (none, create, in place or rebuild), the records, each change (a removed field with "
    "the records that hold a value in it), the warnings and the refusal, and exits 0 when the engine would build "
    "the table, 1 when it would refuse. --drop and --drop-all are checked as 'build' checks them, but a plan does "
    "not ask for them.";

// build and plan take the same arguments; plan also --json.
void declareBuild(CLI::App &root, bool plan, BuildArgs &a)
{
    Arguments c(plan ? *root.add_subcommand("plan", "say what 'build' would do with the same arguments, writing nothing")
                     : *root.add_subcommand("build", "create TABLE, or rebuild it with the fields given"));
    c.command().footer(plan ? kPlanFooter : kBuildFooter);
    c.positional("TYPE", a.type, kTypeHelp);
    c.positional("LOCATION", a.location, kLocationHelp);
    c.positional("TABLE", a.table, "the table to create or rebuild");
    c.value("--from", "OLDTABLE", a.from, "rebuild OLDTABLE and rename it TABLE");
    c.values("--rename", "OLD:NEW", a.renames, "rename the field OLD, keeping its values; --field names it NEW");
    CLI::Option *field = c.values("--field", "NAME:TYPE[:SIZE[:DECIMALS]]", a.fields,
                                  "a field of the table, in the table's order; TYPE is a field type's description or "
                                  "code");
    CLI::Option *index = c.values("--index", "FIELD[:desc]", a.indexes,
                                  "a field of the table's index, in index order (:desc for descending); without "
                                  "--index the table keeps its index");
    CLI::Option *noIndex = c.flag("--no-index", a.noIndex, "remove the table's index")->excludes(index);
    CLI::Option *required = c.values("--required", "NAME", a.design.required, "make the field NAME required");
    CLI::Option *defaults = c.values("--default", "NAME=VALUE", a.design.defaults,
                                     "give the field NAME the default VALUE (for a Date or DateTime field also "
                                     "\"current date\" or \"current date-time\")");
    CLI::Option *key = c.value("--key", "NAME[,NAME...]", a.design.key, "make these fields the table's primary key");
    CLI::Option *addIndex = c.values("--add-index", "NAME=FIELD[:desc][,FIELD...][:unique]", a.design.addIndexes,
                                     "add the index NAME on these fields, unique with :unique");
    c.value("--definition", "FILE", a.definition,
            "the table as 'show --json' prints one, from FILE or, for -, standard input: its fields, required "
            "fields, defaults, key and indexes")
        ->excludes(field)
        ->excludes(index)
        ->excludes(noIndex)
        ->excludes(required)
        ->excludes(defaults)
        ->excludes(key)
        ->excludes(addIndex);
    c.values("--drop", "NAME", a.drops, "let the build remove the field NAME with its values");
    c.flag("--drop-all", a.dropAll, "let the build remove every field not given with --field, with its values");
    if (plan)
        c.flag("--json", a.json, "print the plan as JSON");
}

class Command {
public:
    Command(FILE *out, FILE *err, bool progress, PasswordCallback ask)
        : out_(out), err_(err), progress_(progress), ask_(std::move(ask))
    {
        SetUpRoot(root_);
        root_.add_subcommand("types", "list the database types with their field types");
        Arguments create(*root_.add_subcommand("create", "make a new, empty database at LOCATION"));
        create.positional("TYPE", create_.type, kTypeHelp);
        create.positional("LOCATION", create_.location, "where the new database goes");
        Arguments show(*root_.add_subcommand("show", "list the tables with their fields and index"));
        show.positional("TYPE", show_.type, kTypeHelp);
        show.positional("LOCATION", show_.location, kLocationHelp);
        show.flag("--json", show_.json, "print JSON, with the fields as --field takes them");
        declareBuild(root_, false, build_);
        declareBuild(root_, true, plan_);
        Arguments remove(*root_.add_subcommand("delete", "delete TABLE with its files"));
        remove.positional("TYPE", delete_.type, kTypeHelp);
        remove.positional("LOCATION", delete_.location, kLocationHelp);
        remove.positional("TABLE", delete_.table, "the table to delete");
        DeclareCopy(root_, copy_);
        root_.footer(kRootFooter);
    }

    int run(const QStringList &args)
    {
        const std::string cmd = Parse(root_, args)->get_name();
        cat_.InitCatalog();
        if (cmd == "types")
            return types();
        if (cmd == "create")
            return create(create_);
        if (cmd == "show")
            return show(show_);
        if (cmd == "build")
            return build(build_, false);
        if (cmd == "plan")
            return build(plan_, true);
        if (cmd == "delete")
            return remove(delete_);
        return Copy(copy_, out_, err_, progress_, ask_);
    }

private:
    FILE *out_;
    FILE *err_;
    bool progress_;
    PasswordCallback ask_;
    DbTypeCatalog cat_;
    CLI::App root_{"vodbdef"};
    LocationArgs create_;
    ShowArgs show_;
    BuildArgs build_, plan_;
    TableArgs delete_;
    CopyArgs copy_;

    int refused(DbDefDriver &drv, qint16 status)
    {
        QString text = drv.GetErrorText(status);
        if (text.isEmpty())
            text = QStringLiteral("The engine reported status %1.").arg(status);
        println(err_, text);
        return kRefused;
    }

    int noDriver(const Session &s)
    {
        println(err_, QStringLiteral("No driver is available for the database type \"%1\".").arg(s.type->TypeName()));
        return kRefused;
    }

    int types()
    {
        for (int i = 1; i <= cat_.Count(); ++i) {
            const auto t = cat_.Item(i);
            println(out_, QStringLiteral("%1: %2, %3, %4")
                              .arg(t->TypeName(),
                                   t->LocationKind() == DbTypeInfo::FolderLocation
                                       ? QStringLiteral("a folder of tables")
                                       : t->LocationKind() == DbTypeInfo::ServerLocation
                                             ? QStringLiteral("a database on a server, named by a connection string")
                                             : QStringLiteral("one file"),
                                   t->SupportsIndex() ? QStringLiteral("index") : QStringLiteral("no index"),
                                   t->AllowsTableRename() ? QStringLiteral("tables can be renamed")
                                                          : QStringLiteral("no table rename")));
            const Session s = start(cat_, t->TypeName());
            for (const FieldTypeRow &r : s.fieldTypes) {
                QString line = QStringLiteral("  %1  %2").arg(r.code, 2).arg(r.description);
                if (r.varyingSize)
                    line += QStringLiteral("  size 1-%1 (default %2)").arg(r.maxSize).arg(r.defaultSize);
                else if (r.defaultSize > 0)
                    line += QStringLiteral("  size %1").arg(r.defaultSize);
                if (r.decimalPoint)
                    line += QStringLiteral(", decimal places");
                println(out_, line);
            }
        }
        return kOk;
    }

    int create(const LocationArgs &a)
    {
        Session s = start(cat_, a.type, ask_);
        if (!s.driver)
            return noDriver(s);
        // A server's database that is there already is not made again: one
        // without tables is used as it is, and that is said; one with tables
        // is refused by the driver's create below.
        if (s.type->LocationKind() == DbTypeInfo::ServerLocation
            && s.driver->OpenDatabase(a.location, s.type->TypeName()) == DbStatus::OK) {
            const Definitions defs = s.driver->ReadDefinitions();
            s.driver->CloseDatabase();
            // No list at all is what a database without tables reads as.
            if (!defs.tableNames || defs.tableNames->isEmpty()) {
                println(err_, QStringLiteral("warning: the database %1 exists already and holds no tables; it is "
                                             "left as it is.")
                                  .arg(Messages::Quoted(s.type->ShownLocation(a.location))));
                return kOk;
            }
        }
        const qint16 st = s.driver->CreateDatabase(a.location, s.type->TypeName());
        if (st != DbStatus::OK)
            return refused(*s.driver, st);
        s.driver->CloseDatabase();
        return kOk;
    }

    int show(const ShowArgs &a)
    {
        const bool json = a.json;
        Session s = start(cat_, a.type, ask_);
        if (!s.driver)
            return noDriver(s);
        const qint16 st = s.driver->OpenDatabase(a.location, s.type->TypeName());
        if (st != DbStatus::OK)
            return refused(*s.driver, st);
        const Definitions defs = s.driver->ReadDefinitions();
        if (!defs.tableNames) {
            s.driver->CloseDatabase();
            return refused(*s.driver, DbStatus::Failed);
        }
        QStringList tables;
        QString text; // written at once: a large database has tens of thousands of lines
        auto line = [](const QString &l) { return l + QLatin1Char('\n'); };
        // Indents of a table, of its arrays and of their entries.
        const QString in1(4, QLatin1Char(' ')), in2(6, QLatin1Char(' ')), in3(8, QLatin1Char(' '));
        for (int i = 0; i < defs.tableNames->size(); ++i) {
            const QString name = defs.tableNames->at(i);
            const auto &fields = defs.fields.value(i);
            const auto &index = defs.indexes.value(i);
            const QString error = defs.errors.value(i);
            if (json) {
                QString fieldsJson = QStringLiteral("null");
                if (fields) {
                    QStringList fa;
                    for (const FieldRow &f : *fields) {
                        QString desc = QStringLiteral("type %1").arg(f.type);
                        for (const FieldTypeRow &r : s.fieldTypes)
                            if (r.code == f.type)
                                desc = r.description;
                        fa << jsonObject(QList<QPair<QString, QString>>{
                                             {QStringLiteral("name"), jsonString(f.name)},
                                             {QStringLiteral("type"), jsonString(desc)},
                                             {QStringLiteral("typeCode"), QString::number(f.type)},
                                             {QStringLiteral("size"), QString::number(f.length)},
                                             {QStringLiteral("decimals"), QString::number(f.decimals)}}
                                             + FieldDesignJson(defs.designs.value(i), f.name),
                                         in3);
                    }
                    fieldsJson = jsonArray(fa, in2);
                }
                QStringList ia;
                if (index)
                    for (const IndexRow &r : *index)
                        ia << jsonObject({{QStringLiteral("field"), jsonString(r.field)},
                                          {QStringLiteral("ascending"), r.ascending ? QStringLiteral("true")
                                                                                   : QStringLiteral("false")}},
                                         in3);
                QList<QPair<QString, QString>> members{{QStringLiteral("name"), jsonString(name)},
                                                       {QStringLiteral("fields"), fieldsJson}};
                if (!fields && !error.isEmpty())
                    members.append({QStringLiteral("error"), jsonString(error)});
                members.append({QStringLiteral("index"), jsonArray(ia, in2)});
                members += TableDesignJson(defs.designs.value(i), in1 + QStringLiteral("  "));
                tables << jsonObject(members, in1);
                continue;
            }
            text += line(QStringLiteral("Table %1").arg(name));
            if (!fields) {
                text += line(error.isEmpty() ? QStringLiteral("  (its fields could not be read)")
                                             : QStringLiteral("  (its fields could not be read: %1)").arg(error));
                continue;
            }
            int width = 0;
            for (const FieldRow &f : *fields)
                width = qMax(width, int(f.name.size()));
            for (const FieldRow &f : *fields)
                text += line(QStringLiteral("  %1  %2").arg(f.name, -width).arg(TypeText::Full(s.fieldTypes, f)));
            if (index) {
                QStringList parts;
                for (const IndexRow &r : *index)
                    parts << r.field + (r.ascending ? QString() : QStringLiteral(" DESC"));
                text += line(QStringLiteral("  Index: %1").arg(parts.join(QStringLiteral(", "))));
            }
        }
        print(out_, text);
        if (json)
            println(out_, jsonObject({{QStringLiteral("type"), jsonString(s.type->TypeName())},
                                      {QStringLiteral("location"), jsonString(ShownLocation(*s.type, a.location))},
                                      {QStringLiteral("tables"), jsonArray(tables, QStringLiteral("  "))}},
                                     QString()));
        s.driver->CloseDatabase();
        return kOk;
    }

    // 'build' and 'plan': the same arguments, the same calls up to the last.
    int build(const BuildArgs &a, bool planOnly)
    {
        const QString &given = a.table;
        const QString &from = a.from;
        if (given.trimmed().isEmpty())
            throw UsageError{QStringLiteral("a table needs a name")};

        Session s = start(cat_, a.type, ask_);
        if (!s.driver)
            return noDriver(s);
        std::optional<Definition> definition;
        if (!a.definition.isEmpty())
            definition = ReadDefinition(a.definition);
        else if (a.fields.isEmpty())
            throw UsageError{QStringLiteral("'%1' needs at least one --field").arg(planOnly ? QStringLiteral("plan")
                                                                                            : QStringLiteral("build"))};
        FieldRows fields;
        for (const QString &info : definition ? definition->fields : a.fields)
            fields << parseField(info, s.fieldTypes);
        FieldRenames renames;
        for (const QString &info : a.renames)
            renames << parseRename(info);
        if (!a.indexes.isEmpty() && !s.type->SupportsIndex())
            throw UsageError{QStringLiteral("--index: tables of the type \"%1\" have no index").arg(s.type->TypeName())};

        DbDefDriver &drv = *s.driver;
        // A one-file database made by `create` may hold nothing until its first build.
        const bool fresh = s.type->LocationKind() != DbTypeInfo::FolderLocation
                           && s.type->LocationKind() != DbTypeInfo::ServerLocation && !existsOnDisk(a.location);
        // A plan writes nothing: it plans against an empty database of its own.
        QString location = a.location;
        std::optional<QTemporaryDir> scratch;
        if (fresh && planOnly) {
            scratch.emplace();
            if (!scratch->isValid()) {
                println(err_, QStringLiteral("No temporary folder can be made to plan the new database in."));
                return kRefused;
            }
            location = scratch->filePath(QFileInfo(a.location).fileName());
        }
        // Names that exist keep their spelling; the rules are for new names.
        QStringList tables, existing;
        std::optional<IndexRows> storedIndex, index;
        std::optional<TableDesign> storedDesign;
        // The stored fields the build removes, and those of them that no
        // --drop (or --drop-all) names.
        QStringList removed, unconfirmed;
        // A field rename that asks only for other letters' case gets a new
        // name, in capitals as every new name; asked for the spelling it has,
        // it is a mistake to say, not a rename to skip.
        auto respelled = [](const QString &typed, const QString &stored) {
            const QString upper = Names::Upper(typed.trimmed());
            if (upper == stored)
                throw UsageError{QStringLiteral("the new field name %1 is the name it has (new names are written in "
                                                "capitals)")
                                     .arg(Messages::Quoted(typed.trimmed()))};
            checkName(QStringLiteral("field"), typed.trimmed(), false);
            return upper;
        };
        auto settleNames = [&] {
            QString table = nameFor(QStringLiteral("table"), given, tables, true);
            if (!from.isEmpty()) {
                const Names::Match source = findExisting(tables, from);
                // The engine takes a table's name in other letter case as the
                // table itself (the editor hands names over in capitals).
                if (source.index >= 0 && table == tables.at(source.index) && given.trimmed() != table)
                    throw UsageError{QStringLiteral("the table %1 would be renamed only in letter case, which is "
                                                    "taken as its own name; give another name")
                                         .arg(Messages::Quoted(table))};
            }
            QList<QPair<QString, QString>> typedTo; // a rename's new name as typed, and as settled
            for (FieldRename &r : renames) {
                // The old name as stored, when it is one; otherwise the engine says it is not there.
                const Names::Match m = findExisting(existing, r.from);
                if (m.index >= 0)
                    r.from = existing.at(m.index);
                else if (!m.ambiguous())
                    r.from = r.from.trimmed();
                const QString typed = r.to;
                r.to = nameFor(QStringLiteral("field"), typed, existing, false);
                if (r.to == r.from && typed.trimmed() != r.from)
                    r.to = respelled(typed, r.from);
                typedTo.append({typed.trimmed(), r.to});
            }
            for (FieldRow &f : fields) {
                QString renamed;
                for (const auto &[typed, settled] : typedTo)
                    if (Names::SameFolded(typed, f.name.trimmed()))
                        renamed = settled;
                f.name = !renamed.isEmpty() ? renamed : nameFor(QStringLiteral("field"), f.name, existing, false);
                for (const FieldRow &g : fields)
                    if (&g != &f && g.name == f.name)
                        throw UsageError{QStringLiteral("the field %1 is given twice").arg(f.name)};
            }
            if (!a.indexes.isEmpty()) {
                IndexRows rows;
                for (const QString &info : a.indexes)
                    rows << parseIndex(info, fields);
                index = rows;
            } else if (!a.noIndex) {
                index = keptIndex(storedIndex, renames, fields);
            }
            removed = existing;
            for (const FieldRow &f : fields)
                removed.removeAll(f.name);
            for (const FieldRename &r : renames)
                removed.removeAll(r.from);
            unconfirmed = a.dropAll ? QStringList() : removed;
            for (const QString &d : a.drops) {
                const Names::Match m = findExisting(removed, d);
                if (m.index < 0)
                    throw UsageError{QStringLiteral("--drop %1 names no field that the build removes")
                                         .arg(Messages::Quoted(d))};
                unconfirmed.removeAll(removed.at(m.index));
            }
            return table;
        };
        // A plan says why the build would be refused in the plan's own form.
        auto refuse = [&](qint16 status, const QString &table) {
            if (!planOnly)
                return refused(drv, status);
            BuildPlan p;
            p.status = status;
            p.table = table;
            p.refusal = drv.GetErrorText(status);
            if (p.refusal->isEmpty())
                p.refusal = QStringLiteral("The engine reported status %1.").arg(status);
            print(out_, a.json ? planJson(p) + QLatin1Char('\n') : planText(p));
            return kRefused;
        };
        if (fresh)
            settleNames(); // nothing exists: every name is new, checked before a file is made
        qint16 st = fresh ? drv.CreateDatabase(location, s.type->TypeName())
                          : drv.OpenDatabase(location, s.type->TypeName());
        if (st != DbStatus::OK)
            return refuse(st, given);
        const Definitions defs = drv.ReadDefinitions();
        tables = defs.tableNames.value_or(QStringList());
        // The fields of the table the build starts from, when it exists.
        const int source = findExisting(tables, from.isEmpty() ? given : from).index;
        if (const std::optional<FieldRows> stored = defs.fields.value(source); source >= 0 && stored)
            for (const FieldRow &f : *stored)
                existing << f.name;
        if (source >= 0) {
            storedIndex = defs.indexes.value(source);
            storedDesign = defs.designs.value(source);
        }
        const QString table = settleNames();
        // The design the options change: the table's, following its renamed
        // and removed fields.
        std::optional<TableDesign> design;
        if (definition) {
            design = definition->design;
        } else if (a.design.given()) {
            QStringList kept;
            for (const FieldRow &f : fields)
                kept << f.name;
            const TableDesign base = TableDesigns::Follow(storedDesign.value_or(TableDesign{}), [&](const QString &n) {
                QString now = n;
                for (const FieldRename &r : renames)
                    if (r.from == n)
                        now = r.to;
                const int at = Names::Find(kept, now).index;
                return at < 0 ? QString() : kept.at(at);
            });
            qint32 dateType = -1, dateTimeType = -1;
            for (const FieldTypeRow &r : s.fieldTypes) {
                if (r.description == QLatin1String("Date"))
                    dateType = r.code;
                if (r.description == QLatin1String("DateTime"))
                    dateTimeType = r.code;
            }
            design = WithOptions(base, a.design, fields, dateType, dateTimeType);
        }

        const bool exists = Names::Find(tables, table).index >= 0;
        if (!from.isEmpty())
            st = drv.SelectTable(source >= 0 ? tables.at(source) : from.trimmed());
        else
            st = exists ? drv.SelectTable(table) : drv.CreateTable(table);
        // The renames before the fields: the fields name renamed ones by their new names.
        if (st == DbStatus::OK)
            st = drv.SetRenameList(renames);
        if (st == DbStatus::OK)
            st = qint16(drv.SetFieldList(fields));
        if (st == DbStatus::OK && design)
            st = drv.SetTableDesign(*design);
        // A definition gives the editor's index with the others.
        if (st == DbStatus::OK && !definition)
            st = drv.SetIndexList(index);
        if (st != DbStatus::OK)
            return refuse(st, table);

        if (planOnly) {
            const BuildPlan p = drv.PlanBuild(table);
            drv.CloseDatabase();
            print(out_, a.json ? planJson(p) + QLatin1Char('\n') : planText(p));
            return p.refusal ? kRefused : kOk;
        }
        // Fields that go without a --drop: the plan counts their values
        // first. Only then, so a build that removes nothing, or only what
        // it was told to, costs no more than before.
        if (!unconfirmed.isEmpty()) {
            const BuildPlan p = drv.PlanBuild(table);
            QList<PlanChange> losing;
            for (const PlanChange &c : p.changes)
                if (c.kind == PlanChange::Kind::Drop && c.values != 0 && Names::Find(unconfirmed, c.field).index >= 0)
                    losing << c;
            if (p.refusal || !losing.isEmpty()) {
                if (p.refusal)
                    println(err_, *p.refusal);
                if (!losing.isEmpty())
                    println(err_, dropRefusal(losing));
                drv.CloseDatabase();
                return kRefused;
            }
        }

        bool shown = false;
        if (progress_)
            drv.SetProgressCallback([this, &shown](qint64 done, qint64 total) {
                if (total <= 0)
                    return;
                shown = true;
                print(err_, QStringLiteral("\rCopying records: %1 of %2 (%3%)")
                                .arg(Messages::Count(done), Messages::Count(total))
                                .arg(done * 100 / total));
                fflush(err_);
            });
        st = drv.BuildTable(table);
        if (shown)
            print(err_, QStringLiteral("\n"));
        if (st != DbStatus::OK && st != DbStatus::Warning)
            return refused(drv, st);
        if (st == DbStatus::Warning)
            println(err_, QStringLiteral("warning: ") + drv.GetErrorText(st));
        drv.CloseDatabase();
        return kOk;
    }

    int remove(const TableArgs &a)
    {
        Session s = start(cat_, a.type, ask_);
        if (!s.driver)
            return noDriver(s);
        qint16 st = s.driver->OpenDatabase(a.location, s.type->TypeName());
        if (st == DbStatus::OK)
            st = s.driver->DeleteTable(a.table);
        if (st != DbStatus::OK && st != DbStatus::Warning)
            return refused(*s.driver, st);
        // Deleted, with something worth saying (a file left behind).
        if (st == DbStatus::Warning)
            println(err_, QStringLiteral("warning: ") + s.driver->GetErrorText(st));
        s.driver->CloseDatabase();
        return kOk;
    }
};

} // namespace

std::shared_ptr<DbTypeInfo> TypeNamed(const DbTypeCatalog &cat, const QString &name)
{
    auto type = cat.Item(name);
    if (!type) {
        QStringList names;
        for (int i = 1; i <= cat.Count(); ++i)
            names << Messages::Quoted(cat.Item(i)->TypeName());
        throw UsageError{QStringLiteral("the database type \"%1\" is unknown; the types are %2")
                             .arg(name, names.join(QStringLiteral(", ")))};
    }
    return type;
}

QString ShownLocation(const DbTypeInfo &type, const QString &location)
{
    return type.ShownLocation(location);
}

int Run(const QStringList &args, FILE *out, FILE *err, bool showProgress, const PasswordCallback &askPassword)
{
    try {
        Command cmd(out, err, showProgress, askPassword);
        return cmd.run(args);
    } catch (const HelpAsked &help) {
        print(out, help.text);
        return kOk;
    } catch (const UsageError &e) {
        println(err, QStringLiteral("vodbdef: ") + e.text);
        println(err, QStringLiteral("Run 'vodbdef --help' for how to use it."));
        return kUsage;
    }
}

}
