// The calculator's further views and taking its result away, driven by clicks: the row of
// buttons below the original controls, the grid and percentages copied as tab-separated
// text and saved as CSV, the trend (table and chart) and the switch candidates after
// "表示", refusals and failures.
#include <QAbstractItemModelTester>
#include <QBarCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QValueAxis>

#include <memory>
#include <vector>

#include "shared/xlsx/resultbook.h"
#include "shared/xlsx/xlsxcsv.h"
#include "usagecalc/calcwindow.h"
#include "usagecalc/tierdialog.h"
#include "tests/gui/guitest.h"
#include "tests/testutil.h"

using namespace qorvel;
using testing::Services;
using usagecalc::TF_usagecalc;

namespace {

// Two months with data, 202312 and 202402, with 202401 between them empty. One outpatient
// visit a month with a "処方料" act; drugs without generics (A1), brand-name drugs with
// generics (A2, A4; A4's name holds a comma) and a generic (A3). 202402 also has an
// inpatient row of A2.
//
//   202312: A1 1M, A2 1M, A3 2M            -> 75%, 66.7%, 66.7%
//   202402: A1 1M, A2 1M + 0.5M, A3 1M, A4 3M -> T1 6.5M, T2 5.5M, T3 1M: 84.6%, 18.2%, 18.2%
//   three months to 202402: T1 10.5M, T2 8.5M, T3 3M -> 81%, 35.3%, 35.3%
struct Months {
    testing::TempDir dir;
    std::string db = testing::makeDatabase(dir);

    Months()
    {
        db::Connection c(db);
        c.exec("insert into yak values ('20240301', 'A1', 'Drug one', 'K1');"
               "insert into yak values ('20240301', 'A2', 'Drug two', 'K2');"
               "insert into yak values ('20240301', 'A3', 'Drug three', 'K3');"
               "insert into yak values ('20240301', 'A4', 'Drug, four', 'K4');"
               "insert into kyak values ('20230401', 'K1', '', '', '1', '', '', '', '');"
               "insert into kyak values ('20230401', 'K2', '', '', '2', '', '', '', '');"
               "insert into kyak values ('20230401', 'K3', '', '', '3', '', '', '', '');"
               "insert into kyak values ('20230401', 'K4', '', '', '2', '', '', '', '');");
        visit(c, "202312", "20231210", {{"A1", 1e6}, {"A2", 1e6}, {"A3", 2e6}});
        visit(c, "202402", "20240210", {{"A1", 1e6}, {"A2", 1e6}, {"A3", 1e6}, {"A4", 3e6}});
        c.exec("insert into EFn values ('202402', '0', 'S9', 'D9', '', '20240201', '21', '1', '1', 'T9', 'A2', "
               "'Drug two', '20240210', 500000)");
    }

