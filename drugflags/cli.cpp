#include "cli.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "db.h"
#include "gridtext.h"
#include "listtext.h"
#include "masterlogic.h"

namespace qorvel::drugflags {

namespace {

int runSearch(const std::string& text, const std::string& format, std::ostream& out, std::ostream& err)
{
    std::vector<DrugRow> rows;
    try {
        db::Connection connection;
        rows = search(connection, text);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 2;
    }
    // The table shows what the window's grid shows.
    if (format == "json")
        out << drugListJson(rows);
    else if (format == "csv")
        out << csvText(drugListDataLines(rows));
    else
        out << terminalTable(drugListGrid(rows));
    return 0;
}

int runSet(const std::vector<std::string>& args, std::ostream& err)
{
    const std::string& yjcode = args[0];
    const Coefficient keisu = parseCoefficient(args[1]);
    if (!keisu.ok()) {
        err << keisu.error << '\n';
        return 1;
    }
    db::Connection connection;
    const SaveResult result = saveListedRow(connection, yjcode, *keisu.value, args[2]);
    if (result.saved())
        return 0;
    err << result.cause << '\n';
    return 1;
}

} // namespace

int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    CLI::App app{
        "マスタ設定: search the latest drug list, or save one drug's coefficient and exclusion flag", "drugflags"};
    std::string text;
    std::string format = "table";
    std::vector<std::string> setArgs;
    auto* searchOption = app.add_option("--search", text, "list the drugs whose code, price code and name contain TEXT")
                             ->option_text("TEXT");
    auto* setOption = app.add_option("--set", setArgs, "save one drug's coefficient and flag as typed")
                          ->expected(3)
                          ->option_text("YJCODE KEISU FLAGTEXT");
    auto* formatOption =
        app.add_option("--format", format, "output of --search")->check(CLI::IsMember({"table", "csv", "json"}));
    searchOption->excludes(setOption);
    formatOption->needs(searchOption);

    try {
        app.parse(argc, argv);
        if (searchOption->count() == 0 && setOption->count() == 0)
            throw CLI::RequiredError("one of --search or --set");
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e, out, err);
        return rc == 0 ? 0 : 2;
    }

    if (searchOption->count() > 0)
        return runSearch(text, format, out, err);
    return runSet(setArgs, err);
}

} // namespace qorvel::drugflags
