// The import window TF_EF: the month, up to six input files with their switches, the
// division, and "実行", which runs one import (ImportRun) and shows its progress.
#pragma once

#include <QWidget>

#include "claimintake/importrun.h"
#include "shared/ui/uikit.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace qorvel::claimintake {

class TF_EF : public QWidget, public ImportFrontEnd {
    Q_OBJECT
public:
    static constexpr const char* kWindowClass = "TF_EF";
    // What the window is called: its title without the folder, the caption of its boxes.
    static QString windowCaption() { return QStringLiteral("EFファイル取り込み"); }

    explicit TF_EF(const ui::WindowServices& services, ImportRun::Options options = {}, QWidget* parent = nullptr);
    ~TF_EF() override;

    // A run is in progress (the window refuses a second one and defers its close).
    bool runInProgress() const { return run_.running(); }
    // A close was asked for during a run; the window closes when the run has ended.
    bool closePending() const { return closeAfterRun_; }

    // ImportFrontEnd: what the run reads from and writes to the window.
    std::string monthText() override;
    int division() override;
    FileInput fileInput(FileStep step) override;
    void setStatusText(const std::string& text) override;
    void resetProgressPosition() override;
    void showMessage(MessageKind kind, const std::string& text, const std::string& detail) override;
    void setProgress(std::int64_t maximum, std::int64_t position) override;
    void processPendingInput() override;

signals:
    // A run has ended (completed, stopped or refused); for whoever watches the window.
    void runFinished(int outcome);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void B_OKClick();
    void B_closeClick();
    void B_ENClick();
    void B_ETCClick();
    void B_YClick();
    void P_yymmDblClick();
    void toggleInput(ui::LabelPanel* panel, const QColor& own);
    // A file dialog (OD_EF, OD_ETC or OD_Y) for the edit box of an input.
    void chooseFile(const char* dialogName, const QString& filter, QLineEdit* edit);

    struct InputRow {
        ui::LabelPanel* panel;
        QLineEdit* edit;
        QPushButton* button;
    };

    ui::WindowServices services_;
    db::Connection FDC1;
    ImportRun run_;
    bool closeAfterRun_ = false;

    ui::Panel* Panel5;
    ui::LabelPanel* P_yymm;
    QComboBox* CB_yymm;
    QPushButton* B_OK;
    QPushButton* B_close;
    QGroupBox* GroupBox1;
    QRadioButton* RB1;
    QRadioButton* RB2;
    InputRow rows_[kFileStepCount];
    QStatusBar* StatusBar1;
    QLabel* statusPanel0_;
    QLabel* statusPanel1_;
    QProgressBar* ProgressBar1;
    QPlainTextEdit* summary_;   // the last run's summary (runSummaryText)
    ui::FileFolder fileFolder_; // where the file dialogs start
};

} // namespace qorvel::claimintake
