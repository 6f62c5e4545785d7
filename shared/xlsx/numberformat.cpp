/*
 * Turns a cell's number into the text shown for it under a number format. NumberFormat::custom and
 * NumberFormat::builtin read a format once: a date code becomes a token list, another custom code
 * its literal-only sections. show() tries the date tokens first, then the literal section for the
 * value's sign, and last formatGeneral, which also takes serials outside the calendar. A date
 * serial is split into a day and ticks, dateOfSerial finds the calendar date, and each token
 * appends its part. isDateFormat must decide before tokenize runs, because tokenize reads whatever
 * code it gets as a date code.
 */
#include "shared/xlsx/numberformat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qorvel::claimintake {

namespace {

// Holds what is displayed, not necessarily a real date: dateOfSerial also returns day 0 and the
// 29th of February 1900.
struct Civil {
    int year;
    unsigned month;
    unsigned day;
    unsigned weekday; // 0 = Sunday
};

// Days since 1970-01-01 to a calendar date (proleptic Gregorian).
Civil civilFromDays(std::int64_t z)
{
    // Day 0 was a Thursday, hence + 4. It is taken before z is shifted, and the remainder can be
    // negative for days before 1970, which the return line corrects: z = -5 gives -1, then 6, a
    // Saturday.
    std::int64_t wd = (z + 4) % 7;
    // Moves the origin to 0000-03-01. With years starting in March the leap day comes last, so
    // month lengths need no leap-year case.
    z += 719468;
    // An era is 400 years, always 146097 days. Subtracting 146096 first makes the division round
    // down for negative z, which keeps doe in 0..146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day count before dividing by 365: one every 1460 days, less
    // the century exceptions, with the last day of the era handled by the final term. For
    // 1970-01-01 doe is 135080 and yoe 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March = 0. (153 * mp + 2) / 5 is the number of days before month mp: 0,
    // 31, 61 and so on. For 1970-01-01 doy is 306, so mp is 10 and d is 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one: 1969 becomes
    // 1970 for month 1.
    return {static_cast<int>(y + (m <= 2)), m, d, static_cast<unsigned>(wd < 0 ? wd + 7 : wd)};
}

// The serial day of the 1900 date system: 1 is 1900-01-01, 60 the 29th of February 1900
// that the system counts although it never was, 0 shows as 1900-01-00.
Civil dateOfSerial(std::int64_t days, bool date1904)
{
    constexpr std::int64_t k18991230 = -25569; // days from 1970-01-01
    constexpr std::int64_t k19040101 = -24107;
    // Here day 0 is 1904-01-01 itself, and the two special days of the 1900 system do not arise.
    if (date1904)
        return civilFromDays(k19040101 + days);
    if (days == 0)
        return {1900, 1, 0, 6};
    if (days == 60)
        return {1900, 2, 29, 3};
    // Serials below 60 come before the invented leap day and need one day more: 1 gives -25567,
    // 1900-01-01, while 61 gives -25508, 1900-03-01.
    return civilFromDays(k18991230 + days + (days < 60 ? 1 : 0));
}

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March", "April", "May", "June", "July",
    "August", "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 7> kDaysJa = {"日", "月", "火", "水", "木", "金", "土"};

// Month is provisional while tokenize scans; its last pass turns some of these tokens into Minute.
enum class Tok { Literal, Year, Month, Day, Weekday, WeekdayJa, Hour, Minute, Second, Fraction, AmPm, Elapsed };

struct Token {
    Tok kind;
    int width = 0;    // letters in the token (mm = 2), fraction digits, elapsed unit
    std::string text; // literal text; AM/PM form
};

std::vector<Token> tokenize(std::string_view code)
{
    std::vector<Token> toks;
    // Joins neighbouring literals into one token. This puts multi-byte characters, which arrive a
    // byte at a time, back together.
    auto literal = [&](std::string_view s) {
        if (!toks.empty() && toks.back().kind == Tok::Literal)
            toks.back().text += s;
        else
            toks.push_back({Tok::Literal, 0, std::string(s)});
    };
    // Counts how often the letter repeats from i, in either case, since | 0x20 lowers ASCII
    // letters; c must be lower case. "YYyy" is one run of 4.
    auto run = [&](std::size_t i, char c) {
        std::size_t j = i;
        while (j < code.size() && (code[j] | 0x20) == c)
            ++j;
        return static_cast<int>(j - i);
    };
    for (std::size_t i = 0; i < code.size();) {
        char c = code[i];
        char l = static_cast<char>(c | 0x20);
        if (c == ';')
            break; // the first section only
        if (c == '"') {
            auto close = code.find('"', i + 1);
            if (close == std::string_view::npos)
                close = code.size();
            literal(code.substr(i + 1, close - i - 1));
            // An unclosed quote has close at the code's end, so i goes one past it and the loop
            // stops; brackets end the same way.
            i = close + 1;
        } else if (c == '\\') {
            if (i + 1 < code.size())
                literal(code.substr(i + 1, 1));
            i += 2;
        } else if (c == '_') {
            // An underscore asks for a gap as wide as the next character; one space stands for it
            // and that character is dropped.
            literal(" ");
            i += 2;
        } else if (c == '*') {
            // The character after an asterisk is a fill for the column's width, which plain text
            // does not have, so both are skipped.
            i += 2;
        } else if (c == '[') {
            auto close = code.find(']', i + 1);
            if (close == std::string_view::npos)
                close = code.size();
            std::string_view inner = code.substr(i + 1, close - i - 1);
            // Only a bracket made up of h, m and s letters counts elapsed time: "[hh]" gives width
            // 2 and text "h", while "[Red]" gives no token.
            if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos)
                toks.push_back(
                    {Tok::Elapsed, static_cast<int>(inner.size()), std::string(1, static_cast<char>(inner[0] | 0x20))});
            i = close + 1; // colours, locales and conditions show nothing
        } else if (code.substr(i).starts_with("AM/PM") || code.substr(i).starts_with("am/pm")) {
            // Tested ahead of the single letters; otherwise the M of AM/PM would be read as a
            // month.
            toks.push_back({Tok::AmPm, 0, "AM/PM"});
            i += 5;
        } else if (code.substr(i).starts_with("A/P") || code.substr(i).starts_with("a/p")) {
            toks.push_back({Tok::AmPm, 0, "A/P"});
            i += 3;
        } else if (l == 'y' || l == 'e') {
            int n = run(i, l);
            toks.push_back({Tok::Year, l == 'e' ? 4 : n, {}}); // era years show the Western year
            i += static_cast<std::size_t>(n);
        } else if (l == 'g') {
            i += static_cast<std::size_t>(run(i, 'g')); // era names: not shown
        } else if (l == 'm') {
            int n = run(i, 'm');
            toks.push_back({Tok::Month, n, {}});
            i += static_cast<std::size_t>(n);
        } else if (l == 'd') {
            int n = run(i, 'd');
            // One or two letters give the day's number, three or more its name.
            toks.push_back({n >= 3 ? Tok::Weekday : Tok::Day, n, {}});
            i += static_cast<std::size_t>(n);
        } else if (l == 'a' && run(i, 'a') >= 3) {
            int n = run(i, 'a');
            toks.push_back({Tok::WeekdayJa, n, {}});
            i += static_cast<std::size_t>(n);
        } else if (l == 'h') {
            int n = run(i, 'h');
            toks.push_back({Tok::Hour, n, {}});
            i += static_cast<std::size_t>(n);
        } else if (l == 's') {
            int n = run(i, 's');
            toks.push_back({Tok::Second, n, {}});
            // A dot is a decimal point only between seconds or elapsed time and a zero. In "d.m"
            // it falls through to the literals.
            i += static_cast<std::size_t>(n);
        } else if (c == '.' && !toks.empty() && (toks.back().kind == Tok::Second || toks.back().kind == Tok::Elapsed)
                   && i + 1 < code.size() && code[i + 1] == '0') {
            std::size_t j = i + 1;
            while (j < code.size() && code[j] == '0')
                ++j;
            toks.push_back({Tok::Fraction, static_cast<int>(j - i - 1), {}});
            i = j;
        } else {
            // Multi-byte characters (年, 月) pass through byte by byte.
            literal(code.substr(i, 1));
            ++i;
        }
    }
    // m and mm are minutes right after an hour or right before a second.
    for (std::size_t k = 0; k < toks.size(); ++k) {
        // Three or more letters spell a month name, so they can never mean minutes.
        if (toks[k].kind != Tok::Month || toks[k].width > 2)
            continue;
        // Both searches step over literals, so the colon in "h:mm" or the 時 in "h時mm分" does not
        // hide the neighbour. In "yyyy/m/d h:mm" the first m lies between year and day and stays a
        // month; the second follows the hour and becomes minutes.
        auto prev = k;
        while (prev > 0 && toks[prev - 1].kind == Tok::Literal)
            --prev;
        auto next = k + 1;
        while (next < toks.size() && toks[next].kind == Tok::Literal)
            ++next;
        bool afterHour = prev > 0
                         && (toks[prev - 1].kind == Tok::Hour
                             || (toks[prev - 1].kind == Tok::Elapsed && toks[prev - 1].text == "h"));
        bool beforeSecond = next < toks.size() && toks[next].kind == Tok::Second;
        if (afterHour || beforeSecond)
            toks[k].kind = Tok::Minute;
    }
    return toks;
}