    static void visit(db::Connection& c, const std::string& month, const std::string& day,
        std::initializer_list<std::pair<const char*, double>> drugs)
    {
        c.exec("insert into Fg values ('" + month + "', '0', 'S1', 'D1', '19600101', '" + day
               + "', '11', '1', '1', 'T1', 'R1', '', '処方料', '1', '', '', '', '', '', '', '')");
        for (const auto& [code, qty] : drugs)
            c.exec("insert into EFg values ('" + month + "', '0', 'S1', 'D1', '19600101', '" + day
                   + "', '21', '2', "
                     "'T2', '"
                   + code + "', 'Drug', '" + day + "', " + std::to_string(qty) + ")");
    }
};

template <typename W>
W* child(QObject* window, const char* name)
{
    W* w = window->findChild<W*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

void click(QObject* window, const char* button)
{
    QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
}

QWidget* view(QWidget* w, const char* name)
{
    return w->findChild<QWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// The trend is computed in the background: waits until its run has been shown.
bool trendShown(QWidget* trend)
{
    return QTest::qWaitFor([trend] { return child<QProgressBar>(trend, "PB_trend")->isHidden(); }, 20000);
}

QStringList column(QWidget* window, const char* table, int c)
{
    auto* model = child<QTableView>(window, table)->model();
    QStringList texts;
    for (int r = 0; r < model->rowCount(); ++r)
        texts << model->index(r, c).data().toString();
    return texts;
}

// Qt's model tester on the models of tables (a window and a table's name each), for as long
// as the testers live.
using ModelTesters = std::vector<std::unique_ptr<QAbstractItemModelTester>>;
ModelTesters watchModels(std::initializer_list<std::pair<QWidget*, const char*>> tables)
{
    ModelTesters testers;
    for (const auto& [window, table] : tables)
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            child<QTableView>(window, table)->model(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    return testers;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

void chooseMonth(QWidget* w, const QString& month)
{
    auto* combo = child<QComboBox>(w, "CB_yymm");
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), month);
}

// The line above every take-away of February under the default conditions, and the blank
// line after it.
QString headingOf(const QString& what)
{
    return what
           + QStringLiteral("\t2024年2月\tパターン１（同じ年月のデータ2組のうち1組目）"
                            "\t外来(院内処方条件)：名称の先頭に下記文字が含まれたRp「処方料」"
                            "\t入院(除外条件)：名称の先頭に下記文字が含まれるデータ「持◆」\n\n");
}

// A take-away's text as its CSV file holds it.
QByteArray csvOf(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(',')).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

const QString kResultText = QStringLiteral("区分\t外来\t入院\t合計\n"
                                           "全医薬品\t6,000,000\t500,000\t6,500,000\n"
                                           "後発品の有る先発品＆後発品\t5,000,000\t500,000\t5,500,000\n"
                                           "後発品\t1,000,000\t0\t1,000,000\n"
                                           "(除外)後発品の有る先発品＆後発品\t0\t0\t0\n"
                                           "(除外)後発品\t0\t0\t0\n"
                                           "カットオフ値\t84.6%\n"
                                           "後発医薬品割合\t18.2%\n"
                                           "後発医薬品割合(除外)\t18.2%\n");

const QString kTrendText = QStringLiteral(
    "年月\tカットオフ値\t後発医薬品割合\t後発医薬品割合(除外)\tカットオフ値(3か月)\t後発医薬品割合(3か月)\t"
    "後発医薬品割合(除外)(3か月)\n"
    "202312\t75.0%\t66.7%\t66.7%\t75.0%\t66.7%\t66.7%\n"
    "202402\t84.6%\t18.2%\t18.2%\t81.0%\t35.3%\t35.3%\n");

const QString kCandidatesText =
    QStringLiteral("YJコード\t薬価基準医薬品コード\t名称\t外来\t入院\t合計\t後発医薬品割合の上昇(ポイント)\t"
                   "切替後の後発医薬品割合(累計)\t次の加算\n"
                   "A4\tK4\tDrug, four\t3,000,000\t0\t3,000,000\t+54.5\t72.7%\t\n"
                   "A2\tK2\tDrug two\t1,000,000\t500,000\t1,500,000\t+27.3\t100.0%\t加算3に到達\n");

} // namespace

class TestCalcViews : public QObject {
    Q_OBJECT

private slots:
    void buttonRowBelowTheOriginalControls();
    void copiesTheResult();
    void savesTheResultAsCsv();
    void saveCancelledWritesNothing();
    void saveFailureIsReported();
    void trendAfterShow();
    void trendFollowsShow();
    void trendCopyAndSave();
    void candidatesOfTheMonth();
    void refusedViewStaysClosed();
    void refusedShowEmptiesOpenViews();
    void databaseErrorInAView();
    void takeAwayOnlyWithAResult();
    void checkOfTheMonthAndItsMark();
    void breakdownByDepartmentWithNames();
    void tierDialogKeepsWhatWasTypedWhenRefused();
};

void TestCalcViews::buttonRowBelowTheOriginalControls()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    QCOMPARE(w.size(), QSize(739, 551));
    // The original area is as it was: its panels keep their places and sizes.
    QCOMPARE(child<QWidget>(&w, "Panel5")->geometry(), QRect(0, 0, 739, 58));
    QCOMPARE(child<QWidget>(&w, "Panel1")->geometry(), QRect(0, 58, 514, 161));
    QCOMPARE(child<QWidget>(&w, "P_set")->geometry(), QRect(513, 59, 224, 160));
    QCOMPARE(child<QWidget>(&w, "Panel2")->geometry(), QRect(0, 220, 737, 250));
    QCOMPARE(child<QWidget>(&w, "B_open")->geometry(), QRect(223, 15, 77, 27));
    QCOMPARE(child<QWidget>(&w, "B_close")->geometry(), QRect(318, 15, 77, 27));
    // The new row lies below it.
    auto* row = child<QWidget>(&w, "Panel7");
    QCOMPARE(row->geometry(), QRect(0, 471, 739, 40));
    const std::pair<const char*, QString> buttons[] = {{"B_copy", QStringLiteral("コピー")},
        {"B_csv", QStringLiteral("CSV保存")}, {"B_trend", QStringLiteral("推移")},
        {"B_candidates", QStringLiteral("切替候補")}};
    for (const auto& [name, text] : buttons) {
        auto* b = child<QPushButton>(&w, name);
        QCOMPARE(b->parentWidget(), row);
        QCOMPARE(b->text(), text);
        QVERIFY(b->isVisible());
    }
    QVERIFY(!view(&w, "F_trend"));
    QVERIFY(!view(&w, "F_candidates"));
}

void TestCalcViews::copiesTheResult()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    click(&w, "B_open");
    click(&w, "B_copy");
    QCOMPARE(clipboardText(), headingOf(QStringLiteral("後発品使用計算ツール")) + kResultText);
    QVERIFY(s.prompter.messages.isEmpty());
}

