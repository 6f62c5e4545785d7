// The import window driven by clicks and keys: a tiny month imported end to end, inputs
// switched off, a failing step, a second "実行" and a close during a run, the division
// choice, the file dialogs and the month list.
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <optional>

#include "shared/core/format.h"
#include "tests/gui/guitest.h"
#include "claimintake/importwindow.h"

using namespace qorvel;
using claimintake::TF_EF;
using testing::FakePrompter;
using testing::Services;

namespace {

// Text of the box that ends a run which got through its steps. Tests compare the list of shown
// texts with it, so an extra box or a missing completion both fail.
const QString kCompletion = QStringLiteral("データ取り込みが終了しました。");
// Caption expected on the message boxes and questions, and the first part of the window title.
const QString kCaption = QStringLiteral("EFファイル取り込み");

// Joins the fields with one tab between neighbours and none at the end, so n fields give n-1 tabs.
// Empty fields keep their place, which matters because the window tells an E file from an F file
// by its number of fields.
std::string tabs(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "\t" : "") + fields[i];
    return line;
}

// One act (E) with kaisu 2 and one drug item (F) with quantity 3, inpatient or outpatient.
std::string eLine(const std::string& patient)
{
    // 25 fields, the count the swapped-files question reports for an E file. The kaisu 2 is at
    // index 14, counted from 0. The dates all lie in January 2024, so typing another month makes
    // the window ask before the run.
    return tabs({"S1", patient, "20240131", "20240105", "21", "1", "T100", "R100", "", "内服薬", "10", "", "", "", "2",
        "", "", "20240115", "", "", "", "", "", "", ""});
}
std::string fLine(const std::string& patient, const std::string& drug)
{
    // 19 fields, the count reported for an F file. The first six repeat those of eLine for the
    // same patient, and the quantity 3 is at index 11.
    return tabs({"S1", patient, "20240131", "20240105", "21", "1", "1", "T200", drug, "", "薬品", "3", "錠", "", "", "",
        "", "", ""});
}
// A Y file line: field 2 the YJ code, field 4 the name, field 31 the price code.
std::string yLine(const std::string& yjcode, const std::string& name, const std::string& yakcode)
{
    // 32 slots make index 31 the last one; the slots not set below stay empty but still get their
    // comma.
    std::vector<std::string> fields(32);
    fields[2] = yjcode;
    fields[4] = name;
    fields[31] = yakcode;
    std::string line;
    // Same join as tabs(), with commas. Nothing is quoted, so a value holding a comma would shift
    // the fields after it.
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "," : "") + fields[i];
    return line;
}

// A temporary folder with a database and five input files, plus their paths in the form the edit
// boxes take. There is no ETC file here. A test keeps it alive as long as its window, which works
// on the database and files in that folder.
struct Month {
    // Has to stay ahead of db: members are initialized in the order of declaration, and the
    // initializer of db uses dir.
    testing::TempDir dir;
    std::string db = testing::makeDatabase(dir);
    QString en, fn, eg, fg, y;

    // Writes one E line and one F line per patient, the same text for inpatient and outpatient, so
    // each of the four claims tables should get as many rows as there are patients. The Y file has
    // two lines whatever the number of patients; with the default of 2 patients, all five tables
    // therefore expect 2 rows.
    explicit Month(int patients = 2)
    {
        std::string e, f;
        for (int p = 0; p < patients; ++p) {
            e += eLine("P" + std::to_string(p)) + "\r\n";
            // Each F line uses the drug of the first Y line; the second Y line is a drug that no
            // claim uses.
            f += fLine("P" + std::to_string(p), "620000001") + "\r\n";
        }
        testing::writeFile(dir.file("en.txt"), testing::toCp932(e));
        testing::writeFile(dir.file("fn.txt"), testing::toCp932(f));
        testing::writeFile(dir.file("eg.txt"), testing::toCp932(e));
        testing::writeFile(dir.file("fg.txt"), testing::toCp932(f));
        testing::writeFile(dir.file("y.csv"), testing::toCp932(yLine("620000001", "薬品Ａ", "1111001") + "\r\n"
                                                               + yLine("620000002", "薬品Ｂ", "1111002") + "\r\n"));
        en = QString::fromStdString(dir.file("en.txt"));
        fn = QString::fromStdString(dir.file("fn.txt"));
        eg = QString::fromStdString(dir.file("eg.txt"));
        fg = QString::fromStdString(dir.file("fg.txt"));
        y = QString::fromStdString(dir.file("y.csv"));
    }

    // Runs the query on this month's own database and returns the single value as text, so
    // expected values are strings such as "3".
    std::string count(const std::string& sql) { return countIn(db, sql); }

    // Opens a connection just for this query and reads the first column of the first row; at()
    // throws if the query gives no row. It is static so that tests whose database lies outside a
    // Month can use it too. Destroy the window before calling it, as its connection may still hold
    // locks.
    static std::string countIn(const std::string& database, const std::string& sql)
    {
        db::Connection connection(database);
        return testing::query(connection, sql).at(0).at(0);
    }
};

// Pins the day of the run to 2024-03-01 so that results don't depend on the clock. The rows of yak
// carry this day in ymd.
claimintake::ImportRun::Options fixedToday()
{
    claimintake::ImportRun::Options options;
    options.today = [] { return std::string("20240301"); };
    return options;
}

