// The calculator window driven by clicks and keys: a small month shown in the grid and the
// labels, the refusal of an empty condition, a database error, the "#,##0" format, the
// digits-only code boxes and the division choice; the month's report printed or saved as
// PDF, refused or failed.
#include <filesystem>

#include <QComboBox>
#include <QDialog>
#include <QInputMethodEvent>
#include <QFile>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include <functional>

#include "tests/support/wholefile.h"
#include "shared/xlsx/xlsxcsv.h"
#include "usagecalc/calcwindow.h"
#include "usagecalc/tiers.h"
#include "tests/gui/guitest.h"
#include "shared/core/outputfile.h"
#include "usagecalc/resulttext.h"
#include "tests/testutil.h"

using namespace qorvel;
using testing::Services;
using usagecalc::TF_usagecalc;

namespace {

// One outpatient visit in 2024-02 with a "処方料" act and three drugs of a million each:
// one without generics (flg 1), one brand-name drug with generics (2), one generic (3).
struct Month {
    testing::TempDir dir;
    std::string db = testing::makeDatabase(dir);

    Month()
    {
        db::Connection c(db);
        c.exec("insert into yak values ('20240301', 'A1', 'Drug one', 'K1');"
               "insert into yak values ('20240301', 'A2', 'Drug two', 'K2');"
               "insert into yak values ('20240301', 'A3', 'Drug three', 'K3');"
               "insert into kyak values ('20230401', 'K1', '', '', '1', '', '', '', '');"
               "insert into kyak values ('20230401', 'K2', '', '', '2', '', '', '', '');"
               "insert into kyak values ('20230401', 'K3', '', '', '3', '', '', '', '');"
               "insert into Fg values ('202402', '0', 'S1', 'D1', '19600101', '20240210', '11', '1', '1', 'T1', "
               "'R1', '', '処方料', '1', '', '', '', '', '', '', '');");
        for (const char* code : {"A1", "A2", "A3"})
            c.exec(std::string("insert into EFg values ('202402', '0', 'S1', 'D1', '19600101', '20240210', '21', "
                               "'2', 'T2', '")
                   + code + "', 'Drug', '20240210', 1000000)");
    }
};

template <typename W>
W* child(QWidget* window, const char* name)
{
    W* w = window->findChild<W*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

QStringList labels(QWidget* w)
{
    return {child<QLabel>(w, "L_cutoff")->text(), child<QLabel>(w, "L_kou")->text(),
        child<QLabel>(w, "L_koujyogai")->text()};
}

QString cell(QWidget* w, int row, int column)
{
    return child<QTableView>(w, "DBG_kou")->model()->index(row, column).data().toString();
}

void show(TF_usagecalc* w)
{
    QVERIFY(testing::showAndActivate(w));
}

void clickShow(QWidget* w)
{
    QTest::mouseClick(child<QPushButton>(w, "B_open"), Qt::LeftButton);
}

void chooseMonth(QWidget* w, const QString& month)
{
    auto* combo = child<QComboBox>(w, "CB_yymm");
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), month);
}

// Something a user changes in the window.
using WindowChange = std::function<void(QWidget*)>;

// A PDF's text, read back by poppler's pdftotext.
QString pdfText(const std::string& pdf)
{
    return QString::fromStdString(testing::runProgram("/usr/bin/pdftotext", {pdf, "-"}, ".").out);
}

} // namespace

Q_DECLARE_METATYPE(WindowChange)

class TestCalcWindow : public QObject {
    Q_OBJECT

private slots:
    void startState();
    void showsTheMonth();
    void anotherProgramWritesWhileTheWindowIsOpen();
    void aChangeAfterShowGreysTheResult_data();
    void aChangeAfterShowGreysTheResult();
    void emptyConditionIsRefused_data();
    void emptyConditionIsRefused();
    void databaseErrorLeavesTheGridEmpty();
    void quantityFormat_data();
    void quantityFormat();
    void codeBoxesTakeTwelveDigits_data();
    void codeBoxesTakeTwelveDigits();
    void divisionChoice();
    void reportSavedOrPrinted();
    void reportRefusedOrFailed();
    void savesReplaceALinkAndNeverFollowIt();
    void tierThresholdsAreEditedAndKept();
    void workbookHoldsTheFiguresAsNumbers();
    void closingTheMonthKeepsItsFigures();
    void aDamagedClosedMonthShowsTodaysFigures();
};