void TestCalcViews::savesTheResultAsCsv()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    click(&w, "B_open");
    const QString path = QString::fromStdString(m.dir.file("result.csv"));
    s.prompter.saveAnswers << path;
    click(&w, "B_csv");

    QVERIFY(s.prompter.messages.isEmpty());
    QCOMPARE(s.prompter.saveFilters, QStringList{QStringLiteral("CSVファイル (*.csv)")});
    QCOMPARE(s.prompter.saveNames, QStringList{QStringLiteral("後発品使用率_202402.csv")});
    const QByteArray expected =
        csvOf(headingOf(QStringLiteral("後発品使用計算ツール")))
        + QStringLiteral("区分,外来,入院,合計\r\n"
                         "全医薬品,\"6,000,000\",\"500,000\",\"6,500,000\"\r\n"
                         "後発品の有る先発品＆後発品,\"5,000,000\",\"500,000\",\"5,500,000\"\r\n"
                         "後発品,\"1,000,000\",0,\"1,000,000\"\r\n"
                         "(除外)後発品の有る先発品＆後発品,0,0,0\r\n"
                         "(除外)後発品,0,0,0\r\n"
                         "カットオフ値,84.6%\r\n"
                         "後発医薬品割合,18.2%\r\n"
                         "後発医薬品割合(除外),18.2%\r\n")
              .toUtf8();
    QCOMPARE(readFile(path), expected);

    // A second save replaces the file.
    chooseMonth(&w, QStringLiteral("202401"));
    click(&w, "B_open");
    s.prompter.saveAnswers << path;
    click(&w, "B_csv");
    QCOMPARE(s.prompter.saveNames.last(), QStringLiteral("後発品使用率_202401.csv"));
    QVERIFY(readFile(path).contains(QStringLiteral("\r\nカットオフ値,0%\r\n").toUtf8()));
}

void TestCalcViews::saveCancelledWritesNothing()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    click(&w, "B_open");
    click(&w, "B_csv"); // no answer: the dialog is cancelled
    QCOMPARE(s.prompter.saveNames.size(), 1);
    QVERIFY(s.prompter.messages.isEmpty());
    QCOMPARE(QDir(QString::fromStdString(m.dir.path().string())).entryList({"*.csv"}), QStringList{});
}

void TestCalcViews::saveFailureIsReported()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    click(&w, "B_open");
    s.prompter.saveAnswers << QString::fromStdString(m.dir.file("no such folder/result.csv"));
    click(&w, "B_csv");
    QCOMPARE(s.prompter.messages.size(), 1);
    QCOMPARE(s.prompter.messages[0].icon, ui::MessageIcon::Critical);
    QCOMPARE(s.prompter.messages[0].caption, QStringLiteral("後発品使用計算ツール"));
    QCOMPARE(s.prompter.messages[0].text, QStringLiteral("ファイルを保存できませんでした。"));
    QVERIFY(s.prompter.messages[0].detail.contains(QStringLiteral("result.csv")));
}

void TestCalcViews::trendAfterShow()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    click(&w, "B_trend");
    QWidget* trend = view(&w, "F_trend");
    QVERIFY(trend);
    QVERIFY(trend->isVisible());
    QVERIFY(trend->isWindow());
    // At first the view says what it is computing, with a bar, and has nothing to copy.
    QCOMPARE(child<QLabel>(trend, "L_month")->text(), QStringLiteral("202402 までの12か月を集計しています…"));
    QVERIFY(!child<QProgressBar>(trend, "PB_trend")->isHidden());
    QVERIFY(!child<QPushButton>(trend, "B_copy")->isEnabled());
    QVERIFY(trendShown(trend));
    QCOMPARE(child<QLabel>(trend, "L_month")->text(), QStringLiteral("202402 までの12か月（データのある月）"));
    QVERIFY(child<QPushButton>(trend, "B_copy")->isEnabled());
    QVERIFY(s.prompter.messages.isEmpty());

    // 年月, then the month's three percentages and those of the three months ending with it,
    // each with one decimal.
    const QStringList columns[7] = {{"202312", "202402"}, {"75.0%", "84.6%"}, {"66.7%", "18.2%"}, {"66.7%", "18.2%"},
        {"75.0%", "81.0%"}, {"66.7%", "35.3%"}, {"66.7%", "35.3%"}};
    for (int c = 0; c < 7; ++c)
        QCOMPARE(column(trend, "DBG_trend", c), columns[c]);

    // The chart: the three percentages, one point a month, the months along the bottom.
    QChart* chart = child<QChartView>(trend, "CH_trend")->chart();
    const QList<QAbstractSeries*> series = chart->series();
    QCOMPARE(series.size(), 3);
    const QStringList names = {"カットオフ値", "後発医薬品割合", "後発医薬品割合(除外)"};
    const QList<QPointF> points[3] = {{{0, 75}, {1, 84.6}}, {{0, 66.7}, {1, 18.2}}, {{0, 66.7}, {1, 18.2}}};
    for (int i = 0; i < 3; ++i) {
        auto* line = qobject_cast<QLineSeries*>(series[i]);
        QVERIFY(line);
        QCOMPARE(line->name(), names[i]);
        QCOMPARE(line->points(), points[i]);
        QVERIFY(!line->pointsVisible()); // no markers to peek out from under each other
    }
    auto* months = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Horizontal).value(0));
    QVERIFY(months);
    QCOMPARE(months->categories(), (QStringList{"202312", "202402"}));
    auto* percent = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    QVERIFY(percent);
    QVERIFY(percent->min() <= 18.2 && percent->max() >= 84.6 && percent->min() >= 0 && percent->max() <= 100);
}

