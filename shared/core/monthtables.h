// The six tables that hold a month slice, as people read them: the claims files their rows
// came from, and the usage rows derived from them. In the order En, Fn, Eg, Fg, EFn, EFg.
#pragma once

#include <array>

namespace qorvel {

inline constexpr std::array<const char*, 6> kMonthTableCaptions = {
    "Eファイル(入院)", "Fファイル(入院)", "Eファイル(外来)", "Fファイル(外来)", "使用量(入院)", "使用量(外来)"};

} // namespace qorvel
