// The worksheet's rows and cells (sheetreader.h): the references and numbers that cells
// carry, what each cell shows, and the two readings of the sheet.
#include "shared/xlsx/sheetreader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "shared/core/causes.h"
#include "shared/xlsx/numberformat.h"
#include "shared/xlsx/partvalues.h"

namespace qorvel::claimintake::detail {

namespace {

using causes::Cause;

constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384; // XFD

std::optional<double> parseNumber(std::string_view s)
{
    // from_chars takes neither blanks nor a leading plus, so both go first. It does read "inf" and
    // "nan", which the isfinite test below turns away.
    s = trim(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string columnName(std::uint32_t col)
{
    std::string name;
    // Letters count from 1 with no zero digit, hence the col - 1: 28 gives "B" and leaves 1, which
    // puts "A" in front. Column 0 gives an empty name.
    for (; col > 0; col = (col - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (col - 1) % 26));
    return name;
}

std::string cellName(std::uint32_t row, std::uint32_t col)
{
    return columnName(col) + std::to_string(row);
}

// "AB12" -> column 28, row 12. Refuses letters beyond XFD, rows beyond 1048576, and
// anything that is not a cell reference.
std::pair<std::uint32_t, std::uint32_t> parseCellRef(std::string_view ref)
{
    std::uint64_t col = 0;
    std::size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) {
        col = col * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
        // Checked at each letter, so a long run of letters is refused before col can overflow; the
        // row's digits are held the same way. "AB" is 1 * 26 + 2 = 28.
        if (col > kMaxColumns)
            fail(causes::text(Cause::ColumnBeyondXfd, {ref.substr(0, 20)}));
    }
    std::uint64_t row = 0;
    std::size_t digits = 0;
    for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i, ++digits) {
        row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (row > kMaxRows)
            fail(causes::text(Cause::RowBeyondLimit, {ref.substr(0, 20)}));
    }
    // Both halves are required and nothing may follow: "A", "12", "A0", "a1" and "A1:B2" all end
    // here.
    if (col == 0 || digits == 0 || row == 0 || i != ref.size())
        fail(causes::text(Cause::MalformedCellReference, {ref.substr(0, 20)}));
    return {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)};
}

// Follows the sheet's XML by flags: start() opens a row, cell or value, text() gathers into
// value_, and end() closes them, where a cell's result is known. Columns count from 1. column_ is
// the current cell, while fields_ is the last cell in the row that had a value, thus also the
// number of fields written. Both readings go through the same bookkeeping, which is what makes the
// measured width hold for the writing.
class SheetReader : public XmlHandler {
public:
    // Without a writer, the reader only measures: lastColumn(), refusing the
    // sheet as soon as its lines' separators alone pass the CSV's limit. With one, it
    // writes every line up to the last used row, padded to width fields.
    SheetReader(const SharedStrings& strings, const NumberFormats& formats, bool date1904,
        const detail::ConvertLimits& limits, CsvWriter* out = nullptr, std::uint32_t width = 0)
        : strings_(strings), formats_(formats), date1904_(date1904), limits_(limits), out_(out), width_(width)
    {
    }

    std::uint32_t lastColumn() const { return lastColumn_; }

    void start(std::string_view name, const XML_Char** atts) override
    {
        if (name == "sheetData") {
            inSheetData_ = true;
        } else if (!inSheetData_) {
            return;
        } else if (name == "row") {
            startRow(atts);
        } else if (name == "c" && inRow_) {
            startCell(atts);
        } else if (!inCell_) {
            // From here on elements count only inside a cell, so a "v" or "t" elsewhere in the
            // sheet is not taken for a value.
            return;
        } else if (name == "v") {
            inV_ = true;
            value_.clear();
        } else if (name == "is") {
            inIs_ = true;
            value_.clear();
        } else if (name == "rPh" && inIs_) {
            ++phonetic_;
        } else if (name == "t" && inIs_ && phonetic_ == 0) {
            inT_ = true;
        }
    }

