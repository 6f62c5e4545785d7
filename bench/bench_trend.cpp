// The twelve-month trend and the switch candidates on twelve large months.
//
//   bench_trend [--rows N | --full] [--keep PATH]
//
// Builds a database with twelve months (2022-11 to 2023-10) of N outpatient and N
// inpatient usage rows each (default 100,000, a quick run; --full: 580,000, which come
// with 1,000,500 act and drug lines in Fg, a month of 1,000,000 F lines a side) with their act rows, on the drug lists of
// the ratio benchmark; then times the trend against two floors, a bare read of the rows
// it reads (plain selects through one connection) and twelve runs of the calculator (one
// per month), checks that every month's totals agree, runs the reference statement once
// for the last month (the cost of a trend made of twelve such runs is twelve times that),
// and times the switch candidates of the last month against one calculator run of that
// month.
// --keep PATH keeps the database there and reuses it next time.
#include <CLI/CLI.hpp>
#include <optional>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "usagecalc/candidates.h"
#include "shared/core/db.h"
#include "shared/core/months.h"
#include "usagecalc/ratio.h"
#include "bench/ratiodata.h"
#include "shared/core/schema.h"
#include "usagecalc/trend.h"

using namespace qorvel;

namespace {

double seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The machine is shared: each figure is the best of three runs.
double best(const std::function<void()>& work)
{
    double s = 1e300;
    for (int run = 0; run < 3; ++run)
        s = std::min(s, seconds(work));
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    bench::LargeMonthOptions options;
    CLI::App app{"bench_trend: the twelve-month trend and the switch candidates on twelve large months"};
    bench::addLargeMonthOptions(app, options, "each month");
    CLI11_PARSE(app, argc, argv);
    const long rows = bench::usageRows(options);
    const std::string& keep = options.keep;
    const std::string path = bench::databasePath(options, "qorvel-bench-trend");
    bool reuse = !keep.empty() && std::filesystem::exists(path);
    const std::chrono::year_month last = std::chrono::year(2023) / std::chrono::October;
    std::vector<std::string> months;
    for (int back = 11; back >= 0; --back)
        months.push_back(monthText(last - std::chrono::months(back)));
    try {
        std::optional<db::Connection> database(std::in_place, path);
        db::Connection* connection = &*database;
        if (!reuse) {
            double built = seconds([&] {
                db::ensureSchema(*connection);
                db::Transaction t(*connection);
                std::mt19937 rng(4711);
                bench::buildDrugLists(*connection);
                for (const std::string& yymm : months)
                    bench::buildMonth(*connection, yymm, rows, rng);
                t.commit();
            });
            std::printf("database: 12 months x %ld usage rows a side, built in %.1f s\n", rows, built);
            bench::reopen(database, connection);
        }

        usagecalc::RatioInputs inputs;
        inputs.yymm = months.back();
        std::vector<usagecalc::RatioResult> perMonth(months.size());
        auto twelveRuns = [&] {
            for (std::size_t i = 0; i < months.size(); ++i) {
                usagecalc::RatioInputs one = inputs;
                one.yymm = months[i];
                perMonth[i] = usagecalc::computeRatio(*connection, one);
            }
        };
        // The bare floor: every row the trend reads, read once through one connection by
        // plain selects of the same columns, with no condition, join or grouping.
        std::int64_t bareRows = 0;
        auto bareRead = [&] {
            db::Statement visits(*connection, "select scode, dscode, birthday, gairaiymd, meisyou from fg "
                                              "where yymm = ?1 and yymmkbn = '0'");
            db::Statement efg(*connection, "select rdcode, jisymd, scode, dscode, birthday, gairaiymd, shiyouryou "
                                           "from efg where yymm = ?1 and yymmkbn = '0'");
            db::Statement efn(*connection, "select rdcode, jisymd, meisyou, shiyouryou from efn "
                                           "where yymm = ?1 and yymmkbn = '0'");
            bareRows = 0;
            for (const std::string& yymm : months)
                for (db::Statement* s : {&visits, &efg, &efn}) {
                    s->bindText(1, yymm);
                    while (s->step())
                        bareRows += static_cast<std::int64_t>(s->columnText(0).size()) > 0;
                    s->reset();
                }
        };
        std::optional<std::vector<usagecalc::TrendMonth>> trend;
        auto sameAsTwelveRuns = [&] {
            bool same = trend && trend->size() == months.size();
            for (std::size_t i = 0; same && i < months.size(); ++i) {
                same = (*trend)[i].yymm == months[i] && (*trend)[i].labels == perMonth[i].labels;
                for (int c = 0; c < 5; ++c)
                    same = same && (*trend)[i].t[c] == perMonth[i].rows[c].goukei;
            }
            return same;
        };
        // First without copies in the file, as for months imported before the usage copies
        // existed (the trend builds each month's copy in memory); then on the copies an
        // import writes.
        bench::setUsageCopies(database, connection, months, false);
        twelveRuns(); // warms the page cache
        double bareSeconds = best(bareRead);
        double memorySeconds = seconds([&] { trend = usagecalc::computeTrend(*connection, inputs); });
        bool same = sameAsTwelveRuns();
        const std::vector<usagecalc::RatioResult> fromMemory = perMonth;
        double copiesSeconds = bench::setUsageCopies(database, connection, months, true);
        double floorSeconds = best(twelveRuns);
        double trendSeconds = best([&] { trend = usagecalc::computeTrend(*connection, inputs); });
        same = same && sameAsTwelveRuns();
        for (std::size_t i = 0; i < months.size(); ++i)
            same = same && perMonth[i].rows == fromMemory[i].rows && perMonth[i].labels == fromMemory[i].labels;

        if (trend)
            for (const usagecalc::TrendMonth& m : *trend)
                std::printf("  %s  T1 %10.0f  T2 %10.0f  T3 %10.0f  %6s %6s %6s   3m %6s %6s %6s\n", m.yymm.c_str(),
                    m.t[0], m.t[1], m.t[2], m.labels.cutoff.c_str(), m.labels.kou.c_str(), m.labels.koujyogai.c_str(),
                    m.labels3m.cutoff.c_str(), m.labels3m.kou.c_str(), m.labels3m.koujyogai.c_str());

        // The reference statement, once, for the last month: twelve of it are what the
        // trend would cost without the fast method.
        double literalSeconds =
            seconds([&] { usagecalc::computeRatio(*connection, inputs, ".", usagecalc::Method::Literal); });

        std::optional<std::vector<usagecalc::Candidate>> candidates;
        double oneRunSeconds = best([&] { usagecalc::computeRatio(*connection, inputs); });
        double candidatesSeconds = best([&] { candidates = usagecalc::computeCandidates(*connection, inputs); });
        std::size_t count = candidates ? candidates->size() : 0;
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 3); ++i) {
            const usagecalc::Candidate& c = (*candidates)[i];
            std::printf("  %s %s %-12s %10.2f %8s\n", c.yjcode.c_str(), c.yakcode.c_str(), c.name.c_str(), c.total,
                c.rise.c_str());
        }

