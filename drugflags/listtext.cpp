/*
 * Turns drug list rows and import previews into text. The rows take two forms: for people, titled
 * grids with the coefficient rounded by coefficientText and the flag as display text; for
 * programs, CSV lines and JSON with dataNumber's unrounded coefficient and the flag as listed.
 * Nothing is kept between calls, since each function builds its result from its arguments.
 */
#include "drugflags/listtext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/core/format.h"

namespace qorvel::drugflags {

namespace {

// A coefficient as data: the shortest text that reads back as the same double, with ".0" on
// whole numbers so that 1 reads as 1.0, as the list holds it.
std::string dataNumber(double value)
{
    std::string text = shortestNumber(value);
    // A text with a point or an exponent already reads as a floating-point number, so 0.5 stays as
    // it is while a bare 1 becomes 1.0.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

std::string coefficientText(double keisu)
{
    if (auto text = nonFiniteText(keisu))
        return *text;
    // Catches -0.0 too, which compares equal to zero. Past this line the first digit is nonzero,
    // so trimming the trailing zeros below cannot empty the text.
    if (keisu == 0)
        return "0";
    // Every digit of the exact value (a double has at most 767 significant ones), so that
    // a half is rounded away from zero as the grid always has, where printf's own
    // rounding would go to even.
    char exact[800];
    std::snprintf(exact, sizeof exact, "%.766e", std::fabs(keisu));
    int exponent = std::atoi(std::strchr(exact, 'e') + 1);
    // The text is one digit, the point and 766 more digits: exact[0] and the 14 characters from
    // exact[2] are kept, and exact[16] is the first one dropped.
    std::string kept = exact[0] + std::string(exact + 2, 14); // 15 significant digits
    // A carry runs left through the nines. For 999999999999999.5 all 15 kept digits turn to 0, a 1
    // goes in front and the exponent rises from 14 to 15, so the result is "1e+15". The choice of
    // form must therefore come after the rounding.
    if (exact[16] >= '5') {
        int i = 14;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
            kept[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) {
            kept.insert(kept.begin(), '1');
            kept.pop_back();
            ++exponent;
        } else {
            ++kept[static_cast<std::size_t>(i)];
        }
    }
    kept.erase(kept.find_last_not_of('0') + 1);
    const std::string sign = keisu < 0 ? "-" : "";
    if (exponent < -4 || exponent >= 15) {
        char power[16];
        std::snprintf(power, sizeof power, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return sign + kept[0] + (kept.size() > 1 ? "." + kept.substr(1) : "") + power;
    }
    // 0.05 has exponent -2 and the digit 5, so one zero goes between the point and the digit.
    if (exponent < 0)
        return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + kept;
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    // 100 is kept as "1" with three whole places, so two zeros are put back; 12.5 is kept as "125"
    // with two, so the point goes after 12.
    if (kept.size() <= whole)
        return sign + kept + std::string(whole - kept.size(), '0');
    return sign + kept.substr(0, whole) + "." + kept.substr(whole);
}

std::vector<GridColumn> drugListColumns()
{
    return {{"YJコード", Align::Center}, {"薬価基準医薬品コード", Align::Center}, {"名称", Align::Left},
        {"係数", Align::Right}, {"除外", Align::Left}};
}

GridRow drugListCells(const DrugRow& row)
{
    // Cells meet their titles by position, so this order must stay that of DrugColumn and
    // drugListColumns.
    return {row.yjcode, row.yakcode, row.name, coefficientText(row.keisu), std::string(flagDisplayText(row.jyogaiflg))};
}

TextGrid drugListGrid(const std::vector<DrugRow>& rows)
{
    TextGrid grid{drugListColumns(), {}};
    for (const DrugRow& row : rows)
        grid.rows.push_back(drugListCells(row));
    return grid;
}

GridRows drugListDataLines(const std::vector<DrugRow>& rows)
{
    // The field names are the first line, so an empty list still gives a header.
    GridRows lines{{"yjcode", "yakcode", "name", "keisu", "jyogaiflg"}};
    for (const DrugRow& row : rows)
        lines.push_back({row.yjcode, row.yakcode, row.name, dataNumber(row.keisu), row.jyogaiflg});
    return lines;
}

std::string drugListJson(const std::vector<DrugRow>& rows)
{
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DrugRow& row = rows[i];
        out += (i > 0 ? ",{\"yjcode\":" : "{\"yjcode\":") + jsonString(row.yjcode)
               + ",\"yakcode\":" + jsonString(row.yakcode) + ",\"name\":" + jsonString(row.name) + ",\"keisu\":"
               + jsonNumber(row.keisu, dataNumber(row.keisu)) + ",\"jyogaiflg\":" + jsonString(row.jyogaiflg) + "}";
    }
    return out + "]\n";
}

TextGrid knownSettingsGrid(const SettingsPreview& preview)
{
    TextGrid grid{{{"YJコード", Align::Center}, {"名称", Align::Left}, {"現在の係数", Align::Right},
                      {"現在の除外", Align::Left}, {"取込後の係数", Align::Right}, {"取込後の除外", Align::Left}},
        {}};
    // The present flag is listed text but the requested one is a number, so it becomes "0" or "1"
    // before the display rule; a number other than 0 shows as excluded.
    for (const KnownSetting& known : preview.known)
        grid.rows.push_back({known.request.yjcode, known.name, coefficientText(known.keisuNow),
            std::string(flagDisplayText(known.jyogaiflgNow)), coefficientText(known.keisuAfter),
            std::string(flagDisplayText(known.request.jyogaiflg == 0 ? "0" : "1"))});
    return grid;
}

TextGrid unknownCodesGrid(const SettingsPreview& preview)
{
    TextGrid grid{{{"行", Align::Right}, {"YJコード", Align::Center}}, {}};
    for (const SettingRequest& request : preview.unknown)
        grid.rows.push_back({std::to_string(request.line), request.yjcode});
    return grid;
}

std::string knownSettingsCaption(const SettingsPreview& preview)
{
    return "最新の薬品リストにあるYJコード: " + std::to_string(preview.known.size()) + "件";
}

std::string unknownCodesCaption(const SettingsPreview& preview)
{
    return "最新の薬品リストにないYJコード（保存しません）: " + std::to_string(preview.unknown.size()) + "件";
}

std::string savedSettingsText(std::size_t drugs)
{
    return std::to_string(drugs) + "件の係数・除外を保存しました。";
}

std::string exportedSettingsText(std::size_t drugs)
{
    return std::to_string(drugs) + "件の係数・除外を出力しました。";
}

} // namespace qorvel::drugflags
