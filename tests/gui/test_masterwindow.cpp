// The master editor driven by clicks and keys: the list at start, editing and saving rows
// when they are left, a save that fails, the key filter, the pick list and the red rows,
// the delete confirmation, the settings in bulk (the preview's OK and キャンセル, a refused
// file, the export), and the list model under the model tester.
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMimeData>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <sqlite3.h>

#include "tests/faultvfs.h"
#include "shared/core/causes.h"
#include "tests/gui/guitest.h"
#include "shared/ui/peers.h"
#include "drugflags/masterwindow.h"
#include "drugflags/settingsdialog.h"

using namespace qorvel;
using drugflags::DrugListModel;
using drugflags::TF_drugflags;
using testing::Services;

namespace {

// Three drugs in the latest list (one excluded in ms_yak), one only in an older list.
struct Master {
    testing::TempDir dir;
    std::string db = testing::makeDatabase(dir);

    Master()
    {
        db::Connection c(db);
        c.exec("insert into yak values ('20240101', '9999999F9999', 'OLD drug', '9999999F9999');"
               "insert into yak values ('20240301', '3333003F1040', 'Zeta tablet', '3333003F1040');"
               "insert into yak values ('20240301', '1111001F1020', 'Alpha tablet 5mg', '2171022F1020');"
               "insert into yak values ('20240301', '2222002F1030', 'Beta tablet', '1149019F1560');"
               "insert into ms_yak values ('3333003F1040', 1.0, 1);");
    }

