// A result as people see it, and its text: one grid of column titles and cell texts, which
// the windows' tables and the command lines' tables show alike, and the rules for writing
// texts out. One rule each: a delimited field (the clipboard's tab-separated text, CSV
// files, the CSV of the command lines and of the workbook converter) is quoted when it
// holds the separator, a double quote, CR or LF, and a quote inside is doubled, as a
// spreadsheet program writes it; a JSON string escapes the quote, the backslash and the
// control characters; a terminal gives one column to ASCII, to the characters of two UTF-8
// bytes (accented Latin, Greek, Cyrillic) and to half-width katakana, and two to every other
// character (kanji, kana, full-width forms, "∞").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel {

// Where a column's texts stand in their cells.
enum class Align { Left, Center, Right };

struct GridColumn {
    std::string title;
    Align align = Align::Left;
};

// One line of texts: a grid's titles, one of its rows, or a line of a take-away text.
using GridRow = std::vector<std::string>;
using GridRows = std::vector<GridRow>;

struct TextGrid {
    std::vector<GridColumn> columns;
    GridRows rows; // each as many texts as there are columns

    // The title row, then the rows: what a copy or a CSV file of the grid holds.
    GridRows lines() const;
};

// Appends a field of a delimited line to out, quoted where the rule above asks for it.
void appendDelimitedField(std::string& out, std::string_view field, char separator);

// Who reads a delimited text. A spreadsheet program runs a cell that begins with "=", "+",
// "-", "@", a tab or a CR as a formula, so for it such a cell (a drug name from a list,
// say) is written after an apostrophe, the mark that keeps a cell text; a plain number
// ("-1,234", "+0", "-3.5%") stays as it is. A text that already opens with an apostrophe
// and one of those (or a second apostrophe) gets one more, so that cellFromSpreadsheet
// gives back exactly what was written. A program reads the data as it is.
enum class Reader { Program, Spreadsheet };

// A cell as written for a spreadsheet, and the text such a cell was written from.
std::string spreadsheetCell(std::string_view text);
std::string_view cellFromSpreadsheet(std::string_view cell);

// The rows joined: fields by separator, each line ended by lineEnd (the last one too).
std::string delimitedText(const GridRows& rows, char separator, std::string_view lineEnd, Reader reader);

// The clipboard text: tab-separated, lines ended by LF, for a spreadsheet.
std::string tabText(const GridRows& rows);

// A heading line, a blank line, then the rows: what a window takes away, saying what it is.
GridRows withHeading(const GridRow& heading, const GridRows& rows);

// CSV as the command lines write it for programs: comma-separated lines ended by LF,
// without a mark, the data as it is.
std::string csvText(const GridRows& rows);

// The bytes of a CSV file a spreadsheet opens: the UTF-8 byte-order mark, then
// comma-separated lines ended by CR LF.
std::string csvFileBytes(const GridRows& rows);

// Whether line breaks stay in a text shown to people: a message's lines do, a cell's do not.
enum class Breaks { Escaped, Kept };

// A text as people are shown it (terminal tables, messages, the report, the grids): control
// characters (C0, DEL and C1; LF and tab stay in a message) and the characters that reorder
// or hide text (bidirectional marks, embeddings, overrides and isolates, the line and
// paragraph separators) written as visible escapes, "\x1B" and "\u202E". A file's bytes
// then give a terminal no command, and cannot cut a message short (NUL), spill a row
// (LF) or turn a line round (U+202E). Files and JSON for programs keep the data as it is.
std::string visibleText(std::string_view text, Breaks breaks = Breaks::Escaped);

// A JSON string with its quotes; UTF-8 passes through unchanged.
std::string jsonString(std::string_view text);

// The columns a UTF-8 text takes on a terminal.
std::size_t terminalWidth(std::string_view text);

// The grid for a terminal: every column as wide as its widest text, two spaces between
// columns, each text placed in its column as the column's alignment says (the titles
// centred, as a grid's header shows them), no blanks at the end of a line. Without titles
// only the rows are written.
enum class Titles { Shown, Omitted };
std::string terminalTable(const TextGrid& grid, Titles titles = Titles::Shown);

} // namespace qorvel