// Finds a control by object name and type, at any depth below the window. A wrong name or a wrong
// type aborts the whole test program, so callers use the result without a null check.
template <typename W>
W* child(QWidget* window, const char* name)
{
    W* w = window->findChild<W*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// The colour is how a panel shows its state: red means switched off (or, for P_yymm, the division
// choice open), and any other colour is the panel's own.
QColor panelColor(QWidget* window, const char* name)
{
    return child<ui::LabelPanel>(window, name)->color();
}

// Types a path into an input's edit box, replacing what stood there.
void typePath(QWidget* window, const char* edit, const QString& path)
{
    // Goes through key events instead of setText(), so the box sees what a user's typing would
    // give it.
    auto* box = child<QLineEdit>(window, edit);
    box->setFocus();
    box->selectAll();
    // Clears the box even when path is empty, where keyClicks() would send nothing and the old
    // text would stay.
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, path);
}

// Selects the old month so that the first typed digit replaces it. An empty month would send no
// key and leave the old text standing.
void typeMonth(QWidget* window, const QString& month)
{
    auto* combo = child<QComboBox>(window, "CB_yymm");
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), month);
}

// Types everything a run needs except the ETC path, which stays empty. The month 202402 differs on
// purpose from the January dates in the files: rows found under 202402 prove that the typed month
// is stored. It also means the look at the files may ask about the month, so tests that count
// questions must allow for that or retype the month.
void fillAll(QWidget* window, const Month& m)
{
    typeMonth(window, QStringLiteral("202402"));
    typePath(window, "E_EN", m.en);
    typePath(window, "E_FN", m.fn);
    typePath(window, "E_EG", m.eg);
    typePath(window, "E_FG", m.fg);
    typePath(window, "E_Y", m.y);
}

// On an input's panel this switches the input off or on again; on P_yymm it opens or closes the
// division choice.
void doubleClick(QWidget* window, const char* panel)
{
    QTest::mouseDClick(child<QWidget>(window, panel), Qt::LeftButton);
}

} // namespace

// Each test builds its own database, services and window, so the order of the tests doesn't
// matter. A slot ending in _data fills the rows for the test of the same name, which runs once per
// row. A click on B_OK returns only when the run is over, so the checks can follow it directly.
// The fake prompter answers boxes and records them in order. Where tables are counted after a run,
// the window is destroyed first.
class TestImportWindow : public QObject {
    Q_OBJECT

private slots:
    void startState();
    void monthList_data();
    void monthList();
    void importsTinyMonth();
    void showsTheSummaryOfTheRunItRan();
    void swappedFilesAreNamedBeforeAnythingIsDeleted();
    void switchedOffInputIsSkipped_data();
    void switchedOffInputIsSkipped();
    void failingStepShowsItsMessageAndRunGoesOn();
    void firstStartOffersTheTables_data();
    void firstStartOffersTheTables();
    void aFileThatCannotBeUsedIsOneBox_data();
    void aFileThatCannotBeUsedIsOneBox();
    void namedPipesInTheClaimsBoxesAreRefusedAtOnce();
    void secondRunDuringRunIsRefused();
    void closeDuringRunWaitsForTheRun();
    void divisionChoice();
    void fileDialogs_data();
    void fileDialogs();
    void fileDialogsStartInTheLastFolderWithoutAName();
};

// The window just after it opens on a database that has its tables: nothing typed, nothing
// switched off, nothing asked.
void TestImportWindow::startState()
{
    Month m;
    Services s(m.db);
    TF_EF w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    QCOMPARE(w.objectName(), QStringLiteral("TF_EF"));
    // The title names the folder of the database, so windows on different folders can be told
    // apart.
    QCOMPARE(w.windowTitle(), kCaption + QStringLiteral(" — ") + QString::fromStdString(m.dir.path().string()));
    QCOMPARE(w.size(), QSize(614, 462)); // 281 and the last run's summary under the inputs
    // Equal minimum and maximum sizes mean the window can't be resized.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(child<QPushButton>(&w, "B_OK")->text(), QStringLiteral("実行"));
    QCOMPARE(child<QPushButton>(&w, "B_close")->text(), QStringLiteral("閉じる"));
    QCOMPARE(child<QLabel>(&w, "P_yymm")->text(), QStringLiteral("年月"));
    // What a double-click does is said where it can be done.
    QVERIFY(child<QLabel>(&w, "P_yymm")->toolTip().contains(QStringLiteral("パターン１")));
    for (const char* panel : {"P_EN", "P_FN", "P_EG", "P_FG", "P_ETC", "P_Y"})
        QVERIFY2(child<QLabel>(&w, panel)->toolTip().startsWith(QStringLiteral("ダブルクリックで")), panel);
    // The division choice starts hidden with RB1 chosen, which a run stores as yymmkbn '0'.
    QVERIFY(!child<QGroupBox>(&w, "GroupBox1")->isVisible());
    QVERIFY(child<QRadioButton>(&w, "RB1")->isChecked());
    // The panels' own colours: aqua for inpatient, lime for outpatient, sky blue for the rest. As
    // red stands for off, this also shows that every input starts switched on.
    QCOMPARE(panelColor(&w, "P_yymm"), ui::kSkyBlue);
    QCOMPARE(panelColor(&w, "P_EN"), ui::kAqua);
    QCOMPARE(panelColor(&w, "P_FN"), ui::kAqua);
    QCOMPARE(panelColor(&w, "P_EG"), ui::kLime);
    QCOMPARE(panelColor(&w, "P_FG"), ui::kLime);
    QCOMPARE(panelColor(&w, "P_ETC"), ui::kSkyBlue);
    QCOMPARE(panelColor(&w, "P_Y"), ui::kSkyBlue);
    QCOMPARE(child<QLabel>(&w, "P_ETC")->text(), QStringLiteral("ETCファイル(厚労省)"));
    for (const char* edit : {"E_EN", "E_FN", "E_EG", "E_FG", "E_ETC", "E_Y"})
        QVERIFY(child<QLineEdit>(&w, edit)->text().isEmpty());
    auto* bar = child<QProgressBar>(&w, "ProgressBar1");
    // The geometry checked next is relative to the parent, so it only means something once the
    // parent is known to be the status bar.
    QCOMPARE(bar->parentWidget(), child<QStatusBar>(&w, "StatusBar1"));
    QCOMPARE(bar->geometry(), QRect(2, 4, 193, 21));
    QCOMPARE(bar->value(), 0);
    // alignment() also carries the vertical flags, so it is masked before comparing.
    QCOMPARE(child<QLabel>(&w, "StatusPanel0")->alignment() & Qt::AlignRight, Qt::AlignRight);
    QVERIFY(s.prompter.questions.isEmpty());
}

