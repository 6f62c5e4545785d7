/*
 * Replaces one month and division of a claims table with the lines of a file. replaceClaimMonth is
 * the whole step: it deletes the slice's old rows, drops the usage copy where the step affects it,
 * then hands over to Ins_ClaimFile, which binds each line to one prepared insert. Both take their
 * SQL and field count from the same table, looked up by step. Everything runs on the caller's
 * transaction, so a load that throws leaves the deletion for the caller to roll back.
 */
#include "claimintake/claimfile.h"

#include <optional>

#include "claimintake/rowloader.h"
#include "shared/core/copywriter.h"

namespace qorvel::claimintake {

namespace {

// Indexed by the value of ClaimStep, so the entries must stay in the order EN, FN, EG, FG. The
// inserts name no columns: their values go in by the table's column order. Each field count is the
// number of parameters less the month and division: 27 - 2 = 25 for E, 21 - 2 = 19 for F.
const ClaimStepInfo kSteps[] = {
    {"delete from En where yymm = :yymm and yymmkbn = :yymmkbn",
        "insert into En\n"
        "values\n"
        "(:yymm,:yymmkbn,:scode,:dscode,:taiymd,:nyuymd,:dkbn,:jno,:tencode,:rdcode,:kaisyaku,:meisyou,:tensu,:"
        "yakuzairyou,\n"
        " :zairyouryou,:yenten,:kaisu,:hno,:rdscode,:jisymd,:rdsnk,:snk,:drcode,:byotocode,:byotokbn,:ngkbn,:stype)",
        25},
    {"delete from Fn where yymm = :yymm and yymmkbn = :yymmkbn",
        "insert into Fn\n"
        "values\n"
        "(:yymm, :yymmkbn, :scode, :dscode, :taiymd, :nyuymd, :dkbn, :jno, :kmno, :tencode, :rdcode, :kaisyaku, "
        ":meisyou, :shiyouryou, :tani,\n"
        " :kmtensu, :kmyakuzairyou, :kmzairyoryou, :yenten, :jistensu, :kmkjyouhou)",
        19},
    {"delete from Eg where yymm = :yymm and yymmkbn = :yymmkbn",
        "insert into Eg\n"
        "values\n"
        "(:yymm,:yymmkbn,:scode,:dscode,:birthday,:gairaiymd,:dkbn,:jno,:tencode,:rdcode,:kaisyaku,:meisyou,:tensu,:"
        "yakuzairyou,:zairyouryou,\n"
        " :yenten,:kaisu,:hno,:rdscode,:jisymd,:rdsnk,:snk,:drcode,:byotocode,:byotokbn,:ngkbn,:stype)",
        25},
    {"delete from Fg where yymm = :yymm and yymmkbn = :yymmkbn",
        "insert into Fg\n"
        "values\n"
        "(:yymm, :yymmkbn, :scode, :dscode, :birthday, :gairaiymd, :dkbn, :jno, :kmno, :tencode, :rdcode, :kaisyaku, "
        ":meisyou,\n"
        " :shiyouryou, :tani, :kmtensu, :kmyakuzairyou, :kmzairyouryou, :yenten, :jistensu, :kmkjyouhou)",
        19},
};

} // namespace

const ClaimStepInfo& claimStepInfo(ClaimStep step)
{
    return kSteps[static_cast<int>(step)];
}

std::int64_t Ins_ClaimFile(db::Connection& connection, ClaimStep step, const std::string& path, const MonthSlice& slice,
    ProgressSink* progress)
{
    const ClaimStepInfo& info = claimStepInfo(step);
    const auto fieldCount = static_cast<std::size_t>(info.fieldCount);
    RowLoader rows(connection, path, info.insertSql,
        {text::kTab, fieldCount, 0, RowRule::ProgressMaximum::LastLineIndex}, progress);

    db::Statement& insert = rows.insert();
    // The parameters stand in column order: month, division, then field 0 onwards.
    const int monthIndex = insert.index(":yymm");
    const int divisionIndex = insert.index(":yymmkbn");
    // SQLite numbers the parameters from 1 as they first appear: month 1, division 2, field 0 at
    // 3, and the last E field, 24, at 27.
    const int firstFieldIndex = divisionIndex + 1;
    const std::string_view division = slice.division();
    return rows.load(path, [&](const Fields& fields) {
        insert.bindTextRef(monthIndex, slice.yymm);
        insert.bindTextRef(divisionIndex, division);
        for (std::size_t f = 0; f < fieldCount; ++f)
            insert.bindTextRef(firstFieldIndex + static_cast<int>(f), fields[f]);
    });
}

std::int64_t replaceClaimMonth(db::Connection& connection, ClaimStep step, const std::string& path,
    const MonthSlice& slice, ProgressSink* progress)
{
    // The month's usage copy holds its act rows (Fg) and the groups of its E rows: it goes
    // with them, until the month's next derivation writes it again. These steps drop it
    // themselves, so the file's triggers, which would drop it on every row, are off while
    // they write.
    const bool holdsCopy = step == ClaimStep::FG || step == ClaimStep::EG || step == ClaimStep::EN;
    // Stays in scope to the end of the function, so it covers the deletion and the whole load. For
    // FN it is left empty and the triggers keep working.
    std::optional<db::TriggersOff> triggersOff;
    if (holdsCopy)
        triggersOff.emplace(connection);
    db::Statement del(connection, claimStepInfo(step).deleteSql);
    slice.bind(del);
    del.run();
    if (holdsCopy)
        usagecopy::dropCopy(connection, slice);
    return Ins_ClaimFile(connection, step, path, slice, progress);
}

} // namespace qorvel::claimintake