    void end(std::string_view name) override
    {
        if (!inSheetData_)
            return;
        if (name == "sheetData") {
            inSheetData_ = false;
        } else if (name == "row" && inRow_) {
            endRow();
        } else if (name == "c" && inCell_) {
            endCell();
        } else if (!inCell_) {
            return;
        } else if (name == "v" && inV_) {
            // An empty value element counts as a value too, in both readings, whatever its text.
            inV_ = false;
            hasValue_ = true;
        } else if (name == "is" && inIs_) {
            inIs_ = false;
            hasValue_ = true;
        } else if (name == "rPh" && phonetic_ > 0) {
            --phonetic_;
        } else if (name == "t") {
            inT_ = false;
        }
    }

    void text(std::string_view s) override
    {
        // Measuring needs no values.
        if (!out_ || !(inV_ || inT_))
            return;
        // Tested before the append, so value_ never grows past the limit.
        if (value_.size() + s.size() > limits_.cellTextBytes)
            fail(
                causes::text(Cause::CellTextTooLong, {cellName(row_, column_), std::to_string(limits_.cellTextBytes)}));
        value_ += s;
    }

private:
    void startRow(const XML_Char** atts)
    {
        // A row without a number follows the one before it.
        std::uint64_t number = row_ + 1;
        if (const char* r = attr(atts, "r")) {
            auto v = parseUnsigned(r);
            if (!v || *v == 0)
                fail(causes::text(Cause::MalformedRowNumber, {std::string(r).substr(0, 20)}));
            number = *v;
        }
        if (number > kMaxRows)
            fail(causes::text(Cause::RowNumberTooLarge, {std::to_string(number)}));
        // Lines are written as they come and cannot be gone back to, so a repeated or earlier row
        // number is refused.
        if (number <= row_)
            fail(causes::text(Cause::RowsOutOfOrder, {std::to_string(number), std::to_string(row_)}));
        row_ = static_cast<std::uint32_t>(number);
        inRow_ = true;
        column_ = 0;
        fields_ = 0;
    }

    void endRow()
    {
        inRow_ = false;
        // A row without values leaves lastRow_ and nextLine_ alone: at the sheet's end it yields
        // no line, before a later row with values it becomes a line of empty fields.
        if (fields_ == 0)
            return;
        lastRow_ = row_;
        lastColumn_ = std::max(lastColumn_, fields_);
        if (out_) {
            // The difference cannot go below zero, as width_ is the largest fields_ of the
            // measuring pass over the same sheet.
            out_->repeat(',', width_ - fields_);
            out_->put("\r\n");
            nextLine_ = row_ + 1;
            return;
        }
        // Every line so far holds at least its separators and its line break.
        const std::uint64_t least = kBom.size() + std::uint64_t{lastRow_} * (lastColumn_ + 1);
        // A line of n columns takes n - 1 commas and two bytes of line break, thus n + 1: 1000
        // rows of 5 columns need at least 6000 bytes besides the BOM. A sheet with one value in a
        // far corner is refused here, before any output.
        if (least > limits_.csvBytes)
            fail(causes::text(Cause::CsvAtLeastPastLimit, {std::to_string(least), std::to_string(limits_.csvBytes)}));
    }

    void startCell(const XML_Char** atts)
    {
        std::uint32_t column = column_ + 1;
        // Only the column is taken from the reference; the row stays the one startRow set.
        if (const char* r = attr(atts, "r"))
            column = parseCellRef(r).second;
        else if (column > kMaxColumns)
            fail(causes::text(Cause::CellBeyondXfd, {std::to_string(row_)}));
        // Strictly rising columns keep the separator count in endCell from going below zero; a
        // repeated cell is refused too.
        if (column <= column_)
            fail(causes::text(Cause::CellsOutOfOrder, {cellName(row_, column), cellName(row_, column_)}));
        column_ = column;
        const char* t = attr(atts, "t");
        // A cell without a type is a number.
        type_ = t ? t : "n";
        style_ = 0;
        if (const char* s = attr(atts, "s"))
            style_ = parseUnsigned(s).value_or(0);
        inCell_ = true;
        hasValue_ = false;
        value_.clear();
        phonetic_ = 0;
    }

