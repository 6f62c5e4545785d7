/*
 * Builds the calculator's main window and runs its calculations. B_open leads to DB_open(), which
 * reads the boxes through inputs(), computes the month, and keeps result, inputs and month in
 * lastResult_, shownInputs_ and shownMonth_ for copying, saving and closing the month; a changed
 * condition empties shownMonth_ again through markStale(). The side windows are created at first
 * use, and refreshViews() brings the visible ones in line after a run. Most reading goes through
 * the connection FDC1; the trend job and the background check for the fault mark are given the
 * file's path instead.
 */
#include "usagecalc/calcwindow.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScopeGuard>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTableView>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>

#include "shared/core/causes.h"
#include "usagecalc/calcviews.h"
#include "usagecalc/closedmonths.h"
#include "usagecalc/groupnames.h"
#include "shared/ui/gridmodel.h"
#include "shared/ui/peers.h"
#include "shared/ui/prompter.h"
#include "usagecalc/reportpaint.h"
#include "usagecalc/resulttext.h"
#include "usagecalc/resultsheets.h"
#include "usagecalc/tierdialog.h"
#include "shared/ui/startup.h"
#include "shared/core/months.h"
#include "shared/core/outputfile.h"
#include "shared/ui/takeaway.h"
#include "usagecalc/trendjob.h"

