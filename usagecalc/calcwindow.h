// The calculator window TF_usagecalc: the month, the outpatient condition and the
// inpatient exclusion, "表示", the five category totals and the three percentages. Below
// them a row of buttons takes the result away (to the clipboard, into a CSV file), opens
// the trend, the switch candidates and the check of the same month and conditions (the
// check's button bears a warning mark while the month shown has a data fault), and prints
// the month's report or saves it as a PDF file. A second row opens the breakdown, saves a
// workbook, closes (approves) the shown month or reopens it, and shows the incentive tier.
#pragma once

#include <QFutureWatcher>
#include <QWidget>

#include <optional>

#include "shared/core/gridtext.h"
#include "usagecalc/ratio.h"
#include "usagecalc/report.h"
#include "usagecalc/resultsheets.h"
#include "shared/ui/uikit.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableView;

namespace qorvel::ui {
class GridTableModel;
}

namespace qorvel::usagecalc {

class BreakdownWindow;
class CandidatesWindow;
class CheckWindow;
class ClosedWindow;
struct ShownFigures;
using ui::GridTableModel;
class TrendJob;
class TrendWindow;

class TF_usagecalc : public QWidget {
    Q_OBJECT
public:
    // What the window is called: its title without the folder, the caption of its boxes.
    static QString windowCaption() { return QString::fromUtf8(kRatioTitle); }

    static constexpr const char* kWindowClass = "TF_usagecalc";

    explicit TF_usagecalc(const ui::WindowServices& services, QWidget* parent = nullptr);
    ~TF_usagecalc() override;

private:
    void FormCreate();
    void FormShow();
    void B_openClick();
    void B_closeClick();
    void P_yymmDblClick();
    void DB_open();
    RatioInputs inputs() const;
    void reportRefusal();

    void B_copyClick();
    void B_csvClick();
    void B_xlsxClick();
    // The thresholds of the tiers, edited in a dialog and kept in the file.
    void B_tiersClick();
    void B_trendClick();
    void B_candidatesClick();
    void B_checkClick();
    void B_breakdownClick();
    // Closes the shown month under the shown conditions, or reopens it when it is closed,
    // each after a confirmation; then shows the month again.
    void B_closeMonthClick();
    // After "表示": the mark of a closed month, and beside the window its kept figures and
    // today's when they differ.
    void showClosedState(const ShownFigures& shown, const RatioInputs& in);
    GridRows resultRows() const;
    // Compute and show a view for these inputs; false when refused or failed (reported).
    // The trend is computed in the background on a connection of its own: the window
    // stays usable, the view shows how far it has got, and a run started later (or an
    // emptied view) makes an earlier run's result be dropped. Its failure is reported when
    // it ends, and closes the view.
    bool showTrend(const RatioInputs& in);
    bool showCandidates(const RatioInputs& in);
    bool showBreakdown(const RatioInputs& in);
    // The names of the breakdown's codes: a file's kept, or the kept ones written out.
    void loadGroupNames(const QString& path);
    void exportGroupNames(const QString& path);
    // The check also sets the warning mark. markCheck sets it alone, silently (a check
    // that fails leaves no mark), from a check run in the background on a connection of
    // its own, so that "表示" of a large month does not wait for it; a later mark drops
    // the result of an earlier one.
    bool showCheck(const RatioInputs& in);
    void markCheck(const RatioInputs& in);
    void setFaultMark(bool fault); // drops a mark still being worked out
    // A month or condition changed after "表示": the shown result no longer answers what the
    // window asks, so it is greyed, cannot be taken away, and the note says to press 表示.
    void markStale();
    // The note beside the buttons (a month without rows, a changed month), or none.
    void showNote(const QString& text, const char* colour);
    // After "表示": the open views follow the new month and conditions, or are emptied.
    void refreshViews(const RatioInputs* in);

    // The report of the month and conditions the window shows: printed on paper through
    // the platform's print dialog, or saved as a PDF file named in a file dialog. A refusal
    // is reported before any dialog; the report is computed once a dialog is accepted.
    void B_printClick();
    void B_pdfClick();
    std::optional<ReportPage> reportOf(const RatioInputs& in);

    ui::WindowServices services_;
    db::Connection FDC1;
    GridTableModel* Q_kou;
    RatioResult lastResult_; // what the grid and the labels show after a run

    ui::Panel* Panel5;
    ui::LabelPanel* P_yymm;
    QComboBox* CB_yymm;
    QPushButton* B_open;
    QPushButton* B_close;
    QGroupBox* GroupBox1;
    QRadioButton* RB1;
    QRadioButton* RB2;
    ui::Panel* Panel1;
    QTableView* DBG_kou;
    ui::Panel* P_set;
    ui::LabelPanel* Panel3;
    QLabel* L_cutoff;
    ui::LabelPanel* Panel4;
    QLabel* L_kou;
    ui::LabelPanel* Panel6;
    QLabel* L_koujyogai;
    QLabel* Label4;
    QLabel* L_note; // beside the buttons: "…のデータはありません", or that the result is stale
    QPlainTextEdit* Memo1;
    ui::Panel* Panel2;
    QGroupBox* GroupBox2;
    QRadioButton* GRB1;
    QLineEdit* E_rgb1;
    QRadioButton* GRB2;
    QLineEdit* E_rgb2;
    QRadioButton* GRB3;
    QLineEdit* E_rgb3;
    QGroupBox* GroupBox3;
    QRadioButton* NRB1;
    QLineEdit* E_ngb1;
    QRadioButton* NRB2;
    QLineEdit* E_ngb2;
    QRadioButton* NRB3;
    QLineEdit* E_ngb3;

    // Below the original controls.
    ui::Panel* Panel7;
    QPushButton* B_copy;
    QPushButton* B_csv;
    QPushButton* B_trend;
    QPushButton* B_candidates;
    QPushButton* B_print;
    QPushButton* B_pdf;
    QPushButton* B_check;
    ui::Panel* Panel8;
    QPushButton* B_breakdown;
    QPushButton* B_xlsx;
    QPushButton* B_closeMonth; // 月の確定, or 確定の解除 while a closed month is shown
    QLabel* L_tier;            // the tier the shown result reaches, and what it takes to reach the next
    QPushButton* B_tiers;
    // The month of the result the grid shows, empty when it shows none: コピー and CSV保存
    // are enabled exactly while there is one.
    QString shownMonth_;
    RatioInputs shownInputs_;   // what the shown result was computed for
    bool shownClosed_ = false;  // the shown month is closed (its kept figures, or today's when they are damaged)
    ui::FileFolder fileFolder_; // where the save dialog starts
    void showResult(const QString& month);
    TrendWindow* F_trend = nullptr;
    // The trend run whose result the view waits for, if any. Stopping it (a later run, an
    // emptied view, the window's end) drops its result and ends it at its next month slice.
    TrendJob* trendJob_ = nullptr;
    QFutureWatcher<bool>* markWatcher_ = nullptr; // the mark being worked out, if any
    void stopTrend();
    CandidatesWindow* F_candidates = nullptr;
    CheckWindow* F_check = nullptr;
    BreakdownWindow* F_breakdown = nullptr;
    ClosedWindow* F_closed = nullptr;
};

} // namespace qorvel::usagecalc
