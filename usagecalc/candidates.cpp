#include "usagecalc/candidates.h"

#include <algorithm>
#include <map>

#include "shared/core/sqlwords.h"
#include "usagecalc/tiers.h"
#include "usagecalc/usagescan.h"

namespace qorvel::usagecalc {

namespace {

// The drug's entry in the latest drug list (the first, should the list hold it twice).
const std::string kDrugEntry = std::string("select y.yakcode, y.name from yak y\n"
                                           "where y.ymd = ")
                               + sql::kLatestListDate
                               + "\n"
                                 "and y.yjcode = :yjcode\n"
                                 "order by y.rowid limit 1";

// The rise shown like a percentage label, as a signed difference of points.
std::string riseText(long double share, std::string_view decimalSeparator)
{
    std::optional<std::string> text = formatPercent(share, decimalSeparator);
    if (!text)
        return {};
    text->pop_back(); // the '%'
    return text->front() == '-' ? *text : "+" + *text;
}

} // namespace

void measureCandidates(std::vector<Candidate>& list, const double (&totals)[5], const TierThresholds& thresholds,
    std::string_view decimalSeparator)
{
    const TierStanding standing = tierStanding(totals, thresholds);
    const double t2 = totals[1];
    ExactSum switched;
    switched.add(totals[2]);
    bool reached = false;
    for (Candidate& c : list) {
        // (T3 + q) / T2 - T3 / T2 = q / T2: the drug's quantity moves from the brand-name
        // part of T2 to its generic part T3, and T2 stays as it is.
        c.rise.clear();
        c.riseValue = 0;
        c.shareAfter.clear();
        c.reachesTier.reset();
        if (t2 != 0) {
            c.rise = riseText(static_cast<long double>(c.total) / t2, decimalSeparator);
            if (!c.rise.empty()) // a share that cannot be shown (infinity over infinity) has no value either
                c.riseValue = c.total / t2 * 100;
        }
        // Down the ranking: the share once every drug so far is switched, and the first row
        // that reaches the tier the month misses.
        switched.add(c.total);
        const double generics = switched.value();
        if (t2 != 0)
            c.shareAfter = formatPercent(static_cast<long double>(generics) / t2, decimalSeparator).value_or("");
        if (standing.nextTier && !reached
            && reaches(generics, t2, thresholds.share[static_cast<std::size_t>(*standing.nextTier - 1)])) {
            c.reachesTier = standing.nextTier;
            reached = true;
        }
    }
}

std::optional<std::vector<Candidate>> computeCandidates(
    db::Connection& connection, const RatioInputs& inputs, std::string_view decimalSeparator, std::size_t limit)
{
    if (refuses(inputs))
        return std::nullopt;

    // One scan of the month, as the calculator's: the five totals (for T2) and, per drug,
    // the quantity of its rows in category 2 but not in category 3. A row counts there
    // once for each matching list pair with flag '2' (category 2 pairs minus category 3
    // pairs) times its multiplicity.
    struct SideSums : scan::SliceSums {
        scan::CategorySums totals;
        TextTable<ExactSum> drugs;

        void add(const scan::UsageRow& row) override
        {
            totals.add(row);
            if (const std::int64_t n = (row.counts()[1] - row.counts()[2]) * row.times; n > 0)
                drugs.insert(row.rdcode(), {}).first->add(row.value, n);
        }
        void merge(const scan::SliceSums& other) override
        {
            const auto& o = static_cast<const SideSums&>(other);
            totals.merge(o.totals);
            o.drugs.forEach(
                [&](std::string_view yjcode, const ExactSum& sum) { drugs.insert(yjcode, {}).first->merge(sum); });
        }
    };
    const scan::DrugClasses classes(connection);
    const std::vector<scan::ScannedMonth> scanned =
        scan::scanMonths(connection, classes, inputs, {inputs.yymm}, [] { return std::make_unique<SideSums>(); });
    const auto& gai = static_cast<const SideSums&>(*scanned.front().side[0]);
    const auto& nyu = static_cast<const SideSums&>(*scanned.front().side[1]);
    const std::vector<RatioRow> rows = totalRows(gai.totals, nyu.totals);
    double totals[5] = {};
    for (std::size_t i = 0; i < 5; ++i)
        totals[i] = rows[i].goukei;

    struct DrugSums {
        ExactSum gai, nyu;
    };
    std::map<std::string, DrugSums, std::less<>> drugs;
    gai.drugs.forEach([&](std::string_view yjcode, const ExactSum& sum) { drugs[std::string(yjcode)].gai = sum; });
    nyu.drugs.forEach([&](std::string_view yjcode, const ExactSum& sum) { drugs[std::string(yjcode)].nyu = sum; });

    std::vector<Candidate> list;
    list.reserve(drugs.size());
    for (const auto& [yjcode, sums] : drugs) {
        Candidate c;
        c.yjcode = yjcode;
        c.gai = sums.gai.value();
        c.nyu = sums.nyu.value();
        ExactSum both = sums.gai; // the drug's rows of both sides, summed as one
        both.merge(sums.nyu);
        c.total = both.value();
        list.push_back(std::move(c));
    }
    std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
        return a.total != b.total ? a.total > b.total : a.yjcode < b.yjcode;
    });
    measureCandidates(list, totals, readTierThresholds(connection), decimalSeparator);
    if (limit != 0 && list.size() > limit)
        list.resize(limit);

    db::Statement entry(connection, kDrugEntry);
    for (Candidate& c : list) {
        entry.bindText(":yjcode", c.yjcode);
        if (entry.step()) {
            c.yakcode = entry.columnText(0);
            c.name = entry.columnText(1);
        }
        entry.reset();
    }
    return list;
}

} // namespace qorvel::usagecalc
