// qorvel-genmonth: writes a generated month of input files for the sample run, the tests
// of whole runs and the benchmarks: the four claims files (code page 932, CR LF), a Y file
// (code page 932), and a ministry workbook whose file name carries its edition date.
//
//   qorvel-genmonth --out DIR [--month 202404] [--acts N] [--drugs N] [--seed S]
//
// The data hang together: F items use the Y file's drug codes, each outpatient visit has a
// prescription-fee act, some inpatient drugs are brought in ("持◆"), and the workbook
// classes the drugs' price codes as brand-name with generics (2), generics (3) and others.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "tests/support/monthgen.h"
#include "shared/core/commandline.h"
#include "shared/core/months.h"
#include "tests/support/xlsxwriter.h"

int main(int argc, char** argv)
{
    CLI::App app{
        "qorvel-genmonth: 試用のための一か月分の入力ファイル（請求データ4つ、Yファイル、厚労省リスト）を作ります",
        "qorvel-genmonth"};
    qorvel::cli::useJapaneseTexts(app);
    std::string outDir;
    qorvel::fixtures::MonthPlan plan;
    app.add_option("--out", outDir, "書き込むフォルダ（なければ作ります）")->required();
    app.add_option("--month", plan.month, "年月 yyyymm")->check([](const std::string& m) {
        return qorvel::parseMonth(m) ? "" : "年月は yyyymm で指定してください";
    });
    app.add_option("--acts", plan.acts, "各Eファイルの行為（行）の数。Fファイルもほぼ同じ数になります");
    app.add_option("--drugs", plan.drugs, "Yファイルの薬剤の数");
    app.add_option("--seed", plan.seed, "乱数の種");
    CLI11_PARSE(app, argc, argv);
    try {
        using namespace qorvel::fixtures;
        std::filesystem::create_directories(outDir);
        const auto drugs = makeDrugs(plan);
        const std::string edition = editionDateFor(plan.month);
        writeCp932(outDir + "/y.csv", yFileText(drugs, plan.seed));
        const std::string workbook = outDir + "/mh" + edition + ".xlsx";
        writeWorkbook(workbook, ministryRows(drugs, edition, plan.seed));
        writeClaimsFiles(outDir, plan, drugs);
        std::printf("%s\n", outDir.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qorvel-genmonth: %s\n", e.what());
        return 1;
    }
    return 0;
}