namespace qorvel::usagecalc {

namespace {

// The calculator only reads: it holds the file while it reads and lets it go after, so
// that the master editor and the import can write while its window stays open.
auto releasedAfter(db::Connection& connection)
{
    // The guard releases the connection when its scope ends, by an exception too. It must be held
    // in a named variable: as a temporary it would release before the reading starts. It refers to
    // the connection, which has to outlive it.
    return qScopeGuard([&connection] { connection.release(); });
}

// The label texts before the first run (full-width percent sign).
const QString kInitialPercent = QStringLiteral("0％");

constexpr int kColumnWidths[4] = {231, 75, 75, 75};

// The original client area, and the row of buttons added below it.
constexpr int kWidth = 739;
constexpr int kHeight = 471;
constexpr int kButtonRowHeight = 40;

ui::LabelPanel* caption(QWidget* parent, const char* name, const QString& text, int l, int t, int w, int h, int px)
{
    auto* p = ui::place(new ui::LabelPanel(text, ui::kSkyBlue, parent), name, l, t, w, h);
    p->setFont(ui::uiFont(px));
    return p;
}

// A percentage label: right-aligned at the right edge the layout gives it, and wide
// enough to the left for "100%" or "66.7%" at its height.
QLabel* percentLabel(QWidget* parent, const char* name, int top)
{
    // The right edge 217 less 77 puts the left edge at 140, just clear of the caption panels,
    // which end at 10 + 128 = 138.
    constexpr int right = 186 + 31;
    constexpr int width = 77;
    auto* l = ui::place(new QLabel(kInitialPercent, parent), name, right - width, top, width, 24);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setFont(ui::uiFont(20));
    return l;
}

QRadioButton* radio(QWidget* parent, const char* name, const QString& text, int t, int w)
{
    return ui::place(new QRadioButton(text, parent), name, 16, t, w, 17);
}

QLineEdit* edit(QWidget* parent, const char* name, const QString& text, int t, int w)
{
    auto* e = ui::place(new QLineEdit(text, parent), name, 16, t, w, 32);
    e->setFont(ui::meiryoFont(16));
    return e;
}

// A condition group's buttons with their edit boxes, in the order of Match: the checked
// one (the last when neither of the others is) gives the match and the text.
void chooseCondition(const std::pair<QRadioButton*, QLineEdit*> (&group)[3], Match& match, std::string& text)
{
    // Has to keep the order in which inputs() lists the pairs. With the second button checked the
    // search stops at 1, so the match is Contains and the text comes from the second box; what
    // stands in the other two boxes is ignored.
    constexpr Match matches[3] = {Match::Prefix, Match::Contains, Match::Code};
    int i = 0;
    while (i < 2 && !group[i].first->isChecked())
        ++i;
    match = matches[i];
    text = group[i].second->text().toStdString();
}

// The code boxes: digits only, at most 12 characters, right-aligned.
void makeCodeBox(QLineEdit* e)
{
    e->setMaxLength(12);
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    e->setInputMethodHints(Qt::ImhDigitsOnly);
}

} // namespace

// --- The window ---

TF_usagecalc::TF_usagecalc(const ui::WindowServices& services, QWidget* parent)
    : QWidget(parent), services_(services), FDC1(services.databasePath, db::Access::Existing)
{
    setObjectName(QString::fromLatin1(kWindowClass));
    // The title bar also says which folder's database file the window works on.
    setWindowTitle(ui::titleWithFolder(windowCaption(), services.databasePath));
    setFont(ui::uiFont(11));
    // Fixed, because the children are placed by pixel: 471 for the original area and 40 for each
    // of the two button rows, 551 in all.
    setFixedSize(kWidth, kHeight + 2 * kButtonRowHeight);

    Panel5 = ui::place(new ui::Panel(this), "Panel5", 0, 0, 739, 58);
    P_yymm = caption(Panel5, "P_yymm", QStringLiteral("年月"), 23, 15, 89, 24, 15);
    CB_yymm = ui::monthBox(Panel5, 118, 15, 72, 24);
    B_open = ui::button(Panel5, "B_open", QStringLiteral("表示"), 223, 15);
    B_close = ui::button(Panel5, "B_close", QStringLiteral("閉じる"), 318, 15);
    // Beside the buttons: a month without usage rows says so, its zeros are no figures.
    L_note = ui::place(new QLabel(Panel5), "L_note", 412, 15, 320, 26);
    L_note->setFont(ui::uiFont(13));
    L_note->hide();
    GroupBox1 = ui::place(new QGroupBox(QStringLiteral("区分"), Panel5), "GroupBox1", 450, 4, 236, 45);
    RB1 = ui::place(new QRadioButton(QString::fromUtf8(divisionCaption(0)), GroupBox1), "RB1", 20, 18, 93, 17);
    RB2 = ui::place(new QRadioButton(QString::fromUtf8(divisionCaption(1)), GroupBox1), "RB2", 119, 18, 82, 17);
    RB1->setChecked(true);
    // Hidden at the start and toggled by P_yymmDblClick(). RB1 counts all the same: inputs() takes
    // the division from it whether or not the box is seen, so it is checked from the beginning.
    GroupBox1->hide();

    Panel1 = ui::place(new ui::Panel(this), "Panel1", 0, 58, 514, 161);
    Q_kou = new GridTableModel(ratioGrid({}), this);
    Q_kou->setObjectName(QStringLiteral("Q_kou"));
    Q_kou->setColumnFonts({13, 15, 15, 15});
    DBG_kou = ui::place(new QTableView(Panel1), "DBG_kou", 0, 0, 514, 161);
    DBG_kou->setModel(Q_kou);
    DBG_kou->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBG_kou->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBG_kou->setSelectionMode(QAbstractItemView::SingleSelection);
    DBG_kou->setShowGrid(true);
    DBG_kou->setTextElideMode(Qt::ElideNone); // a text wider than its cell is cut, not shortened
    DBG_kou->setWordWrap(false);
    DBG_kou->setFont(ui::uiFont(15));
    DBG_kou->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBG_kou->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    DBG_kou->horizontalHeader()->setFont(ui::uiFont(13));
    ui::RowIndicator::install(DBG_kou);
    DBG_kou->verticalHeader()->setFixedWidth(12);
    DBG_kou->verticalHeader()->setDefaultSectionSize(22);
    for (int c = 0; c < 4; ++c)
        DBG_kou->setColumnWidth(c, kColumnWidths[c]);

    P_set = ui::place(new ui::Panel(this), "P_set", 513, 59, 224, 160);
    Panel3 = caption(P_set, "Panel3", QString::fromUtf8(kPercentageTitles[0]), 10, 13, 128, 24, 15);
    L_cutoff = percentLabel(P_set, "L_cutoff", 13);
    Panel4 = caption(P_set, "Panel4", QString::fromUtf8(kPercentageTitles[1]), 10, 58, 128, 24, 15);
    L_kou = percentLabel(P_set, "L_kou", 55);
    Panel6 = caption(P_set, "Panel6", QString::fromUtf8(kPercentageTitles[2]), 10, 106, 128, 23, 12);
    L_koujyogai = percentLabel(P_set, "L_koujyogai", 103);
    Label4 = ui::place(new QLabel(QStringLiteral("※出荷停止品目の除外の臨時措置"), P_set), "Label4", 8, 135, 176, 14);
    Label4->setFont(ui::uiFont(12));
    Label4->adjustSize(); // the label takes the width of its text, from its left edge

    // The statement text of each run goes here; it is never shown.
    Memo1 = ui::place(new QPlainTextEdit(this), "Memo1", 23, 142, 450, 76);
    Memo1->setVisible(false);

    Panel2 = ui::place(new ui::Panel(this), "Panel2", 0, 220, 737, 250);
    GroupBox2 = ui::place(new QGroupBox(QString::fromUtf8(kGaiGroupCaption), Panel2), "GroupBox2", 6, 3, 355, 241);
    GroupBox2->setFont(ui::meiryoFont(15));
    GRB1 = radio(GroupBox2, "GRB1", QString::fromUtf8(kGaiMatchCaptions[0]), 32, 297);
    E_rgb1 = edit(GroupBox2, "E_rgb1", QString::fromUtf8(kDefaultGaiText), 55, 321);
    GRB2 = radio(GroupBox2, "GRB2", QString::fromUtf8(kGaiMatchCaptions[1]), 104, 297);
    E_rgb2 = edit(GroupBox2, "E_rgb2", QString(), 124, 321);
    GRB3 = radio(GroupBox2, "GRB3", QString::fromUtf8(kGaiMatchCaptions[2]), 172, 345);
    E_rgb3 = edit(GroupBox2, "E_rgb3", QString(), 193, 129);
    makeCodeBox(E_rgb3);
    GRB1->setChecked(true);

    GroupBox3 = ui::place(new QGroupBox(QString::fromUtf8(kNyuGroupCaption), Panel2), "GroupBox3", 373, 3, 355, 241);
    GroupBox3->setFont(ui::meiryoFont(15));
    NRB1 = radio(GroupBox3, "NRB1", QString::fromUtf8(kNyuMatchCaptions[0]), 32, 297);
    E_ngb1 = edit(GroupBox3, "E_ngb1", QString::fromUtf8(kDefaultNyuText), 55, 321);
    NRB2 = radio(GroupBox3, "NRB2", QString::fromUtf8(kNyuMatchCaptions[1]), 104, 297);
    E_ngb2 = edit(GroupBox3, "E_ngb2", QString(), 124, 321);
    NRB3 = radio(GroupBox3, "NRB3", QString::fromUtf8(kNyuMatchCaptions[2]), 172, 345);
    E_ngb3 = edit(GroupBox3, "E_ngb3", QString(), 193, 129);
    makeCodeBox(E_ngb3);
    NRB1->setChecked(true);

    // Below the original area: taking the result away, under the month and "表示"; the two
    // further views, under "表示" and "閉じる".
    Panel7 = ui::place(new ui::Panel(this), "Panel7", 0, kHeight, kWidth, kButtonRowHeight);
    B_copy = ui::button(Panel7, "B_copy", QStringLiteral("コピー"), 23, 6);
    B_csv = ui::button(Panel7, "B_csv", QStringLiteral("CSV保存"), 113, 6);
    B_trend = ui::button(Panel7, "B_trend", QStringLiteral("推移"), 223, 6);
    B_candidates = ui::button(Panel7, "B_candidates", QStringLiteral("切替候補"), 318, 6);
    B_check = ui::button(Panel7, "B_check", QStringLiteral("点検"), 413, 6);
    // The report, at the right end of the row.
    B_print = ui::button(Panel7, "B_print", QStringLiteral("印刷"), 545, 6);
    B_pdf = ui::button(Panel7, "B_pdf", QStringLiteral("PDF保存"), 639, 6);
    // A second row: the breakdown under コピー, the workbook under CSV保存, closing the month
    // under 推移, the month's incentive tier, and its thresholds.
    Panel8 = ui::place(new ui::Panel(this), "Panel8", 0, kHeight + kButtonRowHeight, kWidth, kButtonRowHeight);
    B_breakdown = ui::button(Panel8, "B_breakdown", QStringLiteral("内訳"), 23, 6);
    B_xlsx = ui::button(Panel8, "B_xlsx", QStringLiteral("Excel保存"), 113, 6);
    B_closeMonth = ui::button(Panel8, "B_closeMonth", QStringLiteral("月の確定"), 223, 6);
    L_tier = ui::place(new QLabel(Panel8), "L_tier", 318, 6, 315, 26);
    L_tier->setFont(ui::uiFont(13));
    B_tiers = ui::button(Panel8, "B_tiers", QStringLiteral("加算の基準"), 639, 6);
    // Placed after the last button because it enables or disables several of them and touches the
    // table, P_set and L_tier, which have to exist.
    showResult(QString()); // nothing to take away before the first "表示"

    connect(B_open, &QPushButton::clicked, this, &TF_usagecalc::B_openClick);
    connect(B_close, &QPushButton::clicked, this, &TF_usagecalc::B_closeClick);
    connect(P_yymm, &ui::LabelPanel::doubleClicked, this, &TF_usagecalc::P_yymmDblClick);
    P_yymm->setToolTip(QString::fromUtf8(ui::kDivisionToggleTip));
    connect(B_copy, &QPushButton::clicked, this, &TF_usagecalc::B_copyClick);
    connect(B_csv, &QPushButton::clicked, this, &TF_usagecalc::B_csvClick);
    connect(B_xlsx, &QPushButton::clicked, this, &TF_usagecalc::B_xlsxClick);
    connect(B_tiers, &QPushButton::clicked, this, &TF_usagecalc::B_tiersClick);
    connect(B_trend, &QPushButton::clicked, this, &TF_usagecalc::B_trendClick);
    connect(B_candidates, &QPushButton::clicked, this, &TF_usagecalc::B_candidatesClick);
    connect(B_check, &QPushButton::clicked, this, &TF_usagecalc::B_checkClick);
    connect(B_breakdown, &QPushButton::clicked, this, &TF_usagecalc::B_breakdownClick);
    connect(B_closeMonth, &QPushButton::clicked, this, &TF_usagecalc::B_closeMonthClick);
    connect(B_print, &QPushButton::clicked, this, &TF_usagecalc::B_printClick);
    connect(B_pdf, &QPushButton::clicked, this, &TF_usagecalc::B_pdfClick);
    connect(CB_yymm, &QComboBox::currentTextChanged, this, &TF_usagecalc::markStale);
    // RB2 needs no connection, since RB1 toggles whenever the division changes. The groups of
    // three need all their buttons, as going from the second to the third leaves the first
    // untouched. Such a change fires twice; the second call finds shownMonth_ already empty and
    // returns.
    for (QRadioButton* b : {RB1, GRB1, GRB2, GRB3, NRB1, NRB2, NRB3})
        connect(b, &QRadioButton::toggled, this, &TF_usagecalc::markStale);
    for (QLineEdit* e : {E_rgb1, E_rgb2, E_rgb3, E_ngb1, E_ngb2, E_ngb3})
        connect(e, &QLineEdit::textChanged, this, &TF_usagecalc::markStale);

    // Runs after the connections: should filling the month list call markStale(), it returns at
    // once, as no result is shown yet.
    FormCreate();
}

// Stops a running trend job before the members go. The background check works on copies of the
// path and the inputs, and its watcher is a child of this window, so it does not reach into a
// window that is gone.
TF_usagecalc::~TF_usagecalc()
{
    stopTrend();
}

void TF_usagecalc::FormCreate()
{
    ui::fillMonthList(CB_yymm, services_.month);
    ui::startMainWindow(this, services_, kWindowClass, [this] { FormShow(); });
}

void TF_usagecalc::FormShow()
{
    if (ui::checkOthersOrClose(this, services_, QStringLiteral("後発品使用計算ツール"),
            {QString::fromLatin1(peers::kImportClass), QString::fromLatin1(peers::kEditorClass)}))
        ui::offerTables(this, services_, FDC1, QStringLiteral("後発品使用計算ツール"));
}

void TF_usagecalc::B_openClick()
{
    DB_open();
}

void TF_usagecalc::B_closeClick()
{
    close();
}

void TF_usagecalc::P_yymmDblClick()
{
    ui::toggleDivision(P_yymm, GroupBox1);
}

// Reads the boxes anew at each call, so it gives what is chosen now. The result on show may rest
// on other conditions; whatever describes that result has to use shownInputs_ instead.
RatioInputs TF_usagecalc::inputs() const
{
    RatioInputs in{MonthSlice::fromWindow(CB_yymm->currentText().toStdString(), RB1->isChecked())};
    chooseCondition({{GRB1, E_rgb1}, {GRB2, E_rgb2}, {GRB3, E_rgb3}}, in.gaiMode, in.gaiText);
    chooseCondition({{NRB1, E_ngb1}, {NRB2, E_ngb2}, {NRB3, E_ngb3}}, in.nyuMode, in.nyuText);
    return in;
}

// The run behind 表示. The figures shown are wiped before anything can fail, so a refused or failed
// run leaves no earlier percentages on the window. On success the order is figures, remembered
// result and inputs, buttons, closing state, warnings, side windows; later steps rely on the
// earlier ones.
void TF_usagecalc::DB_open()
{
    Q_kou->clear();
    const Percentages none;
    L_cutoff->setText(QString::fromStdString(none.cutoff));
    L_kou->setText(QString::fromStdString(none.kou));
    L_koujyogai->setText(QString::fromStdString(none.koujyogai));

    showResult(QString());
    showNote(QString(), nullptr);

    const RatioInputs in = inputs();
    if (refuses(in)) {
        reportRefusal();
        refreshViews(nullptr);
        return;
    }
    // Set before the run, so that a statement is on hand if the reading throws; a run that
    // succeeds replaces it with the text in its result.
    Memo1->setPlainText(QString::fromStdString(statementText(in.gaiMode, in.nyuMode, Method::Fast)));

    ShownFigures shown;
    try {
        // The guard lives inside the try block, so the file is let go before the catch block opens
        // its message and waits for the user.
        const auto released = releasedAfter(FDC1);
        shown = monthFigures(FDC1, in, QLocale().decimalPoint().toStdString());
    } catch (const std::exception& e) {
        ui::showError(*services_.prompter, this, windowCaption(), QString::fromStdString(causes::exceptionText(e)));
        refreshViews(nullptr);
        return;
    }
    RatioResult& result = shown.result;
    Memo1->setPlainText(QString::fromStdString(result.statementText));
    Q_kou->setGrid(ratioGrid(result.rows));
    if (Q_kou->rowCount() > 0)
        DBG_kou->setCurrentIndex(Q_kou->index(0, 0));
    L_cutoff->setText(QString::fromStdString(result.labels.cutoff));
    L_kou->setText(QString::fromStdString(result.labels.kou));
    L_koujyogai->setText(QString::fromStdString(result.labels.koujyogai));
    L_tier->setText(QString::fromStdString(tierLine(result.standing)));
    if (result.noRows)
        showNote(QString::fromStdString(noRowsText(in.yymm)), "#c00000");
    // Stored before showResult() enables copying, saving and closing, which work from these two
    // and not from the boxes.
    lastResult_ = result;
    shownInputs_ = in;
    showResult(QString::fromStdString(in.yymm));
    showClosedState(shown, in);
    // Comes after showClosedState() so that this warning is the note left standing. The tooltip is
    // set after showNote(), which empties it.
    if (!shown.incomplete.empty()) {
        // Before any note of closing: these figures are not the month's.
        showNote(QStringLiteral("⚠ ") + QString::fromStdString(incompleteMark(shown.incomplete)), "#c00000");
        QStringList reasons;
        for (const IncompleteSide& side : shown.incomplete)
            reasons << QString::fromStdString(incompleteSideText(side));
        L_note->setToolTip(reasons.join(QLatin1Char('\n')));
    }
    refreshViews(&in);
}

// Sets the closing button, the note and the comparison window from one run's outcome. When none of
// the cases below applies, the note already there is left, such as the one on a month without
// rows.
void TF_usagecalc::showClosedState(const ShownFigures& shown, const RatioInputs& in)
{
    // A damaged closing counts as closed, so that the button offers to undo it.
    // B_closeMonthClick() picks its question and its action by this flag.
    shownClosed_ = shown.closed || shown.damaged;
    B_closeMonth->setText(shownClosed_ ? QStringLiteral("確定の解除") : QStringLiteral("月の確定"));
    // The first case that fits wins: damage before a missing seal, and that before the plain
    // closed line, since a closing with a missing seal would pass that test too.
    if (shown.damaged)
        showNote(QString::fromUtf8(kDamagedShort), "#c00000");
    else if (shown.closed && shown.closed->seal == Seal::Missing)
        showNote(QString::fromStdString(closedLine(shown.closed->closedAt)) + QStringLiteral("　封印なし"), "#a05000");
    else if (shown.closed)
        showNote(QString::fromStdString(closedLine(shown.closed->closedAt)), "#006400");
    else if (shown.closedOtherwise)
        showNote(QStringLiteral("別の条件で確定済み（今日の数値を表示）"), "#a05000");
    // Without today's figures there is nothing to compare; a window left from an earlier run is
    // hidden, not deleted, and is used again later.
    if (!shown.today) {
        if (F_closed)
            F_closed->hide();
        return;
    }
    if (!F_closed)
        F_closed = new ClosedWindow(*services_.prompter, this);
    F_closed->setComparison(
        QString::fromStdString(in.yymm), takeAwayHeading(F_closed->windowTitle().toStdString(), in), shown);
    F_closed->bringToFront();
}

// Closes the shown month, or undoes its closing, as shownClosed_ says. It works from shownInputs_,
// the conditions whose figures the user sees. The steps are the fitness test when closing, the
// question, the wait for the background check, the write, and a new run that brings button and
// note in line with the file.
void TF_usagecalc::B_closeMonthClick()
{
    const RatioInputs in = shownInputs_;
    const QString month = QString::fromStdString(sliceCaption(in));
    const QString caption = B_closeMonth->text();
    const QString question =
        shownClosed_
            ? QStringLiteral("%1の確定を解除しますか？\n確定時の数値は消え、今日のデータで計算し直されます。")
                  .arg(month)
            : QStringLiteral(
                "%1を次の条件で確定しますか？\n%2\n確定した数値は、後で薬品リストや設定が変わっても変わりません。")
                  .arg(month, QString::fromStdString(conditionsLine(in)));
    if (!shownClosed_) {
        // A month without its rows is refused before the question, with why.
        std::string unfit;
        try {
            unfit = unfitForClosing(FDC1, in);
        } catch (const std::exception& e) {
            ui::showError(*services_.prompter, this, windowCaption(), QString::fromStdString(causes::exceptionText(e)));
            return;
        }
        if (!unfit.empty()) {
            services_.prompter->message(this, ui::MessageIcon::Warning, caption, QString::fromStdString(unfit));
            return;
        }
    }
    if (!services_.prompter->confirm(this, caption, question))
        return;
    if (markWatcher_)
        markWatcher_->waitForFinished(); // its reading would keep the file from being written
    try {
        const auto released = releasedAfter(FDC1);
        // The month may have changed since it was shown, so both calls report what they found:
        // undoing tells when there was no closing left, closing tells when there was one already.
        if (shownClosed_) {
            if (!reopenMonth(FDC1, in))
                services_.prompter->message(
                    this, ui::MessageIcon::Information, caption, QString::fromUtf8(kNotClosedMessage));
        } else {
            const CloseOutcome outcome = closeMonth(FDC1, in, currentLocalMinute());
            if (outcome == CloseOutcome::AlreadyClosed)
                services_.prompter->message(
                    this, ui::MessageIcon::Information, caption, QString::fromUtf8(kAlreadyClosedMessage));
            else if (outcome == CloseOutcome::Refused)
                reportRefusal();
            else if (outcome == CloseOutcome::Unfit) // emptied meanwhile by another workstation
                services_.prompter->message(this, ui::MessageIcon::Warning, caption,
                    QString::fromStdString(unfitForClosing(FDC1, in)));
        }
    } catch (const std::exception& e) {
        ui::showError(*services_.prompter, this, windowCaption(), QString::fromStdString(causes::exceptionText(e)));
        return;
    }
    DB_open();
}

// An empty month means that no result is shown, and markStale() tests shownMonth_ for that. The
// take-away and closing buttons follow it, while the views and the report stay usable because they
// compute from the boxes.
void TF_usagecalc::showResult(const QString& month)
{
    shownMonth_ = month;
    B_copy->setEnabled(!month.isEmpty());
    B_csv->setEnabled(!month.isEmpty());
    B_xlsx->setEnabled(!month.isEmpty());
    B_closeMonth->setEnabled(!month.isEmpty());
    if (month.isEmpty())
        L_tier->clear();
    DBG_kou->setEnabled(true);
    L_tier->setEnabled(true);
    P_set->setEnabled(true);
}

// Calls showResult() first because that turns the table, P_set and L_tier back on; the greying has
// to come after. The percentages stay readable in grey, but shownMonth_ is now empty, so further
// keystrokes end at the first test until the next run.
void TF_usagecalc::markStale()
{
    if (shownMonth_.isEmpty())
        return;
    showResult(QString());
    DBG_kou->setEnabled(false);
    P_set->setEnabled(false);
    L_tier->setEnabled(false);
    showNote(QStringLiteral("年月・条件が変わりました（「表示」で再計算）"), "#606060");
}

// An empty text hides the label. Without a colour the former style stays, which does not show on a
// hidden label. The tooltip is emptied each time, so a caller that wants one sets it after this
// call.
void TF_usagecalc::showNote(const QString& text, const char* colour)
{
    L_note->setText(text);
    L_note->setToolTip(QString());
    if (colour)
        L_note->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    L_note->setVisible(!text.isEmpty());
}

void TF_usagecalc::reportRefusal()
{
    services_.prompter->message(
        this, ui::MessageIcon::Critical, QString::fromUtf8(kEmptyTextCaption), QString::fromUtf8(kEmptyTextMessage));
}

// --- Taking the result away, and the further views ---

GridRows TF_usagecalc::resultRows() const
{
    return withHeading(
        takeAwayHeading(windowCaption().toStdString(), shownInputs_), ratioLines(lastResult_, Numbers::Shown));
}

void TF_usagecalc::B_copyClick()
{
    ui::copyRows(resultRows());
}

void TF_usagecalc::B_csvClick()
{
    ui::saveRows(this, *services_.prompter, fileFolder_, windowCaption(),
        QStringLiteral("後発品使用率_%1.csv").arg(shownMonth_), resultRows());
}

void TF_usagecalc::B_xlsxClick()
{
    ui::saveBook(this, *services_.prompter, fileFolder_, windowCaption(),
        QStringLiteral("後発品使用率_%1.xlsx").arg(shownMonth_),
        ratioSheet(lastResult_, takeAwayHeading(windowCaption().toStdString(), shownInputs_)));
}

// Reads the thresholds, lets the dialog change them and writes them back. entered() gives either
// thresholds or a problem text; without thresholds the problem is reported and nothing is written.
void TF_usagecalc::B_tiersClick()
{
    TierThresholds now;
    try {
        now = readTierThresholds(FDC1);
    } catch (const std::exception& e) {
        ui::showError(*services_.prompter, this, windowCaption(), QString::fromStdString(causes::exceptionText(e)));
        return;
    }
    TierDialog dialog(now, this);
    if (!services_.prompter->runDialog(dialog))
        return;
    const TierDialog::Entered entered = dialog.entered();
    if (!entered.thresholds) {
        services_.prompter->message(this, ui::MessageIcon::Critical, dialog.windowTitle(),
            QStringLiteral("加算の基準を保存できませんでした。"), QString::fromStdString(entered.problem));
        return;
    }
    // The mark's check reads on a connection of its own, and a file being read cannot be
    // written: it is let finish (it takes moments) rather than the save refused.
    if (markWatcher_)
        markWatcher_->waitForFinished();
    try {
        writeTierThresholds(FDC1, *entered.thresholds);
    } catch (const std::exception& e) {
        ui::showError(*services_.prompter, this, windowCaption(), QString::fromStdString(causes::exceptionText(e)));
        return;
    }
    markStale(); // the shown tier was judged by the thresholds before
}

// The window is made before showTrend(), which fills F_trend without testing it. Refused
// conditions end here, before the window is brought up. The buttons for candidates, check and
// breakdown follow the same order.
void TF_usagecalc::B_trendClick()
{
    if (!F_trend)
        F_trend = new TrendWindow(*services_.prompter, this);
    if (!showTrend(inputs()))
        return;
    F_trend->bringToFront();
}

void TF_usagecalc::B_candidatesClick()
{
    if (!F_candidates)
        F_candidates = new CandidatesWindow(*services_.prompter, this);
    if (!showCandidates(inputs()))
        return;
    F_candidates->bringToFront();
}

void TF_usagecalc::B_checkClick()
{
    if (!F_check)
        F_check = new CheckWindow(*services_.prompter, this);
    if (!showCheck(inputs()))
        return;
    F_check->bringToFront();
}

void TF_usagecalc::B_breakdownClick()
{
    if (!F_breakdown) {
        F_breakdown = new BreakdownWindow(*services_.prompter, this);
        // Connected once, when the window is created; connecting on each click would pile up slots
        // that run several times. The lambda calls inputs() when the kind changes, so it computes
        // for what the boxes hold then.
        connect(F_breakdown, &BreakdownWindow::kindChosen, this, [this] { showBreakdown(inputs()); });
        connect(F_breakdown, &BreakdownWindow::namesFileChosen, this, &TF_usagecalc::loadGroupNames);
        connect(F_breakdown, &BreakdownWindow::namesExportChosen, this, &TF_usagecalc::exportGroupNames);
    }
    if (!showBreakdown(inputs()))
        return;
    F_breakdown->bringToFront();
}

// Starts the trend job and returns; true means started, not finished. The months arrive through
// the finished handler below, and an older job is stopped first so that its months do not replace
// the new ones.
bool TF_usagecalc::showTrend(const RatioInputs& in)
{
    stopTrend();
    if (refuses(in)) {
        F_trend->clear();
        reportRefusal();
        return false;
    }
    const QString month = QString::fromStdString(in.yymm);
    const QString separator = QLocale().decimalPoint();
    F_trend->setWorking(month);

    trendJob_ = TrendJob::start(FDC1.path(), in, separator, this);
    connect(trendJob_, &TrendJob::progressed, F_trend, &TrendWindow::setProgress);
    const GridRow heading = takeAwayHeading(F_trend->windowTitle().toStdString(), in);
    // The handler keeps copies of month, heading and separator, because the boxes may have changed
    // by the time it runs. setTrend() needs the same separator the job was given for the
    // percentage texts.
    connect(trendJob_, &TrendJob::finished, this, [this, month, heading, separator](const TrendJob::Outcome& outcome) {
        trendJob_ = nullptr;
        // No months means a refusal or a failure: with an empty cause the refusal text is shown,
        // otherwise the cause is shown as an error.
        if (!outcome.months) {
            F_trend->clear();
            F_trend->hide();
            if (outcome.cause.isEmpty())
                services_.prompter->message(this, ui::MessageIcon::Critical, windowCaption(), outcome.refusal);
            else
                ui::showError(*services_.prompter, this, windowCaption(), outcome.cause);
            return;
        }
        F_trend->setTrend(month, heading, *outcome.months, separator);
    });
    return true;
}

void TF_usagecalc::stopTrend()
{
    if (trendJob_) {
        trendJob_->stop();
        trendJob_ = nullptr;
    }
}

// An exception is shown as an error, an empty optional is a refusal, and a list, even an empty
// one, is shown. The first two clear the window and return false, which keeps B_candidatesClick()
// from bringing it up.
bool TF_usagecalc::showCandidates(const RatioInputs& in)
{
    std::optional<std::vector<Candidate>> candidates;
    try {
        const auto released = releasedAfter(FDC1);
        candidates = computeCandidates(FDC1, in, QLocale().decimalPoint().toStdString());
    } catch (const std::exception& e) {
        F_candidates->clear();
        ui::showError(*services_.prompter, this, windowCaption(), QString::fromStdString(causes::exceptionText(e)));
        return false;
    }
    if (!candidates) {
        F_candidates->clear();
        reportRefusal();
        return false;
    }
    F_candidates->setCandidates(QString::fromStdString(in.yymm),
        takeAwayHeading(F_candidates->windowTitle().toStdString(), in), std::move(*candidates));
    return true;
}

bool TF_usagecalc::showBreakdown(const RatioInputs& in)
{
    Breakdown breakdown;
    // The wait cursor is taken off on both paths before a message can open; an override cursor
    // left in place would stay over the whole application.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        const auto released = releasedAfter(FDC1);
        breakdown = shownBreakdown(FDC1, in, F_breakdown->kind(), QLocale().decimalPoint().toStdString());
    } catch (const std::exception& e) {
        QGuiApplication::restoreOverrideCursor();
        F_breakdown->clear();
        ui::showError(*services_.prompter, this, windowCaption(), QString::fromStdString(causes::exceptionText(e)));
        return false;
    }
    QGuiApplication::restoreOverrideCursor();
    if (breakdown.refused) {
        F_breakdown->clear();
        reportRefusal();
        return false;
    }
    F_breakdown->setBreakdown(
        QString::fromStdString(in.yymm), takeAwayHeading(breakdownTitle(breakdown.kind), in), breakdown);
    return true;
}

