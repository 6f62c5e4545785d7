// Whole files read at once, for the tools, benchmarks and tests around the programs (the
// programs themselves read their inputs line by line, through TextFile).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qorvel::fixtures {

// The file's bytes; throws text::InputError naming the file.
std::string readFile(const std::string& path);

// The lines of a text file as the programs decode them: by its byte-order mark, or as code
// page 932 without one. Throws text::InputError naming the file, and the line where one
// cannot be decoded.
std::vector<std::string> readTextLines(const std::string& path);

// The lines of a UTF-8 file with or without its byte-order mark (the ministry publishes
// its lists without one); a UTF-16 file is decoded by its mark. Throws text::InputError
// naming the byte that cannot be decoded.
std::vector<std::string> readUtf8Lines(const std::string& path);

// The lines LineCutter cuts from a text.
std::vector<std::string_view> cutLines(std::string_view text);

} // namespace qorvel::fixtures
