// The master editor's search on a hospital-sized drug list: 20,000 drugs in the latest
// list, as many in an older one, 2,000 of them with settings in ms_yak. Times the empty
// search (the whole list, as the window opens) and a selective one, each against a floor
// measured in the same run: the plain select of the latest list's rows, fetched the same way.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/benchutil.h"
#include "shared/core/db.h"
#include "drugflags/masterlogic.h"
#include "shared/core/schema.h"

namespace bench = qorvel::bench;
namespace db = qorvel::db;
namespace df = qorvel::drugflags;

namespace {

constexpr int kDrugs = 20000;
constexpr int kSettings = 2000;
constexpr int kRepeats = 7;
constexpr const char* kSelective = "ファモチジン%12";

std::string yjcode(int i)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%07dF%04d", 1000000 + i * 37, i % 10000);
    return buffer;
}

void fill(db::Connection& connection)
{
    db::ensureSchema(connection);
    db::Transaction transaction(connection);
    db::Statement insert(connection, "insert into yak values (:ymd,:yjcode,:name,:yakcode)");
    const char* names[] = {"ロキソプロフェンナトリウム錠", "アムロジピンOD錠", "ファモチジン散", "Metformin tablets"};
    for (const char* ymd : {"20240301", "20240401"}) {
        for (int n = 0; n < kDrugs; ++n) {
            const int i = static_cast<int>((static_cast<long>(n) * 7919) % kDrugs); // not in code order
            insert.bindText(":ymd", ymd);
            insert.bindText(":yjcode", yjcode(i));
            insert.bindText(":name", std::string(names[i % 4]) + std::to_string(i % 500) + "mg");
            insert.bindText(":yakcode", std::to_string(620000000 + i));
            insert.run();
        }
    }
    db::Statement settings(connection, df::kInsertSql);
    for (int i = 0; i < kSettings; ++i) {
        settings.bindText(":yjcode", yjcode(i * (kDrugs / kSettings)));
        settings.bindDouble(":keisu", 0.5);
        settings.bindInt(":jyogaiflg", i % 2);
        settings.run();
    }
    transaction.commit();
}

// The floor: the latest list's rows by the plainest statement, copied out as the search does.
std::size_t plainSelect(db::Connection& connection)
{
    db::Statement list(connection, "select * from yak where ymd = (select max(ymd) from yak)");
    std::vector<df::DrugRow> rows;
    while (list.step())
        rows.push_back(df::DrugRow{std::string(list.columnText(1)), std::string(list.columnText(3)),
            std::string(list.columnText(2)), 1.0, "0"});
    return rows.size();
}

// The median of kRepeats runs, in milliseconds; rows is what the last run returned.
double medianMs(const std::function<std::size_t()>& work, std::size_t& rows)
{
    std::vector<double> times;
    for (int r = 0; r < kRepeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        rows = work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"bench_drugflags: the master editor's search on a hospital-sized drug list against the plain "
                 "select of the list"};
    CLI11_PARSE(app, argc, argv);
    const std::string dir = bench::makeWorkingFolder("", "qorvel-bench-drugflags-" + std::to_string(::getpid()));
    const std::string path = dir + "/qorvel.sqlite3";
    int rc = 0;
    try {
        db::Connection connection(path);
        fill(connection);

        std::size_t floorRows = 0, allRows = 0, someRows = 0;
        plainSelect(connection); // warm the page cache once for all three
        const double floorMs = medianMs([&] { return plainSelect(connection); }, floorRows);
        const double allMs = medianMs([&] { return df::search(connection, "").size(); }, allRows);
        const double someMs = medianMs([&] { return df::search(connection, kSelective).size(); }, someRows);

        std::printf("drugflags search, %d drugs in the latest list (+%d older), %d ms_yak rows, median of %d\n", kDrugs,
            kDrugs, kSettings, kRepeats);
        std::printf("  floor: plain select of the latest list   %8.2f ms  %6zu rows\n", floorMs, floorRows);
        std::printf("  empty search (whole list)                %8.2f ms  %6zu rows  ratio %.2f\n", allMs, allRows,
            allMs / floorMs);
        std::printf("  selective search                         %8.2f ms  %6zu rows  ratio %.2f  (text %s)\n", someMs,
            someRows, someMs / floorMs, kSelective);
        if (floorRows != allRows)
            rc = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        rc = 2;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
