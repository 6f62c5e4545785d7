/*
 * Fills a database with generated drug lists and months of usage, to time ratio calculations on.
 * buildDrugLists makes the codes and buildMonth numbers its drugs the same way, so the YJ code of
 * a usage row leads through yak to a K code of the editions. setUsageCopies then writes or drops
 * the derived copies of chosen months and ends with reopen, which replaces the connection in the
 * optional and redirects the plain pointer kept beside it.
 */
#include "bench/ratiodata.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "shared/core/copywriter.h"

namespace qorvel::bench {

void addLargeMonthOptions(CLI::App& app, LargeMonthOptions& options, const std::string& whose)
{
    auto* rowsOption = app.add_option("--rows", options.rows, "outpatient and inpatient usage rows of " + whose);
    // --full and --rows shut each other out: giving both is a parse error, so --full never
    // silently overrides a given row count.
    app.add_flag("--full", options.full, "hospital scale: 580,000 usage rows a side, 1,000,500 Fg lines")
        ->excludes(rowsOption);
    app.add_option("--keep", options.keep, "keep the database at this path and reuse it next time");
}

long usageRows(const LargeMonthOptions& options)
{
    return options.full ? 580000 : options.rows;
}

std::string databasePath(const LargeMonthOptions& options, const std::string& benchmark)
{
    if (!options.keep.empty())
        return options.keep;
    return (std::filesystem::temp_directory_path() / (benchmark + "-" + std::to_string(::getpid()) + ".sqlite3"))
        .string();
}

std::string code(const char* prefix, int i)
{
    char buffer[32];
    // Pads with zeros to six digits at least: code("YJ", 20005) gives YJ020005. Codes of one
    // prefix thus have equal length up to 999999.
    std::snprintf(buffer, sizeof buffer, "%s%06d", prefix, i);
    return buffer;
}

void buildDrugLists(db::Connection& c)
{
    db::Statement yak(c, "insert into yak values (?1, ?2, ?3, ?4)");
    for (const char* ymd : {"20230301", "20230901"})
        for (int i = 0; i < kDrugs; ++i) {
            yak.bindText(1, ymd);
            yak.bindText(2, code("YJ", i));
            yak.bindText(3, "drug " + std::to_string(i));
            yak.bindText(4, code("K", i));
            yak.run();
        }
    db::Statement kyak(c, "insert into kyak values (?1, ?2, 'seibun', 'hinmei', ?3, '', '', '', ?4)");
    const char* flags[] = {"2", "2", "2", "3", "3", "3", "3", "1", "", "3"};
    for (const char* ymd : {"20230401", "20231001"})
        for (int i = 0; i < kDrugs; ++i) {
            // ymd[5] is '4' (52) in the April edition and '0' (48) in the October one, so April
            // lacks K000045, K000142 and so on, October K000049, K000146 and so on, and no code is
            // missing from both.
            if ((i + ymd[5]) % 97 == 0)
                continue; // a few codes missing from one edition
            kyak.bindText(1, ymd);
            kyak.bindText(2, code("K", i));
            // The October edition reads the flags one place further on, so some drugs change
            // between editions: drug 2 has "2" in April and "3" in October, drug 9 has "3" and
            // then "2".
            kyak.bindText(3, flags[(i + (ymd[4] == '1' ? 1 : 0)) % 10]);
            kyak.bindText(4, i % 40 < 2 || i % 40 == 5 ? "1" : "");
            kyak.run();
        }
    db::Statement ms(c, "insert into ms_yak values (?1, ?2, ?3)");
    for (int i = 0; i < kDrugs; i += 10) {
        ms.bindText(1, code("YJ", i));
        // The test for 30 comes first, so drugs 0 and 60 get null though they are multiples of 20
        // as well; 20 and 40 get 0.5, 10 and 50 get 2.
        if (i % 30 == 0)
            ms.bindNull(2);
        else
            ms.bindDouble(2, i % 20 == 0 ? 0.5 : 2);
        ms.bindInt(3, i % 70 == 0 ? 1 : 0);
        ms.run();
    }
}

// One month slice: `rows` usage rows on each side, four drugs per outpatient visit, and
// their act rows.
void buildMonth(db::Connection& c, const std::string& yymm, long rows, std::mt19937& rng)
{
    const double quantities[] = {0.5, 1, 1.5, 2, 3, 0.1, 0.3, 10, 21, 0.25, 7, 1.0 / 3};
    const char* acts[] = {"処方料（その他）", "調剤料（内服薬）", "薬剤情報提供料", "処方料（７種類以上）"};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Days 0..46: 2023-09-15 .. 2023-10-31 whatever the slice, so both editions count.
    auto day = [](int d) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, d < 16 ? "202309%02d" : "202310%02d", d < 16 ? 15 + d : d - 15);
        return std::string(buffer);
    };

    // Written as an import writes them: the file's triggers off (the benchmarks write the
    // usage copies themselves).
    const db::TriggersOff triggersOff(c);
    db::Statement efg(c, "insert into efg values (?1, '0', 'S1', ?2, ?3, ?4, '21', ?5, ?6, ?7, ?8, ?9, ?10)");
    db::Statement fg(c, "insert into fg values (?1, '0', 'S1', ?2, ?3, ?4, '21', ?5, ?6, ?7, ?8, '', ?9, ?10, "
                        "'', '', '', '', '', '', '')");
    db::Statement efn(c, "insert into efn values (?1, '0', 'S1', ?2, '', '20230901', '31', ?3, '1', ?4, ?5, ?6, "
                         "?7, ?8)");
    // The act rows the usage rows were derived through: one per outpatient visit's drug act
    // and one per inpatient row, each with its department, doctor and ward, so that the
    // breakdown has some forty departments, two hundred doctors and thirty wards. They
    // are drawn from the visit's and the row's numbers, not from rng: the usage rows stay
    // as they were.
    db::Statement eg(c, "insert into eg values (?1, '0', 'S1', ?2, ?3, ?4, '21', '9', '', '', '', '', '', '', '', '', "
                        "'1', '', '', ?4, '', ?5, ?6, '', '', '', '')");
    db::Statement en(c, "insert into en values (?1, '0', 'S1', ?2, '', '20230901', '31', ?3, '', '', '', '', '', '', "
                        "'', '', '1', '', '', '20230901', '', ?4, ?5, ?6, '1', '', '')");
    long visit = 0;
    // done counts drug rows, not visits, and advances in the inner loop. The last visit has fewer
    // than four drugs when rows is not a multiple of 4: 10 rows make visits of 4, 4 and 2.
    for (long done = 0; done < rows; ++visit) {
        std::string dscode = code("P", static_cast<int>(visit % 90000));
        std::string birthday = std::to_string(1920 + visit % 60) + "0101";
        std::string gairaiymd = day(static_cast<int>(visit % 47));
        // The acts of the visit: most have one prescription fee, some two, some none.
        int kind = static_cast<int>(visit % 10);
        // This averages 2.9 acts a visit: 580,000 rows make 145,000 visits, hence 420,500 act
        // lines, which with the 580,000 drug lines give the 1,000,500 of --full.
        int actCount = kind == 0 ? 2 : 3;
        for (int a = 0; a < actCount; ++a) {
            // Kind 9 has its first act replaced by acts[1], which leaves it without a prescription
            // fee; kind 8 gets a second one, acts[3], at a = 1.
            const char* name = kind == 9 && a == 0 ? acts[1] : kind == 8 && a == 1 ? acts[3] : acts[a];
            fg.bindText(1, yymm);
            fg.bindText(2, dscode);
            fg.bindText(3, birthday);
            fg.bindText(4, gairaiymd);
            fg.bindText(5, std::to_string(a + 1));
            fg.bindText(6, std::to_string(a));
            fg.bindText(7, "1200" + std::to_string(a));
            fg.bindText(8, "1200" + std::to_string(a));
            fg.bindText(9, name);
            fg.bindText(10, "1");
            fg.run();
        }
        eg.bindText(1, yymm);
        eg.bindText(2, dscode);
        eg.bindText(3, birthday);
        eg.bindText(4, gairaiymd);
        eg.bindText(5, code("K", static_cast<int>(visit % 40)));
        eg.bindText(6, code("D", static_cast<int>(visit % 200)));
        eg.run();
        for (int k = 0; k < 4 && done < rows; ++k, ++done) {
            int drug = pick(kDrugs + 200); // a few codes not in the list
            std::string rd = code("YJ", drug);
            // This quantity is a separate draw from the usage row's below, so the two need not
            // agree. to_string writes six decimals: a third becomes 0.333333.
            std::string q = std::to_string(quantities[pick(12)]);
            // The drug as an item of the act (act rows and drug rows share Fg).
            fg.bindText(1, yymm);
            fg.bindText(2, dscode);
            fg.bindText(3, birthday);
            fg.bindText(4, gairaiymd);
            fg.bindText(5, "9");
            fg.bindText(6, std::to_string(k + 1));
            fg.bindText(7, "6" + std::to_string(drug));
            fg.bindText(8, rd);
            fg.bindText(9, "drug");
            fg.bindText(10, q);
            fg.run();

            efg.bindText(1, yymm);
            efg.bindText(2, dscode);
            efg.bindText(3, birthday);
            efg.bindText(4, gairaiymd);
            efg.bindText(5, "9");
            efg.bindText(6, "6" + std::to_string(drug));
            efg.bindText(7, rd);
            efg.bindText(8, "drug");
            // About one usage row in a hundred has no day of use and, drawn independently, one in
            // two hundred has a quantity of 0, so the data holds both edge cases.
            if (pick(100) == 0)
                efg.bindNull(9);
            else
                efg.bindText(9, gairaiymd);
            if (pick(200) == 0)
                efg.bindDouble(10, 0);
            else
                efg.bindDouble(10, quantities[pick(12)] * (1 + pick(3)));
            efg.run();
        }
    }
    for (long i = 0; i < rows; ++i) {
        en.bindText(1, yymm);
        en.bindText(2, code("N", static_cast<int>(i % 5000)));
        // The same i goes into the usage row below, under the same N code, so each inpatient usage
        // row has an act row of its own to match.
        en.bindText(3, std::to_string(i));
        en.bindText(4, code("K", static_cast<int>(i % 40)));
        en.bindText(5, code("D", static_cast<int>(i % 200)));
        en.bindText(6, code("W", static_cast<int>(i % 30)));
        en.run();
        int drug = pick(kDrugs + 200);
        efn.bindText(1, yymm);
        efn.bindText(2, code("N", static_cast<int>(i % 5000)));
        efn.bindText(3, std::to_string(i));
        efn.bindText(4, "6" + std::to_string(drug));
        efn.bindText(5, code("YJ", drug));
        efn.bindText(6, pick(50) == 0 ? "持◆持参薬" : "drug");
        if (pick(100) == 0)
            efn.bindNull(7);
        else
            efn.bindText(7, day(pick(47)));
        efn.bindDouble(8, pick(200) == 0 ? 0 : quantities[pick(12)] * (1 + pick(3)));
        efn.run();
    }
}

void reopen(std::optional<db::Connection>& database, db::Connection*& connection)
{
    // The path is copied first because it is needed after the old connection is gone. The old one
    // is destroyed before the new one opens, so the two never contend for the file's lock. The
    // caller's pointer would dangle if it were not set again.
    const std::string path = database->path();
    database.reset();
    connection = &database.emplace(path);
}

double setUsageCopies(std::optional<db::Connection>& database, db::Connection*& connection,
    const std::vector<std::string>& months, bool written)
{
    const auto start = std::chrono::steady_clock::now();
    {
        // The transaction must end before reopen destroys the connection it works on. The time
        // measured includes the commit but not the reopening.
        db::Transaction t(*connection);
        for (const std::string& yymm : months)
            written ? usagecopy::writeCopy(*connection, {yymm, 0}) : usagecopy::dropCopy(*connection, {yymm, 0});
        t.commit();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reopen(database, connection);
    return seconds;
}

} // namespace qorvel::bench