    testing::Rows msYak()
    {
        db::Connection c(db);
        return testing::query(c, "select yjcode, keisu, jyogaiflg from ms_yak order by yjcode");
    }
};

QTableView* grid(QWidget* w)
{
    return w->findChild<QTableView*>(QStringLiteral("DBG_yak"));
}

void clickCell(QWidget* w, int row, int column)
{
    QTableView* view = grid(w);
    const QRect rect = view->visualRect(view->model()->index(row, column));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

// A double-click as the mouse gives it: a click, then the second press.
void doubleClickCell(QWidget* w, int row, int column)
{
    QTableView* view = grid(w);
    const QPoint at = view->visualRect(view->model()->index(row, column)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

QString cell(QWidget* w, int row, int column)
{
    return grid(w)->model()->index(row, column).data().toString();
}

int currentRow(QWidget* w)
{
    return grid(w)->currentIndex().row();
}

// Keys typed as a keyboard gives them, each with its character (full-width ones too).
void typeCharacters(const QString& text)
{
    for (QChar c : text) {
        QWidget* target = QApplication::focusWidget();
        if (!target)
            return;
        if (c.unicode() < 0x80)
            QTest::keyClick(target, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The hint shown beside the grid's cell, or empty.
QString hintShown(QWidget* w)
{
    auto* hint = w->findChild<QLabel*>(QStringLiteral("L_cellHint"));
    return hint && hint->isVisible() ? hint->text() : QString();
}

struct Editor {
    QString scope = testing::privateScope();
    Services services;
    std::unique_ptr<TF_drugflags> window;
    DrugListModel* list = nullptr;

    explicit Editor(Master& m) : services(m.db, scope)
    {
        window = std::make_unique<TF_drugflags>(services.services);
        list = window->list();
    }
    bool open()
    {
        if (!testing::showAndActivate(window.get()))
            return false;
        return QTest::qWaitFor([&] { return list->rowCount() > 0; });
    }
    void click(const char* button)
    {
        QTest::mouseClick(window->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }
};

const testing::Rows kOnlyExcluded = {{"3333003F1040", "1.0", "1"}};

} // namespace

class TestMasterWindow : public QObject {
    Q_OBJECT

private slots:
    void opensWithTheLatestList();
    void coefficientSavedWhenRowIsLeft();
    void flagTypedIntoTheCell_data();
    void flagTypedIntoTheCell();
    void failedSaveKeepsTheRowInEditing();
    void unsavedRowHoldsTheGridAgainstDoubleClick();
    void fullDiskHoldsTheGridAndSaysWhy();
    void invalidCoefficientHoldsItsCellInTheRow();
    void keyFilter_data();
    void keyFilter();
    void invalidCoefficientIsRefused();
    void inputMethodTextObeysTheKeyRule_data();
    void inputMethodTextObeysTheKeyRule();
    void pastedAndDroppedTextObeysTheKeyRule();
    void fullWidthCoefficientIsTakenInHalfWidth();
    void pickedFlagTurnsRedAfterSearch();
    void searchByEnterInTheSearchBox();
    void deleteRemovesFromScreenOnly();
    void closeSavesTheRowInEditing();
    void bulkImportSavesOnOkOnly();
    void modelTester();
};

void TestMasterWindow::opensWithTheLatestList()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();
    QCOMPARE(w->objectName(), QStringLiteral("TF_drugflags"));
    QCOMPARE(w->windowTitle(), QStringLiteral("マスタ設定 — ") + QString::fromStdString(m.dir.path().string()));
    QCOMPARE(w->size(), QSize(750, 554));

    QCOMPARE(e.list->rowCount(), 3);
    QCOMPARE(cell(w, 0, 0), QStringLiteral("1111001F1020"));
    QCOMPARE(cell(w, 1, 0), QStringLiteral("2222002F1030"));
    QCOMPARE(cell(w, 2, 0), QStringLiteral("3333003F1040"));
    QCOMPARE(cell(w, 0, 1), QStringLiteral("2171022F1020"));
    QCOMPARE(cell(w, 0, 2), QStringLiteral("Alpha tablet 5mg"));
    QCOMPARE(cell(w, 0, 3), QStringLiteral("1"));
    QCOMPARE(cell(w, 0, 4), QStringLiteral("0:しない"));
    QCOMPARE(cell(w, 2, 4), QStringLiteral("1:する"));

    const QStringList titles = {"YJコード", "薬価基準医薬品コード", "名称", "係数", "除外"};
    const int widths[] = {81, 124, 371, 54, 78}; // three widened for the font here
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(e.list->headerData(c, Qt::Horizontal).toString(), titles[c]);
        QCOMPARE(grid(w)->columnWidth(c), widths[c]);
        QCOMPARE(bool(e.list->flags(e.list->index(0, c)) & Qt::ItemIsEditable), c >= 3);
    }
    QCOMPARE(e.list->index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(e.list->index(0, 3).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));

    // The drug excluded when the list was read is red from one end of its row to the other.
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(e.list->index(2, c).data(Qt::ForegroundRole).value<QColor>(), ui::kRed);
        QVERIFY(!e.list->index(0, c).data(Qt::ForegroundRole).isValid());
    }
    QVERIFY(e.services.prompter.messages.isEmpty());
}

void TestMasterWindow::coefficientSavedWhenRowIsLeft()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 0, 3);
    testing::typeText(QStringLiteral("0.5"));
    QCOMPARE(e.list->editingRow(), 0);
    testing::pressKey(Qt::Key_Down); // leaves the row
    QCOMPARE(currentRow(w), 1);
    QCOMPARE(e.list->editingRow(), -1);
    QCOMPARE(cell(w, 0, 3), QStringLiteral("0.5"));

    // Changed again to 2 and left with Enter, which moves on: the same master row.
    clickCell(w, 0, 3);
    testing::typeText(QStringLiteral("2"));
    testing::pressKey(Qt::Key_Return);
    QCOMPARE(currentRow(w), 1);
    QCOMPARE(e.list->editingRow(), -1);

    e.window.reset();
    QCOMPARE(m.msYak(), (testing::Rows{{"1111001F1020", "2.0", "0"}, {"3333003F1040", "1.0", "1"}}));
}

void TestMasterWindow::flagTypedIntoTheCell_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("saved");
    QTest::newRow("0") << "0"
                       << "0:しない"
                       << "0";
    QTest::newRow("5") << "5"
                       << "1:する"
                       << "1";
    QTest::newRow("1") << "1"
                       << "1:する"
                       << "1";
    QTest::newRow("emptied") << "\b"
                             << "1:する"
                             << "1";
}

void TestMasterWindow::flagTypedIntoTheCell()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, saved);
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 1, 4);
    if (typed == QLatin1String("\b")) {
        testing::pressKey(Qt::Key_F2); // the editor opens with its text selected
        testing::pressKey(Qt::Key_Backspace);
    } else
        testing::typeText(typed);
    testing::pressKey(Qt::Key_Return);
    QCOMPARE(cell(w, 1, 4), shown);
    QCOMPARE(currentRow(w), 2);

    e.window.reset();
    const testing::Rows rows = m.msYak();
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows[0], (std::vector<std::string>{"2222002F1030", "1.0", saved.toStdString()}));
}