void TestCalcWindow::startState()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    QCOMPARE(w.objectName(), QStringLiteral("TF_usagecalc"));
    // The title bar also says which folder's database file the window works on.
    QCOMPARE(
        w.windowTitle(), QStringLiteral("後発品使用計算ツール — ") + QString::fromStdString(m.dir.path().string()));
    QVERIFY(child<QLabel>(&w, "P_yymm")->toolTip().startsWith(QStringLiteral("ダブルクリックで")));
    // The client area of 739 by 471 with its controls, and below it the row of buttons for
    // taking the result away and the further views.
    QCOMPARE(w.size(), QSize(739, 471 + 2 * 40));
    QCOMPARE(child<QWidget>(&w, "Panel2")->geometry(), QRect(0, 220, 737, 250));
    QCOMPARE(child<QWidget>(&w, "Panel7")->geometry(), QRect(0, 471, 739, 40));
    QCOMPARE(child<QWidget>(&w, "Panel8")->geometry(), QRect(0, 511, 739, 40));
    QCOMPARE(labels(&w), (QStringList{"0％", "0％", "0％"}));
    QCOMPARE(child<QComboBox>(&w, "CB_yymm")->currentText(), QStringLiteral("202402"));
    QCOMPARE(child<QLineEdit>(&w, "E_rgb1")->text(), QStringLiteral("処方料"));
    QCOMPARE(child<QLineEdit>(&w, "E_ngb1")->text(), QStringLiteral("持◆"));
    QVERIFY(child<QRadioButton>(&w, "GRB1")->isChecked());
    QVERIFY(child<QRadioButton>(&w, "NRB1")->isChecked());
    QVERIFY(child<QRadioButton>(&w, "RB1")->isChecked());
    QVERIFY(!child<QGroupBox>(&w, "GroupBox1")->isVisible());
    QVERIFY(!child<QPlainTextEdit>(&w, "Memo1")->isVisible());
    QCOMPARE(child<QTableView>(&w, "DBG_kou")->model()->rowCount(), 0);
    auto* model = child<QTableView>(&w, "DBG_kou")->model();
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("区分"));
    QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("合計"));
    const int widths[] = {231, 75, 75, 75};
    for (int c = 0; c < 4; ++c)
        QCOMPARE(child<QTableView>(&w, "DBG_kou")->columnWidth(c), widths[c]);
}

void TestCalcWindow::showsTheMonth()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    clickShow(&w);

    QVERIFY(s.prompter.messages.isEmpty());
    QCOMPARE(child<QTableView>(&w, "DBG_kou")->model()->rowCount(), 5);
    QCOMPARE(cell(&w, 0, 0), QStringLiteral("全医薬品"));
    QCOMPARE(cell(&w, 0, 1), QStringLiteral("3,000,000"));
    QCOMPARE(cell(&w, 0, 2), QStringLiteral("0"));
    QCOMPARE(cell(&w, 0, 3), QStringLiteral("3,000,000"));
    QCOMPARE(cell(&w, 1, 3), QStringLiteral("2,000,000"));
    QCOMPARE(cell(&w, 2, 0), QStringLiteral("後発品"));
    QCOMPARE(cell(&w, 2, 3), QStringLiteral("1,000,000"));
    QCOMPARE(cell(&w, 4, 0), QStringLiteral("(除外)後発品"));
    QCOMPARE(labels(&w), (QStringList{"66.7%", "50%", "50%"}));
    auto* memo = child<QPlainTextEdit>(&w, "Memo1");
    QVERIFY(!memo->toPlainText().isEmpty());
    QVERIFY(!memo->isVisible());

    QVERIFY(!child<QLabel>(&w, "L_note")->isVisible());

    // Another month: five rows of zeros and "0%", and a word that the month has no rows.
    chooseMonth(&w, QStringLiteral("202401"));
    clickShow(&w);
    QCOMPARE(cell(&w, 0, 3), QStringLiteral("0"));
    QCOMPARE(labels(&w), (QStringList{"0%", "0%", "0%"}));
    QVERIFY(child<QLabel>(&w, "L_note")->isVisible());
    QCOMPARE(child<QLabel>(&w, "L_note")->text(), QStringLiteral("2024年1月のデータはありません"));
}

