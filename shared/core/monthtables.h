// The six tables that hold a month slice (the claims tables and the usage tables), and the
// same as people read them: the claims files their rows came from, and the usage rows
// derived from them.
#pragma once

#include <array>

namespace qorvel {

inline constexpr std::array<const char*, 6> kMonthTables = {"En", "Fn", "Eg", "Fg", "EFn", "EFg"};
inline constexpr std::array<const char*, 6> kMonthTableCaptions = {
    "Eファイル(入院)", "Fファイル(入院)", "Eファイル(外来)", "Fファイル(外来)", "使用量(入院)", "使用量(外来)"};

} // namespace qorvel