// Six months, newest first, starting with the current one. The January row makes the list cross
// into the year before: 202401 is followed by 202312.
void TestImportWindow::monthList_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("march") << 2024 << 3 << QStringList{"202403", "202402", "202401", "202312", "202311", "202310"};
    QTest::newRow("january") << 2024 << 1 << QStringList{"202401", "202312", "202311", "202310", "202309", "202308"};
}

void TestImportWindow::monthList()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(QStringList, items);
    Month m;
    Services s(m.db);
    // Must be set before the window is built: the list is read below without showing the window,
    // so it is filled during construction.
    s.services.month = std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month));
    TF_EF w(s.services);
    auto* combo = child<QComboBox>(&w, "CB_yymm");
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    QCOMPARE(shown, items);
    // The month before the current one is preselected: 202402 in March 2024, 202312 in January
    // 2024.
    QCOMPARE(combo->currentText(), items[1]);
    QVERIFY(combo->isEditable());
}

// Three patients go through a complete run with the ETC box empty; the empty box brings up no
// message of its own.
void TestImportWindow::importsTinyMonth()
{
    Month m(3);
    Services s(m.db);
    // Held by pointer so that the window can be destroyed before the tables are counted.
    auto w = std::make_unique<TF_EF>(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(w.get()));
    fillAll(w.get(), m);
    // Has to be attached before the click, because the run and its signal are over when the click
    // returns.
    QSignalSpy finished(w.get(), &TF_EF::runFinished);

    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].toInt(), int(claimintake::RunOutcome::Completed));
    QCOMPARE(s.prompter.messages.size(), 1);
    QCOMPARE(s.prompter.messages[0].icon, ui::MessageIcon::Information);
    QCOMPARE(s.prompter.messages[0].caption, kCaption);
    QCOMPARE(s.prompter.messages[0].text, kCompletion);
    // The step text in the status bar is cleared once the run ends.
    QVERIFY(child<QLabel>(w.get(), "StatusPanel0")->text().isEmpty());
    auto* bar = child<QProgressBar>(w.get(), "ProgressBar1");
    QCOMPARE(bar->value(), bar->maximum()); // the Y file read to its end
    // The settings stay for a second run.
    QCOMPARE(child<QLineEdit>(w.get(), "E_EN")->text(), m.en);

    w.reset(); // the window's connection holds its locks until it ends
    // Three patients give three rows, filed under the typed month 202402 rather than the files'
    // January, and under division '0' from the untouched RB1.
    QCOMPARE(m.count("select count(*) from En where yymm = '202402' and yymmkbn = '0'"), "3");
    QCOMPARE(m.count("select count(*) from Fg where yymm = '202402' and yymmkbn = '0'"), "3");
    // The two Y lines, stamped with the day from fixedToday().
    QCOMPARE(m.count("select count(*) from yak where ymd = '20240301'"), "2");
    // One usage row per patient, as each has one act with one drug.
    QCOMPARE(m.count("select count(*) from EFn where yymm = '202402'"), "3");
    QCOMPARE(m.count("select count(*) from EFg where yymm = '202402'"), "3");
    // Each patient uses kaisu 2 times quantity 3, which is 6, and three patients make 18. The sum
    // comes back as text of a real number, hence "18.0".
    QCOMPARE(m.count("select sum(shiyouryou) from EFn"), "18.0");
}