void TestCalcWindow::aChangeAfterShowGreysTheResult_data()
{
    QTest::addColumn<WindowChange>("change");
    QTest::newRow("month typed") << WindowChange([](QWidget* w) { chooseMonth(w, QStringLiteral("202401")); });
    QTest::newRow("another outpatient match") << WindowChange(
        [](QWidget* w) { QTest::mouseClick(child<QRadioButton>(w, "GRB2"), Qt::LeftButton, {}, QPoint(5, 8)); });
    QTest::newRow("exclusion text through an input method") << WindowChange([](QWidget* w) {
        child<QLineEdit>(w, "E_ngb1")->setFocus();
        testing::typeWithInputMethod(QStringLiteral("錠"));
    });
}

// After 表示, a changed month or condition greys the figures, takes コピー and CSV保存 away
// and says to press 表示; 表示 brings them back.
void TestCalcWindow::aChangeAfterShowGreysTheResult()
{
    QFETCH(WindowChange, change);
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    auto* grid = child<QTableView>(&w, "DBG_kou");
    auto* note = child<QLabel>(&w, "L_note");
    auto* copy = child<QPushButton>(&w, "B_copy");
    child<QLineEdit>(&w, "E_rgb2")->setText(QStringLiteral("料")); // before 表示: nothing to grey
    QVERIFY(!note->isVisible());
    clickShow(&w);
    QVERIFY(grid->isEnabled() && copy->isEnabled() && !note->isVisible());

    change(&w);
    QVERIFY(!grid->isEnabled());
    QVERIFY(!child<QWidget>(&w, "P_set")->isEnabled());
    QVERIFY(!copy->isEnabled());
    QVERIFY(!child<QPushButton>(&w, "B_csv")->isEnabled());
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("年月・条件が変わりました（「表示」で再計算）"));

    clickShow(&w);
    QVERIFY(grid->isEnabled() && copy->isEnabled());
    QVERIFY(s.prompter.messages.isEmpty());
}

// The calculator only reads: once it has shown a month, the master editor (another
// connection, as another program) saves a coefficient while its window stays open, and the
// next 表示 shows the new figures.
void TestCalcWindow::anotherProgramWritesWhileTheWindowIsOpen()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    clickShow(&w);
    QCOMPARE(cell(&w, 0, 3), QStringLiteral("3,000,000"));
    // The fault mark is worked out beside the window, on a connection of its own that
    // ends with it.
    QTRY_VERIFY(w.findChildren<QFutureWatcherBase*>().isEmpty());
    {
        db::Connection editor(m.db);
        editor.exec("insert into ms_yak values ('A1', 0.5, 0)");
    }
    clickShow(&w);
    QVERIFY(s.prompter.messages.isEmpty());
    QCOMPARE(cell(&w, 0, 3), QStringLiteral("2,500,000"));
}

void TestCalcWindow::emptyConditionIsRefused_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("edit");
    QTest::newRow("outpatient contains") << "GRB2"
                                         << "E_rgb2";
    QTest::newRow("outpatient code") << "GRB3"
                                     << "E_rgb3";
    QTest::newRow("outpatient prefix emptied") << "GRB1"
                                               << "E_rgb1";
    QTest::newRow("inpatient contains") << "NRB2"
                                        << "E_ngb2";
    QTest::newRow("inpatient prefix emptied") << "NRB1"
                                              << "E_ngb1";
}

void TestCalcWindow::emptyConditionIsRefused()
{
    QFETCH(QString, radio);
    QFETCH(QString, edit);
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    clickShow(&w); // a first run fills the grid
    QCOMPARE(child<QTableView>(&w, "DBG_kou")->model()->rowCount(), 5);

    QTest::mouseClick(child<QRadioButton>(&w, radio.toLatin1()), Qt::LeftButton, {}, QPoint(5, 8));
    auto* box = child<QLineEdit>(&w, edit.toLatin1());
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QVERIFY(box->text().isEmpty());
    clickShow(&w);

    QCOMPARE(s.prompter.messages.size(), 1);
    QCOMPARE(s.prompter.messages[0].icon, ui::MessageIcon::Critical);
    QCOMPARE(s.prompter.messages[0].caption, QStringLiteral("後発品使用率"));
    QCOMPARE(s.prompter.messages[0].text, QStringLiteral("文字が入力されていません。"));
    QCOMPARE(child<QTableView>(&w, "DBG_kou")->model()->rowCount(), 0);
    QCOMPARE(labels(&w), (QStringList{"0%", "0%", "0%"}));
}

