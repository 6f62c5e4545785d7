#include "usagescan.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "months.h"
#include "sidebyside.h"
#include "usagecopy.h"

namespace qorvel::usagecalc::scan {

namespace {

// Distinct edition dates, in text order.
constexpr const char* kEditions = "select distinct kk.ymd from kyak kk where kk.ymd is not null order by kk.ymd";

// Per drug of the latest list and per edition: how many (yak, kyak) pairs match in each
// category.
constexpr const char* kDrugs = "select y.yjcode, ky.ymd, count(*),\n"
                               "count(case when ky.flg in ('2','3') then 1 end),\n"
                               "count(case when ky.flg in ('3') then 1 end),\n"
                               "count(case when ky.flg in ('2','3') and ky.bikou4 = '1' then 1 end),\n"
                               "count(case when ky.flg in ('3') and ky.bikou4 = '1' then 1 end)\n"
                               "from yak y, kyak ky\n"
                               "where y.ymd = (select max(yk.ymd) from yak yk)\n"
                               "and y.yakcode = ky.code\n"
                               "and y.yjcode is not null and ky.ymd is not null\n"
                               "group by y.yjcode, ky.ymd";

using usagecopy::Part;

// The pieces below read a part of a slice's span straight from the table, in rowid order;
// the month is tested on every row, since rows of other slices may lie in the span.
// The act rows that satisfy the outpatient condition, one per row; a visit's act rows
// are counted as they come.
std::string visitsStatement(Match mode)
{
    return usagecopy::partRows(Part::Acts, "f.scode, f.dscode, f.birthday, f.gairaiymd", gaiConditionLine(mode));
}

// The master's coefficient and exclusion per drug, as the usage rows' join to it reads
// them: the coefficient as stored (NULL: 1), the exclusion test as the condition writes it.
// A code that is not a text never equals a usage row's code.
constexpr const char* kMaster = "select msy.yjcode, msy.keisu, ifnull(msy.jyogaiflg,0) = 0\n"
                                "from ms_yak msy where typeof(msy.yjcode) = 'text'";

// The usage rows. The quantity is multiplied by the drug's coefficient here, in double
// precision as the engine multiplies a real column by a real or by the integer 1.
std::string outpatientStatement()
{
    return usagecopy::partRows(
        Part::Outpatient, "e.rdcode, e.jisymd, e.scode, e.dscode, e.birthday, e.gairaiymd, e.shiyouryou");
}

std::string inpatientStatement(Match mode)
{
    return usagecopy::partRows(Part::Inpatient, "e.rdcode, e.jisymd, e.shiyouryou", nyuConditionLine(mode));
}

// A part of a slice's rowid span, both ends included.
struct Piece {
    std::int64_t first, last;
};

void bindMonth(db::Statement& s, const RatioInputs& in, std::string_view yymm)
{
    s.bindText(":yymm", yymm);
    s.bindText(":yymmkbn", divisionText(in.yymmkbn));
}

void bindPiece(db::Statement& s, const RatioInputs& in, std::string_view yymm, Piece piece)
{
    bindMonth(s, in, yymm);
    s.bindInt(":first", piece.first);
    s.bindInt(":last", piece.last);
}

// The pieces of a table's month slice: its rowid span cut into parts of at most
// pieceRowids rowids, in order; none for an empty slice.
std::vector<Piece> slicePieces(
    db::Connection& connection, Part part, const RatioInputs& in, std::string_view yymm, std::int64_t pieceRowids)
{
    const usagecopy::Span span = usagecopy::sliceSpan(connection, part, yymm, divisionText(in.yymmkbn));
    std::vector<Piece> pieces;
    if (!span.first)
        return pieces;
    const std::int64_t first = *span.first, last = *span.last;
    for (std::int64_t from = first;; from += pieceRowids) {
        pieces.push_back({from, std::min(last, from + (pieceRowids - 1))});
        if (last - from < pieceRowids)
            break;
    }
    return pieces;
}

using usagecopy::VisitKey;

// The act rows of a month that satisfy the outpatient condition, counted per visit.
using Visits = TextTable<std::int64_t>;

void countActRows(
    db::Connection& connection, const RatioInputs& inputs, std::string_view yymm, Piece piece, Visits& visits)
{
    VisitKey key;
    db::Statement s(connection, visitsStatement(inputs.gaiMode));
    bindPiece(s, inputs, yymm, piece);
    s.bindText(":gai", conditionParameter(inputs.gaiMode, inputs.gaiText));
    while (s.step())
        ++*visits.insert(key.of(s, 0), 0).first;
}

// The classes of a row's drug. The rows of a month share a few days of use, mostly in
// runs, so the edition of the last day is kept.
class RowClasses {
public:
    explicit RowClasses(const DrugClasses& classes) : classes_(classes) { }