void TestMasterWindow::failedSaveKeepsTheRowInEditing()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    // Another program has read the database: its locks make every save fail.
    auto other = std::make_unique<db::Connection>(m.db);
    testing::query(*other, "select count(*) from ms_yak");

    clickCell(w, 0, 3);
    testing::typeText(QStringLiteral("0.5"));
    testing::pressKey(Qt::Key_Down);
    QCOMPARE(currentRow(w), 0);        // the row was not left
    QCOMPARE(e.list->editingRow(), 0); // still in editing
    QCOMPARE(cell(w, 0, 3), QStringLiteral("0.5"));
    clickCell(w, 2, 2);
    QCOMPARE(currentRow(w), 0);

    // Neither a search nor closing happens while the row cannot be saved.
    w->findChild<QLineEdit*>(QStringLiteral("E_search"))->setText(QStringLiteral("Beta"));
    e.click("B_OK");
    QCOMPARE(e.list->rowCount(), 3);
    QCOMPARE(cell(w, 0, 3), QStringLiteral("0.5"));
    e.click("B_close");
    QVERIFY(w->isVisible());
    // Each refused save says why, with the engine's cause in the box's details.
    QVERIFY(!e.services.prompter.messages.isEmpty());
    for (const auto& message : e.services.prompter.messages) {
        QCOMPARE(message.text, QStringLiteral("この行を保存できませんでした。行は編集中のままです。\n"
                                              "ほかのプログラムがデータベースを使用中です。"));
        QCOMPARE(message.detail, QString::fromStdString(causes::engineMessage(SQLITE_BUSY, "database is locked")));
    }
    // With the calculator's window running, the box names it and says what to do.
    peers::LocalPeerWindows calculator(e.scope);
    QWidget calculatorWindow;
    calculator.announce(QString::fromLatin1(peers::kCalculatorClass), &calculatorWindow);
    e.services.prompter.messages.clear();
    clickCell(w, 2, 2);
    QCOMPARE(e.services.prompter.messages.size(), 1);
    QCOMPARE(e.services.prompter.messages[0].text,
        QStringLiteral(
            "この行を保存できませんでした。行は編集中のままです。\n"
            "後発品使用計算ツールがデータベースを使用中です。その処理が終わってから、もう一度保存してください。"));

    other.reset();
    clickCell(w, 1, 0);
    QCOMPARE(currentRow(w), 1);
    QCOMPARE(e.list->editingRow(), -1);
    e.window.reset();
    QCOMPARE(m.msYak(), (testing::Rows{{"1111001F1020", "0.5", "0"}, {"3333003F1040", "1.0", "1"}}));
}

void TestMasterWindow::unsavedRowHoldsTheGridAgainstDoubleClick()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();
    auto other = std::make_unique<db::Connection>(m.db);
    testing::query(*other, "select count(*) from ms_yak"); // its locks make every save fail

    clickCell(w, 0, 3);
    testing::typeText(QStringLiteral("0.5"));
    // A double-click into another row's coefficient, then typing: the row that cannot be
    // saved keeps the grid; no other row opens an editor or gets the keys.
    doubleClickCell(w, 2, 3);
    testing::typeText(QStringLiteral("7"));
    QCOMPARE(e.list->editingRow(), 0);
    QCOMPARE(currentRow(w), 0);
    QCOMPARE(cell(w, 2, 3), QStringLiteral("1"));
    doubleClickCell(w, 1, 4);
    testing::typeText(QStringLiteral("1"));
    QCOMPARE(cell(w, 1, 4), QStringLiteral("0:しない"));
    QCOMPARE(e.list->editingRow(), 0);

    // Its edits can still be cancelled: the listed values come back, nothing is written.
    testing::pressKey(Qt::Key_Escape); // the open editor
    testing::pressKey(Qt::Key_Escape); // the row
    QCOMPARE(e.list->editingRow(), -1);
    QCOMPARE(cell(w, 0, 3), QStringLiteral("1"));
    other.reset();
    doubleClickCell(w, 2, 3);
    QCOMPARE(currentRow(w), 2); // now the grid is free
    e.window.reset();
    QCOMPARE(m.msYak(), kOnlyExcluded);
}