// Qt's model tester watches the grid and the trend's table through every run below.
void TestCalcViews::trendFollowsShow()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    click(&w, "B_trend");
    QWidget* trend = view(&w, "F_trend");
    const ModelTesters testers = watchModels({{&w, "DBG_kou"}, {trend, "DBG_trend"}});
    QVERIFY(trendShown(trend));
    QCOMPARE(column(trend, "DBG_trend", 0), (QStringList{"202312", "202402"}));

    // "表示" for another month: the open trend ends with that month.
    chooseMonth(&w, QStringLiteral("202401"));
    click(&w, "B_open");
    QVERIFY(trendShown(trend));
    QCOMPARE(column(trend, "DBG_trend", 0), QStringList{"202312"});
    QCOMPARE(child<QChartView>(trend, "CH_trend")->chart()->series().size(), 3);
    // A single month: a short level stroke across its place, as no line can be drawn.
    QCOMPARE(qobject_cast<QLineSeries*>(child<QChartView>(trend, "CH_trend")->chart()->series()[0])->points(),
        (QList<QPointF>{{-0.15, 75}, {0.15, 75}}));

    // Another condition: with the outpatient condition matching no act, only the
    // inpatient row of 202402 counts; 202312 still has usage rows and shows "0%".
    chooseMonth(&w, QStringLiteral("202402"));
    child<QLineEdit>(&w, "E_rgb1")->setText(QStringLiteral("該当なし"));
    click(&w, "B_open");
    QVERIFY(trendShown(trend));
    QCOMPARE(column(trend, "DBG_trend", 0), (QStringList{"202312", "202402"}));
    QCOMPARE(column(trend, "DBG_trend", 1), (QStringList{"0.0%", "100.0%"}));
    QCOMPARE(column(trend, "DBG_trend", 2), (QStringList{"0.0%", "0.0%"}));

    // Two runs in quick succession: whichever ends last, the view shows the later one.
    child<QLineEdit>(&w, "E_rgb1")->setText(QStringLiteral("処方料"));
    chooseMonth(&w, QStringLiteral("202401"));
    click(&w, "B_open");
    chooseMonth(&w, QStringLiteral("202402"));
    click(&w, "B_open");
    QVERIFY(trendShown(trend));
    QTest::qWait(100); // time for a late result of the first run to arrive
    QCOMPARE(column(trend, "DBG_trend", 0), (QStringList{"202312", "202402"}));
    QCOMPARE(column(trend, "DBG_trend", 1), (QStringList{"75.0%", "84.6%"}));
    click(&w, "B_open");
    child<QLineEdit>(&w, "E_rgb1")->setText(QStringLiteral("該当なし"));
    click(&w, "B_open");
    QVERIFY(trendShown(trend));
    QCOMPARE(column(trend, "DBG_trend", 1), (QStringList{"0.0%", "100.0%"}));

    // A closed trend is left alone by "表示" and computed again when opened.
    trend->close();
    QVERIFY(!trend->isVisible());
    child<QLineEdit>(&w, "E_rgb1")->setText(QStringLiteral("処方料"));
    chooseMonth(&w, QStringLiteral("202401"));
    click(&w, "B_open");
    QCOMPARE(column(trend, "DBG_trend", 1), (QStringList{"0.0%", "100.0%"}));
    click(&w, "B_trend");
    QVERIFY(trend->isVisible());
    QVERIFY(trendShown(trend));
    QCOMPARE(column(trend, "DBG_trend", 0), QStringList{"202312"});
    QCOMPARE(column(trend, "DBG_trend", 1), QStringList{"75.0%"});
    QVERIFY(s.prompter.messages.isEmpty());
}

void TestCalcViews::trendCopyAndSave()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    click(&w, "B_trend");
    QWidget* trend = view(&w, "F_trend");
    QVERIFY(trendShown(trend));
    click(trend, "B_copy");
    const QString trendText = headingOf(trend->windowTitle()) + kTrendText;
    QCOMPARE(clipboardText(), trendText);

    const QString path = QString::fromStdString(m.dir.file("trend.csv"));
    s.prompter.saveAnswers << path;
    click(trend, "B_csv");
    QCOMPARE(s.prompter.saveNames, QStringList{QStringLiteral("後発品使用率推移_202402.csv")});
    QCOMPARE(readFile(path), csvOf(trendText));
    QVERIFY(s.prompter.messages.isEmpty());
}

