// The master editor's logic, kept apart from its window: the search of the latest drug
// list, the save of one drug's settings to ms_yak, the display rule of the exclusion flag,
// the row colour test and the check of a typed coefficient. Plain C++: no widget header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/db.h"

namespace qorvel::drugflags {

// One row of the list, with the values as listed: keisu is ms_yak's coefficient or 1.0,
// jyogaiflg ms_yak's flag as text ("0" or "1") or "0" when the drug has no ms_yak row.
// The window keeps the user's edits in these rows; jyogaiflg then holds the text typed or
// picked ("1:する", "5", "" ...).
struct DrugRow {
    std::string yjcode;
    std::string yakcode;
    std::string name;
    double keisu = 1.0;
    std::string jyogaiflg;
};

// The list statement (FDQ_yak) for a search text of `words` words (at least one): one
// `like` line per word, whose parameters are :str1, :str2 ...
std::string listSql(std::size_t words);

// The words of a search text: the runs between blanks, half-width spaces and ideographic
// spaces (U+3000). A text of blanks only has none.
std::vector<std::string_view> searchWords(std::string_view text);
// The save statements (Ins_msyak, UPD_msyak).
extern const char* const kInsertSql;
extern const char* const kUpdateSql;

// The search: every drug of the latest drug list whose yjcode, yakcode and name, joined,
// contain each word of the text (searchWords) under SQLite's `like` ('%' and '_' act as
// wildcards within their word, ASCII letters ignore case), in yjcode order. Each word is
// bound as its own parameter and goes through the binding rule (characters below U+0021
// at its end are removed); a text without words lists the whole latest list.
// Throws db::Error with the engine's message when the list cannot be read.
std::vector<DrugRow> search(db::Connection& connection, std::string_view text);

// A text with full and half width and letter case folded away: full-width ASCII forms and
// the ideographic space as their ASCII, half-width katakana (with their sound marks) as
// full-width katakana, ASCII letters in lower case. "ﾃｰﾌﾟ７０ｍｇ" and "テープ70MG" fold alike.
std::string widthFolded(std::string_view text);

// The search as people use it: search(); when that finds nothing for a text, the drugs
// whose joined code, price code and name contain each word of the text with width and
// case folded away (a plain part of the text: no wildcards), and widthIgnored says so.
struct SearchResult {
    std::vector<DrugRow> rows;
    bool widthIgnored = false;
};
SearchResult searchAnyWidth(db::Connection& connection, std::string_view text);

// What a search result says beside its rows: "全角・半角を区別せずに探しました" for the
// second search, "該当する薬品はありません" when nothing was found, else nothing.
std::string searchNote(const SearchResult& result);

// The flag to store for a flag text: 0 for exactly "0" or exactly "0:しない",
// 1 for every other text ("1:する", "1", "5", "" ...).
int flagValue(std::string_view flagText);

// The display rule: exactly "0" or "0:しない" shows as "0:しない", everything else
// (including an empty value) as "1:する". The same text serves for editing.
std::string_view flagDisplayText(std::string_view flag);

// The pick list of the flag cell, in order.
inline constexpr std::string_view kFlagChoices[] = {"0:しない", "1:する"};

// The grid's character rule: of the characters that reach the grid, by a key, an input
// method, a paste or a drop, only backspace, Enter, the full stop and the digits 0 to 9
// are taken, the full-width digits ０ to ９ and full stop ． (what the input method gives
// when it is on) as their half-width forms; every other one is discarded (nullopt).
constexpr std::optional<char32_t> gridCharacter(char32_t c)
{
    if (c == U'．' || (c >= U'０' && c <= U'９'))
        c -= U'０' - U'0';
    if (c == U'\b' || c == U'\r' || c == U'.' || (c >= U'0' && c <= U'9'))
        return c;
    return std::nullopt;
}

// The row colour test: a row is drawn in red exactly when its flag value as held is "1".
bool isRedRow(std::string_view flag);

// A typed coefficient: digits with at most one '.', at least one digit; an empty text is
// accepted and gives 0. Otherwise `error` holds the data layer's refusal naming the
// text and the field keisu.
struct Coefficient {
    std::optional<double> value;
    std::string error;
    bool ok() const { return value.has_value(); }
};
Coefficient parseCoefficient(std::string_view typed);

// The refusal text for a coefficient that is not a number.
std::string invalidCoefficientMessage(std::string_view typed);

enum class SaveStatus {
    Inserted, // the drug had no ms_yak row; one was created
    Updated,  // the drug had its row (the insert met the primary key); the update changed it
    NotSaved, // anything else: nothing was written; cause = the engine's message
};

struct SaveResult {
    SaveStatus status = SaveStatus::NotSaved;
    std::string cause;   // the engine's message, empty when saved
    bool locked = false; // not saved because another connection holds the file
    bool saved() const { return status != SaveStatus::NotSaved; }
};

// The save of one row: insert (yjcode as text, keisu as a number, the flag as an integer
// by flagValue); when the insert fails because the drug already has its row (the primary
// key), the update with the same values. Any other failure of the insert (a full disk, an
// I/O error, a lock) and any failure of the update is a failed save, never reported as
// saved. Each statement commits on its own. A row without a drug code (an empty text after
// the binding rule) is not saved.
SaveResult saveRow(db::Connection& connection, std::string_view yjcode, double keisu, std::string_view flagText);

// The save of a code typed on the command line, which, unlike a row of the window's list,
// may be in no list at all: refused (with the cause) unless the latest drug list holds the
// code, as bound; then saveRow. A row for such a code would never be listed.
SaveResult saveListedRow(db::Connection& connection, std::string_view yjcode, double keisu, std::string_view flagText);

} // namespace qorvel::drugflags
