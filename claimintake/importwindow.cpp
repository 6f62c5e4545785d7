#include "claimintake/importwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include <algorithm>
#include <exception>

#include "shared/core/causes.h"
#include "claimintake/pickcheck.h"
#include "shared/ui/peers.h"
#include "shared/ui/prompter.h"
#include "claimintake/runsummary.h"
#include "shared/ui/startup.h"

namespace qorvel::claimintake {

namespace {

struct RowLayout {
    const char* panel;
    const char* edit;
    const char* button;
    QColor color; // the input's own colour (switched on)
    int panelTop, panelHeight, editTop, buttonTop;
    int fontPx; // 0: the window's font
};

const RowLayout kRows[kFileStepCount] = {
    {"P_EN", "E_EN", "B_EN", ui::kAqua, 64, 25, 65, 64, 13},
    {"P_FN", "E_FN", "B_FN", ui::kAqua, 97, 25, 98, 98, 13},
    {"P_EG", "E_EG", "B_EG", ui::kLime, 129, 25, 130, 130, 13},
    {"P_FG", "E_FG", "B_FG", ui::kLime, 162, 23, 162, 162, 13},
    {"P_ETC", "E_ETC", "B_ETC", ui::kSkyBlue, 192, 24, 193, 192, 0},
    {"P_Y", "E_Y", "B_Y", ui::kSkyBlue, 222, 25, 222, 222, 13},
};

// The summary of the last run, under the inputs; the status bar stays at the bottom.
constexpr int kSummaryTop = 252;
constexpr int kSummaryHeight = 180;
constexpr int kStatusBarTop = kSummaryTop + kSummaryHeight + 4;
constexpr int kWindowHeight = kStatusBarTop + 26;

// The file type filters of the three file dialogs.
const QString kEfFilter = QStringLiteral("EFファイル (*.txt)");
const QString kEtcFilter = QStringLiteral("厚労省ファイル (*.xlsx)");
const QString kYFilter = QStringLiteral("Yファイル (*.csv)");

} // namespace

TF_EF::TF_EF(const ui::WindowServices& services, ImportRun::Options options, QWidget* parent)
    : QWidget(parent), services_(services), FDC1(services.databasePath, db::Access::Existing),
      run_(FDC1, *this, std::move(options))
{
    setObjectName(QString::fromLatin1(kWindowClass));
    // The title bar also says which folder's database file the window works on.
    setWindowTitle(ui::titleWithFolder(windowCaption(), services.databasePath));
    setFont(ui::uiFont(11));
    setFixedSize(614, kWindowHeight);

    Panel5 = ui::place(new ui::Panel(this), "Panel5", 0, 0, 614, 57);
    P_yymm = ui::place(new ui::LabelPanel(QStringLiteral("年月"), ui::kSkyBlue, Panel5), "P_yymm", 23, 15, 89, 25);
    P_yymm->setFont(ui::uiFont(15));
    CB_yymm = ui::monthBox(Panel5, 115, 15, 74, 24);
    B_OK = ui::button(Panel5, "B_OK", QStringLiteral("実行"), 198, 14);
    B_close = ui::button(Panel5, "B_close", QStringLiteral("閉じる"), 289, 14);
    GroupBox1 = ui::place(new QGroupBox(QStringLiteral("区分"), Panel5), "GroupBox1", 379, 2, 225, 50);
    GroupBox1->setFont(ui::uiFont(13));
    RB1 = ui::place(new QRadioButton(QString::fromUtf8(divisionCaption(0)), GroupBox1), "RB1", 18, 22, 96, 17);
    // 90 wide rather than 80: its caption is wider in the font here.
    RB2 = ui::place(new QRadioButton(QString::fromUtf8(divisionCaption(1)), GroupBox1), "RB2", 132, 22, 90, 17);
    RB1->setChecked(true);
    GroupBox1->hide();

    for (int i = 0; i < kFileStepCount; ++i) {
        const RowLayout& r = kRows[i];
        InputRow& row = rows_[i];
        const char* caption = fileStepInfo(static_cast<FileStep>(i)).caption;
        row.panel = ui::place(
            new ui::LabelPanel(QString::fromUtf8(caption), r.color, this), r.panel, 8, r.panelTop, 115, r.panelHeight);
        if (r.fontPx)
            row.panel->setFont(ui::uiFont(r.fontPx));
        row.edit = ui::place(new QLineEdit(this), r.edit, 126, r.editTop, 455, 24);
        row.edit->setFont(ui::uiFont(13));
        row.button = ui::button(this, r.button, QStringLiteral("..."), 580, r.buttonTop, 30, 25);
        row.button->setFont(font());
        const QColor own = r.color;
        ui::LabelPanel* panel = row.panel;
        connect(row.panel, &ui::LabelPanel::doubleClicked, this, [this, panel, own] { toggleInput(panel, own); });
        row.panel->setToolTip(
            QStringLiteral("ダブルクリックで、このファイルを取り込むかどうかを切り替えます（赤: 取り込みません）"));
    }
    // The four claims-file buttons share one handler; the tag selects the edit box.
    for (int tag = 0; tag < 4; ++tag) {
        rows_[tag].button->setProperty("tag", tag);
        connect(rows_[tag].button, &QPushButton::clicked, this, &TF_EF::B_ENClick);
    }
    connect(rows_[int(FileStep::ETC)].button, &QPushButton::clicked, this, &TF_EF::B_ETCClick);
    connect(rows_[int(FileStep::Y)].button, &QPushButton::clicked, this, &TF_EF::B_YClick);

    summary_ = ui::place(new QPlainTextEdit(this), "M_summary", 8, kSummaryTop, 598, kSummaryHeight);
    summary_->setFont(ui::uiFont(13));
    summary_->setReadOnly(true);
    summary_->setPlaceholderText(QStringLiteral("実行すると、取り込みの結果がここに表示されます"));

    StatusBar1 = ui::place(new QStatusBar(this), "StatusBar1", 0, kStatusBarTop, 614, 26);
    StatusBar1->setSizeGripEnabled(false);
    statusPanel0_ = new QLabel(StatusBar1);
    statusPanel0_->setObjectName(QStringLiteral("StatusPanel0"));
    statusPanel0_->setFixedWidth(600);
    statusPanel0_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusPanel1_ = new QLabel(StatusBar1);
    statusPanel1_->setObjectName(QStringLiteral("StatusPanel1"));
    statusPanel1_->setFixedWidth(10);
    StatusBar1->addWidget(statusPanel0_);
    StatusBar1->addWidget(statusPanel1_);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    connect(B_OK, &QPushButton::clicked, this, &TF_EF::B_OKClick);
    connect(B_close, &QPushButton::clicked, this, &TF_EF::B_closeClick);
    connect(P_yymm, &ui::LabelPanel::doubleClicked, this, &TF_EF::P_yymmDblClick);
    P_yymm->setToolTip(QString::fromUtf8(ui::kDivisionToggleTip));

    FormCreate();
}

TF_EF::~TF_EF() = default;

void TF_EF::FormCreate()
{
    // The progress bar lives in the status bar, over the left end of panel 0 (whose text
    // is right-aligned).
    ProgressBar1->setParent(StatusBar1);
    ProgressBar1->setGeometry(2, 4, 193, 21);
    ProgressBar1->raise();
    ProgressBar1->show();
    StatusBar1->update();

    ui::fillMonthList(CB_yymm, services_.month);
    ui::startMainWindow(this, services_, kWindowClass, [this] { FormShow(); });
}

void TF_EF::FormShow()
{
    if (ui::checkOthersOrClose(
            this, services_, QStringLiteral("EFファイル取り込み"), {QString::fromLatin1(peers::kEditorClass)}))
        ui::offerTables(this, services_, FDC1, windowCaption());
}

void TF_EF::B_OKClick()
{
    // Before anything is deleted: files that do not look like their box are named in one
    // question; cancelled, nothing happens.
    if (!run_.running()) {
        // A file without the tables is offered them again; Cancel: no run.
        if (!ui::offerTables(this, services_, FDC1, windowCaption()))
            return;
        std::array<FileInput, kFileStepCount> inputs;
        for (int i = 0; i < kFileStepCount; ++i)
            inputs[i] = fileInput(static_cast<FileStep>(i));
        const std::vector<std::string> findings = pickedFileFindings(inputs, monthText());
        if (!findings.empty()
            && !services_.prompter->confirm(
                this, windowCaption(), QString::fromStdString(pickedFileQuestion(findings, monthText()))))
            return;
    }
    if (!run_.running())
        summary_->clear(); // the last run's goes; this one's comes when it has ended
    RunOutcome outcome = RunOutcome::Refused;
    try {
        outcome = run_.Ins_EF();
        if (outcome != RunOutcome::Refused) {
            QString summary = QString::fromStdString(runSummaryText(run_.report()));
            summary.chop(1); // the last line's end: no empty line under it
            summary_->setPlainText(summary);
        }
    } catch (const std::exception& e) {
        ui::showError(*services_.prompter, this, windowCaption(), QString::fromStdString(causes::exceptionText(e)));
    }
    if (outcome == RunOutcome::Refused) {
        // Pressed again while a run is going on: the running one goes on undisturbed.
        QApplication::beep();
    }
    emit runFinished(static_cast<int>(outcome));
    if (closeAfterRun_ && !run_.running()) {
        closeAfterRun_ = false;
        close();
    }
}

void TF_EF::B_closeClick()
{
    close();
}

void TF_EF::closeEvent(QCloseEvent* event)
{
    if (run_.running()) {
        // Never under a running import: the window and its connection stay until the run
        // has ended, then the window closes by itself.
        event->ignore();
        closeAfterRun_ = true;
        // On the progress bar, which the run's status texts never write to: the notice
        // stays in sight until the run has ended and the window closes.
        ProgressBar1->setFormat(QStringLiteral("取り込み中のため、終了後に閉じます"));
        ProgressBar1->setAlignment(Qt::AlignCenter);
        ProgressBar1->setTextVisible(true);
        return;
    }
    QWidget::closeEvent(event);
}

void TF_EF::chooseFile(const char* dialogName, const QString& filter, QLineEdit* edit)
{
    QFileDialog dialog(this);
    dialog.setObjectName(QString::fromLatin1(dialogName));
    dialog.setNameFilter(filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    fileFolder_.prepare(dialog);
    const QString path = services_.prompter->openFile(dialog);
    if (path.isEmpty())
        return;
    edit->setText(path);
    fileFolder_.remember(path);
}

void TF_EF::B_ENClick()
{
    const int tag = sender() ? sender()->property("tag").toInt() : 0;
    chooseFile("OD_EF", kEfFilter, rows_[std::clamp(tag, 0, 3)].edit);
}

void TF_EF::B_ETCClick()
{
    chooseFile("OD_ETC", kEtcFilter, rows_[int(FileStep::ETC)].edit);
}

void TF_EF::B_YClick()
{
    chooseFile("OD_Y", kYFilter, rows_[int(FileStep::Y)].edit);
}

void TF_EF::toggleInput(ui::LabelPanel* panel, const QColor& own)
{
    panel->setColor(panel->color() == own ? ui::kRed : own);
}

void TF_EF::P_yymmDblClick()
{
    ui::toggleDivision(P_yymm, GroupBox1);
}

// --- What the run reads and writes ---

std::string TF_EF::monthText()
{
    return CB_yymm->currentText().toStdString();
}

int TF_EF::division()
{
    return RB1->isChecked() ? 0 : 1;
}

FileInput TF_EF::fileInput(FileStep step)
{
    const InputRow& row = rows_[static_cast<int>(step)];
    return {row.edit->text().toStdString(), row.panel->color() != ui::kRed};
}

void TF_EF::setStatusText(const std::string& text)
{
    statusPanel0_->setText(QString::fromStdString(text));
    repaint();
}

void TF_EF::resetProgressPosition()
{
    ProgressBar1->setValue(ProgressBar1->minimum());
}

void TF_EF::setProgress(std::int64_t maximum, std::int64_t position)
{
    // A one-line file has the maximum 0: show the bar full rather than Qt's busy bar.
    const int max = static_cast<int>(std::clamp<std::int64_t>(maximum, 1, INT_MAX));
    const int pos = static_cast<int>(std::clamp<std::int64_t>(position, 0, max));
    if (ProgressBar1->maximum() != max)
        ProgressBar1->setRange(0, max);
    ProgressBar1->setValue(pos);
}

void TF_EF::processPendingInput()
{
    QCoreApplication::processEvents();
}

void TF_EF::showMessage(MessageKind kind, const std::string& text, const std::string& detail)
{
    ui::MessageIcon icon = ui::MessageIcon::None;
    if (kind == MessageKind::InvalidPath || kind == MessageKind::NotStarted)
        icon = ui::MessageIcon::Critical;
    else if (kind == MessageKind::Completion)
        icon = ui::MessageIcon::Information;
    services_.prompter->message(
        this, icon, QString::fromUtf8(kProgramCaption), QString::fromStdString(text), QString::fromStdString(detail));
}

} // namespace qorvel::claimintake
