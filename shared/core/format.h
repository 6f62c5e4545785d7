// Number texts shared by the windows and the command lines.
//
// Beyond the finite: a sum or product that the engine would make NaN (infinity minus
// infinity, infinity times 0) is NULL there, and the computations count it as nothing, so
// what can reach a text is an infinity (a quantity of "1e400" is stored as one, and
// products overflow). Every text for people -- windows, tables, CSV, the clipboard --
// shows it as "∞" or "-∞"; JSON, which has no infinity, writes null. Whole numbers are
// written with every digit, however large.
#pragma once

#include <optional>
#include <string>

namespace qorvel {

// "∞" or "-∞" for an infinity, "" for NaN (what stands for a NULL); nothing for a finite value.
std::optional<std::string> nonFiniteText(double value);

// "#,##0": the value rounded to a whole number (halves away from zero), with its
// thousands separated by commas: 1234567.4 gives "1,234,567".
std::string groupThousands(double value);

// The value rounded to a whole number (halves away from zero), without separators.
std::string wholeNumber(double value);

// The value in the shortest form that reads back as the same number.
std::string shortestNumber(double value);

// The value in the shortest form without an exponent that reads back as the same number
// ("0.00001", "100000000000000000000"): digits and at most one full stop, as a coefficient
// is typed.
std::string plainNumber(double value);

// A number in JSON: text when the value is finite, null otherwise.
std::string jsonNumber(double value, std::string text);

} // namespace qorvel