    DrugOfRow of(std::string_view rdcode, std::string_view jisymd)
    {
        if (!known_ || jisymd != day_) {
            day_.assign(jisymd);
            edition_ = classes_.editionOn(jisymd);
            known_ = true;
        }
        return classes_.drugOf(rdcode, edition_);
    }

private:
    const DrugClasses& classes_;
    std::string day_;
    std::size_t edition_ = 0;
    bool known_ = false;
};

std::vector<ScannedRow> outpatientRows(db::Connection& connection, const DrugClasses& classes,
    const RatioInputs& inputs, std::string_view yymm, Piece piece, const Visits& visits)
{
    std::vector<ScannedRow> rows;
    VisitKey key;
    RowClasses rowClasses(classes);
    std::string lastKey;
    std::int64_t actRows = 0;
    db::Statement e(connection, outpatientStatement());
    bindPiece(e, inputs, yymm, piece);
    while (e.step()) {
        const DrugOfRow drug = rowClasses.of(e.columnText(0), e.columnText(1));
        if (drug.kind == 0)
            continue;
        // The rows of a visit mostly follow each other: look a visit up once.
        if (std::string_view visit = key.of(e, 2); visit != lastKey) {
            const std::int64_t* found = visits.find(visit);
            actRows = found ? *found : 0;
            lastKey.assign(visit);
        }
        if (actRows != 0)
            rows.push_back({e.columnDouble(6) * drug.keisu, drug.drug, drug.kind, actRows});
    }
    return rows;
}

std::vector<ScannedRow> inpatientRows(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
    std::string_view yymm, Piece piece)
{
    std::vector<ScannedRow> rows;
    RowClasses rowClasses(classes);
    db::Statement e(connection, inpatientStatement(inputs.nyuMode));
    bindPiece(e, inputs, yymm, piece);
    e.bindText(":nyu", conditionParameter(inputs.nyuMode, inputs.nyuText));
    while (e.step())
        if (const DrugOfRow drug = rowClasses.of(e.columnText(0), e.columnText(1)); drug.kind != 0)
            rows.push_back({e.columnDouble(2) * drug.keisu, drug.drug, drug.kind, 1});
    return rows;
}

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

// The pieces of one table slice and what each gave. The act rows' counts are merged once
// all are in (store); the usage rows go on in row order as soon as they can (deliver).
template <class Result>
struct SliceWork {
    std::vector<Piece> pieces;
    std::vector<std::optional<Result>> results;
    std::atomic<std::size_t> left{0};