    void endCell()
    {
        // All flags are cleared together, so a value left open does not run into the next cell.
        inCell_ = inV_ = inIs_ = inT_ = false;
        // A cell with a style but no value neither widens the sheet nor counts as a field.
        if (!hasValue_)
            return;
        // With values in B and E and a width of 6, B is preceded by 2 - 0 - 1 = 1 comma, E by 5 -
        // 2 = 3, and endRow adds 1: five commas for six fields.
        if (out_) {
            if (fields_ == 0) {
                // The rows without values before this one are lines of empty fields.
                for (; nextLine_ < row_; ++nextLine_) {
                    // width_ is at least 1 here, since measuring saw this same value.
                    out_->repeat(',', width_ - 1);
                    out_->put("\r\n");
                }
            }
            // Separators up to this column: the cells in between are empty.
            out_->repeat(',', column_ - fields_ - (fields_ == 0 ? 1 : 0));
            display();
        }
        fields_ = column_;
    }

    void display()
    {
        if (type_ == "s") {
            // The value is an index from 0 into the shared strings, whose escapes are already
            // decoded, unlike those of the inline texts below.
            auto index = parseUnsigned(value_);
            if (!index || *index >= strings_.size())
                fail(causes::text(Cause::UnknownSharedString,
                    {cellName(row_, column_), value_.substr(0, 20), std::to_string(strings_.size())}));
            out_->field(strings_.at(*index));
        } else if (type_ == "inlineStr" || type_ == "str") {
            decodeEscapes(value_);
            out_->field(value_);
        } else if (type_ == "b") {
            auto v = trim(value_);
            // Whatever is not "0" or "false" shows as TRUE.
            out_->field(v == "0" || v == "false" ? "FALSE" : "TRUE");
        } else if (type_ == "e" || type_ == "d") {
            // Error texts (#N/A) as they stand; ISO dates (t="d") as written.
            out_->field(trim(value_));
        } else if (type_ == "n") {
            auto number = parseNumber(value_);
            if (!number)
                fail(causes::text(Cause::NotANumber, {cellName(row_, column_), value_.substr(0, 20)}));
            // A style past the end of the table, or one with a null entry, shows the number in
            // General.
            const NumberFormat* format = style_ < formats_.size() ? formats_[style_].get() : nullptr;
            out_->field(format ? format->show(*number, date1904_) : formatGeneral(*number));
        } else {
            fail(causes::text(Cause::UnknownCellType, {cellName(row_, column_), type_.substr(0, 20)}));
        }
    }

    // The strings, formats, limits and writer are borrowed and have to outlive the reader.
    const SharedStrings& strings_;
    const NumberFormats& formats_;
    bool date1904_;
    const detail::ConvertLimits& limits_;
    CsvWriter* out_;
    std::uint32_t width_;

    std::uint32_t lastRow_ = 0, lastColumn_ = 0;
    std::uint32_t nextLine_ = 1; // the next line to write

    bool inSheetData_ = false, inRow_ = false, inCell_ = false, inV_ = false, inIs_ = false, inT_ = false;
    int phonetic_ = 0;
    std::uint32_t row_ = 0, column_ = 0, fields_ = 0;
    std::string type_;
    std::uint64_t style_ = 0;
    bool hasValue_ = false;
    std::string value_;
};

} // namespace

// Calls parseSheet twice, and each call has to feed the same sheet from its start. The first line
// already needs padding to the full width, which is known only once the last row has been seen, so
// one pass measures and the next writes. A sheet without values has width 0 and yields the BOM
// alone.
void writeSheetCsv(const std::function<void(XmlHandler&)>& parseSheet, const SharedStrings& strings,
    const NumberFormats& formats, bool date1904, const detail::ConvertLimits& limits, const CsvWriter::Sink& sink)
{
    SheetReader extent(strings, formats, date1904, limits);
    parseSheet(extent);
    CsvWriter csv(limits.csvBytes, sink);
    csv.put(kBom);
    SheetReader writer(strings, formats, date1904, limits, &csv, extent.lastColumn());
    parseSheet(writer);
    csv.finish();
}

} // namespace qorvel::claimintake::detail
