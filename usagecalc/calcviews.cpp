/*
 * Builds the calculator's side windows and fills them from results computed elsewhere. Each
 * constructor lays out its tables on empty grids; a set method then takes a month, its heading
 * line and a result, tells setShown() whether there is something to take away, and replaces
 * caption and grids, and the chart where there is one. clear() returns to the empty state under
 * the month already shown. The takeAwayRows() and takeAwaySheet() overrides read back the grids,
 * or lines kept beside them, so a copy or a saved file holds what the window was last given.
 */
#include "usagecalc/calcviews.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QChart>
#include <QChartView>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QTableView>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "shared/core/format.h"
#include "shared/core/monthslice.h"

#include "usagecalc/checktext.h"
#include "shared/ui/gridmodel.h"
#include "shared/ui/prompter.h"
#include "usagecalc/resulttext.h"
#include "shared/ui/uikit.h"

namespace qorvel::usagecalc {

namespace {

// Half the length of the stroke that stands for a single month, in months.
constexpr double kSingleMonthStroke = 0.15;

QLabel* heading(QWidget* parent, const char* name, const QString& text, int left, int top, int width)
{
    auto* l = ui::place(new QLabel(text, parent), name, left, top, width, 20);
    l->setFont(ui::uiFont(13));
    return l;
}

QTableView* table(QWidget* parent, const char* name, QAbstractItemModel* model)
{
    return ui::gridView(parent, name, model);
}

} // namespace

// --- The trend window ---

TrendWindow::TrendWindow(ui::Prompter& prompter, QWidget* parent)
    : SideWindow(prompter, parent, "F_trend", QString::fromUtf8(kTrendTitle), {900, 680}, 510,
        QStringLiteral("後発品使用率推移_%1.csv"))
{
    PB_trend = ui::place(new QProgressBar(this), "PB_trend", 430, 17, 170, 20);
    PB_trend->setTextVisible(false);
    PB_trend->hide();

    // The chart is made without a parent because the QChartView below takes ownership of it; axes
    // and series pass to the chart when they are added, so none of them is deleted by hand.
    chart_ = new QChart;
    chart_->setTitle(QStringLiteral("後発品使用率の推移"));
    chart_->setTitleFont(ui::uiFont(15));
    chart_->legend()->setFont(ui::uiFont(13));
    chart_->legend()->setAlignment(Qt::AlignBottom);
    axisMonths_ = new QBarCategoryAxis;
    axisMonths_->setLabelsFont(ui::uiFont(11));
    axisPercent_ = new QValueAxis;
    axisPercent_->setLabelFormat(QStringLiteral("%.0f%%"));
    axisPercent_->setLabelsFont(ui::uiFont(11));
    axisPercent_->setRange(0, 100);
    chart_->addAxis(axisMonths_, Qt::AlignBottom);
    chart_->addAxis(axisPercent_, Qt::AlignLeft);
    // The index is shared: it picks the title in kPercentageTitles here and the label cutoff, kou
    // or koujyogai in setTrend(). Reordering one side alone would draw a percentage under
    // another's name. A series must be in the chart before attachAxis() can bind it.
    for (int i = 0; i < 3; ++i) {
        series_[i] = new QLineSeries;
        series_[i]->setName(QString::fromUtf8(kPercentageTitles[i]));
        // No point markers: where two percentages lie close, the marker underneath showed
        // as a stray arc beside the one on top. The months are marked by the axis.
        series_[i]->setPointsVisible(false);
        chart_->addSeries(series_[i]);
        series_[i]->attachAxis(axisMonths_);
        series_[i]->attachAxis(axisPercent_);
    }
    CH_trend = ui::place(new QChartView(chart_, this), "CH_trend", 0, 50, 900, 328);
    CH_trend->setRenderHint(QPainter::Antialiasing);

    Q_trend = new GridTableModel(trendGrid({}), this);
    Q_trend->setObjectName(QStringLiteral("Q_trend"));
    DBG_trend = table(this, "DBG_trend", Q_trend);
    DBG_trend->setGeometry(6, 382, 888, 292); // twelve months without scrolling
    DBG_trend->verticalHeader()->setMinimumSectionSize(20);
    // Twelve rows of 22 pixels take 264 of the view's 292, which leaves 28 for the header and the
    // frame.
    DBG_trend->verticalHeader()->setDefaultSectionSize(22);
    DBG_trend->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

// One pass over the months collects axis names, points and the lowest and highest value; chart and
// table are replaced after it. An empty list is valid, and clear() relies on that.
void TrendWindow::setTrend(
    const QString& month, GridRow heading, std::vector<TrendMonth> months, const QString& decimalSeparator)
{
    // Something to take away only while a run's months are shown.
    setShown(month, std::move(heading), !months.empty());
    QString caption = QStringLiteral("%1 までの12か月（データのある月）").arg(month);
    if (std::any_of(months.begin(), months.end(), [](const TrendMonth& m) { return m.closed; }))
        caption += QStringLiteral("　確定月は確定時の数値");
    if (std::any_of(months.begin(), months.end(), [](const TrendMonth& m) { return m.closedDamaged; }))
        caption += QStringLiteral("　%1の月は今日の数値").arg(QString::fromUtf8(kDamagedMark));
    L_month->setText(caption);
    PB_trend->hide();
    QStringList categories;
    QList<QPointF> points[3];
    // Started the wrong way round, so that the first value between 0 and 100 sets both ends.
    double low = 100, high = 0;
    for (std::size_t i = 0; i < months.size(); ++i) {
        const TrendMonth& m = months[i];
        categories << QString::fromStdString(m.yymm);
        const std::string* labels[3] = {&m.labels.cutoff, &m.labels.kou, &m.labels.koujyogai};
        for (int s = 0; s < 3; ++s) {
            // The value is read back out of the label text, so the point stands at the figure the
            // label states. That works only with the separator the text was written with.
            const double v = percentNumber(*labels[s], decimalSeparator.toStdString());
            if (months.size() == 1) {
                // A single month has no line to draw: a short level stroke across its place.
                points[s].append(QPointF(-kSingleMonthStroke, v));
                points[s].append(QPointF(kSingleMonthStroke, v));
            } else {
                // A category axis puts its names at 0, 1, 2 and so on, so the month's index is its
                // x; the single stroke above therefore runs from -0.15 to 0.15 around the first
                // name.
                points[s].append(QPointF(static_cast<double>(i), v));
            }
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    axisMonths_->clear();
    axisMonths_->append(categories);
    for (int s = 0; s < 3; ++s)
        series_[s]->replace(points[s]);
    // The percent axis: the points with some room, in steps of ten, within 0 to 100.
    if (months.empty()) {
        // Without months low and high still hold 100 and 0; the full range is put in their place
        // so that the arithmetic below gives 0 to 100.
        low = 0;
        high = 100;
    }
    // Values from 66.7 to 81.2 give 61.7, rounded down to 60, and 86.2, rounded up to 90. The
    // margin of 5 also keeps the range from collapsing when the values are equal: a lone 50 gives
    // 40 to 60, a lone 100 gives 90 to 100.
    const double bottom = std::max(0.0, std::floor((low - 5) / 10) * 10);
    const double top = std::min(100.0, std::ceil((high + 5) / 10) * 10);
    axisPercent_->setRange(bottom, top);
    axisPercent_->setLabelsVisible(!months.empty()); // an empty chart's axis has nothing to say
    // The tick count includes both ends, hence the extra one: 60 to 90 needs 4 ticks for steps of
    // ten.
    axisPercent_->setTickCount(static_cast<int>(std::lround((top - bottom) / 10)) + 1);
    Q_trend->setGrid(trendGrid(months, decimalSeparator.toStdString()));
}

void TrendWindow::clear()
{
    setTrend(shownMonth(), {}, {}, QStringLiteral("."));
}

// clear() has to run first: through setTrend() it writes the old month's caption and hides the
// bar, and both are then set anew. The range 0 to 0 makes QProgressBar show a busy bar until
// setProgress() brings a real total.
void TrendWindow::setWorking(const QString& month)
{
    clear();
    setShown(month, {}, false);
    L_month->setText(QStringLiteral("%1 までの12か月を集計しています…").arg(month));
    PB_trend->setRange(0, 0);
    PB_trend->show();
}

// The range goes first because QProgressBar ignores a value outside its range.
void TrendWindow::setProgress(int done, int total)
{
    PB_trend->setRange(0, total);
    PB_trend->setValue(done);
}

GridRows TrendWindow::takeAwayRows() const
{
    return Q_trend->grid().lines();
}

xlsx::BookSheet TrendWindow::takeAwaySheet(const GridRow& heading) const
{
    return resultSheet(Result::Trend, heading, {Q_trend->grid()});
}

// --- The candidates window ---

// --- The closed month beside today ---

ClosedWindow::ClosedWindow(ui::Prompter& prompter, QWidget* parent)
    : SideWindow(prompter, parent, "F_closed", QString::fromUtf8(kClosedComparisonTitle), {900, 420}, 500,
        QStringLiteral("確定と今日_%1.csv"))
{
    Q_compare = new GridTableModel(closedComparisonGrid({}, {}), this);
    Q_compare->setObjectName(QStringLiteral("Q_compare"));
    DBG_compare = table(this, "DBG_compare", Q_compare);
    DBG_compare->setGeometry(6, 50, 888, 244);
    DBG_compare->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    L_changed = ui::place(new QLabel(this), "L_changed", 23, 302, 860, 112);
    L_changed->setFont(ui::uiFont(13));
    L_changed->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    L_changed->setWordWrap(true);
}

// Both the closing and today's figures must be present, since both are dereferenced below; with
// either missing the window falls back to clear() instead of keeping an earlier month's
// comparison.
void ClosedWindow::setComparison(const QString& month, GridRow heading, const ShownFigures& shown)
{
    if (!shown.closed || !shown.today) {
        clear();
        return;
    }
    setShown(month, std::move(heading), true);
    // Kept as a member because the label holds the changes merely as one text, while
    // takeAwayRows() and takeAwaySheet() build a grid from the lines.
    changed_ = shown.changed;
    L_month->setText(QStringLiteral("%1　%2").arg(month, QString::fromStdString(closedLine(shown.closed->closedAt))));
    Q_compare->setGrid(closedComparisonGrid(shown.result, *shown.today));
    QString changed = changed_.empty() ? QString() : QStringLiteral("確定後に変わったこと：");
    for (const std::string& line : changed_)
        changed += QStringLiteral("\n・") + QString::fromStdString(line);
    L_changed->setText(changed);
}

void ClosedWindow::clear()
{
    setShown(shownMonth(), {}, false);
    changed_.clear();
    L_month->clear();
    Q_compare->setGrid(closedComparisonGrid({}, {}));
    L_changed->clear();
}

// For a copy or a CSV file the changes follow the comparison as further lines; takeAwaySheet()
// passes them as a grid of their own.
GridRows ClosedWindow::takeAwayRows() const
{
    GridRows lines = Q_compare->grid().lines();
    const GridRows changed = changedGrid(changed_).lines();
    lines.insert(lines.end(), changed.begin(), changed.end());
    return lines;
}

xlsx::BookSheet ClosedWindow::takeAwaySheet(const GridRow& heading) const
{
    return resultSheet(Result::ClosedComparison, heading, {Q_compare->grid(), changedGrid(changed_)});
}

CandidatesWindow::CandidatesWindow(ui::Prompter& prompter, QWidget* parent)
    : SideWindow(prompter, parent, "F_candidates", QString::fromUtf8(kCandidatesTitle), {1180, 520}, 500,
        QStringLiteral("切替候補_%1.csv"))
{
    Q_cand = new GridTableModel(candidateGrid({}), this);
    Q_cand->setObjectName(QStringLiteral("Q_cand"));
    DBG_cand = table(this, "DBG_cand", Q_cand);
    DBG_cand->setGeometry(6, 50, 1168, 464);
    // Widths go by position, so they must follow the column order of candidateGrid(). They add up
    // to 1110 of the view's 1168 pixels, which leaves 58 for the frame, the row header and a
    // scroll bar.
    const int widths[9] = {100, 135, 225, 60, 60, 65, 185, 185, 95};
    for (int c = 0; c < 9; ++c)
        DBG_cand->setColumnWidth(c, widths[c]);
}

// An empty list is a valid result: the caption counts 0 items and nothing can be taken away.
// clear() uses this path.
void CandidatesWindow::setCandidates(const QString& month, GridRow heading, std::vector<Candidate> candidates)
{
    setShown(month, std::move(heading), !candidates.empty());
    L_month->setText(
        QStringLiteral("%1 の後発品の有る先発品　%2品目（使用量の多い順）").arg(month).arg(candidates.size()));
    Q_cand->setGrid(candidateGrid(candidates, Numbers::Shown, QLocale().decimalPoint().toStdString()));
}

void CandidatesWindow::clear()
{
    setCandidates(shownMonth(), {}, {});
}

GridRows CandidatesWindow::takeAwayRows() const
{
    return Q_cand->grid().lines();
}

xlsx::BookSheet CandidatesWindow::takeAwaySheet(const GridRow& heading) const
{
    return resultSheet(Result::Candidates, heading, {Q_cand->grid()});
}

// --- The check window ---

CheckWindow::CheckWindow(ui::Prompter& prompter, QWidget* parent)
    : SideWindow(prompter, parent, "F_check", QString::fromUtf8(kCheckTitle), {1000, 760}, 600,
        QStringLiteral("使用行の点検_%1.csv"))
{
    const MonthCheck none;
    Q_check = new GridTableModel(checkGrid(none), this);
    Q_check->setObjectName(QStringLiteral("Q_check"));
    DBG_check = table(this, "DBG_check", Q_check);
    DBG_check->setGeometry(6, 50, 988, 276); // every line without scrolling
    const int widths[6] = {330, 100, 64, 64, 76, 76};
    for (int c = 0; c < 6; ++c)
        DBG_check->setColumnWidth(c, widths[c]);
    DBG_check->horizontalHeader()->setStretchLastSection(true);

    L_faults = heading(this, "L_faults", QString(), 8, 332, 980);
    Q_faults = new GridTableModel(faultGrid(none), this);
    Q_faults->setObjectName(QStringLiteral("Q_faults"));
    DBG_faults = table(this, "DBG_faults", Q_faults);
    DBG_faults->setGeometry(6, 354, 988, 170);
    const int faultWidths[7] = {230, 110, 150, 250, 70, 70, 70};
    for (int c = 0; c < 7; ++c)
        DBG_faults->setColumnWidth(c, faultWidths[c]);

    heading(this, "L_slices", QStringLiteral("データベースの年月と区分（テーブルごとの行数）"), 8, 532, 560);
    Q_slices = new GridTableModel(sliceGrid({}), this);
    Q_slices->setObjectName(QStringLiteral("Q_slices"));
    DBG_slices = table(this, "DBG_slices", Q_slices);
    DBG_slices->setGeometry(6, 554, 560, 200);
    DBG_slices->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    heading(this, "L_lists", QStringLiteral("厚労省リストとYファイルの版"), 576, 532, 420);
    Q_lists = new GridTableModel(listGrid({}), this);
    Q_lists->setObjectName(QStringLiteral("Q_lists"));
    DBG_lists = table(this, "DBG_lists", Q_lists);
    DBG_lists->setGeometry(572, 554, 422, 200);
    DBG_lists->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Comes last because clear() uses the labels and the four models, and tells the base window
    // that there is nothing to take away yet.
    clear();
}

// A check without faults is still something to take away, so setShown() gets true. The four grids
// and lines_ are filled from the same check and must change together, or a copy would carry other
// figures than the tables.
void CheckWindow::setCheck(const QString& month, GridRow heading, const MonthCheck& check)
{
    setShown(month, std::move(heading), true);
    L_month->setText(QStringLiteral("%1 %2 の使用行　外来 %3行・入院 %4行")
                         .arg(month, QString::fromUtf8(divisionCaption(check.slice.yymmkbn)),
                             QString::fromStdString(groupThousands(static_cast<double>(check.allRows(true)))),
                             QString::fromStdString(groupThousands(static_cast<double>(check.allRows(false))))));
    L_faults->setText(hasDataFault(check) ? QStringLiteral("⚠ データの不備がある薬剤（数量の多い順）")
                                          : QString::fromUtf8(kNoFaultText));
    Q_check->setGrid(checkGrid(check));
    Q_faults->setGrid(faultGrid(check));
    Q_slices->setGrid(sliceGrid(check.overview));
    Q_lists->setGrid(listGrid(check.overview));
    lines_ = checkLines(check, Numbers::Shown);
}

// Does not go through setCheck(), which would enable taking away and write a caption for an empty
// check; labels, models and lines are emptied one by one instead.
void CheckWindow::clear()
{
    L_month->clear();
    L_faults->clear();
    for (GridTableModel* model : {Q_check, Q_faults, Q_slices, Q_lists})
        model->clear();
    lines_.clear();
    setShown(shownMonth(), {}, false);
}

GridRows CheckWindow::takeAwayRows() const
{
    return lines_;
}

xlsx::BookSheet CheckWindow::takeAwaySheet(const GridRow& heading) const
{
    return resultSheet(Result::Check, heading, {Q_check->grid(), Q_faults->grid(), Q_slices->grid(), Q_lists->grid()});
}

// --- The breakdown window ---

BreakdownWindow::BreakdownWindow(ui::Prompter& prompter, QWidget* parent)
    : SideWindow(prompter, parent, "F_breakdown", QString::fromUtf8(kBreakdownTitle), {1180, 760}, 700,
        QStringLiteral("内訳_%1.csv")),
      prompter_(prompter)
{
    heading(this, "L_by", QStringLiteral("内訳の単位"), 23, 55, 90);
    CB_by = ui::place(new QComboBox(this), "CB_by", 113, 52, 120, 26);
    CB_by->setFont(ui::uiFont(13));
    // The items stand in the order of kGroupKinds, because kind() turns the current index straight
    // back into an entry of that table.
    for (const GroupKindWords& words : kGroupKinds)
        CB_by->addItem(QString::fromUtf8(words.caption));
    B_loadNames = ui::button(this, "B_loadNames", QStringLiteral("名称読込"), 260, 50);
    B_exportNames = ui::button(this, "B_exportNames", QStringLiteral("名称書出"), 355, 50);
    B_loadNames->setToolTip(
        QStringLiteral("コードと名称のCSVファイル（コード,名称）から、この単位の名称を読み込みます"));
    // Connected after the items are in: the first addItem() moves the index from -1 to 0, which
    // would otherwise send kindChosen().
    connect(CB_by, &QComboBox::currentIndexChanged, this, &BreakdownWindow::kindChosen);
    connect(B_loadNames, &QPushButton::clicked, this, &BreakdownWindow::B_loadNamesClick);
    connect(B_exportNames, &QPushButton::clicked, this, &BreakdownWindow::B_exportNamesClick);

    chart_ = new QChart;
    chart_->setTitle(QStringLiteral("後発医薬品割合（切替可能な数量の多い順に最大%1グループ）").arg(kChartGroups));
    chart_->setTitleFont(ui::uiFont(15));
    chart_->legend()->hide();
    shares_ = new QBarSet(QString::fromUtf8(kPercentageTitles[1]));
    auto* series = new QBarSeries;
    series->append(shares_);
    chart_->addSeries(series);
    axisGroups_ = new QBarCategoryAxis;
    axisGroups_->setLabelsFont(ui::uiFont(10));
    axisShare_ = new QValueAxis;
    axisShare_->setLabelFormat(QStringLiteral("%.0f%%"));
    axisShare_->setLabelsFont(ui::uiFont(11));
    axisShare_->setRange(0, 100);
    chart_->addAxis(axisGroups_, Qt::AlignBottom);
    chart_->addAxis(axisShare_, Qt::AlignLeft);
    series->attachAxis(axisGroups_);
    series->attachAxis(axisShare_);
    CH_share = ui::place(new QChartView(chart_, this), "CH_share", 0, 84, 1180, 300);
    CH_share->setRenderHint(QPainter::Antialiasing);

    Q_groups = new GridTableModel(breakdownGrid({}), this);
    Q_groups->setObjectName(QStringLiteral("Q_groups"));
    DBG_groups = table(this, "DBG_groups", Q_groups);
    DBG_groups->setGeometry(6, 388, 1168, 366);
    DBG_groups->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    clear();
}

// An index of -1, which a combo box reports when nothing is chosen, is read as the first kind;
// cast to std::size_t it would point far past the table.
GroupKind BreakdownWindow::kind() const
{
    return kGroupKinds[static_cast<std::size_t>(std::max(0, CB_by->currentIndex()))].kind;
}

// Takes the groups in the order given, so the ranking named in the caption must already be made by
// the caller. The file name is joined with + and not with arg(), which leaves its %1 open for the
// month.
void BreakdownWindow::setBreakdown(const QString& month, GridRow heading, const Breakdown& breakdown)
{
    setShown(month, std::move(heading), !breakdown.groups.empty());
    // The tail tells where the figures come from. Damage is tested before closedAt, so that a
    // month with a damaged closing is not labelled as holding the fixed figures.
    L_month->setText(QStringLiteral("%1 の%2別　%3グループ（切替可能な数量の多い順）%4")
                         .arg(month, QString::fromUtf8(wordsOf(breakdown.kind).caption))
                         .arg(breakdown.groups.size())
                         .arg(breakdown.closedDamaged ? QStringLiteral("　") + QString::fromUtf8(kDamagedShort)
                              : breakdown.closedAt    ? QStringLiteral("　確定値")
                                                      : QString()));
    const std::string separator = QLocale().decimalPoint().toStdString();
    QStringList categories;
    shares_->remove(0, shares_->count());
    // Each pass adds one name and one bar, up to kChartGroups. With 25 groups the loop ends after
    // 20, while the table below still gets all 25.
    for (const GroupFigures& g : breakdown.groups) {
        if (categories.size() == kChartGroups)
            break;
        // A group is named on the axis by its name where the file keeps one.
        categories << QString::fromStdString(g.name.empty() ? codeText(g, breakdown.kind) : g.name);
        shares_->append(percentNumber(g.labels.kou, separator));
    }
    axisGroups_->clear();
    axisGroups_->append(categories);
    Q_groups->setGrid(breakdownGrid(breakdown, Numbers::Shown, separator));
    // The saved files say which kind they hold: "内訳_病棟_202404.csv".
    setCsvName(
        QStringLiteral("内訳_") + QString::fromUtf8(wordsOf(breakdown.kind).caption) + QStringLiteral("_%1.csv"));
}

// The empty breakdown carries the chosen kind, so the table and the file name stay those of the
// kind in the box. setBreakdown() writes a caption counting 0 groups, which is why L_month is
// emptied afterwards.
void BreakdownWindow::clear()
{
    Breakdown none;
    none.kind = kind();
    setBreakdown(shownMonth(), {}, none);
    L_month->clear();
}

// Asks for a names file and passes its path on; reading and saving are left to the receiver of
// namesFileChosen(). A cancelled dialog gives an empty path and changes nothing, not even the
// remembered folder.
void BreakdownWindow::B_loadNamesClick()
{
    QFileDialog dialog(this, QStringLiteral("名称読込"));
    dialog.setNameFilters({QStringLiteral("名称ファイル (*.csv *.tsv *.txt)"), QStringLiteral("すべてのファイル (*)")});
    namesFolder_.prepare(dialog);
    const QString path = prompter_.openFile(dialog);
    if (path.isEmpty())
        return;
    namesFolder_.remember(path);
    emit namesFileChosen(QDir::fromNativeSeparators(path));
}

// Shares namesFolder_ with the loading dialog and proposes a name made from the kind's caption:
// for 病棟 that is 病棟名称.csv. A name typed without an ending gets .csv from the default suffix.
void BreakdownWindow::B_exportNamesClick()
{
    QFileDialog dialog(this, QStringLiteral("名称書出"));
    dialog.setNameFilter(QStringLiteral("CSVファイル (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    namesFolder_.prepare(dialog);
    dialog.selectFile(QStringLiteral("%1名称.csv").arg(QString::fromUtf8(wordsOf(kind()).caption)));
    const QString path = prompter_.saveFile(dialog);
    if (path.isEmpty())
        return;
    namesFolder_.remember(path);
    emit namesExportChosen(QDir::fromNativeSeparators(path));
}

GridRows BreakdownWindow::takeAwayRows() const
{
    return Q_groups->grid().lines();
}

xlsx::BookSheet BreakdownWindow::takeAwaySheet(const GridRow& heading) const
{
    return resultSheet(Result::Breakdown, heading, {Q_groups->grid()});
}

} // namespace qorvel::usagecalc
