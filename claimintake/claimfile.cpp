#include "claimfile.h"

#include "causes.h"
#include "fields.h"
#include "months.h"
#include "text.h"

namespace qorvel::claimintake {

namespace {

const ClaimStepInfo kSteps[] = {
    {"EN", "En",
        "insert into En\n"
        "values\n"
        "(:yymm,:yymmkbn,:scode,:dscode,:taiymd,:nyuymd,:dkbn,:jno,:tencode,:rdcode,:kaisyaku,:meisyou,:tensu,:"
        "yakuzairyou,\n"
        " :zairyouryou,:yenten,:kaisu,:hno,:rdscode,:jisymd,:rdsnk,:snk,:drcode,:byotocode,:byotokbn,:ngkbn,:stype)",
        25},
    {"FN", "Fn",
        "insert into Fn\n"
        "values\n"
        "(:yymm, :yymmkbn, :scode, :dscode, :taiymd, :nyuymd, :dkbn, :jno, :kmno, :tencode, :rdcode, :kaisyaku, "
        ":meisyou, :shiyouryou, :tani,\n"
        " :kmtensu, :kmyakuzairyou, :kmzairyoryou, :yenten, :jistensu, :kmkjyouhou)",
        19},
    {"EG", "Eg",
        "insert into Eg\n"
        "values\n"
        "(:yymm,:yymmkbn,:scode,:dscode,:birthday,:gairaiymd,:dkbn,:jno,:tencode,:rdcode,:kaisyaku,:meisyou,:tensu,:"
        "yakuzairyou,:zairyouryou,\n"
        " :yenten,:kaisu,:hno,:rdscode,:jisymd,:rdsnk,:snk,:drcode,:byotocode,:byotokbn,:ngkbn,:stype)",
        25},
    {"FG", "Fg",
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

text::InputError shortLine(const std::string& file, std::size_t lineNumber, std::size_t fields, std::size_t needed)
{
    return text::InputError(causes::text(causes::Cause::TooFewFields,
        {file, std::to_string(lineNumber), std::to_string(fields), std::to_string(needed)}));
}

db::Error atLine(const db::Error& error, const std::string& file, std::size_t lineNumber)
{
    return db::Error(error.code(),
        causes::text(causes::Cause::AtLine, {file, std::to_string(lineNumber), error.what()}), error.extendedCode());
}

std::unique_ptr<text::TextFile> readTextFile(const std::string& path, ProgressSink* progress)
{
    return keepResponsive(progress, [&] { return std::make_unique<text::TextFile>(path); });
}

void Ins_ClaimFile(db::Connection& connection, ClaimStep step, const std::string& path, std::string_view yymm,
    int yymmkbn, ProgressSink* progress)
{
    const ClaimStepInfo& info = claimStepInfo(step);
    const auto whole = readTextFile(path, progress);
    text::TextFile& file = *whole;

    db::Statement insert(connection, info.insertSql);
    // The parameters stand in column order: month, division, then field 0 onwards.
    const int monthIndex = insert.index(":yymm");
    const int divisionIndex = insert.index(":yymmkbn");
    const int firstFieldIndex = divisionIndex + 1;
    const std::string_view division = divisionText(yymmkbn);

    text::FieldSplitter splitter;
    ThrottledProgress report(progress);
    const auto n = static_cast<std::int64_t>(file.lineCount());
    text::DecodedLines lines(file);
    std::string_view line; // the bound values point into it until the next line
    for (std::int64_t i = 0; i < n; ++i) {
        report.line(n - 1, i + 1);
        lines.next(line);
        const auto& fields = splitter.split(line, text::kTab);
        if (static_cast<int>(fields.size()) < info.fieldCount)
            throw shortLine(
                path, static_cast<std::size_t>(i + 1), fields.size(), static_cast<std::size_t>(info.fieldCount));
        insert.bindTextRef(monthIndex, yymm);
        insert.bindTextRef(divisionIndex, division);
        for (int f = 0; f < info.fieldCount; ++f)
            insert.bindTextRef(firstFieldIndex + f, fields[f]);
        try {
            insert.step();
        } catch (const db::Error& e) {
            throw atLine(e, path, static_cast<std::size_t>(i + 1));
        }
        insert.reset();
    }
}

} // namespace qorvel::claimintake
