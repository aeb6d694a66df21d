// The plan of a dBASE build: the build's own steps up to the point where
// it would write, the changes they make and the values that change touches.
#include "engine/dbase/DbaseDriver.h"
#include "engine/dbase/DbaseParts.h"

#include "engine/BuildPlans.h"
#include "engine/DbStatus.h"
#include "engine/Messages.h"
#include "engine/TypeText.h"
#include "engine/dbase/DbfCopy.h"
#include "engine/dbase/DbfFileNames.h"
#include "engine/dbase/DbfFormat.h"

namespace {

using Messages::Quoted;
using DbaseParts::lostValuesMessage;
using DbaseParts::typeText;

} // namespace

QString DbaseParts::typeText(const Dbf::Field &f)
{
    const Dbf::TypeSpec *t = Dbf::typeByLetter(f.type);
    if (!t)
        return QStringLiteral("type %1").arg(QLatin1Char(f.type));
    const FieldTypeRow row{qint16(t->code), QString::fromLatin1(t->description), t->defaultSize, t->maxSize,
                           t->varyingSize, t->decimalPoint};
    return TypeText::Full(&row, {f.text, t->code, f.length, f.decimals});
}

QString DbaseParts::lostValuesMessage(const QString &what, const Dbf::Layout &source, const Dbf::Layout &target,
                                      const Dbf::CopyResult &copied)
{
    QStringList reasons;
    for (size_t i = 0; i < target.fields.size(); ++i) {
        const Dbf::Field &to = target.fields[i];
        const QString example = source.charset.decode(QByteArray::fromStdString(copied.example[i]));
        if (copied.lost[i] > 0)
            reasons << Messages::ValuesWouldNotFit(to.text, typeText(to), copied.lost[i], example);
        else if (const qint64 n = copied.lostDeleted[i]; n > 0)
            // A rebuild keeps deleted records, which may be recalled: their
            // values count too, said apart.
            reasons << QStringLiteral("the field %1 cannot become %2: %3 deleted %4 values that would not fit (for "
                                      "example %5)")
                           .arg(Quoted(to.text), typeText(to), Messages::Count(n),
                                n == 1 ? QStringLiteral("record holds") : QStringLiteral("records hold"),
                                Quoted(Messages::ShortValue(example)));
    }
    return QStringLiteral("%1, nothing was changed: %2.").arg(what, reasons.join(QStringLiteral("; ")));
}

void DbaseDriver::planChanges(const Build &b, BuildPlan &out) const
{
    using BuildPlans::Change;
    using Kind = PlanChange::Kind;
    const Dbf::Layout *source = b.source();
    if (!source) {
        out.strategy = BuildPlan::Strategy::Create;
        for (const Dbf::Field &f : b.target.fields)
            out.changes << Change(Kind::Add, f.text, {}, typeText(f));
        return;
    }
    out.from = tableNameOf(b.sourceFile);
    out.records = source->recordCount;
    out.strategy = unchanged(b) ? BuildPlan::Strategy::None : BuildPlan::Strategy::Rebuild;
    if (b.renaming)
        out.changes << Change(Kind::RenameTable, {}, out.from, b.table);
    std::vector<bool> kept(source->fields.size(), false);
    for (int j : b.sourceOf)
        if (j >= 0)
            kept[size_t(j)] = true;
    for (size_t j = 0; j < kept.size(); ++j)
        if (!kept[j])
            out.changes << Change(Kind::Drop, source->fields[j].text, typeText(source->fields[j]));
    QList<int> oldPositions;
    QStringList names;
    for (size_t i = 0; i < b.target.fields.size(); ++i) {
        const int j = b.sourceOf[i];
        oldPositions << j;
        names << b.target.fields[i].text;
        // A stored name written anew (also in other capitals) is a rename.
        if (j >= 0 && (b.renamed[i] || b.target.fields[i].name != source->fields[size_t(j)].name))
            out.changes << Change(Kind::Rename, b.target.fields[i].text, source->fields[size_t(j)].text,
                                  b.target.fields[i].text);
    }
    for (size_t i = 0; i < b.target.fields.size(); ++i) {
        const int j = b.sourceOf[i];
        if (j < 0 || Dbf::sameStorage(source->fields[size_t(j)], b.target.fields[i]))
            continue;
        const Dbf::Field &from = source->fields[size_t(j)];
        const Dbf::Field &to = b.target.fields[i];
        out.changes << Change(from.type == to.type ? Kind::Resize : Kind::Retype, to.text, typeText(from), typeText(to));
    }
    for (size_t i = 0; i < b.target.fields.size(); ++i)
        if (b.sourceOf[i] < 0)
            out.changes << Change(Kind::Add, b.target.fields[i].text, {}, typeText(b.target.fields[i]));
    out.changes << BuildPlans::Moves(names, oldPositions);
}