    void plan(std::vector<Piece> p)
    {
        pieces = std::move(p);
        results.resize(pieces.size());
        left = pieces.size();
    }
    // Stores piece i's result; true when it was the slice's last.
    bool store(std::size_t i, Result result)
    {
        results[i] = std::move(result);
        return left.fetch_sub(1, std::memory_order_acq_rel) == 1;
    }
    // Stores piece i's result and hands every piece that is next in row order to fn, one
    // at a time. The thread that finds another one handing pieces over leaves its piece
    // to it; the one handing over stops only once the next piece is not in.
    template <class Fn>
    void deliver(std::size_t i, Result result, Fn fn)
    {
        {
            std::lock_guard lock(mutex_);
            results[i] = std::move(result);
            if (delivering_)
                return;
            delivering_ = true;
        }
        for (;;) {
            std::optional<Result> piece;
            {
                std::lock_guard lock(mutex_);
                if (next_ == results.size() || !results[next_]) {
                    delivering_ = false;
                    return;
                }
                piece = std::move(results[next_]);
                results[next_++].reset();
            }
            fn(*piece);
        }
    }

private:
    std::mutex mutex_;
    bool delivering_ = false;
    std::size_t next_ = 0;
};

// A month read from its usage copy: the copy's lists resolved once for the run. The drug
// of a usage record is looked up by its code's and its day's numbers: per side, the
// editions of the copy's days and, per edition and code, the drug.
class CopiedMonth {
public:
    CopiedMonth(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
        const std::string& yymm, usagecopy::MonthCopy copy)
        : copy_(std::move(copy)), gai_(classes, copy_[Part::Outpatient]), nyu_(classes, copy_[Part::Inpatient])
    {
        actCounts_ = passingNames(connection, inputs, yymm, Part::Acts, gaiConditionLine(inputs.gaiMode), ":gai",
            conditionParameter(inputs.gaiMode, inputs.gaiText));
        nyuKept_ = passingNames(connection, inputs, yymm, Part::Inpatient, nyuConditionLine(inputs.nyuMode), ":nyu",
            conditionParameter(inputs.nyuMode, inputs.nyuText));
    }

    const usagecopy::MonthCopy& copy() const { return copy_; }

    // The act rows that satisfy the outpatient condition, counted per visit number.
    std::vector<std::int64_t> countActRows(
        db::Connection& connection, const RatioInputs& inputs, const std::string& yymm) const
    {
        std::vector<std::int64_t> counts(copy_[Part::Acts].visits, 0);
        for (std::int64_t p = 0; p < copy_[Part::Acts].pieces; ++p) {
            const usagecopy::PieceRecords records = need(connection, inputs, yymm, Part::Acts, p);
            for (std::size_t i = 0; i < records.size(); ++i) {
                const usagecopy::ActRecord r = records.act(i);
                counts[r.visit] += actCounts_[r.name];
            }
        }
        return counts;
    }

    std::vector<ScannedRow> outpatientRows(db::Connection& connection, const RatioInputs& inputs,
        const std::string& yymm, std::int64_t piece, const std::vector<std::int64_t>& visits) const
    {
        const usagecopy::PieceRecords records = need(connection, inputs, yymm, Part::Outpatient, piece);
        std::vector<ScannedRow> rows;
        rows.reserve(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const usagecopy::UsageRecord r = records.usage(i);
            const DrugOfRow& drug = gai_.of(r);
            if (drug.kind == 0)
                continue;
            if (const std::int64_t actRows = visits[r.key]; actRows != 0)
                rows.push_back({r.quantity * drug.keisu, drug.drug, drug.kind, actRows});
        }
        return rows;
    }

    std::vector<ScannedRow> inpatientRows(
        db::Connection& connection, const RatioInputs& inputs, const std::string& yymm, std::int64_t piece) const
    {
        const usagecopy::PieceRecords records = need(connection, inputs, yymm, Part::Inpatient, piece);
        std::vector<ScannedRow> rows;
        rows.reserve(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const usagecopy::UsageRecord r = records.usage(i);
            if (!nyuKept_[r.key])
                continue;
            if (const DrugOfRow& drug = nyu_.of(r); drug.kind != 0)
                rows.push_back({r.quantity * drug.keisu, drug.drug, drug.kind, 1});
        }
        return rows;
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
            for (std::size_t edition : editions)
                for (const std::string& code : head.codes)
                    drugs_.push_back(classes.drugOf(code, edition));
        }
        const DrugOfRow& of(const usagecopy::UsageRecord& r) const { return drugs_[daySlot_[r.day] * codes_ + r.code]; }

    private:
        std::size_t codes_;
        std::vector<std::size_t> daySlot_;
        std::vector<DrugOfRow> drugs_; // [slot * codes + code]
    };

    // One flag per name of the part: whether it satisfies the condition line.
    std::vector<std::int64_t> passingNames(db::Connection& connection, const RatioInputs& inputs,
        const std::string& yymm, Part part, const std::string& condition, const char* parameter,
        const std::string& value) const
    {
        std::vector<std::int64_t> flags(copy_[part].names, 0);
        db::Statement s(connection, usagecopy::namesStatement(part, condition));
        bindMonth(s, inputs, yymm);
        s.bindText(parameter, value);
        while (s.step())
            if (const std::int64_t id = s.columnInt(0); id >= 0 && id < static_cast<std::int64_t>(flags.size()))
                flags[static_cast<std::size_t>(id)] = 1;
        return flags;
    }