void appendNumber(std::string& out, std::int64_t v, int width)
{
    // Pads with zeros but never cuts: 5 at width 2 gives "05", 123 stays "123".
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width)
        out.append(static_cast<std::size_t>(width) - s.size(), '0');
    out += s;
}

} // namespace

// A date/time format code, read once: its tokens and what they ask for.
struct DateFormat {
    std::vector<Token> tokens;
    bool hasTime = false;
    bool hasAmPm = false;
    int fractionDigits = 0;

    explicit DateFormat(std::string_view code) : tokens(tokenize(code))
    {
        for (const auto& t : tokens) {
            hasTime = hasTime || t.kind == Tok::Hour || t.kind == Tok::Minute || t.kind == Tok::Second
                      || t.kind == Tok::Elapsed;
            hasAmPm = hasAmPm || t.kind == Tok::AmPm;
            // Capped at three digits, so time is never split finer than milliseconds however many
            // zeros the code has.
            if (t.kind == Tok::Fraction)
                fractionDigits = std::max(fractionDigits, std::min(t.width, 3));
        }
    }
};

namespace {

std::string formatDateWith(double serial, const DateFormat& format, bool date1904)
{
    constexpr double kLastSerial = 2958466; // 10000-01-01
    // Written as a negation so that NaN, which fails every comparison, is turned away along with
    // negative serials.
    if (!(serial >= 0) || serial >= kLastSerial)
        return formatGeneral(serial); // out of the calendar's range: no date to show
    const auto& toks = format.tokens;
    const bool hasTime = format.hasTime, hasAmPm = format.hasAmPm;
    const int fractionDigits = format.fractionDigits;
    // Time is rounded to the shown precision (whole seconds, or the fraction digits);
    // a date without time is the whole day.
    std::int64_t scale = 1;
    for (int k = 0; k < fractionDigits; ++k)
        scale *= 10;
    std::int64_t days = static_cast<std::int64_t>(std::floor(serial));
    std::int64_t ticks = 0; // of the day, in 1/scale seconds
    if (hasTime) {
        // Day and time are rounded together so that a carry reaches the date: 1.999999 is 172799.9
        // seconds, rounds to 172800 and gives day 2 at 0:00:00, not day 1 with 24 hours.
        auto total = static_cast<std::int64_t>(std::llround(serial * 86400.0 * static_cast<double>(scale)));
        days = total / (86400 * scale);
        ticks = total % (86400 * scale);
    }
    Civil date = dateOfSerial(days, date1904);
    std::int64_t secondsOfDay = ticks / scale;
    std::int64_t hour = secondsOfDay / 3600, minute = secondsOfDay / 60 % 60, second = secondsOfDay % 60;

    std::string out;
    for (const auto& t : toks) {
        switch (t.kind) {
        case Tok::Literal: out += t.text; break;
        case Tok::Year:
            // One or two letters show two digits, longer runs four: 2024 is "24" for yy and "2024"
            // for yyyy.
            if (t.width <= 2)
                appendNumber(out, date.year % 100, 2);
            else
                appendNumber(out, date.year, 4);
            break;
        case Tok::Month:
            // The width picks the form, for March: m "3", mm "03", mmm "Mar", mmmm "March", longer
            // runs "M".
            if (t.width <= 2)
                appendNumber(out, date.month, t.width);
            else if (t.width == 3)
                out.append(kMonths[date.month - 1], 3);
            else if (t.width == 4)
                out += kMonths[date.month - 1];
            else
                out += kMonths[date.month - 1][0];
            break;
        case Tok::Day: appendNumber(out, date.day, t.width); break;
        case Tok::Weekday:
            if (t.width == 3)
                out.append(kDays[date.weekday], 3);
            else
                out += kDays[date.weekday];
            break;
        case Tok::WeekdayJa:
            out += kDaysJa[date.weekday];
            if (t.width >= 4)
                out += "曜日";
            break;
        case Tok::Hour: {
            std::int64_t h = hour;
            if (hasAmPm) {
                // On the 12-hour clock 0 and 12 both show as 12, and 13 as 1. Only the copy h
                // changes, because the AM/PM token still needs the full hour.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            appendNumber(out, h, std::min(t.width, 2));
            break;
        }
        case Tok::Minute: appendNumber(out, minute, std::min(t.width, 2)); break;
        case Tok::Second: appendNumber(out, second, std::min(t.width, 2)); break;
        case Tok::Fraction: {
            std::int64_t frac = ticks % scale;
            std::string s = std::to_string(frac);
            // Restores leading zeros lost by to_string. With two digits scale is 100; 505 ticks
            // are 5 seconds and a remainder of 5, which must show as ".05", not ".5".
            s.insert(0,
                static_cast<std::size_t>(fractionDigits) - std::min(s.size(), static_cast<std::size_t>(fractionDigits)),
                '0');
            out += '.';
            out += s.substr(0, static_cast<std::size_t>(t.width));
            break;
        }
        case Tok::AmPm:
            if (t.text == "AM/PM")
                out += hour < 12 ? "AM" : "PM";
            else
                out += hour < 12 ? "A" : "P";
            break;
        case Tok::Elapsed: {
            // Counts whole days too, so the value runs past 24 hours: 1.5 under "[h]:mm" is 129600
            // seconds, shown as "36:00".
            std::int64_t totalSeconds = days * 86400 + secondsOfDay;
            std::int64_t v = t.text == "h" ? totalSeconds / 3600 : t.text == "m" ? totalSeconds / 60 : totalSeconds;
            appendNumber(out, v, t.width);
            break;
        }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Number formats: which ones show dates, and how.

std::optional<std::string_view> builtinDateFormat(std::uint64_t id)
{
    switch (id) {
    case 14: return "yyyy/m/d"; // the short date of the Japanese locale
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "yyyy/m/d h:mm";
    case 30: return "m/d/yy";
    case 31: return "yyyy\"年\"m\"月\"d\"日\"";
    case 32: return "h\"時\"mm\"分\"";
    case 33: return "h\"時\"mm\"分\"ss\"秒\"";
    case 34:
    case 52:
    case 55: return "yyyy\"年\"m\"月\"";
    case 35:
    case 53:
    case 56: return "m\"月\"d\"日\"";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    // For other ids builtin() leaves the format empty, and show() then uses formatGeneral.
    default: return std::nullopt;
    }
}

// A custom format code is a date/time format when, outside quoted text, escapes and
// bracketed parts ([Red], [$-411]; [h], [m], [s] do count), it uses y, m, d, h or s.
bool isDateFormat(std::string_view code)
{
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            auto close = code.find('"', i + 1);
            if (close == std::string_view::npos)
                return false;
            // Stops on the closing quote; the loop's own step moves past it. Quoted letters
            // therefore never make a code a date.
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            // Skips the character these signs act on, so the d in "\d" does not count.
            ++i;
        } else if (c == '[') {
            auto close = code.find(']', i + 1);
            if (close == std::string_view::npos)
                return false;
            std::string_view inner = code.substr(i + 1, close - i - 1);
            // Decides at once for "[h]"; other brackets are jumped over, so the d in "[Red]0.00"
            // does not make it a date.
            if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos)
                return true;
            i = close;
        } else if (c == ';') {
            return false; // only the first section decides
        } else {
            char l = static_cast<char>(c | 0x20);
            if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's')
                return true;
        }
    }
    return false;
}

// The sections of a format code (positive;negative;zero), each with its text when it holds
// nothing but literal text ("TRUE", \x, spaces), else nothing.
std::vector<std::optional<std::string>> literalSections(std::string_view code)
{
    std::vector<std::string_view> sections;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= code.size(); ++i) {
        // Runs one step past the last character so that the text after the final semicolon is
        // collected as well. Semicolons inside quotes or after a backslash do not split.
        if (i == code.size() || code[i] == ';') {
            sections.push_back(code.substr(begin, i - begin));
            begin = i + 1;
        } else if (code[i] == '"') {
            auto close = code.find('"', i + 1);
            // With no closing quote, the last index is used so that the loop's step lands exactly
            // on the end, where the section is pushed.
            i = close == std::string_view::npos ? code.size() - 1 : close;
        } else if (code[i] == '\\') {
            ++i;
        }
    }
    std::vector<std::optional<std::string>> literals;
    for (std::string_view section : sections) {
        std::string text;
        bool literal = true;
        for (std::size_t i = 0; literal && i < section.size(); ++i) {
            char c = section[i];
            if (c == '"') {
                auto close = section.find('"', i + 1);
                if (close == std::string_view::npos)
                    close = section.size();
                text += section.substr(i + 1, close - i - 1);
                i = close;
            } else if (c == '\\' && i + 1 < section.size()) {
                text += section[++i];
            } else if (c == '[') {
                auto close = section.find(']', i + 1);
                // Brackets add no text and do not stop a section from being literal: "[Red]"
                // before a quoted word leaves just the word.
                i = close == std::string_view::npos ? section.size() : close;
            } else if (c == ' ') {
                text += c;
            } else {
                // A digit placeholder or any other sign means that the number itself has to be
                // shown, so the whole section is given up.
                literal = false;
            }
        }
        // The entry is pushed even when it holds nothing, because show() picks sections by
        // position.
        literals.push_back(literal && !text.empty() ? std::optional<std::string>(std::move(text)) : std::nullopt);
    }
    return literals;
}

} // namespace