void TestMasterWindow::fullDiskHoldsTheGridAndSaysWhy()
{
    // The real engine over a disk that fails the next write with "disk full".
    testing::FaultVfs& disk = testing::FaultVfs::install();
    disk.reset();
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 0, 3);
    testing::typeText(QStringLiteral("0.5"));
    disk.reset(); // writes are counted from here
    disk.failWriteAt(testing::FileKind::Journal, 1, SQLITE_FULL);
    testing::pressKey(Qt::Key_Down);
    QVERIFY(disk.faultFired());
    QCOMPARE(currentRow(w), 0);
    QCOMPARE(e.list->editingRow(), 0);
    // The failed save is said, with the engine's cause in the details.
    QCOMPARE(e.services.prompter.messages.size(), 1);
    QCOMPARE(e.services.prompter.messages[0].icon, ui::MessageIcon::Critical);
    QVERIFY2(e.services.prompter.messages[0].detail.contains(QStringLiteral("database or disk is full")),
        qPrintable(e.services.prompter.messages[0].detail));

    // The disk stays full: a double-click into another row and typing change nothing there.
    disk.reset();
    disk.failWriteAt(testing::FileKind::Journal, 1, SQLITE_FULL);
    doubleClickCell(w, 1, 3);
    testing::typeText(QStringLiteral("9"));
    QCOMPARE(e.list->editingRow(), 0);
    QCOMPARE(cell(w, 1, 3), QStringLiteral("1"));

    // Room again: leaving the row saves it, and only it.
    disk.reset();
    testing::pressKey(Qt::Key_Escape); // the editor typed into
    clickCell(w, 2, 0);
    QCOMPARE(currentRow(w), 2);
    QCOMPARE(e.list->editingRow(), -1);
    e.window.reset();
    QCOMPARE(m.msYak(), (testing::Rows{{"1111001F1020", "0.5", "0"}, {"3333003F1040", "1.0", "1"}}));
}

void TestMasterWindow::invalidCoefficientHoldsItsCellInTheRow()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 0, 3);
    testing::typeText(QStringLiteral("1..2"));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    clickCell(w, 0, 4); // another cell of the same row
    QCOMPARE(e.services.prompter.messages.size(), 1);
    QCOMPARE(
        e.services.prompter.messages[0].text, QString::fromStdString(drugflags::invalidCoefficientMessage("1..2")));
    QCOMPARE(grid(w)->currentIndex().column(), 3);
    QCOMPARE(editor->text(), QStringLiteral("1..2")); // still open, with the text to correct
    QVERIFY(editor->isVisible());
}

void TestMasterWindow::keyFilter_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("hint"); // beside the cell after the typing, empty: none
    const QString coefficientHint = QStringLiteral("係数は半角の数字と「.」で入力してください");
    QTest::newRow("coefficient takes digits and the full stop") << 3 << "x1a.b2 5"
                                                                << "1.25" << coefficientHint;
    QTest::newRow("letters do nothing") << 3 << "abc"
                                        << "1" << coefficientHint;
    QTest::newRow("full-width digits and point as half-width")
        << 3 << QStringLiteral("０．２５") << QStringLiteral("0.25") << QString();
    QTest::newRow("flag refuses letters")
        << 4 << "x" << QStringLiteral("0:しない") << QStringLiteral("除外は「0」か「1」で入力してください");
    QTest::newRow("not editable") << 0 << "12"
                                  << "1111001F1020" << QString();
    QTest::newRow("not editable, a letter") << 0 << "a"
                                            << "1111001F1020" << QString();
}

void TestMasterWindow::keyFilter()
{
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, hint);
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 0, column);
    typeCharacters(typed);
    QWidget* focus = QApplication::focusWidget();
    if (auto* editor = qobject_cast<QLineEdit*>(focus))
        QCOMPARE(editor->text(), shown);
    else if (auto* box = qobject_cast<QComboBox*>(focus))
        QCOMPARE(box->currentText(), shown);
    else
        QCOMPARE(cell(w, 0, column), shown);
    QCOMPARE(currentRow(w), 0); // typing never moves the list
    QCOMPARE(hintShown(w), hint);
    testing::pressKey(Qt::Key_Escape);
}

void TestMasterWindow::invalidCoefficientIsRefused()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 0, 3);
    testing::typeText(QStringLiteral("1..2"));
    testing::pressKey(Qt::Key_Return);
    QCOMPARE(e.services.prompter.messages.size(), 1);
    QCOMPARE(
        e.services.prompter.messages[0].text, QString::fromStdString(drugflags::invalidCoefficientMessage("1..2")));
    QCOMPARE(e.services.prompter.messages[0].icon, ui::MessageIcon::Critical);
    QCOMPARE(currentRow(w), 0);
    // The typed text is still there to be corrected.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("1..2"));
    editor->selectAll();
    testing::typeText(QStringLiteral("1.2"));
    testing::pressKey(Qt::Key_Return);
    QCOMPARE(currentRow(w), 1);
    QCOMPARE(cell(w, 0, 3), QStringLiteral("1.2"));
}

