#include "claimintake/rowloader.h"

#include <cstdint>

#include "shared/core/causes.h"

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

std::int64_t RowLoader::load(const std::string& source, const std::function<void(const Fields&)>& bind)
{
    // The bar's maximum, once the lines are counted (a large file is counted beside the
    // reading); until then the bar waits.
    auto maximumOf = [&](std::size_t lines) {
        return static_cast<std::int64_t>(lines)
               - (rule_.progressMaximum == RowRule::ProgressMaximum::LastLineIndex ? 1 : 0);
    };
    std::int64_t maximum = -1;
    std::int64_t stored = 0;
    ThrottledProgress report(progress_);
    try {
        file_->skipLines(rule_.headingLines);
        text::DecodedLines rows(*file_, rule_.separator);
        Fields fields; // the bound values point into them until the next line
        // Until the reader's end, which also finds a file that changed since it was counted.
        for (std::size_t lineNumber = rule_.headingLines + 1; rows.next(fields); ++lineNumber) {
            if (maximum < 0 && file_->lineCountKnown())
                maximum = maximumOf(file_->lineCount());
            report.line(maximum, static_cast<std::int64_t>(lineNumber));
            if (fields.size() < rule_.fieldsNeeded)
                throw tooFewFields(source, lineNumber, fields.size(), rule_.fieldsNeeded);
            bind(fields);
            try {
                insert_.step();
            } catch (const db::Error& e) {
                throw atLine(e, source, lineNumber);
            }
            insert_.reset();
            ++stored;
        }
    } catch (...) {
        // What counting met (an unreadable file, a UTF-16 text that cannot be decoded)
        // comes before anything found on a line, as the count is taken first.
        file_->lineCount();
        throw;
    }
    report.setMaximum(maximumOf(file_->lineCount()));
    return stored;
}

} // namespace qorvel::claimintake