void TestCalcViews::candidatesOfTheMonth()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    click(&w, "B_candidates");
    QWidget* candidates = view(&w, "F_candidates");
    QVERIFY(candidates);
    QVERIFY(candidates->isVisible());
    QVERIFY(s.prompter.messages.isEmpty());

    auto* model = child<QTableView>(candidates, "DBG_cand")->model();
    const QStringList titles = {
        "YJコード", "薬価基準医薬品コード", "名称", "外来", "入院", "合計", "後発医薬品割合の上昇(ポイント)"};
    for (int c = 0; c < titles.size(); ++c)
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), titles[c]);
    QCOMPARE(column(candidates, "DBG_cand", 0), (QStringList{"A4", "A2"}));
    QCOMPARE(column(candidates, "DBG_cand", 2), (QStringList{"Drug, four", "Drug two"}));
    QCOMPARE(column(candidates, "DBG_cand", 5), (QStringList{"3,000,000", "1,500,000"}));
    QCOMPARE(column(candidates, "DBG_cand", 6), (QStringList{"+54.5", "+27.3"}));

    click(candidates, "B_copy");
    QCOMPARE(clipboardText(), headingOf(candidates->windowTitle()) + kCandidatesText);

    const QString path = QString::fromStdString(m.dir.file("candidates.csv"));
    s.prompter.saveAnswers << path;
    click(candidates, "B_csv");
    QCOMPARE(s.prompter.saveNames, QStringList{QStringLiteral("切替候補_202402.csv")});
    const QByteArray expected =
        csvOf(headingOf(candidates->windowTitle()))
        + QStringLiteral("YJコード,薬価基準医薬品コード,名称,外来,入院,合計,後発医薬品割合の上昇(ポイント),"
                         "切替後の後発医薬品割合(累計),次の加算\r\n"
                         "A4,K4,\"Drug, four\",\"3,000,000\",0,\"3,000,000\",+54.5,72.7%,\r\n"
                         "A2,K2,Drug two,\"1,000,000\",\"500,000\",\"1,500,000\",+27.3,100.0%,加算3に到達\r\n")
              .toUtf8();
    QCOMPARE(readFile(path), expected);

    // Excel保存: the same table as a workbook, figures as numbers (the converter shows them in
    // the General format), the rise and the share in their formats.
    const std::string book = m.dir.file("candidates.xlsx");
    s.prompter.saveAnswers << QString::fromStdString(book);
    click(candidates, "B_xlsx");
    QCOMPARE(s.prompter.saveNames.last(), QStringLiteral("切替候補_202402.xlsx"));
    QVERIFY(s.prompter.messages.isEmpty());
    const std::string back = m.dir.file("candidates-back.csv");
    claimintake::ConvertExcelFile(book, back, claimintake::kCsvUtf8Format);
    const QString cells = QString::fromUtf8(readFile(QString::fromStdString(back)));
    QVERIFY2(
        cells.contains(QStringLiteral("A4,K4,\"Drug, four\",3000000,0,3000000,54.5,0.727,\r\n")), qPrintable(cells));
    QVERIFY2(cells.contains(QStringLiteral("A2,K2,Drug two,1000000,500000,1500000,27.3,1,加算3に到達\r\n")),
        qPrintable(cells));

    // "表示" for a month without data empties the open list.
    chooseMonth(&w, QStringLiteral("202401"));
    click(&w, "B_open");
    QCOMPARE(model->rowCount(), 0);
    QVERIFY(s.prompter.messages.isEmpty());
}

void TestCalcViews::refusedViewStaysClosed()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    child<QLineEdit>(&w, "E_ngb1")->clear();
    click(&w, "B_trend");
    click(&w, "B_candidates");
    QCOMPARE(s.prompter.messageTexts(), (QStringList{"文字が入力されていません。", "文字が入力されていません。"}));
    QCOMPARE(s.prompter.messages[0].caption, QStringLiteral("後発品使用率"));
    QVERIFY(!view(&w, "F_trend") || !view(&w, "F_trend")->isVisible());
    QVERIFY(!view(&w, "F_candidates") || !view(&w, "F_candidates")->isVisible());
}

// Qt's model tester watches the three tables as they fill and empty.
void TestCalcViews::refusedShowEmptiesOpenViews()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    click(&w, "B_trend");
    click(&w, "B_candidates");
    QWidget* trend = view(&w, "F_trend");
    QWidget* candidates = view(&w, "F_candidates");
    const ModelTesters testers = watchModels({{&w, "DBG_kou"}, {trend, "DBG_trend"}, {candidates, "DBG_cand"}});
    QVERIFY(trendShown(trend));
    QCOMPARE(child<QTableView>(trend, "DBG_trend")->model()->rowCount(), 2);
    QCOMPARE(child<QTableView>(candidates, "DBG_cand")->model()->rowCount(), 2);

    QTest::mouseClick(child<QRadioButton>(&w, "GRB2"), Qt::LeftButton, {}, QPoint(5, 8));
    click(&w, "B_open");
    // One box, from "表示"; the views are emptied rather than left showing the old run.
    QCOMPARE(s.prompter.messageTexts(), QStringList{"文字が入力されていません。"});
    QCOMPARE(child<QTableView>(trend, "DBG_trend")->model()->rowCount(), 0);
    QCOMPARE(qobject_cast<QLineSeries*>(child<QChartView>(trend, "CH_trend")->chart()->series()[0])->count(), 0);
    QCOMPARE(child<QTableView>(candidates, "DBG_cand")->model()->rowCount(), 0);
}