void TestMasterWindow::inputMethodTextObeysTheKeyRule_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");  // in the cell once the row is left
    QTest::addColumn<QString>("stored"); // ms_yak's keisu and flag, empty: no row
    for (int column : {3, 4}) {
        const QByteArray name = column == 3 ? "係数" : "除外";
        const QString listed = column == 3 ? QStringLiteral("1") : QStringLiteral("0:しない");
        for (const char* refused : {"ａ", "Ａ", "。", "ー"})
            QTest::newRow(name + " " + refused) << column << QString::fromUtf8(refused) << listed << QString();
    }
    // Characters of the rule that come through the input method are taken, full-width
    // digits and point as their half-width forms.
    QTest::newRow("係数 half-width digits")
        << 3 << QStringLiteral("2.5") << QStringLiteral("2.5") << QStringLiteral("2.5 0");
    QTest::newRow("係数 full-width") << 3 << QStringLiteral("０．５") << QStringLiteral("0.5")
                                     << QStringLiteral("0.5 0");
    QTest::newRow("係数 mixed") << 3 << QStringLiteral("１2ａ.5") << QStringLiteral("12.5") << QStringLiteral("12.5 0");
    QTest::newRow("除外 full-width 0") << 4 << QStringLiteral("０") << QStringLiteral("0:しない")
                                       << QStringLiteral("1.0 0");
    QTest::newRow("除外 full-width 1") << 4 << QStringLiteral("１") << QStringLiteral("1:する")
                                       << QStringLiteral("1.0 1");
    QTest::newRow("除外 half-width digit")
        << 4 << QStringLiteral("1") << QStringLiteral("1:する") << QStringLiteral("1.0 1");
}

void TestMasterWindow::inputMethodTextObeysTheKeyRule()
{
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 0, column);
    testing::typeWithInputMethod(typed);
    testing::pressKey(Qt::Key_Return); // leaves the row: a changed row is saved
    QCOMPARE(currentRow(w), 1);
    QCOMPARE(cell(w, 0, column), shown);
    QVERIFY(e.services.prompter.messages.isEmpty()); // no refused coefficient either

    e.window.reset();
    testing::Rows expected = kOnlyExcluded;
    if (!stored.isEmpty()) {
        const QStringList values = stored.split(QLatin1Char(' '));
        expected.insert(expected.begin(), {"1111001F1020", values[0].toStdString(), values[1].toStdString()});
    }
    QCOMPARE(m.msYak(), expected);
}

