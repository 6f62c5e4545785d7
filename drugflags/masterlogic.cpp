/*
 * Reads the latest drug list from SQLite and writes a drug's coefficient and exclusion flag to
 * ms_yak. A search text is split into words, each a bound condition of one query; when that finds
 * nothing, searchAnyWidth compares again in memory with character widths folded. For saving,
 * saveListedRow checks the code against the latest list and hands over to saveRow, which inserts
 * and turns to an update if the drug already has its row. Database errors in a save come back as a
 * SaveResult, while those in a search pass to the caller.
 */
#include "drugflags/masterlogic.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "shared/core/causes.h"
#include "shared/core/sqlwords.h"
#include "shared/core/utf8.h"

namespace qorvel::drugflags {

namespace {
// The outer join keeps drugs that have no settings row; they are listed with coefficient 1.0 and
// flag "0". search reads these five columns by number, so a change of their order must be made
// there too.
const std::string kListHead = std::string("select\n"
                                          "y.yjcode,\n"
                                          "y.yakcode,\n"
                                          "y.name,\n"
                                          "cast(ifnull(msy.keisu,1.0) as float)keisu,\n"
                                          "cast(ifnull(msy.jyogaiflg,0)as  text) jyogaiflg\n"
                                          "from\n"
                                          "yak y left outer join MS_yak msy on\n"
                                          "y.yjcode = msy.yjcode\n"
                                          "where y.ymd = ")
                              + sql::kLatestListDate + "\n";
} // namespace

// Builds one condition per word, joined by "and", so a drug must hold every word somewhere in its
// two codes and name run together. The parameters are numbered from :str1, and search binds them
// by the same names. The words go in as like patterns, where % and _ are wildcards.
std::string listSql(std::size_t words)
{
    std::string sql = kListHead;
    for (std::size_t i = 1; i <= words; ++i)
        sql += "and y.yjcode||y.yakcode||y.name like '%'||:str" + std::to_string(i) + "||'%'\n";
    return sql + "order by y.yjcode";
}

// Splits at ASCII and ideographic spaces; other blanks, such as a tab, stay in the word. The words
// are views into text, which must outlive them.
std::vector<std::string_view> searchWords(std::string_view text)
{
    constexpr std::string_view kIdeographicSpace = "\u3000";
    std::vector<std::string_view> words;
    std::size_t start = 0;
    const auto endWord = [&](std::size_t end) {
        if (end > start)
            words.push_back(text.substr(start, end - start));
    };
    // The three bytes of U+3000 never occur inside another character's UTF-8.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t blank =
            text[i] == ' ' ? 1 : (text.substr(i).starts_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0);
        if (blank == 0) {
            ++i;
            continue;
        }
        // In "a", two spaces, "b", the first space ends "a" and moves start to 2; the second finds
        // end equal to start and adds nothing, so runs of blanks give no empty words.
        endWord(i);
        i += blank;
        start = i;
    }
    endWord(text.size());
    return words;
}

// No columns are named, so the values must stand in the order of the table's own columns.
const char* const kInsertSql = "insert into ms_yak\n"
                               "values\n"
                               "(:yjcode,:keisu,:jyogaiflg)";

const char* const kUpdateSql = "update ms_yak\n"
                               "set keisu = :keisu,jyogaiflg = :jyogaiflg\n"
                               "where yjcode = :yjcode";

namespace {
// Whether the latest drug list holds a code.
const std::string kInLatestListSql =
    std::string("select exists(select 1 from yak where ymd = ") + sql::kLatestListDate + " and yjcode = :yjcode)";
} // namespace

namespace {

constexpr std::string_view kNotExcluded = "0:しない";
constexpr std::string_view kExcluded = "1:する";

// The one test behind both the stored flag and its display text.
bool meansNotExcluded(std::string_view flag)
{
    // Accepts the display text as well as the stored "0", so a flag picked in the grid and one
    // read from the database mean the same. Whatever else comes, an empty text included, counts as
    // excluded.
    return flag == "0" || flag == kNotExcluded;
}

SaveResult failedSave(const db::Error& e)
{
    // The last value tells a busy or locked database apart from the other failures.
    return {SaveStatus::NotSaved, e.what(), e.code() == SQLITE_BUSY || e.code() == SQLITE_LOCKED};
}

void bindSaveValues(db::Statement& statement, std::string_view yjcode, double keisu, int flag)
{
    // The insert and the update use the same parameter names, which lets one function bind both.
    statement.bindText(":yjcode", yjcode);
    statement.bindDouble(":keisu", keisu);
    statement.bindInt(":jyogaiflg", flag);
}

} // namespace