// After a run on a generated month, the window shows its summary under the inputs: the
// month, each file with the rows its table got (or why it did not run), the usage rows.
void TestImportWindow::showsTheSummaryOfTheRunItRan()
{
    testing::TempDir dir;
    const std::string db = testing::makeDatabase(dir);
    const testing::GeneratedMonth month = testing::writeGeneratedMonth(dir.file("month"), 3, 300, 40);
    Services s(db);
    auto w = std::make_unique<TF_EF>(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(w.get()));
    auto* summary = child<QPlainTextEdit>(w.get(), "M_summary");
    QVERIFY(summary->isReadOnly());
    // Empty until a run has ended, so the text read later can only come from this run.
    QVERIFY(summary->toPlainText().isEmpty());
    QVERIFY(summary->geometry().top() >= child<QLineEdit>(w.get(), "E_Y")->geometry().bottom());
    QVERIFY(summary->geometry().bottom() < child<QStatusBar>(w.get(), "StatusBar1")->geometry().top());

    typeMonth(w.get(), QString::fromStdString(month.month));
    // Must keep the order of month.paths, as the two are paired by index; the ETC file is number 4
    // in both.
    const char* const edits[] = {"E_EN", "E_FN", "E_EG", "E_FG", "E_ETC", "E_Y"};
    for (int i = 0; i < 6; ++i)
        typePath(w.get(), edits[i], QString::fromStdString(month.paths[i]));
    // The path stays in the box when the input is switched off, so the summary can still name
    // eg.txt and give the reason it was left out.
    doubleClick(w.get(), "P_EG"); // switched off
    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);
    QCOMPARE(s.prompter.messageTexts(), QStringList{kCompletion});
    // Copied before the window is destroyed; the control goes away with it, and the counts below
    // need the window gone.
    const QStringList lines = summary->toPlainText().split(QLatin1Char('\n'));

    w.reset();
    // Counts rows straight from the database and groups the digits as the summary does, so the
    // expected lines follow whatever the generated month holds.
    auto rows = [&](const std::string& sql) {
        return QString::fromStdString(groupThousands(std::stod(Month::countIn(db, sql))));
    };
    // Taken from the generated path, so the expected line stays right whatever name the generator
    // gives the file.
    const QString edition = QString::fromStdString(std::filesystem::path(month.paths[4]).filename().string());
    // Only the beginnings of the lines: what follows the last space is the time a step took, which
    // differs from run to run. There is one headline, one line for each of the six files and one
    // for the usage rows.
    const QStringList expected = {
        QStringLiteral("2024年4月　パターン１　取り込みが終了しました"),
        QStringLiteral("Eファイル(入院)　en.txt　%1行　").arg(rows("select count(*) from En")),
        QStringLiteral("Fファイル(入院)　fn.txt　%1行　").arg(rows("select count(*) from Fn")),
        QStringLiteral("Eファイル(外来)　eg.txt　取り込みなし（取り込まない設定です）"),
        QStringLiteral("Fファイル(外来)　fg.txt　%1行　").arg(rows("select count(*) from Fg")),
        QStringLiteral("ETCファイル(厚労省)　%1　%2行　").arg(edition, rows("select count(*) from kyak")),
        QStringLiteral("Yファイル　y.csv　%1行　").arg(rows("select count(*) from yak")),
        QStringLiteral("入院、外来データ集計　入院 %1行、外来 %2行　")
            .arg(rows("select count(*) from EFn"), rows("select count(*) from EFg")),
    };
    // The number of lines is checked first, so that the loop can't index past the end.
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(lines[i].startsWith(expected[i]), qPrintable(lines[i] + QStringLiteral(" / ") + expected[i]));
    // The varying end of a file's line is its time in seconds.
    QVERIFY(lines[1].endsWith(QStringLiteral("秒")));
}

// The inpatient E and F files picked into each other's boxes: before anything is deleted,
// one question names both; cancelled, the month stays as it was and nothing runs.
void TestImportWindow::swappedFilesAreNamedBeforeAnythingIsDeleted()
{
    Month m(3);
    Services s(m.db);
    auto w = std::make_unique<TF_EF>(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(w.get()));
    fillAll(w.get(), m);
    // Replaces the 202402 typed by fillAll(). This run fills January, which gives the cancelled
    // runs below something they could have destroyed.
    typeMonth(w.get(), QStringLiteral("202401")); // the files' own month: no question
    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);
    QCOMPARE(s.prompter.questions.size(), 0);
    QCOMPARE(s.prompter.messages.size(), 1); // the completion

    // The paths change places while the typed month stays right, so the question can only be about
    // the kind of the files.
    typePath(w.get(), "E_EN", m.fn);
    typePath(w.get(), "E_FN", m.en);
    // Stands for Cancel on the next question.
    s.prompter.confirmAnswers = {false};
    // Created after the first run, so it counts only what the later clicks cause.
    QSignalSpy finished(w.get(), &TF_EF::runFinished);
    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);
    QCOMPARE(s.prompter.questions.size(), 1);
    QCOMPARE(s.prompter.questions[0].caption, kCaption);
    // A single question with one line per misplaced file: fn.txt shows 19 fields where an E file
    // is expected and en.txt shows 25 where an F file is. It closes with the month that would be
    // replaced.
    QCOMPARE(s.prompter.questions[0].text,
        QStringLiteral("Eファイル(入院)に選んだ fn.txt はFファイルの形です（19項目）。\n"
                       "Fファイル(入院)に選んだ en.txt はEファイルの形です（25項目）。\n\n"
                       "2024年1月として取り込みますか？"));
    // Cancelling means that no run took place: no signal, and no box beyond the first run's
    // completion.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(s.prompter.messages.size(), 1);

    // The month of the files is not the month typed: said before the run too.
    typePath(w.get(), "E_EN", m.en);
    typePath(w.get(), "E_FN", m.fn);
    typeMonth(w.get(), QStringLiteral("202409"));
    // A fresh Cancel for this click; the earlier one was meant for the question before.
    s.prompter.confirmAnswers = {false};
    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);
    // The prompter keeps its questions from the whole test, so the second one is at index 1.
    QCOMPARE(s.prompter.questions.size(), 2);
    QVERIFY2(s.prompter.questions[1].text.startsWith(
                 QStringLiteral("Eファイル(入院)に選んだ en.txt の日付は2024年1月です。\n")),
        qPrintable(s.prompter.questions[1].text));
    QVERIFY(s.prompter.questions[1].text.endsWith(QStringLiteral("2024年9月として取り込みますか？")));

    w.reset();
    // The three rows per table from the first run are still there after two cancelled ones, and
    // September below got none.
    for (const char* table : {"En", "Fn", "EFn"})
        QCOMPARE(m.count(std::string("select count(*) from ") + table + " where yymm = '202401'"), "3");
    QCOMPARE(m.count("select count(*) from En where yymm = '202409'"), "0");
}

