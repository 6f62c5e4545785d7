#include "rowloader.h"

#include <cstdint>

#include "causes.h"

namespace qorvel::claimintake {

namespace {

// The refusal of a line with fewer fields than needed, naming the file and the line.
text::InputError tooFewFields(const std::string& file, std::size_t lineNumber, std::size_t fields, std::size_t needed)
{
    return text::InputError(causes::text(causes::Cause::TooFewFields,
        {file, std::to_string(lineNumber), std::to_string(fields), std::to_string(needed)}));
}

// An engine error of a line's insert, naming the file and the line.
db::Error atLine(const db::Error& error, const std::string& file, std::size_t lineNumber)
{
    return db::Error(error.code(),
        causes::text(causes::Cause::AtLine, {file, std::to_string(lineNumber), error.what()}), error.extendedCode());
}

std::unique_ptr<text::TextFile> openTextFile(const std::string& path, ProgressSink* progress)
{
    return keepResponsive(progress, [&] { return std::make_unique<text::TextFile>(path); });
}

} // namespace

RowLoader::RowLoader(db::Connection& connection, const std::string& path, const char* insertSql, const RowRule& rule,
    ProgressSink* progress)
    : file_(openTextFile(path, progress)), insert_(connection, insertSql), rule_(rule), progress_(progress)
{
}

RowLoader::~RowLoader() = default;

void RowLoader::load(const std::string& source, const std::function<void(const Fields&)>& bind)
{
    const std::size_t n = file_->lineCount();
    const auto maximum =
        static_cast<std::int64_t>(n) - (rule_.progressMaximum == RowRule::ProgressMaximum::LastLineIndex ? 1 : 0);
    text::FieldSplitter splitter;
    ThrottledProgress report(progress_);
    file_->skipLines(rule_.headingLines);
    text::DecodedLines lines(*file_);
    std::string_view line; // the bound values point into it until the next line
    // Until the reader's end, which also finds a file that changed since it was counted.
    for (std::size_t lineNumber = rule_.headingLines + 1; lines.next(line); ++lineNumber) {
        report.line(maximum, static_cast<std::int64_t>(lineNumber));
        const Fields& fields = splitter.split(line, rule_.separator);
        if (fields.size() < rule_.fieldsNeeded)
            throw tooFewFields(source, lineNumber, fields.size(), rule_.fieldsNeeded);
        bind(fields);
        try {
            insert_.step();
        } catch (const db::Error& e) {
            throw atLine(e, source, lineNumber);
        }
        insert_.reset();
    }
}

} // namespace qorvel::claimintake
