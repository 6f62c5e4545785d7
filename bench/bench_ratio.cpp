// The ratio computation on a large month: the fast method against the reference
// statement (the floor), on the same database with the schema's indexes.
//
//   bench_ratio [--rows N | --full] [--runs N] [--keep PATH]
//
// Builds a database with N outpatient and N inpatient usage rows (default 100,000, a
// quick run) for 2023-10, their act rows, a tenth as much for 2023-09, a 20,000-drug list
// of two dates, two ministry editions of 20,000 codes and 2,000 master rows; then times
// both methods with the default conditions, checks that their rows are identical and
// prints the times and the ratio. --full is the hospital-scale month: 580,000 usage rows
// a side, which come with 1,000,500 act and drug lines in Fg (as many F lines a side as
// a month of 1,000,000). Then times the breakdown by department, ward and doctor against
// the fast method (it reads the same records) and checks that its groups add up to the
// month. The fast method's figure is the best of --runs runs (default 3),
// the machine being shared. --keep PATH keeps the database there and reuses it next time.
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

#include "shared/core/db.h"
#include "bench/ratiodata.h"
#include "usagecalc/breakdown.h"
#include "usagecalc/ratio.h"
#include "shared/core/schema.h"

using namespace qorvel;
using bench::buildDrugLists;
using bench::buildMonth;

namespace {

double seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    bench::LargeMonthOptions options;
    int runs = 3;
    CLI::App app{"bench_ratio: the ratio computation on a large month against the reference statement"};
    bench::addLargeMonthOptions(app, options, "the month");
    app.add_option("--runs", runs, "runs of the fast method, the best counts")->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);
    const long rows = bench::usageRows(options);
    const std::string& keep = options.keep;
    const std::string path = bench::databasePath(options, "qorvel-bench-ratio");
    bool reuse = !keep.empty() && std::filesystem::exists(path);
    try {
        std::optional<db::Connection> database(std::in_place, path);
        db::Connection* connection = &*database;
        if (!reuse) {
            double built = seconds([&] {
                db::ensureSchema(*connection);
                db::Transaction t(*connection);
                std::mt19937 rng(4711);
                buildDrugLists(*connection);
                buildMonth(*connection, "202310", rows, rng);
                buildMonth(*connection, "202309", rows / 10, rng);
                t.commit();
            });
            std::printf("database: %ld usage rows a side (+10%% other month), built in %.1f s\n", rows, built);
            bench::reopen(database, connection);
        }

        usagecalc::RatioInputs inputs;
        inputs.yymm = "202310";
        std::vector<usagecalc::RatioRow> fast, literal;
        // The fast method twice: on a month without a usage copy in the file (the run builds
        // one in memory), then on the copy an import writes. The machine is shared: each
        // figure is the best of several runs.
        const std::vector<std::string> months = {"202310", "202309"};
        auto bestFast = [&] {
            double best = 1e300;
            for (int run = 0; run < runs; ++run)
                best = std::min(best, seconds([&] { fast = usagecalc::runFast(*connection, inputs); }));
            return best;
        };
        bench::setUsageCopies(database, connection, months, false);
        usagecalc::runFast(*connection, inputs); // warms the page cache for both
        double literalSeconds = seconds([&] { literal = usagecalc::runLiteral(*connection, inputs); });
        double memorySeconds = bestFast();
        const bool sameFromMemory = fast == literal;
        double copySeconds = bench::setUsageCopies(database, connection, months, true);
        double fastSeconds = bestFast();

        // The breakdown of each kind against the fast method, on the copy in the file; its
        // groups' exact sums merged give the month's rows.
        struct KindTime {
            const char* name;
            std::size_t groups = 0;
            double seconds = 0;
            bool addsUp = false;
        };
        std::vector<KindTime> kinds;
        for (const usagecalc::GroupKindWords& words : usagecalc::kGroupKinds) {
            usagecalc::Breakdown breakdown;
            double s = 1e300;
            for (int run = 0; run < runs; ++run)
                s = std::min(
                    s, seconds([&] { breakdown = usagecalc::computeBreakdown(*connection, inputs, words.kind); }));
            usagecalc::scan::CategorySums gai, nyu;
            for (const usagecalc::GroupFigures& g : breakdown.groups) {
                gai.merge(g.gai);
                nyu.merge(g.nyu);
            }
            kinds.push_back({words.option, breakdown.groups.size(), s, usagecalc::totalRows(gai, nyu) == fast});
        }

        for (const auto& row : fast)
            std::printf("  %-40s %14.0f %14.0f %14.0f\n", row.flg.c_str(), row.gai, row.nyu, row.goukei);
        bool same = sameFromMemory && fast == literal;
        std::printf("reference statement (floor): %8.3f s   (its sums exact)\n", literalSeconds);
        std::printf("fast method, no copy in file: %7.3f s   (%.1fx; the copy built in memory)\n", memorySeconds,
            literalSeconds / memorySeconds);
        std::printf(
            "usage copies written in:     %8.3f s   (two months, as the derivation writes them)\n", copySeconds);
        std::printf("fast method:                 %8.3f s\n", fastSeconds);
        std::printf("ratio reference/fast:        %8.1fx   results %s\n", literalSeconds / fastSeconds,
            same ? "identical" : "DIFFER");
        for (const KindTime& k : kinds) {
            std::printf("breakdown by %-10s       %8.3f s   (%zu groups; %.2fx the fast method; groups %s)\n",
                (std::string(k.name) + ":").c_str(), k.seconds, k.groups, k.seconds / fastSeconds,
                k.addsUp ? "add up" : "DIFFER");
            same = same && k.addsUp;
        }
        if (keep.empty())
            std::filesystem::remove(path);
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ratio: %s\n", e.what());
        if (keep.empty())
            std::filesystem::remove(path);
        return 2;
    }
}
