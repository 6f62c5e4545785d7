// How the workbook converter shows a cell's number, as the spreadsheet displays it:
// - in the General format (formatGeneral);
// - through a date/time format (built-in ids 14-22, 30-35, 45-47, 52-53, 55-56, or a custom
//   code with y, m, d, h or s outside quoted text, escapes and brackets) as that format
//   shows the date serial number: the 1900 date system (with its 29th of February 1900) or
//   the 1904 one; a serial before the first day or from the year 10000 on in General;
// - through a format whose section (positive;negative;zero) for the value holds only
//   literal text as that text: a boolean written as a number with "TRUE";"TRUE";"FALSE"
//   shows TRUE;
// - every other number format (0.00, #,##0, %, currency, ...) in the General format: the
//   lists the converter reads keep their numbers in General.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::claimintake {

// A number as the General format shows it: at most 15 significant digits, whole numbers
// without a decimal point, fixed notation from 1E-09 up to below 1E+15, otherwise
// scientific notation with at least two exponent digits (1E+15, 1.5E-10); "#NUM!" for
// what is not finite.
std::string formatGeneral(double value);

struct DateFormat; // a date/time format code, read once

// How a cell style shows a number, its format code read once, however many cells use it.
class NumberFormat {
public:
    NumberFormat() = default; // General
    // A custom format code, as a styles part gives it.
    static NumberFormat custom(std::string_view code);
    // A built-in format id: the date and time formats as the Japanese locale shows them
    // (14 is "yyyy/m/d"), every other id General.
    static NumberFormat builtin(std::uint64_t id);

    std::string show(double value, bool date1904) const;

private:
    std::shared_ptr<const DateFormat> date_;
    std::vector<std::optional<std::string>> literals_; // of a custom code that is no date format
};

} // namespace qorvel::claimintake
