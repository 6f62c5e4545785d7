/*
 * Judges totals against the tier thresholds and keeps those thresholds as percentage texts in the
 * settings. parsePermille and permilleText convert between text and tenths of a percent, and
 * thresholdsProblem holds the rules a whole set must meet. tierStanding tests the cut-off first,
 * then the tiers from 1 down, and last works out the quantity missing for the next tier.
 */
#include "usagecalc/tiers.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "shared/core/filesettings.h"

namespace qorvel::usagecalc {

namespace {

constexpr const char* kShareSettings[3] = {"tier.1.share", "tier.2.share", "tier.3.share"};
constexpr const char* kCutoffSetting = "tier.cutoff";

// Quantities up to here are whole numbers a 64-bit integer holds 1000 times over.
constexpr double kExactLimit = 0x1p53;

// NaN fails the first comparison and infinity the second, so a value that passes can be cast to a
// 64-bit integer.
bool exactWhole(double value)
{
    return value >= 0 && value < kExactLimit && value == std::floor(value);
}

} // namespace

std::string thresholdsProblem(const TierThresholds& t)
{
    for (Permille value : {t.share[0], t.share[1], t.share[2], t.cutoff})
        if (value < 0 || value > 1000)
            return "割合は0%から100%の間で指定してください。";
    // Equal shares are refused too. tierStanding relies on this order when it takes the first tier
    // reached as the highest.
    if (!(t.share[0] > t.share[1] && t.share[1] > t.share[2]))
        return "後発医薬品割合は、1の基準＞2の基準＞3の基準となるように指定してください。";
    return {};
}

std::optional<Permille> parsePermille(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '%'))
        text.remove_suffix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view tenth = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Digits are needed on both sides of a point, so ".5" and "85." are refused, as is a sign.
    // Three digits at most keep the conversion below within an int.
    if (!digits(whole) || whole.size() > 3
        || (point != std::string_view::npos && (tenth.size() != 1 || !digits(tenth))))
        return std::nullopt;
    int value = 0;
    std::from_chars(whole.data(), whole.data() + whole.size(), value);
    // "85.5" gives 85 * 10 + 5 = 855; "100.1" gives 1001 and is refused by the next test.
    value = value * 10 + (tenth.empty() ? 0 : tenth[0] - '0');
    if (value > 1000)
        return std::nullopt;
    return value;
}

// Expects a value that is not negative; for 0 to 1000, parsePermille reads the text back to the
// same value.
std::string permilleText(Permille value)
{
    std::string text = std::to_string(value / 10);
    if (value % 10 != 0)
        text += "." + std::to_string(value % 10);
    return text;
}

TierThresholds readTierThresholds(db::Connection& connection)
{
    TierThresholds kept;
    auto readOne = [&](const char* name, Permille& value) {
        // A text that does not parse, an empty one included, leaves the default of this one
        // threshold in place.
        if (const std::optional<Permille> v = parsePermille(settings::read(connection, name)))
            value = *v;
    };
    for (int i = 0; i < 3; ++i)
        readOne(kShareSettings[i], kept.share[i]);
    readOne(kCutoffSetting, kept.cutoff);
    // Stored values and defaults can clash: a kept tier 2 share of 95 against the default 90 of
    // tier 1 breaks the order, and then all four defaults are returned, even if the kept cut-off
    // was readable.
    return thresholdsProblem(kept).empty() ? kept : TierThresholds{};
}

// Does not check the set; one that thresholdsProblem refuses would be written, and
// readTierThresholds would then give the defaults.
void writeTierThresholds(db::Connection& connection, const TierThresholds& thresholds)
{
    settings::Values values;
    for (int i = 0; i < 3; ++i)
        values.emplace_back(kShareSettings[i], permilleText(thresholds.share[i]));
    values.emplace_back(kCutoffSetting, permilleText(thresholds.cutoff));
    settings::write(connection, values);
}

bool reaches(double part, double whole, Permille threshold)
{
    if (!std::isfinite(part) || !std::isfinite(whole) || !(whole > 0))
        return false; // a share that cannot be shown (infinity, NULL) reaches nothing
    // part / whole >= threshold / 1000, cross-multiplied. A double's 53 bits times the 10 of
    // a threshold fit the 64 of a long double's significand, so both products are exact.
    return static_cast<long double>(part) * 1000 >= static_cast<long double>(whole) * threshold;
}

TierStanding tierStanding(const double (&totals)[5], const TierThresholds& thresholds)
{
    const double t1 = totals[0], t2 = totals[1], t3 = totals[2];
    TierStanding standing;
    standing.cutoffMet = reaches(t2, t1, thresholds.cutoff);
    if (!standing.cutoffMet)
        return standing; // switching moves nothing into or out of T2: no tier is within reach
    for (int i = 0; i < 3 && !standing.tier; ++i)
        if (reaches(t3, t2, thresholds.share[i]))
            standing.tier = i + 1;
    // With tier 2 reached the next is 1; with none it is 3; with tier 1 it is 0, which ends below.
    const int next = standing.tier ? *standing.tier - 1 : 3;
    if (next < 1)
        return standing;
    standing.nextTier = next;
    // missing is above 0, as the next tier was not reached, and adding 999 rounds the division up.
    // With T2 = 1001, T3 = 850 and threshold 850 it is 850850 - 850000 = 850, and (850 + 999) /
    // 1000 gives 1.
    if (exactWhole(t2) && exactWhole(t3)) {
        // The smallest whole q with 1000 (T3 + q) >= threshold × T2.
        const std::int64_t missing =
            static_cast<std::int64_t>(t2) * thresholds.share[next - 1] - static_cast<std::int64_t>(t3) * 1000;
        standing.toNextTier = static_cast<double>((missing + 999) / 1000);
    }
    return standing;
}

std::string tierName(int tier)
{
    return "加算" + std::to_string(tier);
}

} // namespace qorvel::usagecalc