void TestCalcWindow::databaseErrorLeavesTheGridEmpty()
{
    testing::TempDir dir;
    testing::writeFile(dir.file("empty.sqlite3"), ""); // no tables
    Services s(dir.file("empty.sqlite3"));
    s.prompter.confirmAnswers = {false}; // the tables not made when offered
    TF_usagecalc w(s.services);
    show(&w);
    clickShow(&w);
    QCOMPARE(s.prompter.messages.size(), 1);
    QCOMPARE(s.prompter.messages[0].icon, ui::MessageIcon::Critical);
    QCOMPARE(s.prompter.messages[0].text, ui::kErrorText);
    // The cause, and where the tables come from, in the details.
    QVERIFY2(s.prompter.messages[0].detail.contains(QStringLiteral("no such table")),
        qPrintable(s.prompter.messages[0].detail));
    QVERIFY2(
        s.prompter.messages[0].detail.contains(QStringLiteral("setupdb")), qPrintable(s.prompter.messages[0].detail));
    QCOMPARE(child<QTableView>(&w, "DBG_kou")->model()->rowCount(), 0);
    QCOMPARE(labels(&w), (QStringList{"0%", "0%", "0%"}));
}

void TestCalcWindow::quantityFormat_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("hundreds") << 999.0 << "999";
    QTest::newRow("thousands") << 1234.0 << "1,234";
    QTest::newRow("millions") << 1234567.0 << "1,234,567";
    QTest::newRow("rounded") << 1234.5 << "1,235";
}

void TestCalcWindow::quantityFormat()
{
    QFETCH(double, value);
    QFETCH(QString, shown);
    const usagecalc::RatioRow row{"全医薬品", value, 0, value};
    QCOMPARE(QString::fromStdString(usagecalc::ratioGrid({row}).rows[0][1]), shown);
}

void TestCalcWindow::codeBoxesTakeTwelveDigits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("outpatient") << "E_rgb3";
    QTest::newRow("inpatient") << "E_ngb3";
}

void TestCalcWindow::codeBoxesTakeTwelveDigits()
{
    QFETCH(QString, edit);
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    auto* box = child<QLineEdit>(&w, edit.toLatin1());
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("12a3-b4 5678901234"));
    QCOMPARE(box->text(), QStringLiteral("123456789012"));
    QCOMPARE(box->alignment() & Qt::AlignRight, Qt::AlignRight);
}

void TestCalcWindow::divisionChoice()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    auto* caption = child<ui::LabelPanel>(&w, "P_yymm");
    auto* group = child<QGroupBox>(&w, "GroupBox1");
    QTest::mouseDClick(caption, Qt::LeftButton);
    QVERIFY(group->isVisible());
    QCOMPARE(caption->color(), ui::kRed);
    QTest::mouseClick(child<QRadioButton>(&w, "RB2"), Qt::LeftButton, {}, QPoint(5, 8));
    QTest::mouseDClick(caption, Qt::LeftButton);
    QVERIFY(!group->isVisible());
    QCOMPARE(caption->color(), ui::kSkyBlue);
    QVERIFY(child<QRadioButton>(&w, "RB2")->isChecked());

    // Pattern 2 of the month has no data.
    clickShow(&w);
    QCOMPARE(cell(&w, 0, 3), QStringLiteral("0"));
}

