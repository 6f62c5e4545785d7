// The calculator's further views, each its own window owned by the calculator window: the
// trend (a chart of the three percentages over the last twelve months with data and a
// table with the three-month percentages beside each month), the switch candidates
// (brand-name drugs with generics ranked by quantity) and the check of the month (what the
// totals leave out and why, the drugs of the data faults, the database's months and
// lists), and the breakdown by department, ward or doctor (a table and a bar chart of the
// generic share per group). They show what the calculator window computed with its month
// and conditions; each can copy or save its tables.
#pragma once

#include <vector>

#include "usagecalc/breakdown.h"
#include "usagecalc/candidates.h"
#include "usagecalc/closedmonths.h"
#include "shared/core/gridtext.h"
#include "usagecalc/monthcheck.h"
#include "usagecalc/resultsheets.h"
#include "usagecalc/trend.h"
#include "shared/ui/sidewindow.h"

class QBarCategoryAxis;
class QBarSet;
class QComboBox;
class QPushButton;
class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QProgressBar;
class QTableView;
class QValueAxis;

namespace qorvel::ui {
class Prompter;
class GridTableModel;
} // namespace qorvel::ui

namespace qorvel::usagecalc {

using ui::GridTableModel;

// The trend window.
class TrendWindow : public ui::SideWindow {
    Q_OBJECT
public:
    TrendWindow(ui::Prompter& prompter, QWidget* parent);

    // Shows the months of a run for the chosen month (heading: its take-away heading line);
    // decimalSeparator is the one the percentage texts were written with.
    void setTrend(
        const QString& month, GridRow heading, std::vector<TrendMonth> months, const QString& decimalSeparator);
    void clear();
    // While a run for the month is computing: empty, with a bar that shows how many of
    // its month slices have been read (busy until the first is).
    void setWorking(const QString& month);
    void setProgress(int done, int total);

private:
    GridRows takeAwayRows() const override;
    xlsx::BookSheet takeAwaySheet(const GridRow& heading) const override;

    GridTableModel* Q_trend;
    QProgressBar* PB_trend;
    QChartView* CH_trend;
    QChart* chart_;
    QLineSeries* series_[3];
    QBarCategoryAxis* axisMonths_;
    QValueAxis* axisPercent_;
    QTableView* DBG_trend;
};

// A closed month's kept figures beside those today's data gives, with what has changed
// since the closing.
class ClosedWindow : public ui::SideWindow {
    Q_OBJECT
public:
    ClosedWindow(ui::Prompter& prompter, QWidget* parent);

    // shown holds a closed month whose figures today differ.
    void setComparison(const QString& month, GridRow heading, const ShownFigures& shown);
    void clear();

private:
    GridRows takeAwayRows() const override;
    xlsx::BookSheet takeAwaySheet(const GridRow& heading) const override;

    GridTableModel* Q_compare;
    QTableView* DBG_compare;
    QLabel* L_changed;
    std::vector<std::string> changed_; // what has changed since the closing
};

// The switch candidates window.
class CandidatesWindow : public ui::SideWindow {
    Q_OBJECT
public:
    CandidatesWindow(ui::Prompter& prompter, QWidget* parent);

    void setCandidates(const QString& month, GridRow heading, std::vector<Candidate> candidates);
    void clear();

private:
    GridRows takeAwayRows() const override;
    xlsx::BookSheet takeAwaySheet(const GridRow& heading) const override;

    GridTableModel* Q_cand;
    QTableView* DBG_cand;
};

// The check window.
class CheckWindow : public ui::SideWindow {
    Q_OBJECT
public:
    CheckWindow(ui::Prompter& prompter, QWidget* parent);

    void setCheck(const QString& month, GridRow heading, const MonthCheck& check);
    void clear();

private:
    GridRows takeAwayRows() const override;
    xlsx::BookSheet takeAwaySheet(const GridRow& heading) const override;

    GridRows lines_; // what a copy or a CSV file takes: every table of the check
    QLabel* L_faults;
    GridTableModel* Q_check;
    GridTableModel* Q_faults;
    GridTableModel* Q_slices;
    GridTableModel* Q_lists;
    QTableView* DBG_check;
    QTableView* DBG_faults;
    QTableView* DBG_slices;
    QTableView* DBG_lists;
};

// The breakdown window: which kind of group (診療科, 病棟, 医師), the names of its codes
// read from a file or written to one, a bar chart of the generic share of the groups that
// could switch most, and the table of every group.
class BreakdownWindow : public ui::SideWindow {
    Q_OBJECT
public:
    BreakdownWindow(ui::Prompter& prompter, QWidget* parent);

    GroupKind kind() const;
    void setBreakdown(const QString& month, GridRow heading, const Breakdown& breakdown);
    void clear();

    // How many groups the chart shows at most: those that could switch most.
    static constexpr int kChartGroups = 20;

signals:
    // Another kind was chosen: the calculator computes the breakdown anew.
    void kindChosen();
    // 名称読込 and 名称書出 with a file named in their dialogs: the calculator keeps the
    // file's names for the kind's codes, or writes the kept ones to it.
    void namesFileChosen(const QString& path);
    void namesExportChosen(const QString& path);

private:
    GridRows takeAwayRows() const override;
    xlsx::BookSheet takeAwaySheet(const GridRow& heading) const override;
    void B_loadNamesClick();
    void B_exportNamesClick();

    ui::Prompter& prompter_;
    ui::FileFolder namesFolder_;
    QComboBox* CB_by;
    QPushButton* B_loadNames;
    QPushButton* B_exportNames;
    QChartView* CH_share;
    QChart* chart_;
    QBarSet* shares_;
    QBarCategoryAxis* axisGroups_;
    QValueAxis* axisShare_;
    GridTableModel* Q_groups;
    QTableView* DBG_groups;
};

} // namespace qorvel::usagecalc
