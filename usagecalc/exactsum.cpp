#include "usagecalc/exactsum.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "shared/core/db.h"

namespace qorvel::usagecalc {

namespace {

constexpr double kLarge = 0x1p512;        // terms from here on go to the large list
constexpr double kDownToLarge = 0x1p-512; // exact for any term of the large list
constexpr double kInfinity = std::numeric_limits<double>::infinity();

} // namespace

void ExactSum::addRare(double value)
{
    if (std::isnan(value))
        return;
    ++count_;
    if (std::isinf(value)) {
        (value > 0 ? positiveInfinity_ : negativeInfinity_) = true;
        return;
    }
    addFinite(value);
}

void ExactSum::addTimes(double value, std::int64_t times)
{
    if (times <= 0 || std::isnan(value))
        return;
    count_ += times;
    if (std::isinf(value)) {
        (value > 0 ? positiveInfinity_ : negativeInfinity_) = true;
        return;
    }
    addFiniteTimes(value, times);
}

void ExactSum::addFiniteTimes(double value, std::int64_t times)
{
    // value × times as the sum of two doubles, exactly: the rounded product and its error
    // (on the large list when it is large, so that the product cannot overflow).
    const double n = static_cast<double>(times);
    if (std::fabs(value) >= kLarge / n) {
        large_.addTimes(value * kDownToLarge, n);
        return;
    }
    const double product = value * n;
    addFinite(product);
    if (const double error = std::fma(value, n, -product); error != 0)
        addFinite(error);
}

void ExactSum::mergeTimes(const ExactSum& other, std::int64_t times)
{
    if (times <= 0 || other.count_ == 0)
        return;
    if (times == 1)
        return merge(other);
    count_ += other.count_ * times;
    positiveInfinity_ = positiveInfinity_ || other.positiveInfinity_;
    negativeInfinity_ = negativeInfinity_ || other.negativeInfinity_;
    addFiniteTimes(other.running_, times);
    other.small_.forEach([&](double x) { addFiniteTimes(x, times); });
    // The large list is scaled by 2^-512: its terms times n stay on it.
    other.large_.forEach([&](double x) { large_.addTimes(x, static_cast<double>(times)); });
}

void ExactSum::addFinite(double value)
{
    if (std::fabs(value) >= kLarge) {
        large_.add(value * kDownToLarge);
        return;
    }
    addToRunning(value);
}

void ExactSum::merge(const ExactSum& other)
{
    count_ += other.count_;
    positiveInfinity_ = positiveInfinity_ || other.positiveInfinity_;
    negativeInfinity_ = negativeInfinity_ || other.negativeInfinity_;
    addFinite(other.running_);
    other.small_.addTo(small_, 1);
    other.large_.addTo(large_, 1);
}

double ExactSum::value() const
{
    if (isNull())
        return 0;
    if (positiveInfinity_)
        return kInfinity;
    if (negativeInfinity_)
        return -kInfinity;
    // The running sum with its errors, and the large list at its true size: only a total
    // near the largest double can overflow on the way, and then the total itself does.
    Expansion whole = small_;
    whole.add(running_);
    large_.addTo(whole, 0x1p512);
    return whole.rounded();
}

void ExactSum::Expansion::add(double x)
{
    if (used_ == 1 && std::isinf(partials_[0]))
        return; // past the largest double already: the smaller partials cannot bring it back
    // Each partial plus x, split into its rounded sum and the exact error of that rounding
    // (two-sum with the larger magnitude first); the errors stay as the new partials.
    int kept = 0;
    for (int j = 0; j < used_; ++j) {
        double y = partials_[j];
        if (std::fabs(x) < std::fabs(y))
            std::swap(x, y);
        const double high = x + y;
        const double low = y - (high - x);
        if (low != 0)
            partials_[kept++] = low;
        x = high;
    }
    used_ = kept;
    if (std::isinf(x)) {
        // Only while two lists are put together, for a total past the largest double.
        partials_[0] = x;
        used_ = 1;
        return;
    }
    if (x != 0 && used_ < static_cast<int>(partials_.size()))
        partials_[used_++] = x;
}

void ExactSum::Expansion::addTimes(double x, double n)
{
    const double product = x * n;
    add(product);
    if (const double error = std::fma(x, n, -product); error != 0)
        add(error);
}

void ExactSum::Expansion::addTo(Expansion& other, double scale) const
{
    for (int i = 0; i < used_; ++i)
        other.add(partials_[i] * scale);
}

double ExactSum::Expansion::rounded() const
{
    // From the largest partial down, until a step is no longer exact; then the half-way
    // case: when the rest lies on the same side as the error, the rounding that gave
    // `high` was a tie broken the wrong way, and the error counts twice.
    int n = used_;
    if (n == 0)
        return 0;
    double high = partials_[--n];
    if (std::isinf(high))
        return high;
    double low = 0;
    while (n > 0) {
        const double x = high;
        const double y = partials_[--n];
        high = x + y;
        low = y - (high - x);
        if (low != 0)
            break;
    }
    if (n > 0 && ((low < 0 && partials_[n - 1] < 0) || (low > 0 && partials_[n - 1] > 0))) {
        const double twice = low * 2;
        const double x = high + twice;
        if (twice == x - high)
            high = x;
    }
    return high;
}

void useExactSumInStatements(db::Connection& connection)
{
    // The engine hands the state over zero-filled, which is an empty State.
    struct State {
        ExactSum sum;
        std::int64_t integer = 0;
        bool real = false;
    };
    auto step = [](sqlite3_context* context, int, sqlite3_value** values) {
        auto* state = static_cast<State*>(sqlite3_aggregate_context(context, sizeof(State)));
        if (!state)
            return sqlite3_result_error_nomem(context);
        switch (sqlite3_value_type(values[0])) {
        case SQLITE_NULL: return;
        case SQLITE_INTEGER:
            state->integer += sqlite3_value_int64(values[0]);
            state->sum.add(static_cast<double>(sqlite3_value_int64(values[0])));
            break;
        default: state->real = true; state->sum.add(sqlite3_value_double(values[0]));
        }
    };
    auto final = [](sqlite3_context* context) {
        const auto* state = static_cast<const State*>(sqlite3_aggregate_context(context, 0));
        if (!state || state->sum.isNull())
            sqlite3_result_null(context);
        else if (!state->real)
            sqlite3_result_int64(context, state->integer);
        else
            sqlite3_result_double(context, state->sum.value());
    };
    sqlite3_create_function_v2(
        connection.handle(), "sum", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr, step, final, nullptr);
}

} // namespace qorvel::usagecalc