// The file is read in full before saveNames() runs, so an unreadable one leaves the kept names as
// they were. The breakdown is computed again afterwards to show the new names in table and chart.
void TF_usagecalc::loadGroupNames(const QString& path)
{
    const QString caption = QStringLiteral("名称読込");
    try {
        const std::vector<GroupName> names = readNamesFile(path.toStdString());
        saveNames(FDC1, F_breakdown->kind(), names);
        services_.prompter->message(this, ui::MessageIcon::Information, caption,
            QString::fromStdString(savedNamesText(F_breakdown->kind(), names.size())));
    } catch (const std::exception& e) {
        services_.prompter->message(this, ui::MessageIcon::Critical, caption,
            QStringLiteral("名称ファイルを読み込めませんでした。何も保存していません。"),
            QString::fromStdString(causes::exceptionText(e)));
        return;
    }
    showBreakdown(inputs());
}

void TF_usagecalc::exportGroupNames(const QString& path)
{
    const QString caption = QStringLiteral("名称書出");
    try {
        const std::size_t count = exportNames(FDC1, F_breakdown->kind(), path.toStdString());
        services_.prompter->message(this, ui::MessageIcon::Information, caption,
            QString::fromStdString(exportedNamesText(F_breakdown->kind(), count)), path);
    } catch (const std::exception& e) {
        services_.prompter->message(this, ui::MessageIcon::Critical, caption,
            QStringLiteral("名称を書き出せませんでした。"), QString::fromStdString(causes::exceptionText(e)));
    }
}

