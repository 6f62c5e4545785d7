// What the three windows share: Qt's own texts in Japanese, windows opening centred, Enter
// on a focused button, and the row indicator of the grids.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include "usagecalc/calcwindow.h"
#include "tests/gui/guitest.h"
#include "claimintake/importwindow.h"
#include "drugflags/masterwindow.h"

using namespace qorvel;
using testing::Services;

namespace {

// The three main windows, each on a database of its own.
struct Windows {
    // Members are built top to bottom and destroyed in reverse, so the directory must stay ahead
    // of the database made from it, and the path ahead of the three services built on it.
    testing::TempDir dir;
    std::string db = testing::makeDatabase(dir);
    Services importSide{db}, editorSide{db}, calcSide{db};

    Windows()
    {
        // This body runs after the services exist. The three rows are what the grid test waits
        // for, and all three services are given this same path.
        db::Connection c(db);
        c.exec("insert into yak values ('20240301', '1111001F1020', 'Alpha', '2171022F1020');"
               "insert into yak values ('20240301', '2222002F1030', 'Beta', '1149019F1560');"
               "insert into yak values ('20240301', '3333003F1040', 'Gamma', '3333003F1040');");
    }

    // Builds one window on its own services. Callers declare the Windows object before the window,
    // so the window goes first at the end of the test, while its services and the directory still
    // exist.
    std::unique_ptr<QWidget> make(int which)
    {
        switch (which) {
        case 0: return std::make_unique<claimintake::TF_EF>(importSide.services);
        case 1: return std::make_unique<drugflags::TF_drugflags>(editorSide.services);
        default: return std::make_unique<usagecalc::TF_usagecalc>(calcSide.services);
        }
    }
};

// Whether the rows' sections of the row indicator hold a mark (any pixel of the text colour).
QList<bool> markedRows(QTableView* view)
{
    QHeaderView* header = view->verticalHeader();
    // The header is painted into an image and the pixels are examined, so the test sees what a
    // user sees. Section positions are used directly as image coordinates, which presumes a device
    // pixel ratio of 1.
    const QImage picture = header->grab().toImage();
    // The comparison is for exactly this colour: blended edge pixels do not count, so a mark needs
    // at least one solid pixel.
    const QColor mark = header->palette().color(QPalette::ButtonText);
    QList<bool> marked;
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const int top = header->sectionViewportPosition(row);
        bool found = false;
        // The outermost lines of a section and the outermost columns are left out, so borders are
        // not taken for a mark. A section at 30 with height 20 is searched from y 31 to 48. Both
        // loops end at the first hit.
        for (int y = top + 1; y < top + header->sectionSize(row) - 1 && !found; ++y)
            for (int x = 1; x < picture.width() - 1 && !found; ++x)
                found = picture.pixelColor(x, y) == mark;
        marked << found;
    }
    return marked;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the test
// of the same name, which then runs once per row.
class TestWindowKit : public QObject {
    Q_OBJECT

private slots:
    void qtTextsInJapanese();
    void windowsOpenCentred_data();
    void windowsOpenCentred();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void rowIndicatorMarksTheCurrentRow();
    void textsFitTheirControls_data();
    void textsFitTheirControls();
    void coefficientAndFlagFitTheirColumns();
};

void TestWindowKit::qtTextsInJapanese()
{
    // The translations must be in place before the dialogs are made, because Qt looks up the texts
    // of standard buttons when it creates them.
    QVERIFY(ui::installQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan)));
    QMessageBox box(QMessageBox::Question, QStringLiteral("後発品マスタ"), QStringLiteral("?"),
        QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("キャンセル"));
    // Setting a detailed text makes the message box add its details button, so the button list is
    // read only after this.
    box.setDetailedText(QStringLiteral("cause"));
    const QList<QAbstractButton*> buttons = box.buttons();
    bool detailsInJapanese = false;
    for (QAbstractButton* b : buttons)
        detailsInJapanese |= b->text().contains(QStringLiteral("詳細"));
    QVERIFY(detailsInJapanese);

    QFileDialog dialog(nullptr, QStringLiteral("CSV保存"));
    // Only Qt's own dialog is made of widgets; with a native one there might be no button box for
    // findChild to return.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* open = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    QVERIFY(open);
    QCOMPARE(open->text(), QStringLiteral("開く(&O)"));
}

void TestWindowKit::windowsOpenCentred_data()
{
    // The number is what Windows::make switches on.
    QTest::addColumn<int>("which");
    QTest::newRow("claimintake") << 0;
    QTest::newRow("drugflags") << 1;
    QTest::newRow("usagecalc") << 2;
}

