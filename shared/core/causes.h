// The causes the programs write themselves, in Japanese, all in this one place: what goes
// into a box's details and onto the headless programs' standard error. A cause names its
// file, line or byte where it has one. The engine's and the system's own texts are kept,
// after a Japanese sentence that says what they mean.
//
// To add a cause: a name in Cause and its text in the table of causes.cpp, with %1, %2 ...
// where the values go.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qorvel::causes {

enum class Cause {
    // Text files
    CannotOpen,        // %1 file, %2 the system's reason
    CannotRead,        // %1 file, %2 the system's reason
    IsAFolder,         // %1 path
    NotARegularFile,   // %1 path, %2 what it is (a named pipe ...)
    FileShrank,        // %1 file
    FileChanged,       // %1 file
    AtLine,            // %1 file, %2 line, %3 what is wrong there
    InFile,            // %1 file, %2 what is wrong
    TooFewFields,      // %1 file, %2 line, %3 fields, %4 fields needed
    NotCodePage932,    // %1 byte offset, %2 the bytes (hex)
    LeadByteAlone,     // %1 byte offset, %2 the byte (hex)
    NotUtf8,           // %1 byte offset, %2 the bytes (hex)
    Utf8CutShort,      // %1 byte offset, %2 the bytes (hex)
    OddUtf16Length,    // %1 byte offset
    UnpairedSurrogate, // %1 byte offset
    NoCodePage932,
    Utf32NotRead,
    LineTooLong, // %1 file, %2 line, %3 limit in bytes
    // The temporary CSV of the ministry list
    CannotMakeFolder,      // %1 folder, %2 the system's reason
    CannotCreateTemporary, // %1 file, %2 the system's reason
    // Drug lists
    NoDrugRows, // %1 file
    // Workbooks
    NotAZipArchive,
    CannotOpenWorkbook,    // %1 the archive library's reason
    DamagedArchive,        // %1 the archive library's reason
    MissingPart,           // %1 part
    CannotReadPart,        // %1 part, %2 the archive library's reason
    PartTooLarge,          // %1 part, %2 bytes, %3 limit
    PartInflatesPastLimit, // %1 part, %2 limit
    MalformedXml,          // %1 part, %2 line, %3 column, %4 the parser's reason
    InPart,                // %1 part, %2 what is wrong
    TokenTooLong,          // %1 part, %2 limit
    DoctypeNotAllowed,
    ConversionFailed,
    ColumnBeyondXfd,        // %1 cell reference
    RowBeyondLimit,         // %1 cell reference
    MalformedCellReference, // %1 text
    ActiveTabNotANumber,    // %1 text
    MalformedRowNumber,     // %1 text
    RowNumberTooLarge,      // %1 row
    RowsOutOfOrder,         // %1 row, %2 previous row
    CellBeyondXfd,          // %1 row
    CellsOutOfOrder,        // %1 cell, %2 previous cell
    UnknownSharedString,    // %1 cell, %2 index, %3 strings in the workbook
    SharedStringsPastLimit,
    SharedStringTooLong, // %1 string number, %2 limit
    CellTextTooLong,     // %1 cell, %2 limit
    NotANumber,          // %1 cell, %2 value
    UnknownCellType,     // %1 cell, %2 type
    CsvPastLimit,        // %1 limit
    CsvAtLeastPastLimit, // %1 bytes at the least, %2 limit
    NoWorkbookPart,      // %1 part
    NoSheet,
    NoSuchSheetNumber, // %1 sheet number, %2 sheets
    SheetWithoutPart,  // %1 sheet
    NotAWorksheet,     // %1 sheet
    SheetPartTooLarge, // %1 limit
    UnknownCsvFormat,  // %1 workbook, %2 format, %3 the one format taken
    CannotWriteFile,   // %1 file, %2 the system's reason
    CannotSaveOver,    // %1 path, %2 what it is (a named pipe ...)
    CannotConvert,     // %1 workbook, %2 why
    // The database
    CannotOpenDatabase, // %1 file, %2 the engine's text
    EmptyStatement,
    SeveralStatements,
    NoSuchParameter,    // %1 parameter
    TableColumnsDiffer, // %1 table, %2 what differs
    ColumnDiffers,      // %1 column number, %2 the schema's column, %3 the file's column
    ColumnMissing,      // %1 column number, %2 the schema's column
    ColumnNotInSchema,  // %1 column number, %2 the file's column
    SchemaLeftAsItWas,  // %1 file
    // The master editor
    RowWithoutCode,
    CodeNotInLatestList, // %1 code
    // Settings files of the master editor
    SettingsNoCodes,         // %1 file
    SettingsTooManyFields,   // %1 file, %2 line, %3 fields, %4 titles
    SettingsUntitledColumns, // %1 file, %2 line
    SettingsTitleTwice,      // %1 file, %2 line, %3 title
    SettingsNoCode,          // %1 file, %2 line
    SettingsBadCoefficient,  // %1 file, %2 line, %3 text
    SettingsBadExclusion,    // %1 file, %2 line, %3 text
    SettingsCodeTwice,       // %1 file, %2 line, %3 code, %4 earlier line
    SettingsNoneInLatestList,
    SettingsTooManyCodes, // %1 file, %2 line, %3 limit
    // Names files of the calculator's breakdown
    NamesNoCodes,          // %1 file
    NamesTooManyFields,    // %1 file, %2 line, %3 fields
    NamesNoCode,           // %1 file, %2 line
    NamesNoName,           // %1 file, %2 line
    NamesControlCharacter, // %1 file, %2 line, %3 コード or 名称, %4 the character as an escape
    NamesCodeTwice,        // %1 file, %2 line, %3 code, %4 earlier line
    NamesTooManyCodes,     // %1 file, %2 line, %3 limit
    // Windows
    NoPrivateRuntimeFolder,
};

// The Japanese text of a cause with its values.
std::string text(Cause cause, std::initializer_list<std::string_view> values = {});

// The engine's message with a Japanese sentence in front, by its result code (the extended
// code where it tells more, a constraint's kind) and, for the generic error, by what its
// text names (no such table, no such column, a syntax error ...); the engine's text stays.
std::string engineMessage(int code, std::string_view engineText);

// The system's reason for an errno value: a Japanese sentence, with the system's own text
// after it.
std::string systemReason(int errnum);

// The archive library's reason, by its error code (ZIP_ER_...): a Japanese sentence, with
// the library's own text after it.
std::string archiveReason(int zipError, std::string_view libraryText);

// The XML parser's reason, by its error code (XML_Error): a Japanese sentence, with the
// parser's own text after it.
std::string xmlReason(int xmlError, std::string_view parserText);

// What an exception says, for a box's details or standard error: the suite's own causes
// (Japanese already) as they are; the standard library's (memory, the system's errors,
// anything else in English) with a Japanese sentence in front of their text.
std::string exceptionText(const std::exception& error);

// The number of causes, for the tests that go through all of them.
int causeCount();

} // namespace qorvel::causes