// The full check settles the fault mark as well: each way out calls setFaultMark(), which also
// drops the answer of a background check still under way, so the mark does not contradict the open
// window.
bool TF_usagecalc::showCheck(const RatioInputs& in)
{
    std::optional<MonthCheck> check;
    try {
        const auto released = releasedAfter(FDC1);
        check = checkMonth(FDC1, in);
    } catch (const std::exception& e) {
        F_check->clear();
        setFaultMark(false);
        ui::showError(*services_.prompter, this, windowCaption(), QString::fromStdString(causes::exceptionText(e)));
        return false;
    }
    if (!check) {
        F_check->clear();
        setFaultMark(false);
        reportRefusal();
        return false;
    }
    setFaultMark(hasDataFault(*check));
    F_check->setCheck(
        QString::fromStdString(in.yymm), takeAwayHeading(F_check->windowTitle().toStdString(), in), *check);
    return true;
}

// Works out the fault mark in the background while the check window is not visible.
// setFaultMark(false) takes off the last mark and drops the previous watcher, so it must come
// before the new watcher is stored in markWatcher_.
void TF_usagecalc::markCheck(const RatioInputs& in)
{
    setFaultMark(false);
    markWatcher_ = new QFutureWatcher<bool>(this);
    QFutureWatcher<bool>* watcher = markWatcher_;
    // Connected before setFuture(), so that a check that ends at once is not missed. A watcher
    // that is no longer the current one is deleted without its result being used: if 202404 is
    // still being checked when 202405 is run, the first answer is dropped.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (watcher == markWatcher_)
            setFaultMark(watcher->result());
    });
    // Runs on a pool thread and so touches nothing of the window: path and inputs are copied in,
    // and the connection is its own and ends with the function. An exception becomes false here,
    // so that result() does not throw it into the handler.
    watcher->setFuture(QtConcurrent::run([path = FDC1.path(), in] {
        try {
            db::Connection connection(path);
            const std::optional<MonthCheck> check = checkMonth(connection, in);
            return check && hasDataFault(*check);
        } catch (const std::exception&) {
            return false; // the run itself succeeded and said what it had to; no mark
        }
    }));
}