void TestMasterWindow::pastedAndDroppedTextObeysTheKeyRule()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 0, 3);
    testing::pressKey(Qt::Key_F2); // the editor opens with its text selected
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QGuiApplication::clipboard()->setText(QStringLiteral("a1.２5b"));
    testing::pressKey(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(editor->text(), QStringLiteral("1.25"));
    QCOMPARE(hintShown(w), QStringLiteral("係数は半角の数字と「.」で入力してください"));
    testing::pressKey(Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(editor->text(), QStringLiteral("1.251.25"));
    editor->selectAll();
    testing::pressKey(Qt::Key_V, Qt::ControlModifier);

    // A text dropped at the end of the box.
    QMimeData dropped;
    dropped.setText(QStringLiteral("x7ｙ"));
    const QPoint end(editor->width() - 2, editor->height() / 2);
    QDragEnterEvent enter(end, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QDropEvent drop(end, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &drop);
    QCOMPARE(editor->text(), QStringLiteral("1.257"));

    testing::pressKey(Qt::Key_Return);
    QCOMPARE(cell(w, 0, 3), QStringLiteral("1.257"));
    QVERIFY(e.services.prompter.messages.isEmpty());

    // The paste of the edit box's context menu.
    clickCell(w, 0, 3);
    testing::pressKey(Qt::Key_F2);
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    bool pasteOffered = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions()) {
            if (action->objectName() == QLatin1String("edit-paste")) {
                pasteOffered = true;
                action->trigger();
            }
        }
        menu->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(2, 2), editor->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(editor, &menuEvent);
    QVERIFY(pasteOffered);
    QCOMPARE(editor->text(), QStringLiteral("1.25"));
}

// A coefficient typed with the input method on, committed into the cell's editor, and one
// pasted from a text in full width: each is taken in half width and saved as a number.
void TestMasterWindow::fullWidthCoefficientIsTakenInHalfWidth()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    // F2 opens the current cell's editor with its text selected.
    const auto openEditor = [] {
        testing::pressKey(Qt::Key_F2);
        return qobject_cast<QLineEdit*>(QApplication::focusWidget());
    };
    clickCell(w, 0, 3);
    QLineEdit* editor = openEditor();
    QVERIFY(editor);
    QInputMethodEvent composing(QStringLiteral("０．２"), {});
    QApplication::sendEvent(editor, &composing);
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("０．２５"));
    QApplication::sendEvent(editor, &committed);
    QCOMPARE(editor->text(), QStringLiteral("0.25"));
    QCOMPARE(hintShown(w), QString());
    testing::pressKey(Qt::Key_Return);
    QCOMPARE(cell(w, 0, 3), QStringLiteral("0.25"));

    // The next row, pasted.
    editor = openEditor();
    QVERIFY(editor);
    QGuiApplication::clipboard()->setText(QStringLiteral("０．２５"));
    testing::pressKey(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(editor->text(), QStringLiteral("0.25"));
    testing::pressKey(Qt::Key_Return);
    QCOMPARE(cell(w, 1, 3), QStringLiteral("0.25"));

    // A letter committed is refused, and the cell says what it takes.
    editor = openEditor();
    QVERIFY(editor);
    QInputMethodEvent letter;
    letter.setCommitString(QStringLiteral("ｘ"));
    QApplication::sendEvent(editor, &letter);
    QCOMPARE(editor->text(), QStringLiteral("1"));
    QCOMPARE(hintShown(w), QStringLiteral("係数は半角の数字と「.」で入力してください"));
    testing::pressKey(Qt::Key_Escape);

    QVERIFY(e.services.prompter.messages.isEmpty());
    e.window.reset();
    QCOMPARE(
        m.msYak(), (testing::Rows{{"1111001F1020", "0.25", "0"}, {"2222002F1030", "0.25", "0"}, kOnlyExcluded[0]}));
}

void TestMasterWindow::pickedFlagTurnsRedAfterSearch()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 0, 4);
    testing::pressKey(Qt::Key_F2); // opens the pick list's editor
    auto* combo = qobject_cast<QComboBox*>(QApplication::focusWidget());
    QVERIFY(combo);
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("0:しない"));
    QCOMPARE(combo->itemText(1), QStringLiteral("1:する"));
    testing::pressKey(Qt::Key_Down); // the next entry of the list
    QCOMPARE(combo->currentText(), QStringLiteral("1:する"));
    testing::pressKey(Qt::Key_Return);
    QCOMPARE(currentRow(w), 1);
    QCOMPARE(cell(w, 0, 4), QStringLiteral("1:する"));
    QVERIFY(!e.list->index(0, 2).data(Qt::ForegroundRole).isValid()); // black until the next search

    e.click("B_OK");
    QCOMPARE(e.list->rowCount(), 3);
    QCOMPARE(e.list->index(0, 2).data(Qt::ForegroundRole).value<QColor>(), ui::kRed);
}