// Each row gives the panel to switch off, its own colour to return to, and the one table that must
// stay empty as a result.
void TestImportWindow::switchedOffInputIsSkipped_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QColor>("own");
    QTest::addColumn<QString>("table");
    QTest::newRow("EN") << "P_EN" << ui::kAqua << "En";
    QTest::newRow("FN") << "P_FN" << ui::kAqua << "Fn";
    QTest::newRow("EG") << "P_EG" << ui::kLime << "Eg";
    QTest::newRow("FG") << "P_FG" << ui::kLime << "Fg";
    QTest::newRow("Y") << "P_Y" << ui::kSkyBlue << "yak";
}

void TestImportWindow::switchedOffInputIsSkipped()
{
    QFETCH(QString, panel);
    QFETCH(QColor, own);
    QFETCH(QString, table);
    // Kept in a variable because the helpers take a const char* into its data.
    const QByteArray name = panel.toLatin1();
    Month m;
    Services s(m.db);
    auto w = std::make_unique<TF_EF>(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(w.get()));
    fillAll(w.get(), m);

    // Twice brings it back on; a third time switches it off.
    doubleClick(w.get(), name);
    QCOMPARE(panelColor(w.get(), name), ui::kRed);
    doubleClick(w.get(), name);
    QCOMPARE(panelColor(w.get(), name), own);
    doubleClick(w.get(), name);
    QCOMPARE(panelColor(w.get(), name), ui::kRed);

    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);
    QCOMPARE(s.prompter.messageTexts(), QStringList{kCompletion});
    w.reset();
    for (const char* t : {"En", "Fn", "Eg", "Fg", "yak"}) {
        const std::string rows = m.count(std::string("select count(*) from ") + t);
        // Two patients and two Y lines make 2 the right count for every table that was imported,
        // so one comparison serves all five.
        QCOMPARE(QString::fromStdString(rows), table == QLatin1String(t) ? QStringLiteral("0") : QStringLiteral("2"));
    }
}

void TestImportWindow::failingStepShowsItsMessageAndRunGoesOn()
{
    Month m;
    Services s(m.db);
    auto w = std::make_unique<TF_EF>(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(w.get()));
    fillAll(w.get(), m);
    // The file doesn't exist, so the EN step fails when it runs; the other paths stay good.
    typePath(w.get(), "E_EN", m.en + QStringLiteral(".missing"));

    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);

    // The order matters: the failed step reports first and the run then carries on to the
    // completion box.
    QCOMPARE(s.prompter.messageTexts(), (QStringList{QStringLiteral("ENファイル取り込みエラー"), kCompletion}));
    const FakePrompter::Message& failure = s.prompter.messages[0];
    QCOMPARE(failure.icon, ui::MessageIcon::None);
    QCOMPARE(failure.caption, kCaption);
    QVERIFY2(
        failure.detail.contains(QStringLiteral(".missing")), qPrintable(failure.detail)); // the cause, in the details
    w.reset();
    // The failed step leaves its table empty, while the F file of the same patients is imported as
    // usual.
    QCOMPARE(m.count("select count(*) from En"), "0");
    QCOMPARE(m.count("select count(*) from Fn"), "2");
}

// A folder without the database file, or with an empty one: one question before anything
// runs. OK makes the tables and the run then imports; Cancel makes no file and runs nothing,
// and "実行" asks again rather than failing step after step.
void TestImportWindow::firstStartOffersTheTables_data()
{
    // Every pairing of a missing or an empty file with OK or Cancel.
    QTest::addColumn<bool>("emptyFile");
    QTest::addColumn<bool>("create");
    QTest::newRow("no file, OK") << false << true;
    QTest::newRow("no file, Cancel") << false << false;
    QTest::newRow("empty file, OK") << true << true;
    QTest::newRow("empty file, Cancel") << true << false;
}