void TestCalcViews::databaseErrorInAView()
{
    testing::TempDir dir;
    testing::writeFile(dir.file("empty.sqlite3"), ""); // no tables
    Services s(dir.file("empty.sqlite3"));
    s.prompter.confirmAnswers = {false}; // the tables not made when offered
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    click(&w, "B_trend");
    click(&w, "B_candidates");
    QTRY_COMPARE(s.prompter.messages.size(), 2);
    for (const auto& message : s.prompter.messages) {
        QCOMPARE(message.icon, ui::MessageIcon::Critical);
        QCOMPARE(message.text, ui::kErrorText);
        QVERIFY2(message.detail.contains(QStringLiteral("no such table")), qPrintable(message.detail));
    }
    QVERIFY(!view(&w, "F_trend")->isVisible());
    QVERIFY(!view(&w, "F_candidates")->isVisible());
}

void TestCalcViews::takeAwayOnlyWithAResult()
{
    Months m;
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    auto takeAway = [](QWidget* window) {
        return QList<bool>{
            child<QPushButton>(window, "B_copy")->isEnabled(), child<QPushButton>(window, "B_csv")->isEnabled()};
    };
    const QList<bool> off{false, false}, on{true, true};
    QCOMPARE(takeAway(&w), off); // nothing shown yet

    click(&w, "B_open");
    QCOMPARE(takeAway(&w), on);
    click(&w, "B_trend");
    click(&w, "B_candidates");
    QWidget* trend = view(&w, "F_trend");
    QWidget* candidates = view(&w, "F_candidates");
    QVERIFY(trendShown(trend));
    QCOMPARE(takeAway(trend), on);
    QCOMPARE(takeAway(candidates), on);
    // Saved in a folder of the user's choice: the next save dialog starts there.
    testing::TempDir elsewhere;
    const QString folder = QString::fromStdString(elsewhere.path().string());
    s.prompter.saveAnswers = {folder + QStringLiteral("/result.csv")};
    click(&w, "B_csv");
    QCOMPARE(s.prompter.saveNames.last(), QStringLiteral("後発品使用率_202402.csv"));
    click(&w, "B_csv");
    QCOMPARE(s.prompter.saveFolders.last(), folder);

    // A refused run: nothing to take away, here or in the views.
    QTest::mouseClick(child<QRadioButton>(&w, "GRB2"), Qt::LeftButton, {}, QPoint(5, 8));
    click(&w, "B_open");
    QCOMPARE(takeAway(&w), off);
    QCOMPARE(takeAway(trend), off);
    QCOMPARE(takeAway(candidates), off);

    QTest::mouseClick(child<QRadioButton>(&w, "GRB1"), Qt::LeftButton, {}, QPoint(5, 8));
    click(&w, "B_open");
    QCOMPARE(takeAway(&w), on);

    // A failed run (a database without tables): likewise.
    testing::TempDir dir;
    Services failing(dir.file("empty.sqlite3"));
    failing.prompter.confirmAnswers = {false}; // the tables not made when offered
    TF_usagecalc empty(failing.services);
    QVERIFY(testing::showAndActivate(&empty));
    click(&empty, "B_open");
    QCOMPARE(failing.prompter.messages.size(), 1);
    QCOMPARE(takeAway(&empty), off);
}