void TF_usagecalc::setFaultMark(bool fault)
{
    markWatcher_ = nullptr; // a mark still being worked out is dropped when it comes
    B_check->setIcon(fault ? style()->standardIcon(QStyle::SP_MessageBoxWarning) : QIcon());
    B_check->setToolTip(fault ? QStringLiteral("この月にはデータの不備があります") : QString());
}

// A null pointer means the run gave no result, and visible views are then emptied. Hidden views
// are skipped, as their buttons compute them anew when opened.
void TF_usagecalc::refreshViews(const RatioInputs* in)
{
    if (!in)
        setFaultMark(false);
    // With the check window open, showCheck() sets the mark itself; otherwise markCheck() finds it
    // out, so the month is not checked twice.
    if (F_check && F_check->isVisible()) {
        if (in)
            showCheck(*in);
        else
            F_check->clear();
    } else if (in) {
        markCheck(*in);
    }
    if (F_trend && F_trend->isVisible()) {
        if (in) {
            showTrend(*in);
        } else {
            // Stopped before clearing, or the job's months would later fill the emptied window.
            stopTrend();
            F_trend->clear();
        }
    }
    if (F_candidates && F_candidates->isVisible()) {
        if (in)
            showCandidates(*in);
        else
            F_candidates->clear();
    }
    if (F_breakdown && F_breakdown->isVisible()) {
        if (in)
            showBreakdown(*in);
        else
            F_breakdown->clear();
    }
}