void TestImportWindow::firstStartOffersTheTables()
{
    QFETCH(bool, emptyFile);
    QFETCH(bool, create);
    Month m;
    // A folder apart from the Month's own, whose database already has its tables. The input files
    // still come from m.
    testing::TempDir folder;
    const std::string db = folder.file("qorvel.sqlite3");
    if (emptyFile)
        testing::writeFile(db, "");
    Services s(db);
    // Two answers, because after Cancel a click on B_OK asks the question again. They are set
    // before the window is shown, as the first question comes without any click.
    s.prompter.confirmAnswers = {create, create};
    auto w = std::make_unique<TF_EF>(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(w.get()));
    // Waits for the question, which may arrive only after the window has been shown and events are
    // processed.
    QTRY_COMPARE(s.prompter.questions.size(), 1);
    QCOMPARE(s.prompter.questions[0].caption, kCaption);
    QVERIFY2(
        s.prompter.questions[0].text.contains(QStringLiteral("テーブル")), qPrintable(s.prompter.questions[0].text));
    QVERIFY(s.prompter.messages.isEmpty());
    // OK has made the file by now, before any run; after Cancel there is a file only if the empty
    // one was there from the start.
    QCOMPARE(std::filesystem::exists(db), create || emptyFile);
    fillAll(w.get(), m);
    QSignalSpy finished(w.get(), &TF_EF::runFinished);

    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);

    // Counts only the questions about the tables, since the month 202402 doesn't match the January
    // files and can raise a question of its own.
    auto tableQuestions = [&] {
        int count = 0;
        for (const FakePrompter::Question& q : s.prompter.questions)
            count += q.text.contains(QStringLiteral("テーブル")) ? 1 : 0;
        return count;
    };
    if (create) {
        QCOMPARE(tableQuestions(), 1); // (the look at the picked files may ask its own)
        QCOMPARE(s.prompter.messageTexts(), QStringList{kCompletion});
        w.reset();
        QCOMPARE(Month::countIn(db, "select count(*) from EFn where yymm = '202402'"), "2");
    } else {
        // An exact total: after the second Cancel the window doesn't go on to look at the files,
        // so no question about the month is added.
        QCOMPARE(s.prompter.questions.size(), 2); // asked again, and again Cancel
        QCOMPARE(tableQuestions(), 2);
        QVERIFY(s.prompter.messages.isEmpty());
        QCOMPARE(finished.count(), 0);
        w.reset();
        // Checked after the window is gone, so that closing it is covered too: a missing file is
        // still missing, and an empty one still has 0 bytes.
        QCOMPARE(std::filesystem::exists(db), emptyFile);
        if (emptyFile)
            QCOMPARE(std::filesystem::file_size(db), 0u);
    }
}

// A file that is no database, or one another program holds: the run stops before its first
// step with one box naming the cause, and no completion box follows.
void TestImportWindow::aFileThatCannotBeUsedIsOneBox_data()
{
    QTest::addColumn<bool>("locked");
    QTest::newRow("not a database") << false;
    QTest::newRow("locked") << true;
}

void TestImportWindow::aFileThatCannotBeUsedIsOneBox()
{
    QFETCH(bool, locked);
    Month m;
    // Filled only for the locked row. Declared after m, so the connection is closed before the
    // Month that owns its folder goes away.
    std::optional<db::Connection> holder;
    if (locked) {
        holder.emplace(m.db);
        holder->exec("insert into yak values ('20240101','x','y','z')"); // keeps its lock
    } else {
        // Overwrites the database with plain text. As the file isn't empty, it must be reported as
        // unusable and not be offered new tables.
        testing::writeFile(m.db, "これはデータベースではありません\n");
    }
    Services s(m.db);
    auto w = std::make_unique<TF_EF>(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(w.get()));
    // Neither case counts as a first start, so opening the window asks nothing.
    QVERIFY(s.prompter.questions.isEmpty());
    fillAll(w.get(), m);
    QSignalSpy finished(w.get(), &TF_EF::runFinished);

    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);

    QCOMPARE(s.prompter.messages.size(), 1);
    QCOMPARE(s.prompter.messages[0].icon, ui::MessageIcon::Critical);
    QCOMPARE(s.prompter.messages[0].caption, kCaption);
    // The detail must carry the database's own error text, so that the user can tell a lock from a
    // wrong file.
    QVERIFY2(
        s.prompter.messages[0].detail.contains(locked ? QStringLiteral("locked") : QStringLiteral("not a database")),
        qPrintable(s.prompter.messages[0].detail));
    // The stopped run still reports its end once, with an outcome other than Completed.
    QCOMPARE(finished.count(), 1);
    QVERIFY(finished[0][0].toInt() != int(claimintake::RunOutcome::Completed));
    QVERIFY(child<QLabel>(w.get(), "StatusPanel0")->text().isEmpty());
}

// A named pipe picked into each claims box: the look at the first lines before the run and
// the steps refuse it at once, and the window never waits on it (the pipes' own writer
// comes after three seconds, so a window that waited is slow, not stuck).
void TestImportWindow::namedPipesInTheClaimsBoxesAreRefusedAtOnce()
{
    Month m;
    Services s(m.db);
    auto w = std::make_unique<TF_EF>(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(w.get()));
    fillAll(w.get(), m);
    // Keeps the pipes in place during the run, in the order of the boxes, so that pipes[i] can be
    // paired with the i-th message below.
    std::vector<std::unique_ptr<testing::Fifo>> pipes;
    for (const char* edit : {"E_EN", "E_FN", "E_EG", "E_FG"}) {
        pipes.push_back(std::make_unique<testing::Fifo>(m.dir.file(std::string(edit) + "-pipe.txt")));
        typePath(w.get(), edit, QString::fromStdString(pipes.back()->path()));
    }
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);
    // The limit of 2000 ms lies below the three seconds after which the pipes' writer comes, so a
    // window that waited for the writer would exceed it.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

    // No line is read from a pipe, so there is no kind of file and no month to ask about.
    QCOMPARE(s.prompter.questions.size(), 0);
    // Each claims step fails on its own and the run still reaches its end, in the order EN, FN,
    // EG, FG, completion.
    QCOMPARE(s.prompter.messageTexts(),
        (QStringList{QStringLiteral("ENファイル取り込みエラー"), QStringLiteral("FNファイル取り込みエラー"),
            QStringLiteral("EGファイル取り込みエラー"), QStringLiteral("FGファイル取り込みエラー"), kCompletion}));
    // Messages 0 to 3 are the four refusals; message 4 is the completion and has no pipe.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(s.prompter.messages[i].detail,
            QString::fromStdString(pipes[i]->path())
                + QStringLiteral(": 通常のファイルではないため読み込めません（名前付きパイプ（FIFO））"));
}

