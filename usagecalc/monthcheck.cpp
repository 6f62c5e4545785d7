#include "usagecalc/monthcheck.h"

#include <algorithm>
#include <limits>
#include <map>

#include "shared/core/months.h"
#include "shared/core/sqlwords.h"
#include "usagecalc/sidebyside.h"
#include "shared/core/texttable.h"
#include "usagecalc/usagescan.h"

namespace qorvel::usagecalc {

namespace {

// What the totals ask of a usage row, column by column, each test written as the ratio
// statement writes it, so that a row is counted here exactly when the statement counts it.
// The side's own parts: its usage table, its act table and its act key.
struct SideTables {
    const char* usage;
    const char* acts;
    const sql::ActKey& actKey;
};
constexpr SideTables kOutpatient{"efg", "eg", sql::kOutpatientActKey};
constexpr SideTables kInpatient{"efn", "en", sql::kInpatientActKey};

// What the totals ask of a row's drug on its day of use, per distinct (code, day) of the
// side's month: the drug's facts do not depend on the row.
enum DrugColumn {
    DrugCode,
    DrugDay,
    MasterKeeps, // ifnull(msy.jyogaiflg,0) = 0, true without a master row
    InDrugList,  // the code is in the newest Y list
    HasEdition,  // an edition is in force on the day of use
    Pairs,       // (Y list row, edition row) pairs of the drug: its multiplicity in "全医薬品"
};

std::string drugsStatement(const SideTables& t)
{
    const std::string edition = "(select max(kk.ymd) from kyak kk where kk.ymd <= d.jisymd)";
    const std::string latest = sql::kLatestListDate;
    return "select d.rdcode, d.jisymd,\n"
           "ifnull((select ifnull(msy.jyogaiflg,0) = 0 from ms_yak msy where msy.yjcode = d.rdcode), 1),\n"
           "exists (select 1 from yak y where y.ymd = "
           + latest + " and y.yjcode = d.rdcode),\n" + edition
           + " is not null,\n"
             "(select count(*) from yak y, kyak ky where y.ymd = "
           + latest
           + "\n"
             " and y.yjcode = d.rdcode and y.yakcode = ky.code and ky.ymd = "
           + edition
           + ")\n"
             "from (select distinct e.rdcode, e.jisymd from "
           + t.usage + " e where e.yymm = :yymm and e.yymmkbn = :yymmkbn) d";
}

// Columns of rowsStatement.
enum RowColumn {
    RdCode,
    Day,        // e.jisymd
    Name,       // e.meisyou
    Quantity,   // e.shiyouryou
    QuantityOk, // e.shiyouryou <> 0
    ActThere,   // a date of use, and an act row with the act key
    Times,      // outpatient: act rows of the visit meeting the condition; inpatient: 1 or 0
};

std::string rowsStatement(const SideTables& t, const RatioInputs& in, bool outpatient)
{
    const std::string times =
        outpatient ? "(select count(*) from fg f\n"
                     " where f.yymm = e.yymm and f.yymmkbn = e.yymmkbn and f.scode = e.scode\n"
                     " and f.dscode = e.dscode and f.birthday = e.birthday and f.gairaiymd = e.gairaiymd\n"
                         + gaiConditionLine(in.gaiMode) + ")"
                   : "exists (select 1 where 1\n" + nyuConditionLine(in.nyuMode) + ")";
    return std::string("select e.rdcode, e.jisymd, e.meisyou, e.shiyouryou,\n")
           + "e.shiyouryou <> 0,\n"
             "e.jisymd is not null and exists (select 1 from "
           + t.acts + " a where " + sql::sameActKey(t.actKey, "a", "e") + "),\n" + times
           + "\n"
             "from "
           + t.usage
           + " e\n"
             "where e.yymm = :yymm and e.yymmkbn = :yymmkbn\n"
             "order by e.rowid";
}

bool yes(const db::Statement& s, int column)
{
    return !s.isNull(column) && s.columnInt(column) != 0;
}

// A code and a day as a key (into key, reused row after row): NULL apart from every text.
std::string_view drugKey(const db::Statement& s, int code, int day, std::string& key)
{
    key.clear();
    for (int c : {code, day}) {
        key += s.isNull(c) ? '\0' : '\1';
        std::string_view text = s.columnText(c);
        const auto n = static_cast<std::uint32_t>(text.size());
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
        key.append(text);
    }
    return key;
}

struct DrugFacts {
    bool masterKeeps = true;
    bool inDrugList = false;
    bool hasEdition = false;
    std::int64_t pairs = 0;
};

struct RowFacts {
    bool quantityOk;
    bool actThere;
    std::int64_t times;
    const DrugFacts& drug;
};

// A row's line: Counted, or the first reason that drops it.
Reason reasonOf(const RowFacts& row, bool outpatient)
{
    if (row.quantityOk && row.drug.masterKeeps && row.times > 0 && row.drug.pairs > 0)
        return Reason::Counted;
    if (!row.actThere)
        return Reason::ActMissing;
    if (!row.quantityOk)
        return Reason::ZeroQuantity;
    if (!row.drug.masterKeeps)
        return Reason::MasterExcluded;
    if (row.times == 0)
        return outpatient ? Reason::NoPrescriptionAct : Reason::InpatientCondition;
    if (!row.drug.inDrugList)
        return Reason::NotInDrugList;
    if (!row.drug.hasEdition)
        return Reason::NoEdition;
    return Reason::NotInEdition;
}

std::size_t lineIndex(Reason reason)
{
    return static_cast<std::size_t>(std::find(kCheckLines.begin(), kCheckLines.end(), reason) - kCheckLines.begin());
}

// Sums of one side.
struct SideSums {
    std::int64_t rows = 0;
    ExactSum quantity;