void TestMasterWindow::searchByEnterInTheSearchBox()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    auto* box = e.window->findChild<QLineEdit*>(QStringLiteral("E_search"));
    QVERIFY(box->testAttribute(Qt::WA_InputMethodEnabled));
    QVERIFY(!grid(e.window.get())->testAttribute(Qt::WA_InputMethodEnabled));
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("F1020al")); // across price code and name, any case
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(e.list->rowCount(), 1);
    QCOMPARE(cell(e.window.get(), 0, 0), QStringLiteral("1111001F1020"));
    box->clear();
    QTest::keyClicks(box, QStringLiteral("a%t"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(e.list->rowCount(), 3);
    auto* note = e.window->findChild<QLabel*>(QStringLiteral("L_searchNote"));
    QVERIFY(!note->isVisible());
    box->clear();
    QTest::keyClicks(box, QStringLiteral("alpha 5mg")); // every word, wherever it is
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(e.list->rowCount(), 1);
    QCOMPARE(cell(e.window.get(), 0, 0), QStringLiteral("1111001F1020"));
    QVERIFY(!note->isVisible());

    // Typed in full width, the name in half width: found by the second search, which says so.
    box->clear();
    testing::typeWithInputMethod(QStringLiteral("ＢＥＴＡ　ｔａｂ"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(e.list->rowCount(), 1);
    QCOMPARE(cell(e.window.get(), 0, 0), QStringLiteral("2222002F1030"));
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("全角・半角を区別せずに探しました"));
    box->clear();
    testing::typeWithInputMethod(QStringLiteral("ガーゼ"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(e.list->rowCount(), 0);
    QCOMPARE(note->text(), QStringLiteral("該当する薬品はありません"));
}

void TestMasterWindow::deleteRemovesFromScreenOnly()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 1, 0);
    e.services.prompter.confirmAnswers = {false, true};
    testing::pressKey(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(e.services.prompter.questions.size(), 1);
    QCOMPARE(e.services.prompter.questions[0].text, QStringLiteral("レコードを削除しますか？"));
    QCOMPARE(e.list->rowCount(), 3);
    testing::pressKey(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(e.list->rowCount(), 2);
    QCOMPARE(cell(w, 1, 0), QStringLiteral("3333003F1040"));

    e.click("B_OK");
    QCOMPARE(e.list->rowCount(), 3); // listed again
    e.window.reset();
    QCOMPARE(m.msYak(), kOnlyExcluded);
}

void TestMasterWindow::closeSavesTheRowInEditing()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();

    clickCell(w, 1, 3);
    testing::typeText(QStringLiteral("3"));
    e.click("B_close");
    QVERIFY(!w->isVisible());
    e.window.reset();
    QCOMPARE(m.msYak(), (testing::Rows{{"2222002F1030", "3.0", "0"}, {"3333003F1040", "1.0", "1"}}));
}

// 一括取込: the file picked, its preview shown (known codes with names and settings now and
// after, unknown ones with their lines); キャンセル writes nothing, OK saves the known codes
// and the grid shows them. A refused file names its line and shows no preview. 一括出力
// writes what was saved.
void TestMasterWindow::bulkImportSavesOnOkOnly()
{
    Master m;
    Editor e(m);
    QVERIFY(e.open());
    TF_drugflags* w = e.window.get();
    testing::TempDir files;
    const std::string file = files.file("codes.csv");
    testing::writeFile(file, "YJコード,係数,除外\n1111001F1020,0.5,1\n\n5555555X5555,,1\n3333003F1040,,0\n");

    struct Seen {
        QString caption, known, unknown;
        QStringList knownRows, unknownRows;
        bool okEnabled = false;
    };
    // Picks the file with 一括取込 and answers its preview with a button.
    auto importWith = [&](const std::string& path, const char* button) {
        Seen seen;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<drugflags::SettingsPreviewDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            seen.caption = dialog->windowTitle();
            seen.known = dialog->findChild<QLabel*>(QStringLiteral("L_known"))->text();
            seen.unknown = dialog->findChild<QLabel*>(QStringLiteral("L_unknown"))->text();
            for (const char* name : {"DBG_known", "DBG_unknown"}) {
                const QAbstractItemModel* model = dialog->findChild<QTableView*>(QString::fromLatin1(name))->model();
                for (int r = 0; r < model->rowCount(); ++r) {
                    QStringList cells;
                    for (int c = 0; c < model->columnCount(); ++c)
                        cells << model->index(r, c).data().toString();
                    (name[4] == 'k' ? seen.knownRows : seen.unknownRows) << cells.join(QLatin1Char('|'));
                }
            }
            auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("B_OK"));
            QCOMPARE(ok->text(), QStringLiteral("OK"));
            QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("B_cancel"))->text(), QStringLiteral("キャンセル"));
            seen.okEnabled = ok->isEnabled();
            QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        });
        e.services.prompter.fileAnswers << QString::fromStdString(path);
        e.click("B_import");
        return seen;
    };

    const Seen cancelled = importWith(file, "B_cancel");
    QCOMPARE(cancelled.caption, QStringLiteral("係数・除外の一括取込"));
    QCOMPARE(cancelled.known, QStringLiteral("最新の薬品リストにあるYJコード: 2件"));
    QCOMPARE(cancelled.knownRows, (QStringList{QStringLiteral("1111001F1020|Alpha tablet 5mg|1|0:しない|0.5|1:する"),
                                      QStringLiteral("3333003F1040|Zeta tablet|1|1:する|1|0:しない")}));
    QCOMPARE(cancelled.unknown, QStringLiteral("最新の薬品リストにないYJコード（保存しません）: 1件"));
    QCOMPARE(cancelled.unknownRows, QStringList{QStringLiteral("4|5555555X5555")});
    QVERIFY(cancelled.okEnabled);
    QVERIFY(e.services.prompter.messages.isEmpty());
    QCOMPARE(m.msYak(), kOnlyExcluded);

    // From here the window has written: its lock keeps others from reading until it closes.
    importWith(file, "B_OK");
    QCOMPARE(e.services.prompter.messages.size(), 1);
    QCOMPARE(e.services.prompter.messages[0].icon, ui::MessageIcon::Information);
    QCOMPARE(e.services.prompter.messages[0].text,
        QStringLiteral("2件の係数・除外を保存しました。\n最新の薬品リストにない1件のYJコードは保存していません。"));
    QCOMPARE(cell(w, 0, 3), QStringLiteral("0.5")); // the grid read again
    QCOMPARE(cell(w, 0, 4), QStringLiteral("1:する"));
    QCOMPARE(cell(w, 2, 4), QStringLiteral("0:しない"));

    // A refused file: no preview, the cause with its line in the details, nothing written.
    const std::string bad = files.file("bad.csv");
    testing::writeFile(bad, "YJコード,除外\n2222002F1030,1\n3333003F1040,はい\n");
    e.services.prompter.fileAnswers << QString::fromStdString(bad);
    e.click("B_import");
    QCOMPARE(e.services.prompter.messages.size(), 2);
    QCOMPARE(e.services.prompter.messages[1].icon, ui::MessageIcon::Critical);
    QCOMPARE(e.services.prompter.messages[1].text,
        QStringLiteral("設定ファイルを読み込めませんでした。何も保存していません。"));
    QCOMPARE(e.services.prompter.messages[1].detail,
        QString::fromStdString(bad)
            + QStringLiteral(": 3行目の除外「はい」は 0、1、0:しない、1:する のいずれでもありません"));

    // The export holds what was saved, and nothing of the refused file.
    const std::string exported = files.file("out.csv");
    e.services.prompter.saveAnswers << QString::fromStdString(exported);
    e.click("B_export");
    QCOMPARE(e.services.prompter.saveNames.constLast(), QStringLiteral("係数・除外.csv"));
    QCOMPARE(e.services.prompter.messages.constLast().text, QStringLiteral("2件の係数・除外を出力しました。"));
    QFile out(QString::fromStdString(exported));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), QByteArray("\xEF\xBB\xBFYJコード,名称,係数,除外\r\n"
                                       "1111001F1020,Alpha tablet 5mg,0.5,1\r\n"
                                       "3333003F1040,Zeta tablet,1,0\r\n"));
    e.window.reset();
    QCOMPARE(m.msYak(), (testing::Rows{{"1111001F1020", "0.5", "1"}, {"3333003F1040", "1.0", "0"}}));
}