// The values the user needs to know of: those a removed field holds, and
// those a changed field could not keep (the build would refuse them). The
// records are read only when a field is removed, or changed in a way that
// can lose a value; a Character field made wider never does.
qint16 DbaseDriver::countValues(const Build &b, BuildPlan &out)
{
    const Dbf::Layout *source = b.source();
    if (!source)
        return DbStatus::OK;
    std::vector<int> dropped;
    std::vector<bool> kept(source->fields.size(), false);
    for (int j : b.sourceOf)
        if (j >= 0)
            kept[size_t(j)] = true;
    for (size_t j = 0; j < kept.size(); ++j)
        if (!kept[j])
            dropped.push_back(int(j));
    bool risky = false;
    for (size_t i = 0; i < b.target.fields.size(); ++i) {
        const int j = b.sourceOf[i];
        if (j < 0)
            continue;
        const Dbf::Field &from = source->fields[size_t(j)];
        const Dbf::Field &to = b.target.fields[i];
        risky = risky || !(Dbf::sameStorage(from, to) || (from.type == 'C' && to.type == 'C' && to.length >= from.length));
    }
    if (dropped.empty() && !risky)
        return DbStatus::OK;
    Dbf::Layout target = b.target;
    const Dbf::CopyResult scan = Dbf::copyRecords(b.src.fd.get(), source, target, b.sourceOf, -1, {}, dropped);
    if (!scan.ioOk)
        return failErrno(scan.ioErrno, QStringLiteral("%1; %2 failed").arg(b.what, scan.ioWhat));
    size_t d = 0;
    for (PlanChange &c : out.changes) {
        if (c.kind == PlanChange::Kind::Drop)
            c.values = scan.filled[d++];
        if (c.kind == PlanChange::Kind::Resize || c.kind == PlanChange::Kind::Retype)
            for (size_t i = 0; i < target.fields.size(); ++i)
                if (target.fields[i].text == c.field && scan.lost[i] + scan.lostDeleted[i] > 0)
                    c.values = scan.lost[i] > 0 ? scan.lost[i] : scan.lostDeleted[i];
    }
    if (scan.lostTotal() > 0)
        return fail(DbStatus::DataLoss,
                    lostValuesMessage(b.what, *source, target, scan));
    return DbStatus::OK;
}

// The build's own steps up to the point where it would write, then the
// counts; nothing is written or removed.
BuildPlan DbaseDriver::PlanBuild(const QString &tableName)
{
    BuildPlan out;
    out.table = tableName;
    auto refuse = [&](qint16 status) {
        out.status = status;
        out.refusal = GetErrorText(status);
        return out;
    };
    if (!open_)
        return refuse(notOpen());
    if (const auto r = edit_.CheckBuildable(tableName))
        return refuse(fail(r->status, r->text));
    Build b;
    b.table = tableName;
    if (const qint16 st = startBuild(b))
        return refuse(st);
    if (b.source() && !b.renaming)
        out.table = tableNameOf(b.targetFile);
    if (const qint16 st = planLayout(b))
        return refuse(st);
    planChanges(b, out);
    if (out.strategy == BuildPlan::Strategy::None)
        return out;
    if (const qint16 st = checkWritable(b))
        return refuse(st);
    if (const qint16 st = checkMemo(b))
        return refuse(st);
    if (b.sourceFile.isEmpty() || b.renaming) {
        if (const qint16 st = clearTargetCompanions(b.targetBase, b.sourceBase, Dbf::siblingExts(), b.folder, b.what, true))
            return refuse(st);
    }
    if (const qint16 st = countValues(b, out))
        return refuse(st);
    return out;
}
