// The rows of a file step: the file read line by line, each line split by its field rule, its
// field count checked, its fields bound and stored by the step's one prepared insert. The
// four claims files, the ministry list and the Y file all load through it; each step gives
// its statement, its rule and its binding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/db.h"
#include "shared/core/fields.h"
#include "shared/core/progress.h"
#include "shared/core/text.h"

namespace qorvel::claimintake {

// The fields of one line, views valid until the next line.
using Fields = std::span<const std::string_view>;

// How a step's file is cut into rows.
struct RowRule {
    char separator;               // text::kTab or text::kComma
    std::size_t fieldsNeeded;     // a line with fewer fails the step, naming the line
    std::size_t headingLines = 0; // lines at the top that are not rows (never decoded)
    // The progress bar's maximum: the number of lines, or one less, so that the bar is
    // full from the second-to-last line on (a one-line file shows maximum 0, position 1).
    enum class ProgressMaximum { Lines, LastLineIndex } progressMaximum = ProgressMaximum::Lines;
};

class RowLoader {
public:
    // Opens the file and counts its lines on a thread of its own while progress processes
    // the window's input (counting a large file is one long pass), then prepares the step's
    // insert. Throws text::InputError (unreadable) or db::Error.
    RowLoader(db::Connection& connection, const std::string& path, const char* insertSql, const RowRule& rule,
        ProgressSink* progress);
    ~RowLoader();
    RowLoader(const RowLoader&) = delete;
    RowLoader& operator=(const RowLoader&) = delete;

    // The prepared insert, whose parameter indexes the step looks up before load().
    db::Statement& insert() { return insert_; }

    // One row per line after the headings: the line is decoded and split, a line with
    // fewer fields than needed fails, bind sets the insert's parameters from the fields (at
    // least fieldsNeeded of them) and the insert runs. Progress goes to the sink before each
    // line, throttled. Returns the rows stored. Throws text::InputError (undecodable, too few
    // fields) or db::Error, naming source (the file as the user knows it) and the line.
    std::int64_t load(const std::string& source, const std::function<void(const Fields&)>& bind);

private:
    std::unique_ptr<text::TextFile> file_;
    db::Statement insert_;
    RowRule rule_;
    ProgressSink* progress_;
};

} // namespace qorvel::claimintake
