// A SQLite database as the source or the destination of a copy between
// databases: records read in one read transaction, tables made and
// records inserted in one write transaction.
#include "engine/sqlite/SqliteImpl.h"

#include "engine/copy/CopyValues.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <sys/stat.h>

using namespace SqliteImpl;

namespace {

QString identityOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("sqlite:") + path;
    return QStringLiteral("sqlite:%1:%2").arg(st.st_dev).arg(st.st_ino);
}

// A declared type taken from another table only when it is plain type
// words with at most one size: what it says cannot reach beyond the type.
bool plainTypeText(const QString &t)
{
    static const QRegularExpression re(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_ ]*(\\(\\s*[+-]?\\d+\\s*(,\\s*[+-]?\\d+\\s*)?\\))?\\s*$"));
    return re.match(t).hasMatch();
}

class Reader : public RecordReader {
public:
    Reader(sqlite3 *db, const QString &table, QList<SourceField> fields, qint64 total)
        : fields_(std::move(fields)), total_(total), table_(table)
    {
        QStringList cols;
        for (const SourceField &f : fields_)
            cols << q(f.field.name);
        stmt_ = std::make_unique<Stmt>(db, QStringLiteral("SELECT %1 FROM main.%2").arg(cols.join(u", "), q(table)));
        raw_ = stmt_->handle();
        for (const SourceField &f : fields_)
            logical_.push_back(f.field.type == SqliteTypes::Logical);
    }

    const QList<SourceField> &Fields() const override { return fields_; }
    qint64 Total() const override { return total_; }
    QString ErrorText() const override { return error_; }

    qint16 Next(CopyRow &row) override
    {
        try {
            if (!stmt_->step())
                return 0;
        } catch (const SqlError &e) {
            error_ = QStringLiteral("The table %1 could not be read: %2.").arg(Quoted(Shown(table_)), e.message);
            return statusOf(e.code);
        }
        row.resize(size_t(fields_.size()));
        for (int c = 0; c < int(fields_.size()); ++c) {
            CopyValue &v = row[size_t(c)];
            switch (sqlite3_column_type(raw_, c)) {
            case SQLITE_INTEGER: {
                const qint64 n = sqlite3_column_int64(raw_, c);
                // A logical is stored as 1 or 0.
                if (logical_[c] && (n == 0 || n == 1))
                    v.setLogical(n == 1);
                else
                    v.setInteger(n);
                break;
            }
            case SQLITE_FLOAT:
                v.setFloat(sqlite3_column_double(raw_, c));
                break;
            case SQLITE_TEXT: {
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(raw_, c));
                v.setText(CopyValue::Kind::Text, p, size_t(sqlite3_column_bytes(raw_, c)));
                break;
            }
            case SQLITE_BLOB: {
                const auto *p = static_cast<const char *>(sqlite3_column_blob(raw_, c));
                const int n = sqlite3_column_bytes(raw_, c);
                v.setText(CopyValue::Kind::Bytes, p ? p : "", size_t(n));
                break;
            }
            default:
                v.setNull();
            }
        }
        return 1;
    }

private:
    QList<SourceField> fields_;
    qint64 total_;
    QString table_;
    std::unique_ptr<Stmt> stmt_;
    sqlite3_stmt *raw_ = nullptr;
    std::vector<bool> logical_;
    QString error_;
};

} // namespace

class SqliteDriver::CopySource : public RecordSource {
public:
    explicit CopySource(Impl *d) : d_(d) {}
    ~CopySource() override
    {
        if (own_ && d_->db && !sqlite3_get_autocommit(d_->db))
            sqlite3_exec(d_->db, "COMMIT", nullptr, nullptr, nullptr);
    }

