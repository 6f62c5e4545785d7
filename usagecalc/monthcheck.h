// The check of a month: what the totals leave out, and why. Every usage row of the month
// and division falls under exactly one line: counted, or the first reason in a fixed order
// that drops it. Some reasons are data faults (an old drug list, a missing ministry
// edition, usage tables older than the claims tables), the others are the user's choices
// (the master's exclusions, the two conditions, zero quantities). For each data fault the
// drugs concerned are listed, and an overview of the database shows which months,
// divisions and list editions it holds. Plain C++; the calculator window, the command line
// and the monthly report call checkMonth and show what it returns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usagecalc/conditions.h"
#include "shared/core/db.h"
#include "shared/core/monthtables.h"

namespace qorvel::usagecalc {

// The lines of a check, in the order in which a row is tested. A row that the totals take
// is Counted; otherwise the first reason that holds for it is its line. The faults of the
// act rows come first, as they make every other test of the row meaningless; then the
// choices, so that a row the user left out never raises a fault; then the drug lists,
// link by link.
enum class Reason {
    Counted,            // taken by the totals
    ActMissing,         // fault: no act row (no date of use or quantity), or its act row is gone
    ZeroQuantity,       // choice: quantity 0 (or none)
    MasterExcluded,     // choice: excluded in the master settings
    InpatientCondition, // choice: left out by the inpatient exclusion condition
    NoPrescriptionAct,  // choice: outpatient visit without an act row of the condition
    NotInDrugList,      // fault: code not in the newest Y list
    NoEdition,          // fault: no ministry edition in force on the day of use
    NotInEdition,       // fault: the Y list's drug is not in the edition in force that day
    // Not a line: among the Counted rows, those whose act row is no longer in the claims
    // tables (the usage tables are older than them). A fault, listed with its drugs.
    CountedActGone,
    // Not lines of usage rows: F rows of the month that have no usage rows because their
    // drug code is not in the newest Y list. A code an older Y list had is a drug the new
    // list dropped (a fault, listed with its drugs); a code no Y list ever had is a
    // material and the like (a choice).
    DroppedFromDrugList,
    NeverInDrugList,
};

// The reasons that are lines, in their order.
inline constexpr std::array<Reason, 9> kCheckLines = {Reason::Counted, Reason::ActMissing, Reason::ZeroQuantity,
    Reason::MasterExcluded, Reason::InpatientCondition, Reason::NoPrescriptionAct, Reason::NotInDrugList,
    Reason::NoEdition, Reason::NotInEdition};

// The F rows that no usage row comes from, in their order.
inline constexpr std::array<Reason, 2> kUnderivedLines = {Reason::DroppedFromDrugList, Reason::NeverInDrugList};

// The Japanese text of a reason, as the check's lines show it.
const char* reasonText(Reason reason);
bool isDataFault(Reason reason);

// Rows and quantity of one side. The quantity is rounded to a whole number as the totals
// are: for the Counted line it is the statement's (coefficients applied, an outpatient row
// once for every act row of its visit that meets the condition), so it equals the total
// of "全医薬品"; for every other line it is the usage rows' own quantity, and for the F
// rows without usage rows their own quantity (not multiplied by the act's count).
struct SideFigures {
    std::int64_t rows = 0;
    double quantity = 0;

    bool operator==(const SideFigures&) const = default;
};

struct CheckLine {
    Reason reason = Reason::Counted;
    SideFigures gai, nyu; // outpatient, inpatient

    bool operator==(const CheckLine&) const = default;
};

// One drug of a data fault: its code, its drug price code and name where a drug list knows
// it (the newest Y list that holds the code; otherwise the name on its usage rows), and
// the quantity of its rows (not rounded).
struct FaultDrug {
    std::string yjcode;
    std::string yakcode;
    std::string name;
    double gai = 0;
    double nyu = 0;
    double total = 0;

    bool operator==(const FaultDrug&) const = default;
};

// A data fault that the month has: its rows and quantity, and its drugs, largest total
// first (ties by code).
struct Fault {
    Reason reason = Reason::ActMissing;
    SideFigures gai, nyu;
    std::vector<FaultDrug> drugs;
};

// The overview of the database. The tables of a month slice, in the order of kMonthTables:

struct SliceRows {
    std::string yymm;                   // as stored, whatever it holds ("202413", "abc")
    std::string yymmkbn;                // as stored ("0", "1", or whatever else)
    std::array<std::int64_t, 6> rows{}; // per table of kMonthTables
};

struct ListEdition {
    std::string ymd;
    std::int64_t rows = 0;
};

struct DatabaseOverview {
    std::vector<SliceRows> slices;      // by month, then division (text order)
    std::vector<ListEdition> ministry;  // kyak editions, by date
    std::vector<ListEdition> drugLists; // yak lists, by date; the last one is what the totals use
};

// A side of a month (outpatient or inpatient) whose rows cannot give a figure: it has F rows
// but not one usage row (the E and F files swapped, an E file in both boxes: the F rows'
// drug codes are then other fields of E lines), or usage rows none of which found its act
// row (its E file failed to import). The month's totals would be those of the other side
// alone, so every figure of the month is marked, and such a month cannot be closed.
struct IncompleteSide {
    bool outpatient = false;
    bool hasFRows = false;
    bool hasUsageRows = false;
    bool hasDatedRows = false; // usage rows with a date of use

    bool operator==(const IncompleteSide&) const = default;
};

// The incomplete sides of the slice, outpatient first. Answered from the month indexes.
std::vector<IncompleteSide> incompleteSides(db::Connection& connection, const MonthSlice& slice);
// Why a side is incomplete, in words: "入院のFファイルの行はありますが、…".
std::string incompleteSideText(const IncompleteSide& side);
// The mark beside a month's figures: "入院のデータが揃っていません"; empty when none.
std::string incompleteMark(const std::vector<IncompleteSide>& sides);
// The side as the command line's JSON names it: "outpatient" or "inpatient".
const char* sideKey(const IncompleteSide& side);

struct MonthCheck {
    MonthSlice slice;
    SideFigures all[2];               // rows of the month per side (outpatient, inpatient); quantity unused
    std::vector<CheckLine> lines;     // one per kCheckLines entry, in that order
    std::vector<CheckLine> underived; // one per kUnderivedLines entry: F rows, not usage rows
    std::vector<Fault> faults;        // the data faults that have rows, in Reason order
    std::vector<IncompleteSide> incomplete; // also data faults, said before the others
    DatabaseOverview overview;

    const CheckLine& line(Reason reason) const;
    std::int64_t allRows(bool outpatient) const { return all[outpatient ? 0 : 1].rows; }
};

// Checks inputs.yymm and inputs.yymmkbn under the two conditions of inputs. std::nullopt
// when the run is refused (an empty condition text). A database error is thrown as
// db::Error.
std::optional<MonthCheck> checkMonth(db::Connection& connection, const RatioInputs& inputs);

// True when the check found a data fault (rows under a fault line, counted rows whose act
// row is gone, F rows of drugs the newest Y list dropped, or an incomplete side).
bool hasDataFault(const MonthCheck& check);

// The overview alone (also part of every check).
DatabaseOverview readOverview(db::Connection& connection);

} // namespace qorvel::usagecalc