// The check's view beside the other two: its lines, the drugs of its faults and the
// overview; the warning mark on its button follows the month "表示" shows.
void TestCalcViews::checkOfTheMonthAndItsMark()
{
    Months m;
    {
        // 202402's act rows are in the claims tables; 202312's are not (its usage rows are
        // older than the claims tables), and one of its drugs left the newest Y list.
        db::Connection c(m.db);
        c.exec("insert into Eg values ('202402', '0', 'S1', 'D1', '19600101', '20240210', '21', '2', "
               "'', '', '', '', '', '', '', '', '1', '', '', '20240210', '', '', '', '', '', '', '');"
               "insert into En values ('202402', '0', 'S9', 'D9', '', '20240201', '21', '1', "
               "'', '', '', '', '', '', '', '', '1', '', '', '20240210', '', '', '', '', '', '', '');"
               "update EFg set rdcode = 'Z1', meisyou = '古い薬' where yymm = '202312' and rdcode = 'A1'");
    }
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    auto* button = child<QPushButton>(&w, "B_check");
    QCOMPARE(button->text(), QStringLiteral("点検"));
    QCOMPARE(button->parentWidget(), child<QWidget>(&w, "Panel7"));
    QVERIFY(button->icon().isNull());

    click(&w, "B_open"); // 202402: no fault
    QVERIFY(button->icon().isNull());
    chooseMonth(&w, QStringLiteral("202312"));
    click(&w, "B_open");
    QTRY_VERIFY(!button->icon().isNull()); // the mark is worked out in the background
    QCOMPARE(button->toolTip(), QStringLiteral("この月にはデータの不備があります"));

    click(&w, "B_check");
    QWidget* check = view(&w, "F_check");
    QVERIFY(check);
    QVERIFY(check->isVisible());
    QVERIFY(s.prompter.messages.isEmpty());
    const ModelTesters testers = watchModels({{check, "DBG_check"}, {check, "DBG_faults"}});
    // The three usage rows of 202312 have no act rows: the two the totals still take are
    // counted and shown beneath, the one off the list falls under the act rows' line,
    // which is tested first.
    QCOMPARE(column(check, "DBG_check", 0).mid(0, 3),
        (QStringList{"集計対象", "　集計対象のうち、行為(E)の行が請求データにないもの", "行為(E)の行がない使用行"}));
    QCOMPARE(column(check, "DBG_check", 2).mid(0, 3), (QStringList{"2", "2", "1"}));
    QCOMPARE(column(check, "DBG_check", 4).first(), QStringLiteral("3,000,000"));
    const QStringList reasons = column(check, "DBG_check", 0);
    QCOMPARE(column(check, "DBG_check", 2).at(reasons.indexOf(QStringLiteral("すべての使用行"))), QStringLiteral("3"));
    QCOMPARE(column(check, "DBG_faults", 1), (QStringList{"Z1", "A3", "A2"}));
    QCOMPARE(column(check, "DBG_faults", 3), (QStringList{"古い薬", "Drug three", "Drug two"}));
    QCOMPARE(column(check, "DBG_slices", 0), (QStringList{"202312", "202402"}));
    QCOMPARE(child<QLabel>(check, "L_faults")->text(), QStringLiteral("⚠ データの不備がある薬剤（数量の多い順）"));

    click(check, "B_copy");
    QVERIFY(clipboardText().startsWith(check->windowTitle() + QStringLiteral("\t2023年12月\t")));
    QVERIFY(clipboardText().contains(QStringLiteral("\n\n理由\t種類\t外来(行)")));
    QVERIFY(clipboardText().contains(QStringLiteral("\nYファイル\t20240301\t4\t")));

    // "表示" of the month without a fault: the open view follows, the mark goes.
    chooseMonth(&w, QStringLiteral("202402"));
    click(&w, "B_open");
    QVERIFY(button->icon().isNull());
    QCOMPARE(column(check, "DBG_check", 2).first(), QStringLiteral("4"));
    QCOMPARE(child<QTableView>(check, "DBG_faults")->model()->rowCount(), 0);
    QCOMPARE(child<QLabel>(check, "L_faults")->text(), QStringLiteral("データの不備はありません"));

    // A refused run empties it and takes the mark away.
    chooseMonth(&w, QStringLiteral("202312"));
    click(&w, "B_open");
    QVERIFY(!button->icon().isNull()); // the open view's check sets it at once
    child<QLineEdit>(&w, "E_ngb1")->clear();
    click(&w, "B_open");
    QVERIFY(button->icon().isNull());
    QCOMPARE(child<QTableView>(check, "DBG_check")->model()->rowCount(), 0);
    QVERIFY(!child<QPushButton>(check, "B_copy")->isEnabled());
}