NumberFormat NumberFormat::custom(std::string_view code)
{
    NumberFormat f;
    if (isDateFormat(code))
        f.date_ = std::make_shared<const DateFormat>(code);
    else
        f.literals_ = literalSections(code);
    return f;
}

NumberFormat NumberFormat::builtin(std::uint64_t id)
{
    NumberFormat f;
    if (auto code = builtinDateFormat(id))
        f.date_ = std::make_shared<const DateFormat>(*code);
    return f;
}

std::string NumberFormat::show(double value, bool date1904) const
{
    if (date_)
        return formatDateWith(value, *date_, date1904);
    if (!literals_.empty()) {
        // The section that shows the value, when it is literal text.
        std::size_t section = 0;
        // Negative values need a second section and zero a third; otherwise the first one serves.
        // With "TRUE";"TRUE";"FALSE", each in quotes, 1 shows TRUE and 0 shows FALSE. The size
        // tests also keep the index within the list.
        if (value < 0 && literals_.size() >= 2)
            section = 1;
        else if (value == 0 && literals_.size() >= 3)
            section = 2;
        if (literals_[section])
            return *literals_[section];
    }
    return formatGeneral(value);
}

std::string formatGeneral(double value)
{
    // Catches negative zero too, which would otherwise come out with a minus sign.
    if (value == 0)
        return "0";
    if (!std::isfinite(value))
        return "#NUM!";
    // 15 significant digits, correctly rounded: "d.dddddddddddddde+XX".
    char buf[64];
    // Rounding happens here, before the exponent is read, so a carry is already in it:
    // 9.999999999999999 becomes 1.00000000000000e+01 and shows as 10. It also hides binary noise:
    // 0.1 + 0.2 shows as 0.3.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative)
        sci.remove_prefix(1);
    auto ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos))
        if (c != '.')
            digits += c;
    int exponent = 0;
    std::string_view expText = sci.substr(ePos + 1);
    // std::from_chars accepts a minus sign but not a plus, and would leave the exponent at 0.
    if (!expText.empty() && expText.front() == '+')
        expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    // Drops the zeros that only fill up the 15 digits, but keeps one digit so that digits[0]
    // exists.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = negative ? "-" : "";
    // The range written without an exponent: 1E-9 is still "0.000000001", while 1E+15 switches to
    // the E form.
    if (exponent >= -9 && exponent < 15) {
        if (exponent < 0) {
            out += "0.";
            // The exponent counts the first digit's place, so one zero fewer goes in between:
            // 0.000012 has digits "12" and exponent -5, giving four zeros.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            auto intDigits = static_cast<std::size_t>(exponent) + 1;
            // All digits lie before the decimal point; the stripped zeros come back. 1200 has
            // digits "12" and exponent 3, so two zeros are added. 12.5 takes the other branch and
            // is split after two digits.
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, intDigits);
                out += '.';
                out += digits.substr(intDigits);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exponent < 0 ? "E-" : "E+";
        int a = std::abs(exponent);
        // The exponent has at least two digits, as in "1.5E-05" style: 1E+15 and 1E+100 need no
        // padding.
        if (a < 10)
            out += '0';
        out += std::to_string(a);
    }
    return out;
}

} // namespace qorvel::claimintake