    usagecopy::PieceRecords need(db::Connection& connection, const RatioInputs& inputs, const std::string& yymm,
        Part part, std::int64_t piece) const
    {
        std::optional<usagecopy::PieceRecords> records =
            usagecopy::readPiece(connection, yymm, inputs.yymmkbn, part, piece, copy_);
        if (!records)
            throw std::runtime_error(yymm + " の集計用の写しが壊れています。月を取り込み直してください。");
        return std::move(*records);
    }

    usagecopy::MonthCopy copy_;
    SideDrugs gai_, nyu_;
    std::vector<std::int64_t> actCounts_; // per act name: 1 when it satisfies the outpatient condition
    std::vector<std::int64_t> nyuKept_;   // per inpatient name: 1 when the exclusion leaves it in
};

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

DrugOfRow DrugClasses::drugOf(std::string_view rdcode, std::size_t edition) const
{
    if (edition == 0)
        return {};
    const std::uint32_t* drug = drugs_.find(rdcode);
    if (!drug)
        return {};
    const std::uint32_t kind = kindOf_[(edition - 1) * drugs_.size() + *drug];
    if (kind == 0)
        return {};
    return {*drug, kind, keisu_[*drug]};
}

void scanMonths(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
    const std::vector<std::string>& months, const SliceSink& sink, ProgressSink* progress, std::int64_t pieceRowids)
{
    using Rows = std::vector<ScannedRow>;
    const std::size_t n = months.size();
    // A month is read from its usage copy when it has a current one, otherwise from the
    // tables in pieces of rowids. A copied month's acts are one task (they are few bytes a
    // row); its usage rows are read piece by piece of the copy.
    std::vector<std::optional<CopiedMonth>> copied(n);
    std::vector<SliceWork<Visits>> acts(n);
    std::vector<SliceWork<Rows>> gai(n), nyu(n);
    for (std::size_t m = 0; m < n; ++m) {
        if (auto copy = usagecopy::findCurrentCopy(connection, months[m], inputs.yymmkbn)) {
            copied[m].emplace(connection, classes, inputs, months[m], std::move(*copy));
            auto copyPieces = [](std::int64_t count) {
                std::vector<Piece> pieces;
                for (std::int64_t p = 0; p < count; ++p)
                    pieces.push_back({p, p});
                return pieces;
            };
            acts[m].plan({{0, 0}});
            gai[m].plan(copyPieces(copied[m]->copy()[Part::Outpatient].pieces));
            nyu[m].plan(copyPieces(copied[m]->copy()[Part::Inpatient].pieces));
            continue;
        }
        acts[m].plan(slicePieces(connection, Part::Acts, inputs, months[m], pieceRowids));
        gai[m].plan(slicePieces(connection, Part::Outpatient, inputs, months[m], pieceRowids));
        nyu[m].plan(slicePieces(connection, Part::Inpatient, inputs, months[m], pieceRowids));
    }
    // Every task is one piece: (slice, piece) in the order the tasks are taken.
    struct Task {
        std::size_t month;
        std::size_t piece;
    };
    auto tasksOf = [&](const auto& slices) {
        std::vector<Task> tasks;
        for (std::size_t m = 0; m < n; ++m)
            for (std::size_t p = 0; p < slices[m].pieces.size(); ++p)
                tasks.push_back({m, p});
        return tasks;
    };
    const std::vector<Task> actTasks = tasksOf(acts), nyuTasks = tasksOf(nyu), gaiTasks = tasksOf(gai);
    const auto total = static_cast<std::int64_t>(actTasks.size() + nyuTasks.size() + gaiTasks.size());

    // The outpatient rows need their month's visits whole; so the act rows and the
    // inpatient rows are read first, the outpatient rows then.
    std::vector<Visits> visits(n);
    std::vector<std::vector<std::int64_t>> copiedVisits(n);
    auto deliverRows = [&](std::size_t m, Side side, SliceWork<Rows>& work, std::size_t piece, Rows rows) {
        work.deliver(piece, std::move(rows), [&](const Rows& done) { sink(m, side, SliceRows(classes, done)); });
    };
    RoundProgress firstRound(progress, 0, total);
    runSideBySide(
        connection, actTasks.size() + nyuTasks.size(),
        [&](db::Connection& own, std::size_t i) {
            if (i < actTasks.size()) {
                const Task t = actTasks[i];
                if (copied[t.month]) {
                    copiedVisits[t.month] = copied[t.month]->countActRows(own, inputs, months[t.month]);
                    return;
                }
                Visits counted;
                countActRows(own, inputs, months[t.month], acts[t.month].pieces[t.piece], counted);
                if (!acts[t.month].store(t.piece, std::move(counted)))
                    return;
                // A visit's act rows may lie in several pieces: their counts add up.
                for (const std::optional<Visits>& part : acts[t.month].results)
                    part->forEach([&](std::string_view key, std::int64_t count) {
                        *visits[t.month].insert(key, 0).first += count;
                    });
                acts[t.month].results = {};
                return;
            }
            const Task t = nyuTasks[i - actTasks.size()];
            const Piece piece = nyu[t.month].pieces[t.piece];
            Rows rows = copied[t.month] ? copied[t.month]->inpatientRows(own, inputs, months[t.month], piece.first)
                                        : inpatientRows(own, classes, inputs, months[t.month], piece);
            deliverRows(t.month, Side::Inpatient, nyu[t.month], t.piece, std::move(rows));
        },
        progress ? &firstRound : nullptr);
    RoundProgress secondRound(progress, static_cast<std::int64_t>(actTasks.size() + nyuTasks.size()), total);
    runSideBySide(
        connection, gaiTasks.size(),
        [&](db::Connection& own, std::size_t i) {
            const Task t = gaiTasks[i];
            const Piece piece = gai[t.month].pieces[t.piece];
            Rows rows = copied[t.month] ? copied[t.month]->outpatientRows(
                            own, inputs, months[t.month], piece.first, copiedVisits[t.month])
                                        : outpatientRows(own, classes, inputs, months[t.month], piece, visits[t.month]);
            deliverRows(t.month, Side::Outpatient, gai[t.month], t.piece, std::move(rows));
        },
        progress ? &secondRound : nullptr);
}

double engineRound(double r)
{
    if (!(r >= -4503599627370496.0 && r <= 4503599627370496.0))
        return r; // never cast to an integer: no fraction to round, or (NaN) no number
    return static_cast<double>(static_cast<std::int64_t>(r + (r < 0 ? -0.5 : +0.5)));
}

std::vector<MonthSums> monthSums(db::Connection& connection, const RatioInputs& inputs,
    const std::vector<std::string>& months, ProgressSink* progress, std::int64_t pieceRowids)
{
    const DrugClasses classes(connection);
    std::vector<MonthSums> sums(months.size());
    scanMonths(
        connection, classes, inputs, months,
        [&](std::size_t m, Side side, const SliceRows& rows) {
            CategorySums& slice = side == Side::Outpatient ? sums[m].gai : sums[m].nyu;
            rows.forEach([&](const UsageRow& row) { slice.add(row); });
        },
        progress, pieceRowids);
    return sums;
}

std::vector<std::string> singleMonthStatements(Match gaiMode, Match nyuMode)
{
    // A month with a current usage copy reads the copy; one without reads the tables.
    std::vector<std::string> statements = {kEditions, kDrugs, kMaster};
    for (const std::string& s : usagecopy::readingStatements())
        statements.push_back(s);
    for (Part part : usagecopy::kParts)
        statements.push_back(usagecopy::spanStatement(part));
    for (const std::string& s : {usagecopy::namesStatement(Part::Acts, gaiConditionLine(gaiMode)),
             usagecopy::namesStatement(Part::Inpatient, nyuConditionLine(nyuMode)), visitsStatement(gaiMode),
             inpatientStatement(nyuMode), outpatientStatement()})
        statements.push_back(s);
    return statements;
}

} // namespace qorvel::usagecalc::scan
