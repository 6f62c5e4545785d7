#include "usagescan.h"

#include <algorithm>
#include <map>

#include "months.h"
#include "sidebyside.h"

namespace qorvel::usagecalc::scan {

namespace {

// Distinct edition dates, in text order.
constexpr const char* kEditions = "select distinct kk.ymd from kyak kk where kk.ymd is not null order by kk.ymd";

// Per drug of the latest list and per edition: how many (yak, kyak) pairs match in each
// category.
constexpr const char* kDrugs = "select y.yjcode, ky.ymd, count(*),\n"
                               "count(case when ky.flg in ('2','3') then 1 end),\n"
                               "count(case when ky.flg in ('3') then 1 end),\n"
                               "count(case when ky.flg in ('2','3') and ky.bikou4 = '1' then 1 end),\n"
                               "count(case when ky.flg in ('3') and ky.bikou4 = '1' then 1 end)\n"
                               "from yak y, kyak ky\n"
                               "where y.ymd = (select max(yk.ymd) from yak yk)\n"
                               "and y.yakcode = ky.code\n"
                               "and y.yjcode is not null and ky.ymd is not null\n"
                               "group by y.yjcode, ky.ymd";

// The month's act rows that satisfy the outpatient condition, counted per visit.
std::string visitsStatement(Match mode)
{
    return "select f.scode, f.dscode, f.birthday, f.gairaiymd, count(*)\n"
           "from fg f\n"
           "where f.yymm = :yymm\n"
           "and f.yymmkbn = :yymmkbn\n"
           "and f.scode is not null and f.dscode is not null\n"
           "and f.birthday is not null and f.gairaiymd is not null\n"
           + gaiConditionLine(mode)
           + "\n"
             "group by f.scode, f.dscode, f.birthday, f.gairaiymd";
}

// The master's coefficient and exclusion per drug, as the usage rows' join to it reads
// them: the coefficient as stored (NULL: 1), the exclusion test as the condition writes it.
// A code that is not a text never equals a usage row's code.
constexpr const char* kMaster = "select msy.yjcode, msy.keisu, ifnull(msy.jyogaiflg,0) = 0\n"
                                "from ms_yak msy where typeof(msy.yjcode) = 'text'";

// The usage rows. The quantity is multiplied by the drug's coefficient here, in double
// precision as the engine multiplies a real column by a real or by the integer 1.
constexpr const char* kOutpatientRows = "select e.rdcode, e.jisymd, e.scode, e.dscode, e.birthday, e.gairaiymd,\n"
                                        "e.shiyouryou\n"
                                        "from efg e\n"
                                        "where e.yymm = :yymm\n"
                                        "and e.yymmkbn = :yymmkbn\n"
                                        "and e.shiyouryou <> 0\n"
                                        "and e.rdcode is not null and e.jisymd is not null\n"
                                        "and e.scode is not null and e.dscode is not null\n"
                                        "and e.birthday is not null and e.gairaiymd is not null\n"
                                        "order by e.rowid";

std::string inpatientStatement(Match mode)
{
    return "select e.rdcode, e.jisymd,\n"
           "e.shiyouryou\n"
           "from efn e\n"
           "where e.yymm = :yymm\n"
           "and e.yymmkbn = :yymmkbn\n"
           "and e.shiyouryou <> 0\n"
           "and e.rdcode is not null and e.jisymd is not null\n"
           + nyuConditionLine(mode) + "\norder by e.rowid";
}

void bindMonth(db::Statement& s, const RatioInputs& in, std::string_view yymm)
{
    s.bindText(":yymm", yymm);
    s.bindText(":yymmkbn", divisionText(in.yymmkbn));
}

// The key of a visit: its fields, each length first, so that no two field lists share a
// key. The month is the scan's own.
class VisitKey {
public:
    std::string_view of(db::Statement& s, int firstColumn)
    {
        key_.clear();
        for (int c = firstColumn; c < firstColumn + 4; ++c) {
            std::string_view field = s.columnText(c);
            auto n = static_cast<std::uint32_t>(field.size());
            key_.append(reinterpret_cast<const char*>(&n), sizeof n);
            key_.append(field);
        }
        return key_;
    }

private:
    std::string key_;
};

// The classes of a row's drug. The rows of a month share a few days of use, mostly in
// runs, so the edition of the last day is kept.
class RowClasses {
public:
    explicit RowClasses(const DrugClasses& classes) : classes_(classes) { }