    // One read transaction for the whole copy: every table as it was at its start.
    qint16 begin()
    {
        d_->startOperation();
        try {
            if (sqlite3_get_autocommit(d_->db)) {
                d_->exec(QStringLiteral("BEGIN"));
                own_ = true;
            }
            d_->queryInt(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
        } catch (const SqlError &e) {
            return failed(statusOf(e.code), QStringLiteral("The database %1 could not be read: %2.")
                                                .arg(Quoted(d_->path), e.message));
        }
        return DbStatus::OK;
    }

    qint16 Open(const QString &table, std::unique_ptr<RecordReader> *reader) override
    {
        try {
            const auto exact = d_->resolveTable(table);
            if (!exact)
                return failed(DbStatus::NotFound, QStringLiteral("The table %1 does not exist in the database %2.")
                                                      .arg(Quoted(table), Quoted(d_->fileName())));
            TableInfo t = d_->loadTable(*exact);
            if (t.isVirtual)
                t.columns = virtualColumns(*exact); // named on its own: its records as a plain table's
            if (t.columns.isEmpty())
                return failed(DbStatus::BadFile, QStringLiteral("The table %1 has no fields that can be read.")
                                                     .arg(Quoted(Shown(*exact))));
            QList<SourceField> fields;
            QList<int> unsaid; // fields whose declared type does not say what they hold
            for (const Column &c : t.columns) {
                SourceField f;
                f.field = c.field();
                // A type keeps what it means in another table unless only a
                // STRICT table reads it so (ANY).
                if (!t.isVirtual
                    && SqliteTypes::AffinityOf(c.declType, t.parsed.strict) == SqliteTypes::AffinityOf(c.declType, false))
                    f.typeName = c.declType;
                f.untyped = !t.isVirtual && !t.parsed.strict && c.declType.trimmed().isEmpty();
                // NUMERIC without a size holds numbers of any size.
                f.sizeFromData = c.mapped.code == SqliteTypes::Numeric && !c.mapped.sized;
                if (!SqliteTypes::SaysWhatItHolds(c.declType, t.parsed.strict))
                    unsaid << int(fields.size());
                fields << f;
            }
            if (!unsaid.isEmpty())
                typeFromValues(*exact, t.columns, unsaid, &fields);
            const qint64 total = d_->queryInt(QStringLiteral("SELECT count(*) FROM main.") + q(*exact));
            *reader = std::make_unique<Reader>(d_->db, *exact, fields, total);
        } catch (const Refusal &r) {
            return failed(r.status, r.text);
        } catch (const SqlError &e) {
            return failed(statusOf(e.code), QStringLiteral("The table %1 could not be read: %2.")
                                                .arg(Quoted(Shown(table)), e.message));
        }
        return DbStatus::OK;
    }

    QString ErrorText() const override { return error_; }
    QString Identity() const override { return identityOf(d_->path); }

    QString LeftOutOfWholeCopy(const QString &table) override
    {
        try {
            Stmt s(d_->db, QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND sql LIKE "
                                          "'CREATE VIRTUAL%'"));
            while (s.step()) {
                const QString vt = s.text(0);
                if (SqlText::SameIdent(vt, table)) {
                    static const QRegularExpression using_(QStringLiteral("\\bUSING\\s+([A-Za-z0-9_]+)"),
                                                           QRegularExpression::CaseInsensitiveOption);
                    const QString module = using_.match(s.text(1)).captured(1);
                    return QStringLiteral("a virtual table%1: its module makes its records from tables of its own")
                        .arg(module.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(module.toLower()));
                }
                // A table named after a virtual table and a suffix holds
                // that table's data, when its module keeps shadow tables.
                if (table.size() > vt.size() + 1 && table.at(vt.size()) == QLatin1Char('_')
                    && SqlText::SameIdent(table.left(vt.size()), vt))
                    return QStringLiteral("a table in which the virtual table %1 keeps its data").arg(Quoted(vt));
            }
        } catch (const SqlError &) {
        }
        return {};
    }

private:
    qint16 failed(qint16 status, const QString &text)
    {
        error_ = text;
        return d_->fail(status, text);
    }

    QList<Column> virtualColumns(const QString &table)
    {
        QList<Column> cols;
        Stmt s(d_->db, QStringLiteral("SELECT name, type FROM pragma_table_xinfo(?1) WHERE hidden = 0"));
        s.bind(1, table);
        while (s.step()) {
            Column c;
            c.name = s.text(0);
            c.declType = s.text(1);
            c.mapped = SqliteTypes::FromDeclared(c.declType, false);
            cols << c;
        }
        return cols;
    }

