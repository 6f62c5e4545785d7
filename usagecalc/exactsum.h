// The one accumulator of every total: the calculator's, the trend's, the switch
// candidates', the check's and the report's.
//
// A total is the sum of its products as the engine's sum() types it (no value: NULL, read
// as 0; +∞ and −∞ together: NULL; one infinity: that infinity), but its finite part is the
// exact sum of the products rounded once to the nearest double, ties to even. Plain
// addition rounds after every term, so its result depends on the order of the terms: the
// same rows summed in another order (another plan, another index) can land on the other
// side of a .5 and round to another whole number. Here the order never matters, so sums
// of pieces read on several threads merge into the same total.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace qorvel::db {
class Connection;
}

namespace qorvel::usagecalc {

class ExactSum {
public:
    // Adds one value; NaN (a product the engine makes NULL) is passed over, as sum() passes
    // over NULL. Inline: it is what a scan does for every row and category.
    void add(double value)
    {
        if (!(std::fabs(value) < kLarge)) {
            addRare(value);
            return;
        }
        ++count_;
        addToRunning(value);
    }
    // Adds `times` copies of the value, exactly (value × times is not rounded first).
    void add(double value, std::int64_t times)
    {
        if (times == 1)
            add(value);
        else
            addTimes(value, times);
    }
    // Adds everything another sum has added; mergeTimes, `times` times over, exactly.
    void merge(const ExactSum& other);
    void mergeTimes(const ExactSum& other, std::int64_t times);

    // Whether sum() would be NULL: no value added, or +∞ and −∞ both.
    bool isNull() const { return count_ == 0 || (positiveInfinity_ && negativeInfinity_); }
    // The total, correctly rounded (±∞ when the exact sum lies past the largest double);
    // 0 where sum() is NULL.
    double value() const;

    // An exact sum of doubles as a short list of non-overlapping partial sums, smallest
    // first (each term costs a pass over the few partials). Its terms are kept small
    // enough that no partial ever passes the largest double.
    class Expansion {
    public:
        void add(double x);
        // x × n, exactly: the rounded product and its error.
        void addTimes(double x, double n);
        // The exact sum rounded once.
        double rounded() const;
        // Adds every partial, times `scale` (a power of two: exact), to another list.
        void addTo(Expansion& other, double scale) const;
        template <class Fn>
        void forEach(Fn fn) const
        {
            for (int i = 0; i < used_; ++i)
                fn(partials_[i]);
        }

    private:
        // A part covers its own 53 of the bits its terms can reach: 40 are enough.
        std::array<double, 40> partials_{};
        int used_ = 0;
    };

private:
    static constexpr double kLarge = 0x1p512; // terms from here on go to the large list

    // NaN, the infinities and the large terms.
    void addRare(double value);
    void addTimes(double value, std::int64_t times);
    // A finite term, not counted; and `times` of it.
    void addFinite(double value);
    void addFiniteTimes(double value, std::int64_t times);
    void addToRunning(double value)
    {
        // The running sum and the exact error of its rounding (two-sum, in either order of
        // magnitude).
        const double sum = running_ + value;
        const double valuePart = sum - running_;
        const double error = (running_ - (sum - valuePart)) + (value - valuePart);
        running_ = sum;
        if (error != 0)
            small_.add(error);
    }

    // Finite terms below 2^512 in magnitude are added to a plain running sum, and the exact
    // error of each addition (nothing, for most quantities: halves, whole numbers) to the
    // list small_: the running sum plus small_ is their exact sum. The larger terms are
    // scaled by 2^-512 (exactly: they stay normal) into large_, so that no sum overflows
    // whatever the order of the terms; value() puts the three together.
    double running_ = 0;
    Expansion small_, large_;
    std::int64_t count_ = 0;
    bool positiveInfinity_ = false;
    bool negativeInfinity_ = false;
};

// The engine's sum() replaced, on one connection, by ExactSum with the engine's typing
// (NULL without a value, an integer when every value is one): the reference statement then
// gives the figures exactly.
void useExactSumInStatements(db::Connection& connection);

} // namespace qorvel::usagecalc
