#include "usagecalc/usagescan.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "shared/core/months.h"
#include "shared/core/sqlwords.h"
#include "usagecalc/categories.h"
#include "usagecalc/sidebyside.h"

namespace qorvel::usagecalc::scan {

namespace {

// Distinct edition dates, in text order.
constexpr const char* kEditions = "select distinct kk.ymd from kyak kk where kk.ymd is not null order by kk.ymd";

// Per drug of the latest list and per edition: how many (yak, kyak) pairs match in each
// category.
std::string drugsStatement()
{
    std::string counts;
    for (const Category& c : kCategories) {
        std::string when;
        for (const char* condition : c.conditions)
            if (condition)
                when += (when.empty() ? "" : " and ") + std::string(condition);
        counts += counts.empty() ? "" : ",\n";
        counts += when.empty() ? "count(*)" : "count(case when " + when + " then 1 end)";
    }
    return "select y.yjcode, ky.ymd, " + counts
           + "\n"
             "from yak y, kyak ky\n"
             "where y.ymd = "
           + sql::kLatestListDate
           + "\n"
             "and y.yakcode = ky.code\n"
             "and y.yjcode is not null and ky.ymd is not null\n"
             "group by y.yjcode, ky.ymd";
}
const std::string kDrugs = drugsStatement();

// The master's coefficient and exclusion per drug, as the usage rows' join to it reads
// them: the coefficient as stored (NULL: 1), the exclusion test as the condition writes it.
// A code that is not a text never equals a usage row's code.
constexpr const char* kMaster = "select msy.yjcode, msy.keisu, ifnull(msy.jyogaiflg,0) = 0\n"
                                "from ms_yak msy where typeof(msy.yjcode) = 'text'";

using usagecopy::Part;

// A piece of a month's copy that cannot be read as its head says.
struct DamagedPiece { };

// A month's copy with its lists resolved once for the run. The drug of a usage record is
// looked up by its code's and its day's numbers: per side, the editions of the copy's
// days and, per edition and code, the drug. The conditions are tested by the engine on the
// copy's few distinct names.
class CopiedMonth {
public:
    CopiedMonth(
        db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs, usagecopy::MonthCopy copy)
        : copy_(std::move(copy)), classes_(classes), gai_(classes, copy_[Part::Outpatient]),
          nyu_(classes, copy_[Part::Inpatient])
    {
        actCounts_ = passingNames(connection, copy_, Part::Acts, inputs);
        nyuKept_ = passingNames(connection, copy_, Part::Inpatient, inputs);
    }

    const usagecopy::MonthCopy& copy() const { return copy_; }

    // The act rows that satisfy the outpatient condition, counted per visit number.
    std::vector<std::int64_t> countActRows(db::Connection& connection) const
    {
        std::vector<std::int64_t> counts(copy_[Part::Acts].visits, 0);
        for (std::int64_t p = 0; p < copy_[Part::Acts].pieces; ++p) {
            const usagecopy::PieceRecords records = need(connection, Part::Acts, p);
            for (std::size_t i = 0; i < records.size(); ++i) {
                const usagecopy::ActRecord r = records.act(i);
                counts[r.visit] += actCounts_[r.name];
            }
        }
        return counts;
    }

    void addOutpatientRows(
        db::Connection& connection, std::int64_t piece, const std::vector<std::int64_t>& visits, SliceSums& sums) const
    {
        const usagecopy::PieceRecords records = need(connection, Part::Outpatient, piece);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const usagecopy::UsageRecord r = records.usage(i);
            const DrugOfRow& drug = gai_.of(r);
            if (drug.kind == 0)
                continue;
            if (const std::int64_t actRows = visits[r.key]; actRows != 0)
                sums.add(rowOf(drug, r, actRows));
        }
    }

    void addInpatientRows(db::Connection& connection, std::int64_t piece, SliceSums& sums) const
    {
        const usagecopy::PieceRecords records = need(connection, Part::Inpatient, piece);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const usagecopy::UsageRecord r = records.usage(i);
            if (!nyuKept_[r.key])
                continue;
            if (const DrugOfRow& drug = nyu_.of(r); drug.kind != 0)
                sums.add(rowOf(drug, r, 1));
        }
    }

private:
    class SideDrugs {
    public:
        SideDrugs(const DrugClasses& classes, const usagecopy::PartHead& head) : codes_(head.codes.size())
        {
            std::vector<std::size_t> editions;
            for (const std::string& day : head.days) {
                const std::size_t edition = classes.editionOn(day);
                auto it = std::find(editions.begin(), editions.end(), edition);
                daySlot_.push_back(static_cast<std::size_t>(it - editions.begin()));
                if (it == editions.end())
                    editions.push_back(edition);
            }
            std::vector<const std::uint32_t*> drugOfCode;
            drugOfCode.reserve(head.codes.size());
            for (const std::string& code : head.codes)
                drugOfCode.push_back(classes.drugIndex(code));
            drugs_.reserve(editions.size() * codes_);
            for (std::size_t edition : editions)
                for (const std::uint32_t* drug : drugOfCode)
                    drugs_.push_back(drug ? classes.drugOf(*drug, edition) : DrugOfRow{});
        }
        const DrugOfRow& of(const usagecopy::UsageRecord& r) const { return drugs_[daySlot_[r.day] * codes_ + r.code]; }

