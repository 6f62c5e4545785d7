// The two drug-list steps against their floor, the bare prepared insert of the same rows
// (already decoded and split) in one transaction.
//
// Ministry list: a workbook built from a published list (one heading line in the copy,
// four heading lines on top as in the published workbook); the conversion to CSV and the
// import of that CSV are timed apart inside one run of the whole step.
// Y file: a generated file in code page 932 with Japanese names, 35 fields a line.
//
//   bench_druglists [--list CSV] [--ylines N] [--runs R] [--dir DIR]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "shared/core/db.h"
#include "shared/core/format.h"
#include "claimintake/druglists.h"
#include "shared/core/fields.h"
#include "shared/core/schema.h"
#include "tests/support/wholefile.h"
#include "shared/xlsx/xlsxcsv.h"
#include "tests/support/xlsxwriter.h"

using namespace qorvel;
using bench::freshDatabase;
using bench::since;
using Clock = std::chrono::steady_clock;

namespace {

void writeBytes(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps the CR LF ends and the code page 932 bytes exactly as built, and trunc
    // replaces a file left by an earlier run in the same folder.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// UTF-8 to code page 932; false when the text has a character the code page lacks.
bool toCp932(const std::string& utf8, std::string& out)
{
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv has no CP932");
    // iconv takes a pointer to writable text and moves it along, so it gets a copy and the
    // caller's string stays as it was.
    std::string in = utf8;
    // Room enough for any input: a character takes no more bytes in code page 932 than in UTF-8 (a
    // kanji goes from three to two, ASCII stays at one). The extra 4 keeps the buffer non-empty
    // for an empty text.
    out.assign(in.size() * 2 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    const size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv lowers ol by the bytes it wrote, so what is left of it is the unused tail. One
    // half-width katakana is 3 bytes in, a buffer of 10, 1 byte written, ol at 9, and out is cut
    // to 1.
    out.resize(out.size() - ol);
    // After a failure out holds only the part converted before the bad character, so a caller must
    // look at the result before using it.
    return rc != static_cast<size_t>(-1);
}

// Every row of a CSV file in UTF-8 (with or without its mark), split by the comma rule.
std::vector<std::vector<std::string>> readCsv(const std::string& path)
{
    text::FieldSplitter splitter;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : fixtures::readUtf8Lines(path)) {
        const auto& fields = splitter.split(line, text::kComma);
        // Copied into strings of their own, because the rows outlive both the line and the
        // splitter's next split.
        rows.emplace_back(fields.begin(), fields.end());
    }
    return rows;
}

// Inserts pre-split rows with the step's own statement text: the floor of a step.
double bareInsert(const std::string& dir, const char* sql, const std::vector<std::vector<std::string>>& rows)
{
    // The new database and the prepared statement come before the clock; the transaction, the
    // inserts and the commit are inside it, as they are for the measured steps.
    db::Connection connection(freshDatabase(dir + "/bench.sqlite3"));
    db::Statement insert(connection, sql);
    auto start = Clock::now();
    db::Transaction transaction(connection);
    for (const auto& row : rows) {
        // SQLite numbers parameters from 1. Each row must hold its values in the order of the
        // statement's parameters: nine for kyak, four for yak.
        for (std::size_t c = 0; c < row.size(); ++c)
            insert.bindTextRef(static_cast<int>(c + 1), row[c]);
        insert.step();
        // SQLite takes no new bindings on a stepped statement until it is reset.
        insert.reset();
    }
    transaction.commit();
    return since(start);
}

std::string rate(double rows, double seconds)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", rows / seconds);
    return buffer;
}

// The last figure is time over floor time, so above 1 is slower than the floor, and the floor's
// own line shows 1.00.
void printRow(const char* what, double seconds, double rows, double floorSeconds)
{
    std::printf("  %-34s %9.4f s %12s rows/s  %6.2f x floor time\n", what, seconds, rate(rows, seconds).c_str(),
        seconds / floorSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"bench_druglists: the ministry list and Y file steps against the bare insert of their rows"};
    std::string list = std::string(QORVEL_SOURCE_DIR) + "/../shared/data/mhlw/20250716.csv";
    long yLines = 20000;
    int runs = 5;
    std::string dir;
    app.add_option("--list", list, "a ministry list as CSV with one header line");
    app.add_option("--ylines", yLines, "lines of the generated Y file");
    app.add_option("--runs", runs, "runs of each (the best counts)");
    app.add_option("--dir", dir, "working folder (default: a new one under /tmp)");
    CLI11_PARSE(app, argc, argv);
    dir = bench::makeWorkingFolder(dir, "qorvel-bench-druglists");

    try {
        // ---- the ministry workbook: four heading rows, then the list's data rows
        const auto listRows = readCsv(list);
        // One header and at least one data row are needed; the Y file below also draws its names
        // from row 1 onward.
        if (listRows.size() < 2)
            throw std::runtime_error(list + ": no data rows");
        fixtures::SheetRows sheet;
        // Title, date, an empty row and the column header make four heading rows, so the data
        // starts at index 4 of the converted CSV, where the loop below begins.
        sheet.push_back({"各先発医薬品の後発医薬品の有無に関する情報"});
        sheet.push_back({"令和7年7月16日時点"});
        sheet.push_back({});
        sheet.push_back(listRows[0]);
        sheet.insert(sheet.end(), listRows.begin() + 1, listRows.end());
        const std::string workbook = dir + "/tp20250716-01.xlsx";
        fixtures::writeWorkbook(workbook, sheet);
        const double etcRows = static_cast<double>(listRows.size() - 1);

        // The floor's rows: the converted CSV as the step reads it, nine values a row.
        const std::string converted = dir + "/converted.csv";
        claimintake::ConvertExcelFile(workbook, converted, claimintake::kCsvUtf8Format);
        std::vector<std::vector<std::string>> kyakRows;
        {
            auto csv = readCsv(converted);
            for (std::size_t i = 4; i < csv.size(); ++i) {
                auto& f = csv[i];
                // Pads a short row so that the eight fields taken below exist: a row of five gains
                // three empty ones. Fields past the eighth are left out.
                f.resize(std::max<std::size_t>(f.size(), 8));
                std::vector<std::string> row{claimintake::editionDate(workbook)};
                row.insert(row.end(), f.begin(), f.begin() + 8);
                kyakRows.push_back(std::move(row));
            }
        }
        // Floor and step are comparable only on the same rows. A heading or data row lost or added
        // by the conversion would shift the count and stop the run here.
        if (kyakRows.size() != listRows.size() - 1)
            throw std::runtime_error("the converted CSV has " + std::to_string(kyakRows.size())
                                     + " data lines, the list " + std::to_string(listRows.size() - 1));

        // ---- the Y file: code page 932, names and price codes from the list
        std::string yFile;
        std::vector<std::vector<std::string>> yakRows;
        {
            std::string line, bytes;
            std::size_t source = 1;
            for (long i = 0; i < yLines; ++i) {
                std::string name;
                std::string code;
                do {
                    const auto& r = listRows[source];
                    // Walks the data rows round and round, never the header: with two data rows
                    // the indexes go 1, 2, 1, 2.
                    source = source + 1 < listRows.size() ? source + 1 : 1;
                    name = r.size() > 2 ? r[2] : "";
                    code = r.empty() ? "" : r[0];
                } while (!toCp932(name, bytes) || name.find_first_of(",\"") != std::string::npos);
                char yj[48];
                std::snprintf(yj, sizeof yj, "%06ld%06ld", 620000 + i % 1000, i);
                // The second field has a comma inside its quotes, so the reader must honour
                // quoting to find the later fields. The name goes in unquoted, which is why names
                // with a comma or a quote were passed over.
                line = std::to_string(i + 1) + ",\"ﾔｸﾋﾝ," + std::to_string(i) + "\"," + yj + ",1," + name;
                for (int f = 5; f < 31; ++f)
                    line += f % 3 ? ",0" : ",錠  ";
                // Five fields above, 26 from the loop, the code and three empty ones make the 35.
                line += "," + code + ",,,\r\n";
                if (!toCp932(line, bytes))
                    throw std::runtime_error("a Y line is not code page 932");
                yFile += bytes;
                // Kept as split UTF-8, so the floor pays for no decoding or splitting. The date is
                // the one given to Ins_Y below.
                yakRows.push_back({"20250401", yj, name, code});
            }
        }
        const std::string yPath = dir + "/y.csv";
        writeBytes(yPath, yFile);

        std::printf("ministry list: %s, %.0f data rows; workbook %s bytes\n", list.c_str(), etcRows,
            std::to_string(std::filesystem::file_size(workbook)).c_str());
        std::printf("Y file: %ld lines, %zu bytes (code page 932)\n", yLines, yFile.size());

        // Each minimum is kept on its own, so the best conversion and the best import may come
        // from different runs and need not add up to the best whole step.
        double etcFloor = 1e300, conversion = 1e300, import = 1e300, whole = 1e300;
        double yFloor = 1e300, yStep = 1e300;
        for (int run = 0; run < runs; ++run) {
            etcFloor = std::min(etcFloor, bareInsert(dir, claimintake::kKyakInsertSql, kyakRows));
            {
                // The block closes this connection before the next measurement asks for a fresh
                // database at the same path.
                db::Connection connection(freshDatabase(dir + "/bench.sqlite3"));
                double converting = 0;
                // The real converter, timed on its own inside the step.
                auto convert = [&](const std::string& in, const std::string& out, int format) {
                    auto start = Clock::now();
                    claimintake::ConvertExcelFile(in, out, format);
                    // Hands the conversion's time out of the step; the start above is the lambda's
                    // own, not the one that times the whole step.
                    converting = since(start);
                };
                auto start = Clock::now();
                db::Transaction transaction(connection);
                claimintake::Ins_ETC(connection, workbook, nullptr, convert, dir);
                transaction.commit();
                // Read before the count below, so the check is not part of the measured time.
                const double total = since(start);
                db::Statement stored(connection, "select count(*) from kyak");
                stored.step();
                if (stored.columnInt(0) != static_cast<std::int64_t>(kyakRows.size()))
                    throw std::runtime_error("Ins_ETC stored " + std::to_string(stored.columnInt(0)) + " rows");
                whole = std::min(whole, total);
                // The import is the rest of the same run, transaction and commit included: 0.9 s
                // in all with 0.6 s converting leaves 0.3 s.
                conversion = std::min(conversion, converting);
                import = std::min(import, total - converting);
            }
            yFloor = std::min(yFloor, bareInsert(dir, claimintake::kYakInsertSql, yakRows));
            {
                db::Connection connection(freshDatabase(dir + "/bench.sqlite3"));
                auto start = Clock::now();
                db::Transaction transaction(connection);
                claimintake::Ins_Y(connection, yPath, "20250401", nullptr);
                transaction.commit();
                yStep = std::min(yStep, since(start));
            }
        }

        // Both steps stored every row.
        {
            // Opened without freshDatabase, as it must still hold what the last run's Ins_Y
            // stored. The kyak count was already checked inside each run.
            db::Connection connection(dir + "/bench.sqlite3");
            db::Statement count(connection, "select count(*) from yak");
            count.step();
            if (count.columnInt(0) != yLines)
                throw std::runtime_error("Ins_Y stored " + std::to_string(count.columnInt(0)) + " rows");
        }

        std::printf("\nbest of %d runs\n", runs);
        std::printf("ministry list (%.0f rows)\n", etcRows);
        printRow("floor (bare prepared insert)", etcFloor, etcRows, etcFloor);
        printRow("conversion (ConvertExcelFile)", conversion, etcRows, etcFloor);
        printRow("import of the CSV (Ins_ETC)", import, etcRows, etcFloor);
        printRow("whole step", whole, etcRows, etcFloor);
        // This ratio is the inverse of the one in the rows above: a floor of 0.10 s and an import
        // of 0.125 s print 0.800 here and 1.25 x there.
        std::printf(
            "  rate ratio import/floor: %.3f; whole step %.3f s (target well under 1 s)\n", etcFloor / import, whole);
        std::printf("Y file (%ld rows)\n", yLines);
        printRow("floor (bare prepared insert)", yFloor, static_cast<double>(yLines), yFloor);
        printRow("Ins_Y", yStep, static_cast<double>(yLines), yFloor);
        std::printf("  rate ratio Ins_Y/floor: %.3f\n", yFloor / yStep);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_druglists: %s\n", e.what());
        return 1;
    }
    // Only the database goes; the workbook, the converted CSV and the Y file stay in the working
    // folder.
    std::filesystem::remove(dir + "/bench.sqlite3");
    return 0;
}