// --- The report ---

std::optional<ReportPage> TF_usagecalc::reportOf(const RatioInputs& in)
{
    // Computes the report page afresh from the inputs given, not from lastResult_. The cause is
    // held back until the cursor is restored, so no message opens under the wait cursor. An empty
    // return has already been reported, and the callers stay silent on it.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<ReportPage> page;
    QString cause;
    try {
        const auto released = releasedAfter(FDC1);
        page = buildReport(FDC1, in, currentLocalDate(), QLocale().decimalPoint().toStdString());
    } catch (const std::exception& e) {
        cause = QString::fromStdString(causes::exceptionText(e));
    }
    QGuiApplication::restoreOverrideCursor();
    if (!cause.isEmpty())
        ui::showError(*services_.prompter, this, windowCaption(), cause);
    else if (!page)
        reportRefusal();
    return page;
}

// The conditions are tested before the dialog and the page is computed after it, so a refusal
// comes early and a cancelled dialog costs no reading. The page layout is set first so that the
// dialog starts from it.
void TF_usagecalc::B_printClick()
{
    const RatioInputs in = inputs();
    if (refuses(in)) {
        reportRefusal();
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    setReportPageLayout(printer);
    printer.setDocName(QStringLiteral("後発医薬品使用率_%1").arg(QString::fromStdString(in.yymm)));
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("印刷"));
    if (!services_.prompter->runDialog(dialog))
        return;
    const std::optional<ReportPage> page = reportOf(in);
    if (page && !paintReport(*page, printer))
        services_.prompter->message(this, ui::MessageIcon::Critical, windowCaption(),
            QStringLiteral("印刷できませんでした。"), printer.printerName());
}

// Same order as printing: test, dialog, then the reading. The path goes to writeReportPdf() with
// forward slashes; the text it returns is the cause of a failure, and an empty one means success.
void TF_usagecalc::B_pdfClick()
{
    const RatioInputs in = inputs();
    if (refuses(in)) {
        reportRefusal();
        return;
    }
    QFileDialog dialog(this, QStringLiteral("PDF保存"));
    dialog.setNameFilter(QStringLiteral("PDFファイル (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    fileFolder_.prepare(dialog);
    dialog.selectFile(QStringLiteral("後発医薬品使用率_%1.pdf").arg(QString::fromStdString(in.yymm)));
    const QString path = services_.prompter->saveFile(dialog);
    if (path.isEmpty())
        return;
    fileFolder_.remember(path);
    const std::optional<ReportPage> page = reportOf(in);
    if (!page)
        return;
    if (const QString cause = writeReportPdf(*page, QDir::fromNativeSeparators(path)); !cause.isEmpty())
        services_.prompter->message(
            this, ui::MessageIcon::Critical, windowCaption(), QString::fromUtf8(text::kSaveFailedMessage), cause);
}

} // namespace qorvel::usagecalc