    private:
        std::size_t codes_;
        std::vector<std::size_t> daySlot_;
        std::vector<DrugOfRow> drugs_; // [slot * codes + code]
    };

    // The quantity is multiplied by the drug's coefficient here, in double precision as
    // the engine multiplies a real column by a real or by the integer 1.
    UsageRow rowOf(const DrugOfRow& drug, const usagecopy::UsageRecord& r, std::int64_t times) const
    {
        return {&classes_, drug.drug, drug.kind, r.quantity * drug.keisu, times, r.group};
    }

    // A piece's records, in a buffer of the thread's own that the next piece it reads
    // reuses: a piece is used up before its thread reads the next.
    usagecopy::PieceRecords need(db::Connection& connection, Part part, std::int64_t piece) const
    {
        thread_local std::string buffer;
        std::optional<usagecopy::PieceRecords> records = usagecopy::readPiece(connection, copy_, part, piece, buffer);
        if (!records)
            throw DamagedPiece{};
        return std::move(*records);
    }

    usagecopy::MonthCopy copy_;
    const DrugClasses& classes_;
    SideDrugs gai_, nyu_;
    std::vector<std::int64_t> actCounts_; // per act name: 1 when it satisfies the outpatient condition
    std::vector<std::int64_t> nyuKept_;   // per inpatient name: 1 when the exclusion leaves it in
};

// Passes the progress of one round of tasks on as part of the whole scan's.
class RoundProgress : public ProgressSink {
public:
    RoundProgress(ProgressSink* whole, std::int64_t before, std::int64_t total)
        : whole_(whole), before_(before), total_(total)
    {
    }
    void setProgress(std::int64_t, std::int64_t position) override { whole_->setProgress(total_, before_ + position); }
    void processPendingInput() override { whole_->processPendingInput(); }

private:
    ProgressSink* whole_;
    std::int64_t before_, total_;
};

// One month of a scan: its copy, the act rows counted per visit, the sums of its two
// sides (each piece's merged in under the lock), and whether a piece was damaged.
struct MonthWork {
    std::optional<CopiedMonth> month;
    std::vector<std::int64_t> visits;
    ScannedMonth sums;
    std::mutex mutex;
    std::atomic<bool> damaged{false};

    void mergePiece(Side side, const SliceSums& piece)
    {
        std::lock_guard lock(mutex);
        sums.side[static_cast<int>(side)]->merge(piece);
    }
};

// Reads the months of `work` (whose copies are set), side by side.
void readMonths(db::Connection& connection, std::vector<std::unique_ptr<MonthWork>>& work, const SumsFactory& makeSums,
    ProgressSink* progress)
{
    struct Task {
        std::size_t month;
        std::int64_t piece;
    };
    auto tasksOf = [&](Part part) {
        std::vector<Task> tasks;
        for (std::size_t m = 0; m < work.size(); ++m)
            for (std::int64_t p = 0; p < work[m]->month->copy()[part].pieces; ++p)
                tasks.push_back({m, p});
        return tasks;
    };
    // The act rows of a month are one task (a few bytes a row), for a month that has any.
    std::vector<std::size_t> actMonths;
    for (std::size_t m = 0; m < work.size(); ++m)
        if (work[m]->month->copy()[Part::Acts].pieces > 0)
            actMonths.push_back(m);
    const std::vector<Task> nyuTasks = tasksOf(Part::Inpatient), gaiTasks = tasksOf(Part::Outpatient);
    const std::size_t firstCount = actMonths.size() + nyuTasks.size();
    const auto total = static_cast<std::int64_t>(firstCount + gaiTasks.size());
    // A damaged piece marks its month, which is then read again; the rest goes on.
    auto guarded = [&](std::size_t m, auto read) {
        if (work[m]->damaged)
            return;
        try {
            read(*work[m]);
        } catch (const DamagedPiece&) {
            work[m]->damaged = true;
        }
    };
    // The outpatient rows need their month's visits whole; so the act rows and the
    // inpatient rows are read first, the outpatient rows then.
    RoundProgress firstRound(progress, 0, total);
    runSideBySide(
        connection, firstCount,
        [&](db::Connection& own, std::size_t i) {
            if (i < actMonths.size())
                return guarded(actMonths[i], [&](MonthWork& w) { w.visits = w.month->countActRows(own); });
            const Task t = nyuTasks[i - actMonths.size()];
            guarded(t.month, [&](MonthWork& w) {
                const std::unique_ptr<SliceSums> sums = makeSums();
                w.month->addInpatientRows(own, t.piece, *sums);
                w.mergePiece(Side::Inpatient, *sums);
            });
        },
        progress ? &firstRound : nullptr);
    RoundProgress secondRound(progress, static_cast<std::int64_t>(firstCount), total);
    runSideBySide(
        connection, gaiTasks.size(),
        [&](db::Connection& own, std::size_t i) {
            const Task t = gaiTasks[i];
            guarded(t.month, [&](MonthWork& w) {
                const std::unique_ptr<SliceSums> sums = makeSums();
                w.month->addOutpatientRows(own, t.piece, w.visits, *sums);
                w.mergePiece(Side::Outpatient, *sums);
            });
        },
        progress ? &secondRound : nullptr);
}

} // namespace