    SideFigures figures() const { return {rows, scan::engineRound(quantity.value())}; }
};

struct DrugSums {
    ExactSum side[2];
    std::string rowName; // the name on its first usage row
};

struct FaultSums {
    SideSums side[2];
    std::map<std::string, DrugSums, std::less<>> drugs;
};

struct Tally {
    std::array<std::array<SideSums, 2>, kCheckLines.size()> lines;
    std::array<std::array<SideSums, 2>, kUnderivedLines.size()> underived;
    std::map<Reason, FaultSums> faults;
    std::int64_t all[2] = {0, 0};
};

double valueOrNan(const db::Statement& s, int column)
{
    return s.isNull(column) ? std::numeric_limits<double>::quiet_NaN() : s.columnDouble(column);
}

// A row of a fault: its drug code and name in the given columns of s, its quantity.
void addFault(Tally& tally, Reason reason, int side, const db::Statement& s, int code, int name, double quantity)
{
    FaultSums& fault = tally.faults[reason];
    fault.side[side].rows += 1;
    fault.side[side].quantity.add(quantity, 1);
    auto [drug, added] = fault.drugs.try_emplace(std::string(s.columnText(code)));
    if (added)
        drug->second.rowName = s.columnText(name);
    drug->second.side[side].add(quantity, 1);
}

// The F rows of the month with a drug code, and the codes of every Y list (is the code in
// the newest one).
const char* const kFRows[2] = {
    "select rdcode, meisyou, shiyouryou from fg where yymm = :yymm and yymmkbn = :yymmkbn and rdcode <> ''",
    "select rdcode, meisyou, shiyouryou from fn where yymm = :yymm and yymmkbn = :yymmkbn and rdcode <> ''",
};
enum FRowColumn { FCode, FName, FQuantity };
const std::string kListedCodes =
    std::string("select yjcode, max(ymd = ") + sql::kLatestListDate + ") from yak group by yjcode";

// The F rows from which no usage row comes, as the derivation leaves them: their code is
// not in the newest Y list.
void tallyUnderived(db::Connection& connection, const RatioInputs& in, int side, Tally& tally)
{
    TextTable<std::uint8_t> inNewest; // every code of a Y list: 1 when in the newest one
    {
        db::Statement codes(connection, kListedCodes);
        while (codes.step())
            inNewest.insert(codes.columnText(0), codes.columnInt(1) != 0 ? 1 : 0);
    }
    db::Statement s(connection, kFRows[side]);
    in.bind(s);
    while (s.step()) {
        const std::uint8_t* newest = inNewest.find(s.columnText(FCode));
        if (newest && *newest)
            continue;
        const Reason reason = newest ? Reason::DroppedFromDrugList : Reason::NeverInDrugList;
        const double quantity = valueOrNan(s, FQuantity);
        SideSums& line = tally.underived[reason == Reason::DroppedFromDrugList ? 0 : 1][side];
        line.rows += 1;
        line.quantity.add(quantity, 1);
        if (isDataFault(reason))
            addFault(tally, reason, side, s, FCode, FName, quantity);
    }
}

void tallySide(db::Connection& connection, const RatioInputs& in, bool outpatient, Tally& tally)
{
    const int side = outpatient ? 0 : 1;
    const SideTables& tables = outpatient ? kOutpatient : kInpatient;
    std::string key;
    TextTable<DrugFacts> drugs;
    {
        db::Statement d(connection, drugsStatement(tables));
        in.bind(d);
        while (d.step())
            drugs.insert(drugKey(d, DrugCode, DrugDay, key),
                {yes(d, MasterKeeps), yes(d, InDrugList), yes(d, HasEdition), d.columnInt(Pairs)});
    }
    const DrugFacts unknown; // never used: the connection keeps its read lock, so the month stays as read
    db::Statement s(connection, rowsStatement(tables, in, outpatient));
    in.bind(s);
    if (outpatient)
        bindGai(s, in);
    else
        bindNyu(s, in);
    while (s.step()) {
        tally.all[side] += 1;
        const DrugFacts* found = drugs.find(drugKey(s, RdCode, Day, key));
        const RowFacts row{yes(s, QuantityOk), yes(s, ActThere), s.columnInt(Times), found ? *found : unknown};
        const Reason reason = reasonOf(row, outpatient);
        SideSums& line = tally.lines[lineIndex(reason)][side];
        line.rows += 1;
        if (reason == Reason::Counted) {
            // Its quantity is the totals' own (checkMonth).
            if (!row.actThere)
                addFault(tally, Reason::CountedActGone, side, s, RdCode, Name, valueOrNan(s, Quantity));
        } else {
            const double quantity = valueOrNan(s, Quantity);
            line.quantity.add(quantity, 1);
            if (isDataFault(reason))
                addFault(tally, reason, side, s, RdCode, Name, quantity);
        }
    }
    tallyUnderived(connection, in, side, tally);
}

// The newest Y list entry that holds a code.
constexpr const char* kDrugEntry = "select y.yakcode, y.name from yak y where y.yjcode = :yjcode\n"
                                   "order by y.ymd desc, y.rowid limit 1";

Fault faultOf(db::Statement& entry, Reason reason, const FaultSums& sums)
{
    Fault fault{reason, sums.side[0].figures(), sums.side[1].figures(), {}};
    for (const auto& [code, drug] : sums.drugs) {
        FaultDrug d{code, {}, drug.rowName, drug.side[0].value(), drug.side[1].value(), 0};
        ExactSum both = drug.side[0];
        both.merge(drug.side[1]);
        d.total = both.value();
        entry.bindText(":yjcode", code);
        if (entry.step()) {
            d.yakcode = entry.columnText(0);
            d.name = entry.columnText(1);
        }
        entry.reset();
        fault.drugs.push_back(std::move(d));
    }
    std::stable_sort(fault.drugs.begin(), fault.drugs.end(),
        [](const FaultDrug& a, const FaultDrug& b) { return a.total > b.total; });
    return fault;
}

} // namespace

const char* reasonText(Reason reason)
{
    switch (reason) {
    case Reason::Counted: return "集計対象";
    case Reason::ActMissing: return "行為(E)の行がない使用行";
    case Reason::ZeroQuantity: return "数量が0";
    case Reason::MasterExcluded: return "マスタ設定で除外";
    case Reason::InpatientCondition: return "入院の除外条件に該当";
    case Reason::NoPrescriptionAct: return "外来の条件に合う行為がない受診";
    case Reason::NotInDrugList: return "最新のYファイルにないコード";
    case Reason::NoEdition: return "使用日に有効な厚労省リストがない";
    case Reason::NotInEdition: return "使用日に有効な厚労省リストにない薬剤";
    case Reason::CountedActGone: return "集計対象のうち、行為(E)の行が請求データにないもの";
    case Reason::DroppedFromDrugList: return "最新のYファイルで削られた薬剤のF行（使用量にならない）";
    case Reason::NeverInDrugList: return "どのYファイルにもないコードのF行（材料など）";
    }
    return "";
}

bool isDataFault(Reason reason)
{
    switch (reason) {
    case Reason::ActMissing:
    case Reason::NotInDrugList:
    case Reason::NoEdition:
    case Reason::NotInEdition:
    case Reason::CountedActGone:
    case Reason::DroppedFromDrugList: return true;
    default: return false;
    }
}

const CheckLine& MonthCheck::line(Reason reason) const
{
    return lines.at(lineIndex(reason));
}

DatabaseOverview readOverview(db::Connection& connection)
{
    DatabaseOverview overview;
    std::map<std::pair<std::string, std::string>, std::array<std::int64_t, 6>> slices;
    for (std::size_t t = 0; t < kMonthTables.size(); ++t) {
        db::Statement s(connection, std::string("select ifnull(yymm, ''), ifnull(yymmkbn, ''), count(*) from ")
                                        + kMonthTables[t] + " group by yymm, yymmkbn");
        while (s.step())
            slices[{std::string(s.columnText(0)), std::string(s.columnText(1))}][t] += s.columnInt(2);
    }
    for (const auto& [key, rows] : slices)
        overview.slices.push_back({key.first, key.second, rows});
    auto editions = [&](const char* table, std::vector<ListEdition>& out) {
        db::Statement s(
            connection, std::string("select ifnull(ymd, ''), count(*) from ") + table + " group by ymd order by ymd");
        while (s.step())
            out.push_back({std::string(s.columnText(0)), s.columnInt(1)});
    };
    editions("kyak", overview.ministry);
    editions("yak", overview.drugLists);
    return overview;
}

std::optional<MonthCheck> checkMonth(db::Connection& connection, const RatioInputs& inputs)
{
    if (refuses(inputs))
        return std::nullopt;
    // The two sides read side by side, each into a tally of its own, then put together.
    Tally sides[2];
    runSideBySide(
        connection, 2, [&](db::Connection& own, std::size_t side) { tallySide(own, inputs, side == 0, sides[side]); });
    Tally& tally = sides[0];
    for (std::size_t i = 0; i < kCheckLines.size(); ++i)
        tally.lines[i][1] = sides[1].lines[i][1];
    for (std::size_t i = 0; i < kUnderivedLines.size(); ++i)
        tally.underived[i][1] = sides[1].underived[i][1];
    tally.all[1] = sides[1].all[1];
    for (auto& [reason, sums] : sides[1].faults) {
        FaultSums& merged = tally.faults[reason];
        merged.side[1] = sums.side[1];
        for (auto& [code, drug] : sums.drugs) {
            auto [into, added] = merged.drugs.try_emplace(code, std::move(drug));
            if (!added)
                into->second.side[1] = drug.side[1];
        }
    }

    MonthCheck check;
    check.slice = inputs;
    check.all[0].rows = tally.all[0];
    check.all[1].rows = tally.all[1];
    for (std::size_t i = 0; i < kCheckLines.size(); ++i)
        check.lines.push_back({kCheckLines[i], tally.lines[i][0].figures(), tally.lines[i][1].figures()});
    for (std::size_t i = 0; i < kUnderivedLines.size(); ++i)
        check.underived.push_back(
            {kUnderivedLines[i], tally.underived[i][0].figures(), tally.underived[i][1].figures()});
    // The counted quantity is "全医薬品" itself: read by the totals' own reader, summed by
    // their own sums.
    const scan::MonthSums totals = scan::monthSums(connection, inputs, {inputs.yymm}).front();
    CheckLine& counted = check.lines[lineIndex(Reason::Counted)];
    counted.gai.quantity = scan::engineRound(totals.gai.category(0).value());
    counted.nyu.quantity = scan::engineRound(totals.nyu.category(0).value());
    db::Statement entry(connection, kDrugEntry);
    for (const auto& [reason, sums] : tally.faults)
        check.faults.push_back(faultOf(entry, reason, sums));
    check.overview = readOverview(connection);
    check.incomplete = incompleteSides(connection, inputs);
    return check;
}

bool hasDataFault(const MonthCheck& check)
{
    return !check.faults.empty() || !check.incomplete.empty();
}

std::vector<IncompleteSide> incompleteSides(db::Connection& connection, const MonthSlice& slice)
{
    // Per side: whether the slice has F rows, usage rows, and usage rows with a date of use
    // (which only an act row gives them). A whole side is read only when none has one.
    constexpr const char* kTables[2][2] = {{"fg", "efg"}, {"fn", "efn"}};
    const char* const kWhere = " where yymm = :yymm and yymmkbn = :yymmkbn";
    std::vector<IncompleteSide> sides;
    for (int s = 0; s < 2; ++s) {
        db::Statement q(connection, std::string("select exists(select 1 from ") + kTables[s][0] + kWhere
                                        + "), exists(select 1 from " + kTables[s][1] + kWhere
                                        + "), exists(select 1 from " + kTables[s][1] + kWhere
                                        + " and jisymd is not null)");
        slice.bind(q);
        q.step();
        const IncompleteSide side{s == 0, q.columnInt(0) != 0, q.columnInt(1) != 0, q.columnInt(2) != 0};
        if ((side.hasFRows && !side.hasUsageRows) || (side.hasUsageRows && !side.hasDatedRows))
            sides.push_back(side);
    }
    return sides;
}

namespace {

const char* sideName(const IncompleteSide& side)
{
    return side.outpatient ? "外来" : "入院";
}

} // namespace

std::string incompleteSideText(const IncompleteSide& side)
{
    const std::string name = sideName(side);
    if (!side.hasUsageRows)
        return name + "のFファイルの行はありますが、使用量の行が1行もありません（EファイルとFファイルを取り違えた可能性があります）";
    return name
           + "の使用量の行はありますが、どの行にもEファイルの行（使用日）がありません（Eファイルの取り込みに失敗した可能性があります）";
}

std::string incompleteMark(const std::vector<IncompleteSide>& sides)
{
    std::string names;
    for (const IncompleteSide& side : sides)
        names += (names.empty() ? "" : "・") + std::string(sideName(side));
    return names.empty() ? names : names + "のデータが揃っていません";
}

const char* sideKey(const IncompleteSide& side)
{
    return side.outpatient ? "outpatient" : "inpatient";
}

} // namespace qorvel::usagecalc