std::vector<DrugRow> search(db::Connection& connection, std::string_view text)
{
    std::vector<std::string_view> words = searchWords(text);
    if (words.empty())
        words.emplace_back(); // one empty word, which every listed drug holds
    db::Statement list(connection, listSql(words.size()));
    for (std::size_t i = 0; i < words.size(); ++i)
        list.bindText((":str" + std::to_string(i + 1)).c_str(), words[i]);
    std::vector<DrugRow> rows;
    while (list.step()) {
        rows.push_back(DrugRow{
            std::string(list.columnText(0)),
            std::string(list.columnText(1)),
            std::string(list.columnText(2)),
            list.columnDouble(3),
            std::string(list.columnText(4)),
        });
    }
    return rows;
}

namespace {

// The full-width katakana of the half-width ones U+FF66 to U+FF9D, in order.
constexpr char32_t kFullKatakana[] = {U'ヲ', U'ァ', U'ィ', U'ゥ', U'ェ', U'ォ', U'ャ', U'ュ', U'ョ', U'ッ', U'ー',
    U'ア', U'イ', U'ウ', U'エ', U'オ', U'カ', U'キ', U'ク', U'ケ', U'コ', U'サ', U'シ', U'ス', U'セ', U'ソ', U'タ',
    U'チ', U'ツ', U'テ', U'ト', U'ナ', U'ニ', U'ヌ', U'ネ', U'ノ', U'ハ', U'ヒ', U'フ', U'ヘ', U'ホ', U'マ', U'ミ',
    U'ム', U'メ', U'モ', U'ヤ', U'ユ', U'ヨ', U'ラ', U'リ', U'ル', U'レ', U'ロ', U'ワ', U'ン'};

} // namespace

// Brings a text to one form for comparing: full-width ASCII and the ideographic space become
// ASCII, capitals A to Z become small, and half-width katakana becomes full-width with its sound
// mark merged. Both sides of a comparison must go through it.
std::string widthFolded(std::string_view text)
{
    // Decoded to code points, folded, encoded again.
    std::u32string points;
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, length] = utf8CodePointAt(text, i);
        i += length;
        if (cp >= 0xFF01 && cp <= 0xFF5E)
            cp -= 0xFEE0; // full-width ASCII
        else if (cp == 0x3000)
            cp = U' ';
        // Comes after the full-width step so that full-width capitals are lowered too: U+FF21
        // becomes A, then a.
        if (cp >= U'A' && cp <= U'Z')
            cp += U'a' - U'A';
        if (cp >= 0xFF66 && cp <= 0xFF9D) {
            cp = kFullKatakana[cp - 0xFF66];
        } else if ((cp == 0xFF9E || cp == 0xFF9F) && !points.empty()) {
            // A sound mark after its kana: the voiced (か → が) or half-voiced (は → ぱ) form.
            char32_t& kana = points.back();
            // Unicode sets this row in threes, plain, voiced, half-voiced (ハ, バ, パ), so every
            // third code from ハ is a plain kana, and adding 1 or 2 gives its marked forms.
            const bool hRow = kana >= U'ハ' && kana <= U'ホ' && (kana - U'ハ') % 3 == 0;
            const bool voicable =
                hRow || std::u32string_view(U"カキクケコサシスセソタチツテト").find(kana) != std::u32string_view::npos;
            // ヴ does not directly follow ウ in Unicode, so adding 1 would give the wrong kana.
            if (cp == 0xFF9E && kana == U'ウ')
                kana = U'ヴ';
            else if (cp == 0xFF9E && voicable)
                kana += 1;
            else if (cp == 0xFF9F && hRow)
                kana += 2;
            else
                points.push_back(cp == 0xFF9E ? U'゛' : U'゜');
            // The mark is already merged or added, so it must not reach the push below.
            continue;
        }
        points.push_back(cp);
    }
    std::string out;
    for (char32_t cp : points)
        appendUtf8(out, cp);
    return out;
}

// The folded pass runs only when the plain search finds nothing and there is at least one word. It
// reads the whole latest list and keeps the drugs that hold every word, in the list's order.
// "ｱｽﾋﾟﾘﾝ" thus finds "アスピリン", as both fold to the same text.
SearchResult searchAnyWidth(db::Connection& connection, std::string_view text)
{
    SearchResult result{search(connection, text)};
    const std::vector<std::string_view> words = searchWords(text);
    if (!result.rows.empty() || words.empty())
        return result;
    std::vector<std::string> wanted;
    for (std::string_view word : words)
        wanted.push_back(widthFolded(db::trimBoundText(word)));
    for (DrugRow& row : search(connection, "")) {
        const std::string joined = widthFolded(row.yjcode + row.yakcode + row.name);
        if (std::ranges::all_of(wanted, [&](const std::string& w) { return joined.find(w) != std::string::npos; }))
            result.rows.push_back(std::move(row));
    }
    // Set just when the folded pass found the rows, which is what searchNote reports.
    result.widthIgnored = !result.rows.empty();
    return result;
}