DrugClasses::DrugClasses(db::Connection& connection)
{
    {
        db::Statement s(connection, kEditions);
        while (s.step())
            editions_.emplace_back(s.columnText(0));
        std::sort(editions_.begin(), editions_.end());
    }
    struct Entry {
        std::uint32_t drug;
        std::size_t edition; // 0-based
        std::uint32_t kind;
    };
    std::vector<Entry> entries;
    kinds_.push_back(Counts{});
    std::map<Counts, std::uint32_t> kindIndex{{Counts{}, 0}};
    db::Statement s(connection, kDrugs);
    while (s.step()) {
        std::string_view ymd = s.columnText(1);
        auto it = std::lower_bound(editions_.begin(), editions_.end(), ymd,
            [](const std::string& e, std::string_view d) { return std::string_view(e) < d; });
        if (it == editions_.end() || *it != ymd)
            continue;
        Counts counts;
        for (int c = 0; c < 5; ++c)
            counts[c] = s.columnInt(2 + c);
        if (counts[0] == 0)
            continue;
        auto [kind, added] = kindIndex.try_emplace(counts, static_cast<std::uint32_t>(kinds_.size()));
        if (added)
            kinds_.push_back(counts);
        auto [drug, isNew] = drugs_.insert(s.columnText(0));
        if (isNew)
            codes_.emplace_back(s.columnText(0));
        entries.push_back({drug, static_cast<std::size_t>(it - editions_.begin()), kind->second});
    }
    kindOf_.assign(editions_.size() * drugs_.size(), 0);
    for (const Entry& e : entries)
        kindOf_[e.edition * drugs_.size() + e.drug] = e.kind;

    keisu_.assign(drugs_.size(), 1.0);
    db::Statement m(connection, kMaster);
    while (m.step()) {
        const std::uint32_t* drug = drugs_.find(m.columnText(0));
        if (!drug)
            continue;
        if (!m.isNull(1))
            keisu_[*drug] = m.columnDouble(1);
        if (m.columnInt(2) == 0) // excluded: in no category of any edition
            for (std::size_t e = 0; e < editions_.size(); ++e)
                kindOf_[e * drugs_.size() + *drug] = 0;
    }
}

std::size_t DrugClasses::editionOn(std::string_view jisymd) const
{
    // The edition in force: the greatest date not after the day of use.
    auto it = std::upper_bound(editions_.begin(), editions_.end(), jisymd,
        [](std::string_view d, const std::string& e) { return d < std::string_view(e); });
    return static_cast<std::size_t>(it - editions_.begin());
}

DrugOfRow DrugClasses::drugOf(std::uint32_t drug, std::size_t edition) const
{
    if (edition == 0)
        return {};
    const std::uint32_t kind = kindOf_[(edition - 1) * drugs_.size() + drug];
    if (kind == 0)
        return {};
    return {drug, kind, keisu_[drug]};
}