// 202402 by department: the outpatient visit's act row is of department 01; the inpatient
// row has no act row and goes under "(不明)". The names file read through 名称読込 names
// department 01; another kind is computed anew.
void TestCalcViews::breakdownByDepartmentWithNames()
{
    Months m;
    {
        db::Connection c(m.db);
        c.exec("insert into Eg values ('202402', '0', 'S1', 'D1', '19600101', '20240210', '21', '2', '', '', '', '', "
               "'', '', '', '', '1', '', '', '20240210', '', '01', 'DR1', '', '', '', '')");
    }
    Services s(m.db);
    TF_usagecalc w(s.services);
    QVERIFY(testing::showAndActivate(&w));
    click(&w, "B_breakdown");
    QWidget* breakdown = view(&w, "F_breakdown");
    QVERIFY(breakdown && breakdown->isVisible());
    QVERIFY(s.prompter.messages.isEmpty());
    // Under the groups the total row, as the month adds up; every percentage with one decimal.
    QCOMPARE(column(breakdown, "DBG_groups", 0), (QStringList{"01", "(不明)", "合計"}));
    QCOMPARE(column(breakdown, "DBG_groups", 2), (QStringList{"6,000,000", "500,000", "6,500,000"}));
    QCOMPARE(column(breakdown, "DBG_groups", 7), (QStringList{"83.3%", "100.0%", "84.6%"}));
    QCOMPARE(column(breakdown, "DBG_groups", 8), (QStringList{"20.0%", "0.0%", "18.2%"}));
    QCOMPARE(column(breakdown, "DBG_groups", 10), (QStringList{"4,000,000", "500,000", "4,500,000"}));

    const QString names = QString::fromStdString(m.dir.file("names.csv"));
    testing::writeFile(names.toStdString(), testing::toCp932("01,内科\r\n"));
    s.prompter.fileAnswers << names;
    click(breakdown, "B_loadNames");
    QCOMPARE(s.prompter.messageTexts(), QStringList{QStringLiteral("診療科の名称を 1 件保存しました。")});
    QCOMPARE(column(breakdown, "DBG_groups", 1), (QStringList{"内科", "", ""}));

    // 病棟: the outpatient act has none by nature, the inpatient row without an act is unknown.
    child<QComboBox>(breakdown, "CB_by")->setCurrentIndex(1);
    QCOMPARE(column(breakdown, "DBG_groups", 0), (QStringList{"外来（病棟なし）", "(不明)", "合計"}));
    QCOMPARE(child<QTableView>(breakdown, "DBG_groups")->model()->headerData(0, Qt::Horizontal).toString(),
        QStringLiteral("病棟コード"));
    auto* axis = qobject_cast<QBarCategoryAxis*>(
        child<QChartView>(breakdown, "CH_share")->chart()->axes(Qt::Horizontal).constFirst());
    QCOMPARE(axis->categories(), (QStringList{"外来（病棟なし）", "(不明)"}));

    // Each kind's files are named after it; the workbook holds the same rows, the
    // percentages in the format of one decimal.
    const QString kinds[] = {QStringLiteral("診療科"), QStringLiteral("病棟"), QStringLiteral("医師")};
    for (int k : {0, 2, 1}) {
        child<QComboBox>(breakdown, "CB_by")->setCurrentIndex(k);
        s.prompter.saveAnswers << QString::fromStdString(m.dir.file("breakdown.csv"));
        click(breakdown, "B_csv");
        QCOMPARE(s.prompter.saveNames.last(), QStringLiteral("内訳_%1_202402.csv").arg(kinds[k]));
        s.prompter.saveAnswers << QString::fromStdString(m.dir.file("breakdown.xlsx"));
        click(breakdown, "B_xlsx");
        QCOMPARE(s.prompter.saveNames.last(), QStringLiteral("内訳_%1_202402.xlsx").arg(kinds[k]));
    }
    QVERIFY(s.prompter.messages.size() == 1);
    const std::string back = m.dir.file("breakdown-back.csv");
    claimintake::ConvertExcelFile(m.dir.file("breakdown.xlsx"), back, claimintake::kCsvUtf8Format);
    const QString cells = QString::fromUtf8(readFile(QString::fromStdString(back)));
    for (const char* line : {"外来（病棟なし）,,6000000,5000000,1000000,0,0,0.833,0.2,0.2,4000000\r\n",
             "(不明),,500000,500000,0,0,0,1,0,0,500000\r\n",
             "合計,,6500000,5500000,1000000,0,0,0.846,0.182,0.182,4500000\r\n"})
        QVERIFY2(cells.contains(QString::fromUtf8(line)), qPrintable(cells));
    for (int c = 7; c <= 9; ++c)
        for (const QString& text : column(breakdown, "DBG_groups", c))
            QCOMPARE(xlsx::numberFormat(xlsx::bookCell(text.toStdString(), Align::Right)), std::string("0.0%"));
}

// 加算の基準 with thresholds that cannot stand: OK says why under the fields and the dialog
// stays open with what was typed; mended, OK closes it with the thresholds typed.
void TestCalcViews::tierDialogKeepsWhatWasTypedWhenRefused()
{
    usagecalc::TierDialog dialog(usagecalc::TierThresholds{});
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* share3 = child<QLineEdit>(&dialog, "E_share3");
    auto* problem = child<QLabel>(&dialog, "L_problem");
    QVERIFY(problem->isHidden());
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    const struct {
        const char* typed;
        const char* why;
    } refused[] = {
        {"95", "後発医薬品割合は、1の基準＞2の基準＞3の基準となるように指定してください。"}, // above tier 1's 90
        {"abc", "割合は0から100までの数（小数は1桁まで）で指定してください。"},
    };
    for (const auto& r : refused) {
        share3->selectAll();
        QTest::keyClicks(share3, QString::fromUtf8(r.typed));
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(share3->text(), QString::fromUtf8(r.typed));
        QVERIFY(problem->isVisible());
        QCOMPARE(problem->text(), QStringLiteral("保存できません：") + QString::fromUtf8(r.why));
    }
    share3->selectAll();
    QTest::keyClicks(share3, QStringLiteral("70"));
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.entered().thresholds->share[2], 700);
}

QTEST_MAIN(TestCalcViews)
#include "test_calcviews.moc"