void TestCalcWindow::reportSavedOrPrinted()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    testing::TempDir out;

    // PDF保存: a file dialog proposing the month's name; the file holds the month's figures.
    s.prompter.saveAnswers = {QString::fromStdString(out.file("saved.pdf"))};
    QTest::mouseClick(child<QPushButton>(&w, "B_pdf"), Qt::LeftButton);
    QVERIFY2(s.prompter.messages.isEmpty(), qPrintable(s.prompter.messageTexts().join(QLatin1Char('\n'))));
    QCOMPARE(s.prompter.saveNames, QList<QString>{QStringLiteral("後発医薬品使用率_202402.pdf")});
    QCOMPARE(s.prompter.saveFilters, QList<QString>{QStringLiteral("PDFファイル (*.pdf)")});
    const QString saved = pdfText(out.file("saved.pdf"));
    for (const char* figure : {"2024年2月", "3,000,000", "2,000,000", "66.7%", "A2"})
        QVERIFY2(saved.contains(QString::fromUtf8(figure)), figure);

    // 印刷: the platform's print dialog; cancelled, nothing is printed; accepted, the page
    // goes to the printer chosen in it (here its file).
    const std::string printed = out.file("printed.pdf");
    s.prompter.onDialog = [&](QDialog& dialog) {
        auto* print = qobject_cast<QPrintDialog*>(&dialog);
        QVERIFY(print);
        QCOMPARE(print->printer()->pageLayout().pageSize().id(), QPageSize::A4);
        print->printer()->setOutputFileName(QString::fromStdString(printed));
    };
    s.prompter.dialogAnswers = {false, true};
    QTest::mouseClick(child<QPushButton>(&w, "B_print"), Qt::LeftButton);
    QVERIFY(!QFile::exists(QString::fromStdString(printed)));
    QTest::mouseClick(child<QPushButton>(&w, "B_print"), Qt::LeftButton);
    QCOMPARE(s.prompter.dialogTitles, (QList<QString>{QStringLiteral("印刷"), QStringLiteral("印刷")}));
    QVERIFY(s.prompter.messages.isEmpty());
    const QString paper = pdfText(printed);
    for (const char* figure : {"2024年2月", "3,000,000", "66.7%"})
        QVERIFY2(paper.contains(QString::fromUtf8(figure)), figure);
}

void TestCalcWindow::reportRefusedOrFailed()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    testing::TempDir out;

    // An empty condition is refused before any dialog.
    child<QLineEdit>(&w, "E_ngb1")->clear();
    QTest::mouseClick(child<QPushButton>(&w, "B_print"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&w, "B_pdf"), Qt::LeftButton);
    QCOMPARE(s.prompter.messageTexts(), QStringList(2, QString::fromUtf8(usagecalc::kEmptyTextMessage)));
    QVERIFY(s.prompter.dialogTitles.isEmpty());
    QVERIFY(s.prompter.saveNames.isEmpty());
    child<QLineEdit>(&w, "E_ngb1")->setText(QStringLiteral("持◆"));

    // A file that cannot be written: the message, the cause in the details.
    s.prompter.messages.clear();
    const QString missing = QString::fromStdString(out.file("missing/r.pdf"));
    s.prompter.saveAnswers = {missing};
    QTest::mouseClick(child<QPushButton>(&w, "B_pdf"), Qt::LeftButton);
    QCOMPARE(s.prompter.messageTexts(), QStringList{QString::fromUtf8(text::kSaveFailedMessage)});
    QVERIFY2(s.prompter.messages[0].detail.startsWith(missing), qPrintable(s.prompter.messages[0].detail));

    // A database error: the error box, no file.
    Services broken(out.file("empty.sqlite3"));
    broken.prompter.confirmAnswers = {false}; // the tables not made when offered
    TF_usagecalc failing(broken.services);
    show(&failing);
    broken.prompter.saveAnswers = {QString::fromStdString(out.file("r.pdf"))};
    QTest::mouseClick(child<QPushButton>(&failing, "B_pdf"), Qt::LeftButton);
    QCOMPARE(broken.prompter.messageTexts(), QStringList{ui::kErrorText});
    QVERIFY(!QFile::exists(QString::fromStdString(out.file("r.pdf"))));
}

// PDF保存 and CSV保存 onto a name another user planted as a link (to a file of someone
// else's, or to nowhere): the link is replaced by the saved file; its target is untouched
// and a dangling one is not created.
void TestCalcWindow::savesReplaceALinkAndNeverFollowIt()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    clickShow(&w);
    testing::TempDir out;
    const std::string victim = out.file("victim.txt");
    testing::writeFile(victim, "keep me");
    for (const char* button : {"B_pdf", "B_csv", "B_xlsx"}) {
        for (const bool dangling : {false, true}) {
            const std::string saved = out.file(std::string(button) + (dangling ? "_dangling" : "_planted"));
            const std::string target = dangling ? out.file(std::string("nowhere_") + button) : victim;
            std::filesystem::create_symlink(target, saved);
            s.prompter.saveAnswers = {QString::fromStdString(saved)};
            QTest::mouseClick(child<QPushButton>(&w, button), Qt::LeftButton);
            QVERIFY2(s.prompter.messages.isEmpty(), qPrintable(s.prompter.messageTexts().join(QLatin1Char('\n'))));
            QVERIFY2(!std::filesystem::is_symlink(saved), button);
            QVERIFY(std::filesystem::file_size(saved) > 0);
            if (dangling)
                QVERIFY2(!std::filesystem::exists(target), button);
        }
    }
    QFile kept(QString::fromStdString(victim));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
}