std::vector<ScannedMonth> scanMonths(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
    const std::vector<std::string>& months, const SumsFactory& makeSums, ProgressSink* progress,
    std::int64_t pieceRecords)
{
    auto start = [&](MonthWork& w, db::Connection& on, usagecopy::MonthCopy copy) {
        w.month.emplace(on, classes, inputs, std::move(copy));
        w.visits.clear();
        w.sums.side[0] = makeSums();
        w.sums.side[1] = makeSums();
        w.damaged = false;
    };
    std::vector<std::unique_ptr<MonthWork>> work;
    for (std::size_t m = 0; m < months.size(); ++m)
        work.push_back(std::make_unique<MonthWork>());
    // The months' copies in the file, found and their lists resolved side by side.
    runSideBySide(connection, months.size(), [&](db::Connection& own, std::size_t m) {
        if (std::optional<usagecopy::MonthCopy> copy = usagecopy::findCopy(own, {months[m], inputs.yymmkbn}))
            start(*work[m], own, std::move(*copy));
    });
    // The months without a whole copy in the file: built in memory, on this connection
    // (their names go to its temporary table).
    for (std::size_t m = 0; m < months.size(); ++m)
        if (!work[m]->month)
            start(*work[m], connection, usagecopy::buildCopy(connection, {months[m], inputs.yymmkbn}, pieceRecords));
    readMonths(connection, work, makeSums, progress);

    // The months whose copy in the file had a damaged piece, read again from a copy built
    // in memory.
    std::vector<std::unique_ptr<MonthWork>> again;
    std::vector<std::size_t> againIndex;
    for (std::size_t m = 0; m < work.size(); ++m)
        if (work[m]->damaged) {
            if (!work[m]->month->copy().inFile())
                throw std::logic_error("a usage copy built in memory could not be read");
            start(*work[m], connection, usagecopy::buildCopy(connection, {months[m], inputs.yymmkbn}, pieceRecords));
            again.push_back(std::move(work[m]));
            againIndex.push_back(m);
        }
    if (!again.empty()) {
        readMonths(connection, again, makeSums, nullptr);
        for (std::size_t i = 0; i < again.size(); ++i) {
            if (again[i]->damaged)
                throw std::logic_error("a usage copy built in memory could not be read");
            work[againIndex[i]] = std::move(again[i]);
        }
    }
    std::vector<ScannedMonth> scanned;
    for (auto& w : work) {
        w->sums.groups[static_cast<int>(Side::Outpatient)] = w->month->copy()[Part::Outpatient].groups;
        w->sums.groups[static_cast<int>(Side::Inpatient)] = w->month->copy()[Part::Inpatient].groups;
        w->sums.digests = usagecopy::copyDigests(connection, w->month->copy());
        scanned.push_back(std::move(w->sums));
    }
    return scanned;
}

double engineRound(double r)
{
    if (!(r >= -4503599627370496.0 && r <= 4503599627370496.0))
        return r; // never cast to an integer: no fraction to round, or (NaN) no number
    return static_cast<double>(static_cast<std::int64_t>(r + (r < 0 ? -0.5 : +0.5)));
}

void CategorySums::merge(const CategorySums& other)
{
    if (other.byKind_.size() > byKind_.size())
        byKind_.resize(other.byKind_.size());
    for (std::size_t k = 0; k < other.byKind_.size(); ++k)
        if (const Kind& theirs = other.byKind_[k]; theirs.seen) {
            byKind_[k].counts = theirs.counts;
            byKind_[k].seen = true;
            byKind_[k].sum.merge(theirs.sum);
        }
}

ExactSum CategorySums::category(int c) const
{
    ExactSum sum;
    for (const Kind& kind : byKind_)
        if (kind.seen)
            sum.mergeTimes(kind.sum, kind.counts[c]);
    return sum;
}

namespace {

// The category sums of a slice as a scan keeps them.
struct CategorySlice : SliceSums {
    CategorySums sums;
    void add(const UsageRow& row) override { sums.add(row); }
    void merge(const SliceSums& other) override { sums.merge(static_cast<const CategorySlice&>(other).sums); }
};

} // namespace

std::vector<MonthSums> monthSums(db::Connection& connection, const RatioInputs& inputs,
    const std::vector<std::string>& months, ProgressSink* progress, std::int64_t pieceRecords)
{
    const DrugClasses classes(connection);
    const std::vector<ScannedMonth> scanned = scanMonths(
        connection, classes, inputs, months, [] { return std::make_unique<CategorySlice>(); }, progress, pieceRecords);
    std::vector<MonthSums> sums;
    for (const ScannedMonth& m : scanned)
        sums.push_back({static_cast<const CategorySlice&>(*m.side[0]).sums,
            static_cast<const CategorySlice&>(*m.side[1]).sums, m.digests});
    return sums;
}

std::vector<std::string> singleMonthStatements(Match gaiMode, Match nyuMode)
{
    // A month is read from its copy in the file; one without a whole copy there is read
    // from a copy built in memory by the same writer, whose names are then tested in a
    // temporary table of the same shape.
    std::vector<std::string> statements = {kEditions, kDrugs, kMaster};
    for (const std::string& s : usagecopy::readingStatements())
        statements.push_back(s);
    const usagecopy::MonthCopy inFile;
    statements.push_back(conditionNamesStatement(inFile, Part::Acts, gaiMode));
    statements.push_back(conditionNamesStatement(inFile, Part::Inpatient, nyuMode));
    return statements;
}

} // namespace qorvel::usagecalc::scan
