/*
 * Renders a finished MonthCheck as text: display grids, short summary lines, one flat list of
 * lines for a copy or CSV, and a JSON document. The flat list is put together from the four grids,
 * while the JSON reads the check directly, so a new figure has to be added on both paths. The grid
 * builders take a Numbers mode that picks the number format, and the helpers in the unnamed
 * namespace hold the fault rules that grids and JSON share. The order of the check's lists is kept
 * throughout, and the marking of the Y list in use depends on it.
 */
#include "usagecalc/checktext.h"

#include "shared/core/format.h"
#include "shared/core/monthtables.h"
#include "shared/core/months.h"

namespace qorvel::usagecalc {

namespace {

const char* kindText(Reason reason)
{
    if (reason == Reason::Counted)
        return "集計";
    return isDataFault(reason) ? "データの不備" : "選択";
}

using NumberText = std::string (*)(double);

// Returns the formatter itself, so that a row chooses it once and uses it for each figure. Modes
// other than Shown get whole numbers without grouping.
NumberText quantityText(Numbers numbers)
{
    return numbers == Numbers::Shown ? groupThousands : wholeNumber;
}

// Row counts go through double to share the formatter of the quantities; a double holds whole
// numbers exactly up to 2^53.
std::string countText(std::int64_t n, Numbers numbers)
{
    return quantityText(numbers)(static_cast<double>(n));
}

// The pointer leads into check.faults, so it is good only while the check lives and that list is
// unchanged. nullptr means the check has no fault of this reason.
const Fault* findFault(const MonthCheck& check, Reason reason)
{
    for (const Fault& f : check.faults)
        if (f.reason == reason)
            return &f;
    return nullptr;
}

// The cells must stay in the column order of checkGrid: the rows of both sides first, then the
// quantities of both sides, then the note.
GridRow figuresRow(const std::string& reason, const std::string& kind, const SideFigures& gai, const SideFigures& nyu,
    const std::string& note, Numbers numbers)
{
    const NumberText q = quantityText(numbers);
    return {reason, kind, countText(gai.rows, numbers), countText(nyu.rows, numbers), q(gai.quantity), q(nyu.quantity),
        note};
}

// A stored division as the windows name it; anything but "0" and "1" as it stands.
std::string divisionShown(const std::string& yymmkbn)
{
    if (yymmkbn == "0" || yymmkbn == "1")
        return divisionCaption(yymmkbn == "0" ? 0 : 1);
    return yymmkbn;
}

// Applies the same two tests as the first two remarks of sliceRemark, so change them together.
// Missing usage rows do not make month_ok false in the JSON.
bool monthLooksRight(const SliceRows& slice)
{
    return parseMonth(slice.yymm).has_value() && (slice.yymmkbn == "0" || slice.yymmkbn == "1");
}

// Empty when there is nothing to remark; a slice can collect several remarks at once. The indexes
// into slice.rows follow the order of kMonthTables, so reordering the tables changes what the last
// test compares.
std::string sliceRemark(const SliceRows& slice)
{
    std::string remark;
    auto add = [&](const char* text) { remark += (remark.empty() ? "" : "、") + std::string(text); };
    if (!parseMonth(slice.yymm))
        add("年月として読めない");
    if (slice.yymmkbn != "0" && slice.yymmkbn != "1")
        add("区分が0・1でない");
    // Fn before EFn, Fg before EFg: claims rows without usage rows.
    if ((slice.rows[1] > 0 && slice.rows[4] == 0) || (slice.rows[3] > 0 && slice.rows[5] == 0))
        add("F行はあるが使用量の行がない");
    return remark;
}

std::string jsonBool(bool b)
{
    return b ? "true" : "false";
}

std::string jsonWhole(double v)
{
    return jsonNumber(v, wholeNumber(v));
}

// For the quantities of single drugs, as faultGrid formats them outside Shown mode; the sums of
// lines and faults go through jsonWhole.
std::string jsonShortest(double v)
{
    return jsonNumber(v, shortestNumber(v));
}

// Gives bare members without braces, so that each caller can place them inside an object of its
// own and add the commas around them.
std::string jsonFigures(const SideFigures& gai, const SideFigures& nyu)
{
    return "\"gai_rows\":" + std::to_string(gai.rows) + ",\"nyu_rows\":" + std::to_string(nyu.rows)
           + ",\"gai\":" + jsonWhole(gai.quantity) + ",\"nyu\":" + jsonWhole(nyu.quantity);
}

// Items joined by commas inside brackets.
template <typename List, typename Item>
std::string jsonArray(const List& list, Item item)
{
    // The item function must return finished JSON, since nothing is escaped here. It is called
    // once per element in list order, which the drug list counter in checkJson relies on. An empty
    // list gives "[]".
    std::string out = "[";
    bool first = true;
    for (const auto& element : list) {
        out += (first ? "" : ",") + item(element);
        first = false;
    }
    return out + "]";
}

// F rows of a side that has no usage row at all are no choice, whatever their codes: the
// side's files were mixed up.
bool underivedFault(const MonthCheck& check, const CheckLine& line)
{
    if (isDataFault(line.reason))
        return true;
    // Only the side that lacks usage rows matters: with the inpatient side lacking them, a line
    // with 3 inpatient rows is a fault, while one with outpatient rows alone stays a choice.
    for (const IncompleteSide& side : check.incomplete)
        if (!side.hasUsageRows && (side.outpatient ? line.gai : line.nyu).rows > 0)
            return true;
    return false;
}

} // namespace

TextGrid checkGrid(const MonthCheck& check, Numbers numbers)
{
    TextGrid grid{
        {{"理由", Align::Left}, {"種類", Align::Center}, {"外来(行)", Align::Right}, {"入院(行)", Align::Right},
            {"外来(数量)", Align::Right}, {"入院(数量)", Align::Right}, {"備考", Align::Left}},
        {}};
    for (const CheckLine& line : check.lines) {
        grid.rows.push_back(figuresRow(reasonText(line.reason), kindText(line.reason), line.gai, line.nyu,
            line.reason == Reason::Counted ? kCountedNote : "", numbers));
        if (line.reason != Reason::Counted)
            continue;
        // These rows are already inside the Counted line, hence the indented caption and the note;
        // adding them to the sum would count them twice.
        if (const Fault* gone = findFault(check, Reason::CountedActGone))
            grid.rows.push_back(figuresRow(std::string("　") + reasonText(gone->reason), kindText(gone->reason),
                gone->gai, gone->nyu, "集計対象の内数", numbers));
    }
    // The quantity cells stay blank because the lines cannot be added up: the Counted quantity has
    // coefficients and repeats applied, the others are as stored.
    grid.rows.push_back({"すべての使用行", "", countText(check.allRows(true), numbers),
        countText(check.allRows(false), numbers), "", "", "集計対象と各理由の行の合計"});
    // Placed after the sum because F rows are not usage rows and are no part of it. The kind comes
    // from underivedFault, so a reason that is normally a choice can read as a fault here.
    for (const CheckLine& line : check.underived)
        grid.rows.push_back(figuresRow(reasonText(line.reason), underivedFault(check, line) ? "データの不備" : kindText(line.reason),
            line.gai, line.nyu, kUnderivedNote, numbers));
    return grid;
}

TextGrid faultGrid(const MonthCheck& check, Numbers numbers)
{
    TextGrid grid{{{"不備", Align::Left}, {"YJコード", Align::Left}, {"薬価基準医薬品コード", Align::Left},
                      {"名称", Align::Left}, {"外来", Align::Right}, {"入院", Align::Right}, {"合計", Align::Right}},
        {}};
    // Unlike the other grids, data mode uses the shortest form here instead of whole numbers.
    const NumberText q = numbers == Numbers::Shown ? groupThousands : shortestNumber;
    // An incomplete side has no drug to name, so its row carries the text alone and six empty
    // cells to fill the seven columns.
    for (const IncompleteSide& side : check.incomplete)
        grid.rows.push_back({incompleteSideText(side), "", "", "", "", "", ""});
    for (const Fault& fault : check.faults)
        for (const FaultDrug& d : fault.drugs)
            grid.rows.push_back(
                {reasonText(fault.reason), d.yjcode, d.yakcode, d.name, q(d.gai), q(d.nyu), q(d.total)});
    return grid;
}

std::vector<std::string> faultSummary(const MonthCheck& check)
{
    std::vector<std::string> lines;
    for (const IncompleteSide& side : check.incomplete)
        lines.push_back(incompleteSideText(side));
    // Both sides are added together: 10 outpatient and 5 inpatient rows read as 15行. The number of
    // items is the number of drugs listed under the fault.
    for (const Fault& f : check.faults)
        lines.push_back(std::string(reasonText(f.reason)) + ": " + std::to_string(f.drugs.size()) + "品目 "
                        + groupThousands(static_cast<double>(f.gai.rows + f.nyu.rows)) + "行 数量 "
                        + groupThousands(f.gai.quantity + f.nyu.quantity));
    // Reached with no lines only when there is neither an incomplete side nor a fault, so the
    // caller gets at least one line.
    if (lines.empty())
        lines.push_back(kNoFaultText);
    return lines;
}

TextGrid sliceGrid(const DatabaseOverview& overview, Numbers numbers)
{
    TextGrid grid{{{"年月", Align::Center}, {"区分", Align::Center}}, {}};
    // One column per table caption, between the two fixed columns and the remark. Each row below
    // pushes its counts in the same order, so captions and slice.rows must match in number and
    // order.
    for (const char* caption : kMonthTableCaptions)
        grid.columns.push_back({caption, Align::Right});
    grid.columns.push_back({"注意", Align::Left});
    for (const SliceRows& slice : overview.slices) {
        GridRow row{slice.yymm, divisionShown(slice.yymmkbn)};
        for (std::int64_t n : slice.rows)
            row.push_back(countText(n, numbers));
        row.push_back(sliceRemark(slice));
        grid.rows.push_back(std::move(row));
    }
    return grid;
}

TextGrid listGrid(const DatabaseOverview& overview, Numbers numbers)
{
    TextGrid grid{{{"一覧", Align::Left}, {"日付", Align::Center}, {"行数", Align::Right}, {"備考", Align::Left}}, {}};
    for (const ListEdition& e : overview.ministry)
        grid.rows.push_back({"厚労省リスト", e.ymd, countText(e.rows, numbers), ""});
    for (std::size_t i = 0; i < overview.drugLists.size(); ++i) {
        // The last list is the one marked, which requires drugLists to run from oldest to newest.
        // With three lists, i = 2 gives 3 == 3. The JSON's "used" follows the same rule.
        const bool used = i + 1 == overview.drugLists.size();
        grid.rows.push_back({"Yファイル", overview.drugLists[i].ymd, countText(overview.drugLists[i].rows, numbers),
            used ? "最新（全月の集計に使用）" : ""});
    }
    return grid;
}

GridRows checkLines(const MonthCheck& check, Numbers numbers)
{
    GridRows lines;
    for (const TextGrid& grid : {checkGrid(check, numbers), faultGrid(check, numbers),
             sliceGrid(check.overview, numbers), listGrid(check.overview, numbers)}) {
        if (!lines.empty())
            lines.push_back({});
        const GridRows part = grid.lines();
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

std::string checkJson(const MonthCheck& check)
{
    std::string out = "{\"month\":" + jsonString(check.slice.yymm)
                      + ",\"pattern\":" + std::to_string(check.slice.pattern()) + ",\"all_rows\":{\"gai\":"
                      + std::to_string(check.allRows(true)) + ",\"nyu\":" + std::to_string(check.allRows(false)) + "}";
    out += ",\"lines\":" + jsonArray(check.lines, [](const CheckLine& l) {
        return "{\"reason\":" + jsonString(reasonText(l.reason))
               + ",\"counted\":" + jsonBool(l.reason == Reason::Counted)
               + ",\"fault\":" + jsonBool(isDataFault(l.reason)) + "," + jsonFigures(l.gai, l.nyu) + "}";
    });
    // The check is captured because the fault flag here depends on its incomplete sides as well as
    // on the reason, unlike the flag in "lines".
    out += ",\"underived\":" + jsonArray(check.underived, [&check](const CheckLine& l) {
        return "{\"reason\":" + jsonString(reasonText(l.reason)) + ",\"fault\":" + jsonBool(underivedFault(check, l))
               + "," + jsonFigures(l.gai, l.nyu) + "}";
    });
    out += ",\"counted_note\":" + jsonString(kCountedNoteLong) + ",\"has_fault\":" + jsonBool(hasDataFault(check));
    // The same sides are written twice in the same order, once as keys for programs and once as
    // wording for people, so the entries of both arrays pair up by position.
    out += ",\"incomplete_sides\":"
           + jsonArray(check.incomplete, [](const IncompleteSide& side) { return jsonString(sideKey(side)); })
           + ",\"incomplete_reasons\":"
           + jsonArray(check.incomplete, [](const IncompleteSide& side) { return jsonString(incompleteSideText(side)); });
    out += ",\"faults\":" + jsonArray(check.faults, [](const Fault& f) {
        return "{\"reason\":" + jsonString(reasonText(f.reason)) + ",\"counted\":"
               + jsonBool(f.reason == Reason::CountedActGone) + "," + jsonFigures(f.gai, f.nyu) + ",\"drugs\":"
               + jsonArray(f.drugs,
                   [](const FaultDrug& d) {
                       return "{\"yjcode\":" + jsonString(d.yjcode) + ",\"yakcode\":" + jsonString(d.yakcode)
                              + ",\"name\":" + jsonString(d.name) + ",\"gai\":" + jsonShortest(d.gai)
                              + ",\"nyu\":" + jsonShortest(d.nyu) + ",\"total\":" + jsonShortest(d.total) + "}";
                   })
               + "}";
    });
    const DatabaseOverview& o = check.overview;
    out += ",\"overview\":{\"slices\":" + jsonArray(o.slices, [](const SliceRows& s) {
        std::string rows;
        for (std::size_t t = 0; t < kMonthTables.size(); ++t)
            rows += (t ? ",\"" : "\"") + std::string(kMonthTables[t]) + "\":" + std::to_string(s.rows[t]);
        return "{\"yymm\":" + jsonString(s.yymm) + ",\"yymmkbn\":" + jsonString(s.yymmkbn)
               + ",\"month_ok\":" + jsonBool(monthLooksRight(s)) + ",\"rows\":{" + rows + "}}";
    });
    // Leaves the object open: the ministry list only closes it, while the drug lists first append
    // "used".
    auto edition = [](const ListEdition& e) {
        return "{\"ymd\":" + jsonString(e.ymd) + ",\"rows\":" + std::to_string(e.rows);
    };
    out += ",\"ministry\":" + jsonArray(o.ministry, [&](const ListEdition& e) { return edition(e) + "}"; });
    // Counts the elements as jsonArray visits them. For three lists the incremented value runs 1,
    // 2, 3, and only the last equals the size.
    std::size_t i = 0;
    out += ",\"drug_lists\":" + jsonArray(o.drugLists, [&](const ListEdition& e) {
        return edition(e) + ",\"used\":" + jsonBool(++i == o.drugLists.size()) + "}";
    });
    // The first brace closes "overview", the second the whole document.
    return out + "}}\n";
}

} // namespace qorvel::usagecalc