// The month misses every tier (a share of 50 %); with tier 3's threshold lowered to 50 %,
// typed through an input method in full-width digits, it reaches tier 3. Thresholds that
// cannot stand are refused and nothing is kept.
void TestCalcWindow::tierThresholdsAreEditedAndKept()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    clickShow(&w);
    auto* tier = child<QLabel>(&w, "L_tier");
    QCOMPARE(tier->text(), QStringLiteral("加算：なし（加算3まで 500,000 の切替）"));

    auto typeShare3 = [&](const QString& typed) {
        s.prompter.onDialog = [typed](QDialog& dialog) {
            auto* e = dialog.findChild<QLineEdit*>(QStringLiteral("E_share3"));
            QVERIFY(e);
            e->selectAll();
            e->del();
            e->setFocus();
            QInputMethodEvent composing(typed, {});
            QCoreApplication::sendEvent(e, &composing);
            QInputMethodEvent committed;
            committed.setCommitString(typed);
            QCoreApplication::sendEvent(e, &committed);
        };
        s.prompter.dialogAnswers = {true};
        QTest::mouseClick(child<QPushButton>(&w, "B_tiers"), Qt::LeftButton);
    };
    typeShare3(QStringLiteral("５０"));
    QVERIFY(s.prompter.messages.isEmpty());
    QVERIFY(!tier->isEnabled()); // judged by the thresholds before: shown as stale
    clickShow(&w);
    QCOMPARE(tier->text(), QStringLiteral("加算：加算3（加算2まで 700,000 の切替）"));

    typeShare3(QStringLiteral("95")); // above tier 2's
    QCOMPARE(s.prompter.messages.size(), 1);
    QCOMPARE(s.prompter.messages.constFirst().text, QStringLiteral("加算の基準を保存できませんでした。"));
    db::Connection reopened(m.db);
    const usagecalc::TierThresholds kept = usagecalc::readTierThresholds(reopened);
    QCOMPARE(kept.share[2], 500);
    QCOMPARE(kept.share[1], 850);
}

// Excel保存 writes the grid, the percentages and the tier under the heading, figures as
// numbers: the converter, which shows numbers in the General format, reads them back
// without their thousands separators.
void TestCalcWindow::workbookHoldsTheFiguresAsNumbers()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    clickShow(&w);
    testing::TempDir out;
    const std::string book = out.file("結果.xlsx");
    s.prompter.saveAnswers = {QString::fromStdString(book)};
    QTest::mouseClick(child<QPushButton>(&w, "B_xlsx"), Qt::LeftButton);
    QCOMPARE(s.prompter.saveNames, (QList<QString>{QStringLiteral("後発品使用率_202402.xlsx")}));
    QVERIFY(s.prompter.messages.isEmpty());
    const std::string csv = out.file("back.csv");
    claimintake::ConvertExcelFile(book, csv, claimintake::kCsvUtf8Format);
    const QString text = QString::fromStdString(fixtures::readFile(csv));
    for (const char* line :
        {"後発品使用計算ツール,,,", "2024年2月,,,", "区分,外来,入院,合計", "全医薬品,3000000,0,3000000",
            "後発品,1000000,0,1000000", "後発医薬品割合,0.5,,", "後発医薬品使用体制加算,なし,,"})
        QVERIFY2(text.contains(QString::fromUtf8(line) + QStringLiteral("\r\n")), line);
}

