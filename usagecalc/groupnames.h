// The names of the breakdown's codes (clinical departments, wards, doctors), kept in the
// database file (table groupname) for every workstation: read from a names file, written
// out as one.
//
// A names file is a CSV or TSV file (the separator judged on the first line's cells:
// text::separatorOf) of "code,name" lines, in UTF-8 with or without a byte-order mark, or
// code page 932 (a file without a mark is UTF-8 when the whole of it is well-formed UTF-8).
// Lines end at CR LF, LF or a lone CR. A first line whose
// first cell is a title (コード, code) is passed over, as are blank lines. A code named
// twice with the same name is taken once; with another name the file is refused.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "shared/core/db.h"
#include "shared/core/gridtext.h"
#include "usagecalc/breakdown.h"

namespace qorvel::usagecalc {

struct GroupName {
    std::string code;
    std::string name;
    bool operator==(const GroupName&) const = default;
};

// A names file's bounds, so that what reading one holds does not grow with the file.
inline constexpr std::size_t kMaxNamesLineBytes = 8 << 10;
inline constexpr std::size_t kMaxNames = 100'000;

// Reads a names file whole, in the file's order. Throws text::InputError naming the file
// and, for a line that cannot be decoded or is refused, the line: more than two cells, no
// code, no name, a code or name holding a character the tables show as an escape (a
// control character, a mark that reorders text: refused so that every output shows the
// same text), a code named twice with different names, no code at all, beyond the bounds.
std::vector<GroupName> readNamesFile(const std::string& path);

// Replaces the kind's names in the file by these, in one transaction; adds the table to a
// file made before it.
void saveNames(db::Connection& connection, GroupKind kind, const std::vector<GroupName>& names);

// The kind's names kept in the file, by code; none for a file made before the table.
std::map<std::string, std::string> namesByCode(db::Connection& connection, GroupKind kind);

// The kind's names as a names file's lines (a title line first), by code.
GridRows namesLines(db::Connection& connection, GroupKind kind);

// What is said after a names file was kept, or the names written out: "診療科の名称を 12 件保存しました。".
std::string savedNamesText(GroupKind kind, std::size_t count);
std::string exportedNamesText(GroupKind kind, std::size_t count);

// Writes the kind's names as a names file (UTF-8 with a byte-order mark, so that a
// spreadsheet reads it), replacing it whole; how many names it holds.
std::size_t exportNames(db::Connection& connection, GroupKind kind, const std::string& path);

} // namespace qorvel::usagecalc