    DrugOfRow of(std::string_view rdcode, std::string_view jisymd)
    {
        if (!known_ || jisymd != day_) {
            day_.assign(jisymd);
            edition_ = classes_.editionOn(jisymd);
            known_ = true;
        }
        return classes_.drugOf(rdcode, edition_);
    }

private:
    const DrugClasses& classes_;
    std::string day_;
    std::size_t edition_ = 0;
    bool known_ = false;
};

void forEachOutpatientRow(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
    std::string_view yymm, const RowSink& sink)
{
    VisitKey key;
    TextTable<std::int64_t> visits;
    {
        db::Statement s(connection, visitsStatement(inputs.gaiMode));
        bindMonth(s, inputs, yymm);
        s.bindText(":gai", conditionParameter(inputs.gaiMode, inputs.gaiText));
        while (s.step())
            visits.insert(key.of(s, 0), s.columnInt(4));
    }

    RowClasses rowClasses(classes);
    std::string lastKey;
    std::int64_t actRows = 0;
    db::Statement e(connection, kOutpatientRows);
    bindMonth(e, inputs, yymm);
    while (e.step()) {
        std::string_view rdcode = e.columnText(0);
        const DrugOfRow drug = rowClasses.of(rdcode, e.columnText(1));
        if (!drug.counts)
            continue;
        // The rows of a visit mostly follow each other: look a visit up once.
        if (std::string_view visit = key.of(e, 2); visit != lastKey) {
            const std::int64_t* found = visits.find(visit);
            actRows = found ? *found : 0;
            lastKey.assign(visit);
        }
        if (actRows == 0)
            continue;
        sink({rdcode, drug.counts, e.columnDouble(6) * drug.keisu, actRows});
    }
}

void forEachInpatientRow(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
    std::string_view yymm, const RowSink& sink)
{
    RowClasses rowClasses(classes);
    db::Statement e(connection, inpatientStatement(inputs.nyuMode));
    bindMonth(e, inputs, yymm);
    e.bindText(":nyu", conditionParameter(inputs.nyuMode, inputs.nyuText));
    while (e.step()) {
        std::string_view rdcode = e.columnText(0);
        if (const DrugOfRow drug = rowClasses.of(rdcode, e.columnText(1)); drug.counts)
            sink({rdcode, drug.counts, e.columnDouble(2) * drug.keisu, 1});
    }
}

} // namespace

DrugClasses::DrugClasses(db::Connection& connection)
{
    {
        db::Statement s(connection, kEditions);
        while (s.step())
            editions_.emplace_back(s.columnText(0));
        std::sort(editions_.begin(), editions_.end());
    }
    struct Entry {
        std::uint32_t drug;
        std::size_t edition; // 0-based
        std::uint32_t kind;
    };
    std::vector<Entry> entries;
    kinds_.push_back(Counts{});
    std::map<Counts, std::uint32_t> kindIndex{{Counts{}, 0}};
    db::Statement s(connection, kDrugs);
    while (s.step()) {
        std::string_view ymd = s.columnText(1);
        auto it = std::lower_bound(editions_.begin(), editions_.end(), ymd,
            [](const std::string& e, std::string_view d) { return std::string_view(e) < d; });
        if (it == editions_.end() || *it != ymd)
            continue;
        Counts counts;
        for (int c = 0; c < 5; ++c)
            counts[c] = s.columnInt(2 + c);
        if (counts[0] == 0)
            continue;
        auto [kind, added] = kindIndex.try_emplace(counts, static_cast<std::uint32_t>(kinds_.size()));
        if (added)
            kinds_.push_back(counts);
        const std::uint32_t drug = *drugs_.insert(s.columnText(0), static_cast<std::uint32_t>(drugs_.size())).first;
        entries.push_back({drug, static_cast<std::size_t>(it - editions_.begin()), kind->second});
    }
    kindOf_.assign(editions_.size() * drugs_.size(), 0);
    for (const Entry& e : entries)
        kindOf_[e.edition * drugs_.size() + e.drug] = e.kind;

    master_.resize(drugs_.size());
    db::Statement m(connection, kMaster);
    while (m.step()) {
        if (const std::uint32_t* drug = drugs_.find(m.columnText(0))) {
            if (!m.isNull(1))
                master_[*drug].keisu = m.columnDouble(1);
            master_[*drug].excluded = m.columnInt(2) == 0;
        }
    }
}

std::size_t DrugClasses::editionOn(std::string_view jisymd) const
{
    // The edition in force: the greatest date not after the day of use.
    auto it = std::upper_bound(editions_.begin(), editions_.end(), jisymd,
        [](std::string_view d, const std::string& e) { return d < std::string_view(e); });
    return static_cast<std::size_t>(it - editions_.begin());
}

DrugOfRow DrugClasses::drugOf(std::string_view rdcode, std::size_t edition) const
{
    if (edition == 0)
        return {nullptr, 1};
    const std::uint32_t* drug = drugs_.find(rdcode);
    if (!drug)
        return {nullptr, 1};
    const Master& master = master_[*drug];
    const std::uint32_t kind = kindOf_[(edition - 1) * drugs_.size() + *drug];
    if (kind == 0 || master.excluded)
        return {nullptr, 1};
    return {&kinds_[kind], master.keisu};
}

void forEachRow(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
    std::string_view yymm, Side side, const RowSink& sink)
{
    if (side == Side::Outpatient)
        forEachOutpatientRow(connection, classes, inputs, yymm, sink);
    else
        forEachInpatientRow(connection, classes, inputs, yymm, sink);
}

double engineRound(double r)
{
    if (!(r >= -4503599627370496.0 && r <= 4503599627370496.0))
        return r; // never cast to an integer: no fraction to round, or (NaN) no number
    return static_cast<double>(static_cast<std::int64_t>(r + (r < 0 ? -0.5 : +0.5)));
}

std::vector<MonthSums> monthSums(db::Connection& connection, const RatioInputs& inputs,
    const std::vector<std::string>& months, ProgressSink* progress)
{
    const DrugClasses classes(connection);
    std::vector<MonthSums> sums(months.size());
    // The outpatient slices first: with the visits, they are the bigger tasks.
    runSideBySide(
        connection, 2 * months.size(),
        [&](db::Connection& own, std::size_t task) {
            const bool outpatient = task < months.size();
            const std::size_t m = outpatient ? task : task - months.size();
            CategorySums local; // the threads never write near each other per row
            forEachRow(own, classes, inputs, months[m], outpatient ? Side::Outpatient : Side::Inpatient,
                [&](const UsageRow& row) { local.add(row); });
            (outpatient ? sums[m].gai : sums[m].nyu) = local;
        },
        progress);
    return sums;
}

std::vector<std::string> singleMonthStatements(Match gaiMode, Match nyuMode)
{
    return {kEditions, kDrugs, kMaster, visitsStatement(gaiMode), kOutpatientRows, inpatientStatement(nyuMode)};
}

} // namespace qorvel::usagecalc::scan
