// Coefficients and exclusions in bulk: a file of drug codes read whole and checked, a
// preview of which codes the latest drug list holds, the settings of those saved by the
// save rule in one transaction, and ms_yak written out as a CSV file that the import reads
// back. Plain C++: no widget header.
//
// A settings file is a text file of one code per line, or a CSV or TSV file (the separator
// judged on the first line's cells: text::separatorOf) in UTF-8 with or without a
// byte-order mark, or code page 932 (a file without a mark is UTF-8 when the whole of it is
// well-formed UTF-8). Its first
// line that is not blank is a title line when one of its cells is a code title (YJコード,
// yjcode); the code, coefficient (係数, keisu) and exclusion (除外, jyogaiflg) columns are
// then found by their titles and the other columns are passed over. Without a title line
// each line holds a code and nothing else. A code without an exclusion column is excluded;
// an empty coefficient cell, or no coefficient column, keeps the coefficient the drug has.
// Blank lines are passed over. A code named twice with the same settings is taken once;
// with different settings the file is refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/db.h"
#include "shared/core/gridtext.h"

namespace qorvel::drugflags {

// What a settings file asks for one code.
struct SettingRequest {
    std::string yjcode;          // as bound: the binding rule's cut applied
    std::size_t line = 0;        // the file's line that names it (the first, when named twice)
    std::optional<double> keisu; // none: the drug keeps its coefficient
    int jyogaiflg = 1;           // 0 or 1

    bool sameSettings(const SettingRequest& other) const
    {
        return keisu == other.keisu && jyogaiflg == other.jyogaiflg;
    }
};

// A settings file's bounds, so that what reading one holds does not grow with the file: a
// line longer than any real one (a code, a drug name, a few numbers, other columns) and
// more codes than five price lists hold are refused at that line.
inline constexpr std::size_t kMaxSettingsLineBytes = 8 << 10;
inline constexpr std::size_t kMaxSettingsCodes = 100'000;

// Reads a settings file whole, in the file's order. Throws text::InputError naming the
// file and, for a line that cannot be decoded or is refused, the line: a coefficient that
// is no decimal number, an exclusion other than 0, 1, 0:しない and 1:する, a line with more
// cells than the title line (or, without one, more than the code), a line without its
// code, a code named twice with different settings, a file without codes, a line or a
// number of codes beyond the bounds above. A cell kept as text for a spreadsheet (an
// apostrophe before "=", "+" ...) is read as the text it keeps.
std::vector<SettingRequest> readSettingsFile(const std::string& path);

// A requested code that the latest drug list holds: its name, its settings now (as the
// list shows them: ms_yak's or the defaults) and the coefficient it will have.
struct KnownSetting {
    SettingRequest request;
    std::string name;
    double keisuNow = 1.0;
    std::string jyogaiflgNow; // as listed: "0", "1"
    double keisuAfter = 1.0;  // the requested one, or keisuNow
};

struct SettingsPreview {
    std::vector<KnownSetting> known;     // in the file's order
    std::vector<SettingRequest> unknown; // in the file's order; never stored
};

// Which requested codes the latest drug list holds. Throws db::Error.
SettingsPreview previewSettings(db::Connection& connection, const std::vector<SettingRequest>& requests);

// The settings of every known code saved by the save rule (the insert, the update when the
// drug has its row), all in one transaction: on any failure nothing is written. A file
// without a known code saves nothing and is no success either.
struct SettingsImport {
    SettingsPreview preview; // as it was when the transaction began
    bool saved = false;
    std::string cause; // why nothing was saved: the engine's message or the missing codes
};
SettingsImport importSettings(db::Connection& connection, const std::vector<SettingRequest>& requests);

// ms_yak's rows in code order with the names the latest drug list gives them (empty for a
// code it does not hold), as the export writes them: titles YJコード, 名称, 係数, 除外; the
// coefficient as a plain decimal that reads back as the same number, the exclusion as the
// stored integer. Throws db::Error.
GridRows settingsExportLines(db::Connection& connection);

// Writes settingsExportLines as a CSV file (UTF-8 with a byte-order mark, CR LF), whole or
// not at all: a failure leaves no file and the one at the path as it was. Returns the
// number of drugs written. Throws db::Error or text::OutputError.
std::size_t exportSettings(db::Connection& connection, const std::string& path);

} // namespace qorvel::drugflags