void TestMasterWindow::modelTester()
{
    DrugListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRows({{"A", "a", "Alpha", 1.0, "0"}, {"B", "b", "Beta", 0.5, "1"}, {"C", "c", "Gamma", 2.0, "0"}});
    QCOMPARE(model.rowCount(), 3);
    QVERIFY(model.setData(model.index(0, DrugListModel::Keisu), QStringLiteral("0.25")));
    QCOMPARE(model.editingRow(), 0);
    QVERIFY(!model.setData(model.index(0, DrugListModel::Name), QStringLiteral("x")));
    // Another row is not changed while one is in editing.
    QVERIFY(!model.setData(model.index(1, DrugListModel::Keisu), QStringLiteral("3")));
    QCOMPARE(model.index(1, DrugListModel::Keisu).data().toString(), QStringLiteral("0.5"));
    model.cancelEditing();
    QCOMPARE(model.index(0, DrugListModel::Keisu).data().toString(), QStringLiteral("1"));
    QVERIFY(model.setData(model.index(2, DrugListModel::Flag), QStringLiteral("1:する")));
    QVERIFY(model.removeRows(0, 1));
    QCOMPARE(model.editingRow(), 1); // follows its row
    QVERIFY(model.removeRows(1, 1));
    QCOMPARE(model.editingRow(), -1); // its edits went with it
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

QTEST_MAIN(TestMasterWindow)
#include "test_masterwindow.moc"