    // A field whose declared type says nothing of its values ("MULTIPOLYGON"
    // is read as a number, a field without a type as binary) takes its type
    // from the storage classes it really holds: blobs make it Binary, text
    // Text, else its numbers Float or Integer.
    void typeFromValues(const QString &table, const QList<Column> &columns, const QList<int> &which,
                        QList<SourceField> *fields)
    {
        QStringList parts;
        for (int k : which)
            for (const char *cls : {"blob", "text", "real", "integer"})
                parts << QStringLiteral("max(typeof(%1) = '%2')").arg(q(columns[k].name), QLatin1String(cls));
        Stmt s(d_->db, QStringLiteral("SELECT %1 FROM main.%2").arg(parts.join(u", "), q(table)));
        if (!s.step())
            return;
        for (int i = 0; i < which.size(); ++i) {
            const bool blob = s.integer(4 * i) == 1, text = s.integer(4 * i + 1) == 1;
            const bool real = s.integer(4 * i + 2) == 1, integer = s.integer(4 * i + 3) == 1;
            SourceField &f = (*fields)[which[i]];
            const qint16 was = f.field.type;
            qint16 type = was;
            const char *holds = nullptr;
            if (blob) {
                type = SqliteTypes::Binary;
                holds = "binary data";
            } else if (text) {
                type = SqliteTypes::Text;
                holds = real || integer ? "text and numbers" : "text";
            } else if (real) {
                type = SqliteTypes::Float;
                holds = "real numbers";
            } else if (integer) {
                type = SqliteTypes::Integer;
                holds = "whole numbers";
            }
            if (!holds)
                continue;
            const FieldTypeRow *row = SqliteTypes::Find(type);
            if (type != was)
                f.field = {f.field.name, type, row ? row->defaultSize : 0, 0};
            const QString declared = columns[which[i]].declType.trimmed();
            f.note = declared.isEmpty()
                         ? QStringLiteral("declared without a type; holds %1").arg(QLatin1String(holds))
                         : QStringLiteral("declared %1; holds %2").arg(declared, QLatin1String(holds));
        }
    }

    Impl *d_;
    bool own_ = false;
    QString error_;
};

class SqliteDriver::CopySink : public RecordSink {
public:
    explicit CopySink(Impl *d) : d_(d) {}
    // Not saved: undone, and the file put back as it was before this
    // returns. SQLite may have ended the transaction itself after a write
    // failed (a full disk), leaving the old pages in a hot journal, so the
    // recovery runs whether or not a transaction is still open.
    ~CopySink() override
    {
        insert_.reset();
        if (writing_ && d_->db)
            d_->recoverAfterFailure();
        restore();
    }

    // Foreign keys are off while the copy runs, so that replacing a table
    // that others point at does not delete their records; they are checked
    // before the end.
    qint16 begin()
    {
        d_->startOperation();
        d_->scratch.clear();
        d_->step = QStringLiteral("starting the copy");
        try {
            foreignKeys_ = d_->queryInt(QStringLiteral("PRAGMA foreign_keys")) != 0;
            if (foreignKeys_)
                d_->exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
            d_->exec(QStringLiteral("BEGIN IMMEDIATE"));
            writing_ = true;
        } catch (const SqlError &e) {
            return failure(QStringLiteral("Nothing could be copied into the database %1").arg(Quoted(d_->fileName())), e);
        }
        return DbStatus::OK;
    }