std::string searchNote(const SearchResult& result)
{
    if (result.rows.empty())
        return "該当する薬品はありません";
    return result.widthIgnored ? "全角・半角を区別せずに探しました" : "";
}

int flagValue(std::string_view flagText)
{
    return meansNotExcluded(flagText) ? 0 : 1;
}

std::string_view flagDisplayText(std::string_view flag)
{
    return meansNotExcluded(flag) ? kNotExcluded : kExcluded;
}

bool isRedRow(std::string_view flag)
{
    // Compares with the stored text alone, so the display text "1:する" does not count here.
    return flag == "1";
}

std::string invalidCoefficientMessage(std::string_view typed)
{
    return "'" + std::string(typed) + "' はフィールド 'keisu' の値として有効な浮動小数点値ではありません";
}

// Takes digits with at most one point, and an empty text as 0. Signs and exponents are refused
// before from_chars sees them, so "-1" and "1e3" give the message, while ".5" and "5." pass.
Coefficient parseCoefficient(std::string_view typed)
{
    if (typed.empty())
        return {0.0, {}};
    int digits = 0;
    int stops = 0;
    for (char c : typed) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++stops;
        else
            return {std::nullopt, invalidCoefficientMessage(typed)};
    }
    // The digit count refuses a lone ".", the stop count a text like "1.2.3".
    if (digits == 0 || stops > 1)
        return {std::nullopt, invalidCoefficientMessage(typed)};
    double value = 0.0;
    auto [end, ec] = std::from_chars(typed.data(), typed.data() + typed.size(), value);
    // A number beyond the range of a double is no valid value either.
    if (ec != std::errc() || end != typed.data() + typed.size())
        return {std::nullopt, invalidCoefficientMessage(typed)};
    return {value, {}};
}

// Tries the insert first and lets the primary key decide whether the drug already has a row, so no
// query is needed beforehand. It opens no transaction; a caller that saves several rows as one
// must hold its own.
SaveResult saveRow(db::Connection& connection, std::string_view yjcode, double keisu, std::string_view flagText)
{
    // A new, empty grid row has no code: nothing in the system needs a settings row for it.
    if (db::trimBoundText(yjcode).empty())
        return {SaveStatus::NotSaved, causes::text(causes::Cause::RowWithoutCode)};

    const int flag = flagValue(flagText);
    try {
        db::Statement insert(connection, kInsertSql);
        bindSaveValues(insert, yjcode, keisu, flag);
        insert.run();
        return {SaveStatus::Inserted, {}};
    } catch (const db::Error& e) {
        // Only the drug's own row in the way sends the save on to the update; a full disk
        // or a lock is the save's failure, whatever the update would do.
        if (!e.isPrimaryKeyConflict())
            return failedSave(e);
    }
    try {
        db::Statement update(connection, kUpdateSql);
        bindSaveValues(update, yjcode, keisu, flag);
        update.run();
        // SQLite counts a matched row even if its values stay the same, so zero means that no row
        // had this code, not that nothing differed.
        if (connection.changes() == 0)
            return {SaveStatus::NotSaved,
                "ms_yak の行 " + std::string(db::trimBoundText(yjcode)) + " が見つからず、何も書き込まれませんでした"};
        return {SaveStatus::Updated, {}};
    } catch (const db::Error& e) {
        return failedSave(e);
    }
}

// Adds to saveRow the condition that the latest list holds the code. A failed check is reported as
// a failed save, and nothing is written.
SaveResult saveListedRow(db::Connection& connection, std::string_view yjcode, double keisu, std::string_view flagText)
{
    const std::string_view code = db::trimBoundText(yjcode);
    if (!code.empty()) { // an empty code is saveRow's refusal
        try {
            db::Statement listed(connection, kInLatestListSql);
            listed.bindText(":yjcode", code);
            if (!listed.step() || listed.columnInt(0) == 0)
                return {SaveStatus::NotSaved, causes::text(causes::Cause::CodeNotInLatestList, {code})};
        } catch (const db::Error& e) {
            return failedSave(e);
        }
    }
    // Passes the code as it was given; the trimmed one serves the check and its message.
    return saveRow(connection, yjcode, keisu, flagText);
}

} // namespace qorvel::drugflags