        std::printf("bare read of the rows, one connection (floor): %8.3f s  (%lld rows)\n", bareSeconds,
            static_cast<long long>(bareRows));
        std::printf("trend, no copies in the file (built in memory): %7.3f s\n", memorySeconds);
        std::printf("usage copies of the twelve months written in:  %8.3f s\n", copiesSeconds);
        std::printf("twelve calculator runs (floor):                %8.3f s\n", floorSeconds);
        std::printf("trend, one pass:                               %8.3f s\n", trendSeconds);
        std::printf("ratio bare read/trend:                         %8.2fx\n", bareSeconds / trendSeconds);
        std::printf("ratio twelve runs/trend:                       %8.2fx   months %s\n", floorSeconds / trendSeconds,
            same ? "identical" : "DIFFER");
        std::printf("reference statement, one month:                %8.3f s  (x12: %.1f s, %.0fx the trend)\n",
            literalSeconds, 12 * literalSeconds, 12 * literalSeconds / trendSeconds);
        std::printf("one calculator run (floor):     %8.3f s\n", oneRunSeconds);
        std::printf("switch candidates (%zu drugs): %8.3f s\n", count, candidatesSeconds);
        std::printf("ratio candidates/run:           %8.2fx\n", candidatesSeconds / oneRunSeconds);
        if (keep.empty())
            std::filesystem::remove(path);
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_trend: %s\n", e.what());
        if (keep.empty())
            std::filesystem::remove(path);
        return 2;
    }
}