void TestWindowKit::windowsOpenCentred()
{
    QFETCH(int, which);
    Windows w;
    auto window = w.make(which);
    QVERIFY(testing::showAndActivate(window.get()));
    // The available area excludes task bars and the like, and the frame includes the title bar, so
    // it is the whole visible window that must be centred. Up to 3 pixels either way pass: an
    // offset of (3,-3) is accepted, (4,0) is not.
    const QPoint centre = window->screen()->availableGeometry().center();
    const QPoint offset = window->frameGeometry().center() - centre;
    QVERIFY2(std::abs(offset.x()) <= 3 && std::abs(offset.y()) <= 3,
        qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
}

void TestWindowKit::enterPressesTheFocusedButton_data()
{
    windowsOpenCentred_data(); // the three windows
}

void TestWindowKit::enterPressesTheFocusedButton()
{
    QFETCH(int, which);
    Windows w;
    auto window = w.make(which);
    QVERIFY(testing::showAndActivate(window.get()));
    auto* close = window->findChild<QPushButton*>(QStringLiteral("B_close"));
    close->setFocus();
    // Focus arrives through the event loop, so it is awaited; a key sent earlier would not test a
    // focused button.
    QTRY_VERIFY(close->hasFocus());
    QTest::keyClick(close, Qt::Key_Return);
    // The window disappearing is the evidence that Return pressed the button.
    QTRY_VERIFY(!window->isVisible());
}

void TestWindowKit::rowIndicatorMarksTheCurrentRow()
{
    Windows w;
    drugflags::TF_drugflags editor(w.editorSide.services);
    QVERIFY(testing::showAndActivate(&editor));
    auto* grid = editor.findChild<QTableView*>(QStringLiteral("DBG_yak"));
    // Waits for the rows, since markedRows returns one entry per row and a grid still filling
    // would give a shorter list.
    QTRY_COMPARE(grid->model()->rowCount(), 3);
    // The first row is marked without any selection having been made by the test.
    QCOMPARE(markedRows(grid), (QList<bool>{true, false, false}));
    // Column 3 is chosen away from the edge: the mark has to follow the row whichever cell is
    // current.
    grid->setCurrentIndex(grid->model()->index(2, 3));
    QCOMPARE(markedRows(grid), (QList<bool>{false, false, true}));

    usagecalc::TF_usagecalc calc(w.calcSide.services);
    QVERIFY(testing::showAndActivate(&calc));
    QTest::mouseClick(calc.findChild<QPushButton*>(QStringLiteral("B_open")), Qt::LeftButton);
    auto* totals = calc.findChild<QTableView*>(QStringLiteral("DBG_kou"));
    // Compared at once, without waiting, so the click must have filled the totals by the time it
    // returns.
    QCOMPARE(totals->model()->rowCount(), 5);
    QCOMPARE(markedRows(totals), (QList<bool>{true, false, false, false, false}));
    totals->setCurrentIndex(totals->model()->index(3, 0));
    QCOMPARE(markedRows(totals), (QList<bool>{false, false, false, true, false}));
}

void TestWindowKit::textsFitTheirControls_data()
{
    windowsOpenCentred_data(); // the three windows
}

void TestWindowKit::textsFitTheirControls()
{
    QFETCH(int, which);
    Windows w;
    auto window = w.make(which);
    QVERIFY(testing::showAndActivate(window.get()));
    QStringList cut;
    // Misfits are collected instead of failing at the first, so one run names every control that
    // is too narrow. A text needing exactly the control's width passes.
    auto check = [&](QWidget* control, const QString& text, int needed) {
        if (needed > control->width())
            cut << QStringLiteral("%1 \"%2\" needs %3, has %4")
                       .arg(control->objectName(), text)
                       .arg(needed)
                       .arg(control->width());
    };
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // Hidden labels are skipped along with empty ones, as their text is not on show. The frame
        // counts on both sides.
        if (!label->text().isEmpty() && label->isVisible())
            check(
                label, label->text(), label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->frameWidth());
    }
    // The size hint covers the round indicator and its gap as well as the text.
    for (QRadioButton* radio : window->findChildren<QRadioButton*>())
        check(radio, radio->text(), radio->sizeHint().width());
    // The fixed 8 pixels leave room around the text: a caption 60 wide needs a button of 68. Group
    // titles below get 16 in the same way.
    for (QPushButton* button : window->findChildren<QPushButton*>())
        check(button, button->text(), button->fontMetrics().horizontalAdvance(button->text()) + 8);
    for (QGroupBox* group : window->findChildren<QGroupBox*>())
        check(group, group->title(), group->fontMetrics().horizontalAdvance(group->title()) + 16);
    for (QTableView* grid : window->findChildren<QTableView*>()) {
        for (int c = 0; c < grid->model()->columnCount(); ++c) {
            const QString title = grid->model()->headerData(c, Qt::Horizontal).toString();
            // The header's own size hint includes its margins, so it is compared with the column
            // width as it stands.
            if (grid->horizontalHeader()->sectionSizeHint(c) > grid->columnWidth(c))
                cut << QStringLiteral("%1 \"%2\" needs %3, has %4")
                           .arg(grid->objectName(), title)
                           .arg(grid->horizontalHeader()->sectionSizeHint(c))
                           .arg(grid->columnWidth(c));
        }
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

void TestWindowKit::coefficientAndFlagFitTheirColumns()
{
    Windows w;
    drugflags::TF_drugflags editor(w.editorSide.services);
    QVERIFY(testing::showAndActivate(&editor));
    auto* grid = editor.findChild<QTableView*>(QStringLiteral("DBG_yak"));
    QTRY_COMPARE(grid->model()->rowCount(), 3);
    // A coefficient of seven characters, shown in the cell with the cell's margins.
    const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
    const int coefficient = QFontMetrics(grid->font()).horizontalAdvance(QStringLiteral("123.456")) + margins;
    QVERIFY2(coefficient <= grid->columnWidth(3), qPrintable(QString::number(coefficient)));
    // The pick list opened in the flag cell shows its longer entry whole.
    grid->setCurrentIndex(grid->model()->index(0, 4));
    // The opened editor takes the focus, which is how it is found below; this needs the window to
    // be active.
    grid->edit(grid->currentIndex());
    auto* pick = qobject_cast<QComboBox*>(QApplication::focusWidget());
    QVERIFY(pick);
    // A combo box has a line edit only when it is editable, so this measurement relies on the
    // flag's pick list being so.
    QLineEdit* text = pick->lineEdit();
    const int needed = text->fontMetrics().horizontalAdvance(QStringLiteral("0:しない")) + 4; // the box's own margins
    QVERIFY2(needed <= text->width(), qPrintable(QStringLiteral("%1 > %2").arg(needed).arg(text->width())));
}

// Supplies main with a QApplication. The moc file is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_MAIN(TestWindowKit)
#include "test_windowkit.moc"