// 月の確定 after a confirmation: the mark, the kept figures after a master change with
// today's beside them, and 確定の解除 back to today's figures.
void TestCalcWindow::closingTheMonthKeepsItsFigures()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    auto* closeMonth = child<QPushButton>(&w, "B_closeMonth");
    auto* note = child<QLabel>(&w, "L_note");
    QVERIFY(!closeMonth->isEnabled());
    clickShow(&w);
    QCOMPARE(closeMonth->text(), QStringLiteral("月の確定"));

    s.prompter.confirmAnswers = {false};
    QTest::mouseClick(closeMonth, Qt::LeftButton);
    QCOMPARE(s.prompter.questions.size(), 1);
    QVERIFY(s.prompter.questions[0].text.contains(QStringLiteral("2024年2月（パターン１）")));
    QVERIFY(s.prompter.questions[0].text.contains(QStringLiteral("「処方料」")));
    QVERIFY(!note->isVisible());

    QTest::mouseClick(closeMonth, Qt::LeftButton); // confirmed
    QVERIFY2(s.prompter.messages.isEmpty(), qPrintable(s.prompter.messageTexts().join('\n')));
    QVERIFY(note->isVisible());
    QVERIFY(note->text().startsWith(QStringLiteral("確定済み（")));
    QCOMPARE(closeMonth->text(), QStringLiteral("確定の解除"));

    QTRY_VERIFY(w.findChildren<QFutureWatcherBase*>().isEmpty());
    {
        db::Connection editor(m.db);
        editor.exec("insert into ms_yak values ('A1', 0.5, 0)");
    }
    clickShow(&w);
    QCOMPARE(cell(&w, 0, 3), QStringLiteral("3,000,000"));
    QVERIFY(note->text().startsWith(QStringLiteral("確定済み（")));
    auto* beside = child<QWidget>(&w, "F_closed");
    QVERIFY(beside->isVisible());
    auto* compare = child<QTableView>(beside, "DBG_compare")->model();
    QCOMPARE(compare->index(0, 3).data().toString(), QStringLiteral("3,000,000"));
    QCOMPARE(compare->index(0, 6).data().toString(), QStringLiteral("2,500,000"));
    QVERIFY(
        child<QLabel>(beside, "L_changed")->text().contains(QStringLiteral("マスタ設定（係数・除外）が変わりました")));

    QTest::mouseClick(closeMonth, Qt::LeftButton);
    QVERIFY(s.prompter.questions.last().text.contains(QStringLiteral("確定を解除しますか")));
    QCOMPARE(cell(&w, 0, 3), QStringLiteral("2,500,000"));
    QVERIFY(!note->isVisible());
    QVERIFY(!beside->isVisible());
    QCOMPARE(closeMonth->text(), QStringLiteral("月の確定"));
}

// A closed month whose kept figures were changed since: today's figures and the damage,
// never the changed figures; 確定の解除 still reopens it.
void TestCalcWindow::aDamagedClosedMonthShowsTodaysFigures()
{
    Month m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    show(&w);
    auto* closeMonth = child<QPushButton>(&w, "B_closeMonth");
    auto* note = child<QLabel>(&w, "L_note");
    clickShow(&w);
    QTest::mouseClick(closeMonth, Qt::LeftButton); // confirmed
    QVERIFY2(s.prompter.messages.isEmpty(), qPrintable(s.prompter.messageTexts().join('\n')));
    QTRY_VERIFY(w.findChildren<QFutureWatcherBase*>().isEmpty());
    {
        db::Connection editor(m.db);
        editor.exec("update closedrow set goukei = goukei + 5000 where position = 2");
    }
    clickShow(&w);
    QCOMPARE(cell(&w, 2, 3), QStringLiteral("1,000,000"));
    QCOMPARE(child<QLabel>(&w, "L_kou")->text(), QStringLiteral("50%"));
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("確定時の記録が壊れています（今日のデータでの数値）"));
    QCOMPARE(closeMonth->text(), QStringLiteral("確定の解除"));
    auto* beside = w.findChild<QWidget*>(QStringLiteral("F_closed"));
    QVERIFY(!beside || !beside->isVisible());

    QTest::mouseClick(closeMonth, Qt::LeftButton);
    QVERIFY(s.prompter.questions.last().text.contains(QStringLiteral("確定を解除しますか")));
    QVERIFY(!note->isVisible());
    QCOMPARE(closeMonth->text(), QStringLiteral("月の確定"));
}

QTEST_MAIN(TestCalcWindow)
#include "test_calcwindow.moc"