void TestImportWindow::secondRunDuringRunIsRefused()
{
    Month m;
    Services s(m.db);
    auto w = std::make_unique<TF_EF>(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(w.get()));
    fillAll(w.get(), m);
    QSignalSpy finished(w.get(), &TF_EF::runFinished);
    auto* ok = child<QPushButton>(w.get(), "B_OK");

    // Pressed again from inside the run, while it processes pending input.
    bool pressedDuringRun = false;
    // Queued before the click below, so it fires when the run processes events. The flag set
    // inside confirms that a run was under way when the button was pressed again.
    QTimer::singleShot(0, w.get(), [&] {
        pressedDuringRun = w->runInProgress();
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    QTest::mouseClick(ok, Qt::LeftButton);

    QVERIFY(pressedDuringRun);
    // The refused press comes first because it ends inside the run that is still going on; the
    // outer run reports last. The refusal shows no box of its own.
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished[0][0].toInt(), int(claimintake::RunOutcome::Refused));
    QCOMPARE(finished[1][0].toInt(), int(claimintake::RunOutcome::Completed));
    QCOMPARE(s.prompter.messageTexts(), QStringList{kCompletion});
    w.reset();
    // Two rows rather than four: the month was imported only once.
    QCOMPARE(m.count("select count(*) from En"), "2");
    QCOMPARE(m.count("select count(*) from EFn"), "2");
}

void TestImportWindow::closeDuringRunWaitsForTheRun()
{
    Month m;
    Services s(m.db);
    // A plain local and not a pointer, since the window's state is still read after it has closed.
    TF_EF w(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(&w));
    fillAll(&w, m);

    bool stillOpenDuringRun = false;
    // Presses the close button from inside the run. The window must stay visible, remember the
    // request and keep running.
    QTimer::singleShot(0, &w, [&] {
        QTest::mouseClick(child<QPushButton>(&w, "B_close"), Qt::LeftButton);
        stillOpenDuringRun = w.isVisible() && w.closePending() && w.runInProgress();
    });
    // The notice stays in sight through the steps that follow, until the run has ended.
    const QString notice = QStringLiteral("取り込み中のため、終了後に閉じます");
    // The notice is the text of the progress bar, so the bar and its text must both be visible for
    // it to be seen.
    auto noticeShown = [&] {
        auto* bar = child<QProgressBar>(&w, "ProgressBar1");
        return bar->isVisible() && bar->isTextVisible() && bar->text() == notice;
    };
    bool noticeAtTheEnd = false;
    // Called when the completion box would appear, the last moment to look before the window
    // closes. A failing QVERIFY leaves only this lambda, but noticeAtTheEnd then stays false and
    // the check below fails too.
    s.prompter.onMessage = [&](const FakePrompter::Message&) {
        // The completion box comes while the window is still there.
        QVERIFY(w.isVisible());
        noticeAtTheEnd = noticeShown();
    };
    QTest::mouseClick(child<QPushButton>(&w, "B_OK"), Qt::LeftButton);

    QVERIFY(stillOpenDuringRun);
    QVERIFY(noticeAtTheEnd);
    QCOMPARE(s.prompter.messageTexts(), QStringList{kCompletion});
    QVERIFY(!w.isVisible()); // closed once the run had ended
    // The request is used up by closing, so it can't close the window again if it is reopened.
    QVERIFY(!w.closePending());
}

void TestImportWindow::divisionChoice()
{
    Month m;
    Services s(m.db);
    auto w = std::make_unique<TF_EF>(s.services, fixedToday());
    QVERIFY(testing::showAndActivate(w.get()));
    fillAll(w.get(), m);
    auto* group = child<QGroupBox>(w.get(), "GroupBox1");

    doubleClick(w.get(), "P_yymm");
    QVERIFY(group->isVisible());
    QCOMPARE(panelColor(w.get(), "P_yymm"), ui::kRed);
    // Clicks near the left end, on the indicator. The default is the middle of the control, and a
    // radio button reacts only over its indicator and label.
    QTest::mouseClick(child<QRadioButton>(w.get(), "RB2"), Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(child<QRadioButton>(w.get(), "RB2")->isChecked());
    doubleClick(w.get(), "P_yymm");
    QVERIFY(!group->isVisible());
    QCOMPARE(panelColor(w.get(), "P_yymm"), ui::kSkyBlue);
    QVERIFY(child<QRadioButton>(w.get(), "RB2")->isChecked()); // hidden, still chosen

    // Runs with the group hidden again: the hidden choice must still count.
    QTest::mouseClick(child<QPushButton>(w.get(), "B_OK"), Qt::LeftButton);
    w.reset();
    // RB2 is stored as yymmkbn '1'. Nothing may land under '0', and the usage rows carry the same
    // division.
    QCOMPARE(m.count("select count(*) from En where yymmkbn = '1'"), "2");
    QCOMPARE(m.count("select count(*) from En where yymmkbn = '0'"), "0");
    QCOMPARE(m.count("select count(*) from EFg where yymmkbn = '1'"), "2");
}

// The four claims inputs share one filter; ETC and Y each have their own.
void TestImportWindow::fileDialogs_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("filter");
    const QString ef = QStringLiteral("EFファイル (*.txt)");
    QTest::newRow("EN") << "B_EN"
                        << "E_EN" << ef;
    QTest::newRow("FN") << "B_FN"
                        << "E_FN" << ef;
    QTest::newRow("EG") << "B_EG"
                        << "E_EG" << ef;
    QTest::newRow("FG") << "B_FG"
                        << "E_FG" << ef;
    QTest::newRow("ETC") << "B_ETC"
                         << "E_ETC" << QStringLiteral("厚労省ファイル (*.xlsx)");
    QTest::newRow("Y") << "B_Y"
                       << "E_Y" << QStringLiteral("Yファイル (*.csv)");
}

void TestImportWindow::fileDialogs()
{
    QFETCH(QString, button);
    QFETCH(QString, edit);
    QFETCH(QString, filter);
    Month m;
    Services s(m.db);
    TF_EF w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    // The temporary from toLatin1() lives until the end of the statement, which is long enough for
    // the lookup.
    auto* box = child<QLineEdit>(&w, edit.toLatin1());
    auto* b = child<QPushButton>(&w, button.toLatin1());

    // One answer only: the first click uses it up and the second finds none, which stands for
    // Cancel. The path goes into the box as given, though the test creates no such file.
    s.prompter.fileAnswers = {QStringLiteral("/data/202402/chosen")};
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(box->text(), QStringLiteral("/data/202402/chosen"));
    QCOMPARE(s.prompter.fileFilters.last(), filter);

    // Cancelled: the path stays as it was.
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(box->text(), QStringLiteral("/data/202402/chosen"));
    // The second click did open a dialog; the path was kept because of the cancel and not because
    // nothing happened.
    QCOMPARE(s.prompter.fileFilters.size(), 2);
}

void TestImportWindow::fileDialogsStartInTheLastFolderWithoutAName()
{
    Month m;
    testing::TempDir elsewhere;
    for (const char* name : {"en.txt", "fn.txt", "y.csv"})
        testing::writeFile(elsewhere.file(name), "x");
    const QString folder = QString::fromStdString(elsewhere.path().string());
    // Declared before the services and the window that use it, so it outlives both.
    ui::DialogPrompter real; // the real dialogs, answered below while they are open
    Services s(m.db);
    // Takes the place of the fake prompter, and must do so before the window is built from these
    // services.
    s.services.prompter = &real;
    TF_EF w(s.services);
    QVERIFY(testing::showAndActivate(&w));

    struct Seen {
        QString folder, name;
    };
    // Opens the dialog of a button; notes where it starts and the file name it offers,
    // then picks pick (a path) or cancels (empty).
    auto open = [&](const char* button, const QString& pick) {
        Seen seen;
        // Set before the click, which doesn't return until the dialog closes. The timer therefore
        // fires inside the dialog's own event loop, and seen is filled by the time it is returned.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            seen.folder = dialog->directory().absolutePath();
            // The object name of the name box inside Qt's own file dialog; a dialog drawn by the
            // platform has no such child.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            seen.name = name->text();
            if (pick.isEmpty()) {
                dialog->reject();
            } else {
                name->setText(pick); // typed, and confirmed with Enter
                QTest::keyClick(name, Qt::Key_Return);
            }
        });
        QTest::mouseClick(child<QPushButton>(&w, button), Qt::LeftButton);
        return seen;
    };

    // Where this first dialog starts isn't checked; it only sets the folder that the next ones
    // must remember.
    open("B_EN", folder + QStringLiteral("/en.txt"));
    QCOMPARE(child<QLineEdit>(&w, "E_EN")->text(), folder + QStringLiteral("/en.txt"));
    // The shared claims dialog starts in that folder again, offering no file name.
    const Seen fn = open("B_FN", QString());
    // The folder of en.txt comes back without the name en.txt, which Enter could otherwise pick
    // into the wrong box.
    QCOMPARE(fn.folder, folder);
    QCOMPARE(fn.name, QString());
    QVERIFY(child<QLineEdit>(&w, "E_FN")->text().isEmpty());
    // Another dialog of the window starts there too.
    const Seen y = open("B_Y", folder + QStringLiteral("/y.csv"));
    // The cancelled dialog in between didn't lose the folder, and a dialog with another filter
    // uses it as well.
    QCOMPARE(y.folder, folder);
    QCOMPARE(y.name, QString());
    QCOMPARE(child<QLineEdit>(&w, "E_Y")->text(), folder + QStringLiteral("/y.csv"));
}

// Supplies main() with an application object and runs the private slots. The class is declared in
// this .cpp, so the output of moc has to be included after it.
QTEST_MAIN(TestImportWindow)
#include "test_importwindow.moc"