    qint16 BeginTable(const QString &name, const QList<DestField> &fields, const std::optional<IndexRows> &index,
                      bool replace) override
    {
        const QString what = QStringLiteral("The table %1 could not be copied").arg(Quoted(name));
        try {
            if (const QString p = Impl::nameProblem(name); !p.isEmpty())
                throw Refusal{DbStatus::BadName, QStringLiteral("The table %1 cannot be made: %2.").arg(Quoted(name), p)};
            table_ = name;
            replaced_.reset();
            if (const auto exact = d_->resolveTable(name)) {
                if (!replace)
                    throw Refusal{DbStatus::AlreadyExists,
                                  QStringLiteral("The table %1 exists already in the database %2.")
                                      .arg(Quoted(*exact), Quoted(d_->fileName()))};
                if (exact->startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
                    throw Refusal{DbStatus::Unsupported, QStringLiteral("The table %1 belongs to SQLite itself and "
                                                                        "cannot be replaced.")
                                                             .arg(Quoted(*exact))};
                table_ = *exact;
                Replaced r;
                for (const QString &child : d_->foreignKeyTables(*exact))
                    if (!SqlText::SameIdent(child, *exact))
                        r.children << child;
                r.deps = d_->dependents(*exact);
                // Its own triggers go with it.
                r.deps.triggerTables.removeIf([&](const QString &t) { return SqlText::SameIdent(t, *exact); });
                d_->step = QStringLiteral("checking the views and triggers");
                r.before = d_->broken(r.deps);
                d_->step = QStringLiteral("removing the table it replaces");
                d_->exec(QStringLiteral("DROP TABLE main.") + q(*exact));
                replaced_ = r;
            } else {
                if (d_->nameTaken(name))
                    throw Refusal{DbStatus::AlreadyExists, QStringLiteral("The table %1 cannot be made: the database "
                                                                          "already holds an object of that name.")
                                                               .arg(Quoted(name))};
                d_->refuseLookAlike(name, QStringLiteral("The table %1 cannot be made").arg(Quoted(name)));
            }
            QList<PlanColumn> plan;
            affinity_.clear();
            types_.clear();
            same_.clear();
            QStringList cols, params;
            for (const DestField &f : fields) {
                PlanColumn p;
                p.name = f.field.name;
                p.field = SqliteTypes::Normalized(f.field);
                p.declared = f.untyped ? QString()
                             : plainTypeText(f.declared) ? f.declared
                                                         : SqliteTypes::Declare(p.field, false);
                p.itemText = q(p.name) + (p.declared.isEmpty() ? QString() : QLatin1Char(' ') + p.declared);
                p.layout.lead = QStringLiteral("\n  ");
                plan << p;
                affinity_ << SqliteTypes::AffinityOf(p.declared, false);
                types_ << p.field.type;
                same_ << (f.sameType && (p.declared == f.declared || f.untyped));
                cols << q(p.name);
                params << QStringLiteral("?%1").arg(cols.size());
            }
            d_->step = QStringLiteral("making the table");
            d_->exec(d_->createTableSql(table_, plan, SqlText::CreateTable{}));
            index_ = index;
            insert_ = std::make_unique<Stmt>(d_->db, QStringLiteral("INSERT INTO main.%1 (%2) VALUES (%3)")
                                                         .arg(q(table_), cols.join(u", "), params.join(u", ")));
            raw_ = insert_->handle();
            scratch_.assign(size_t(fields.size()), std::string());
            d_->step = QStringLiteral("copying the records");
        } catch (const Refusal &r) {
            return failed(r.status, r.text);
        } catch (const SqlError &e) {
            return failure(what, e);
        }
        return DbStatus::OK;
    }

    CopyLoss Prepare(int field, const CopyValue &v) override
    {
        const int i = field + 1;
        if (v.isNull()) {
            sqlite3_bind_null(raw_, i);
            return CopyLoss::None;
        }
        // From a field of this very type in another SQLite database: the
        // value as it is stored there.
        if (same_[field])
            return bindAsStored(i, v, affinity_[field]);
        std::string &text = scratch_[size_t(field)];
        switch (types_[field]) {
        case SqliteTypes::Character:
        case SqliteTypes::Text:
            if (v.kind == CopyValue::Kind::Bytes)
                return bindAsStored(i, v, affinity_[field]); // SQLite keeps text that is no UTF-8 as it is
            if (!CopyValues::ToText(v, &text))
                return CopyLoss::NotConvertible;
            sqlite3_bind_text(raw_, i, text.data(), int(text.size()), SQLITE_STATIC);
            return CopyLoss::None;
        case SqliteTypes::Integer:
        case SqliteTypes::Numeric:
        case SqliteTypes::Float:
            return bindNumber(i, v, types_[field], affinity_[field]);
        case SqliteTypes::Date:
        case SqliteTypes::DateTime:
            if (!(types_[field] == SqliteTypes::Date ? CopyValues::ToDate(v, &text) : CopyValues::ToDateTime(v, &text)))
                return CopyLoss::NotConvertible;
            sqlite3_bind_text(raw_, i, text.data(), int(text.size()), SQLITE_STATIC);
            return CopyLoss::None;
        case SqliteTypes::Logical: {
            bool b;
            if (!CopyValues::ToLogical(v, &b))
                return CopyLoss::NotConvertible;
            sqlite3_bind_int64(raw_, i, b ? 1 : 0);
            return CopyLoss::None;
        }
        default:
            return bindAsStored(i, v, affinity_[field]);
        }
    }

    qint16 Append() override
    {
        try {
            insert_->step();
            sqlite3_reset(raw_);
        } catch (const SqlError &e) {
            sqlite3_reset(raw_);
            return failure(QStringLiteral("The table %1 could not be copied").arg(Quoted(table_)), e);
        }
        return DbStatus::OK;
    }

    qint16 EndTable() override
    {
        insert_.reset();
        raw_ = nullptr;
        try {
            if (index_) {
                const QString name = d_->unusedName(table_ + QStringLiteral("_idx"));
                d_->step = QStringLiteral("making the index %1").arg(Quoted(name));
                d_->exec(d_->editorIndexSql(name, table_, *index_));
            }
            if (replaced_) {
                d_->step = QStringLiteral("checking the views and triggers");
                d_->refuseNewlyBroken(replaced_->before, d_->broken(replaced_->deps), replaced_->deps, table_, {},
                                      false);
                for (const QString &child : replaced_->children)
                    if (d_->foreignKeyViolations({child}) > 0)
                        throw Refusal{DbStatus::InUse,
                                      QStringLiteral("The table %1 cannot be replaced: records of the table %2 would "
                                                     "no longer match their foreign key. Nothing was written.")
                                          .arg(Quoted(table_), Quoted(child))};
            }
        } catch (const Refusal &r) {
            return failed(r.status, r.text);
        } catch (const SqlError &e) {
            return failure(QStringLiteral("The table %1 could not be copied").arg(Quoted(table_)), e);
        }
        return DbStatus::OK;
    }

    qint16 Commit() override
    {
        try {
            d_->step = QStringLiteral("saving the copy");
            d_->exec(QStringLiteral("COMMIT"));
        } catch (const SqlError &e) {
            return failure(QStringLiteral("The copy could not be saved"), e);
        }
        writing_ = false;
        restore();
        return DbStatus::OK;
    }

    QString ErrorText() const override { return error_; }
    QString Identity() const override { return identityOf(d_->path); }

private:
    struct Replaced {
        QStringList children;
        Dependents deps;
        Breakage before;
    };

    // A number into a number field. SQLite stores a whole number as an
    // integer and the rest as a float, and reads text in such a field with
    // a conversion of its own: numbers are converted here, exactly, and
    // only what a float holds exactly goes in as one.
    CopyLoss bindNumber(int i, const CopyValue &v, qint16 type, SqliteTypes::Affinity aff)
    {
        if (v.kind == CopyValue::Kind::Logical) {
            sqlite3_bind_int64(raw_, i, v.integer);
            return CopyLoss::None;
        }
        if (v.kind == CopyValue::Kind::Float) {
            if (std::isnan(v.real))
                return CopyLoss::NotConvertible; // SQLite stores it as NULL
            qint64 n;
            if (type == SqliteTypes::Integer) {
                if (!CopyValues::ToInteger(v, &n))
                    return CopyLoss::NotConvertible;
                sqlite3_bind_int64(raw_, i, n);
            } else {
                sqlite3_bind_double(raw_, i, v.real);
            }
            return CopyLoss::None;
        }
        if (v.kind != CopyValue::Kind::Integer && v.kind != CopyValue::Kind::Decimal && v.kind != CopyValue::Kind::Text)
            return CopyLoss::NotConvertible;
        qint64 n;
        double d;
        if (type != SqliteTypes::Float && aff != SqliteTypes::Affinity::Real && CopyValues::ToInteger(v, &n)) {
            sqlite3_bind_int64(raw_, i, n);
            return CopyLoss::None;
        }
        if (type == SqliteTypes::Integer) {
            std::string plain;
            return CopyValues::ToDecimalText(v, &plain) ? CopyLoss::DoesNotFit : CopyLoss::NotConvertible;
        }
        if (CopyValues::ToDouble(v, &d)) {
            sqlite3_bind_double(raw_, i, d);
            return CopyLoss::None;
        }
        std::string plain;
        return CopyValues::ToDecimalText(v, &plain) ? CopyLoss::DoesNotFit : CopyLoss::NotConvertible;
    }

    // A value as its source stored it, by its kind.
    CopyLoss bindAsStored(int i, const CopyValue &v, SqliteTypes::Affinity aff)
    {
        switch (v.kind) {
        case CopyValue::Kind::Integer:
        case CopyValue::Kind::Logical:
            sqlite3_bind_int64(raw_, i, v.integer);
            return CopyLoss::None;
        case CopyValue::Kind::Float:
            if (std::isnan(v.real))
                return CopyLoss::NotConvertible;
            sqlite3_bind_double(raw_, i, v.real);
            return CopyLoss::None;
        case CopyValue::Kind::Bytes:
            sqlite3_bind_blob(raw_, i, v.text.data(), int(v.text.size()), SQLITE_STATIC);
            return CopyLoss::None;
        case CopyValue::Kind::Decimal:
            if (aff != SqliteTypes::Affinity::Text && aff != SqliteTypes::Affinity::Blob)
                return bindNumber(i, v, SqliteTypes::Numeric, aff);
            [[fallthrough]];
        default:
            sqlite3_bind_text(raw_, i, v.text.data(), int(v.text.size()), SQLITE_STATIC);
            return CopyLoss::None;
        }
    }

    qint16 failed(qint16 status, const QString &text)
    {
        error_ = text;
        return d_->fail(status, text);
    }

    qint16 failure(const QString &what, const SqlError &e)
    {
        const qint16 st = d_->changeFailure(what, e);
        error_ = d_->errors.value(st);
        return st;
    }

    void restore()
    {
        if (foreignKeys_ && d_->db)
            sqlite3_exec(d_->db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        foreignKeys_ = false;
    }

    Impl *d_;
    bool writing_ = false; // from BEGIN until the COMMIT has succeeded
    bool foreignKeys_ = false;
    QString table_;
    std::optional<IndexRows> index_;
    std::optional<Replaced> replaced_;
    QList<SqliteTypes::Affinity> affinity_;
    QList<qint16> types_;
    QList<bool> same_;
    std::vector<std::string> scratch_; // a converted value per field, bound until the record is appended
    std::unique_ptr<Stmt> insert_;
    sqlite3_stmt *raw_ = nullptr;
    QString error_;
};

qint16 SqliteDriver::OpenRecordSource(std::unique_ptr<RecordSource> *source)
{
    source->reset();
    if (!d->db)
        return d->fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
    auto s = std::make_unique<CopySource>(d.get());
    if (const qint16 st = s->begin())
        return st;
    *source = std::move(s);
    return DbStatus::OK;
}

qint16 SqliteDriver::OpenRecordSink(std::unique_ptr<RecordSink> *sink)
{
    sink->reset();
    if (!d->db)
        return d->fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
    if (d->readOnly)
        return d->fail(DbStatus::ReadOnly, QStringLiteral("The database %1 is open for reading only.")
                                               .arg(Quoted(d->fileName())));
    auto s = std::make_unique<CopySink>(d.get());
    if (const qint16 st = s->begin())
        return st;
    *sink = std::move(s);
    return DbStatus::OK;
}
