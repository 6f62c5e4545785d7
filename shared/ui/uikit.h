// What the three windows have in common: fonts, the label-panel colours, coloured panels
// that react to double-clicks, the month list and the division choice, and the services
// a window is given (boxes, the other programs, the database file, today's month).
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>

#include <chrono>
#include <string>

#include "shared/core/db.h"
#include "shared/core/months.h"

class QComboBox;
class QFileDialog;
class QGroupBox;
class QPushButton;
class QTableView;

namespace qorvel::peers {
class PeerWindows;
}

namespace qorvel::ui {

class Prompter;

inline const QColor kSkyBlue{166, 202, 240};
inline const QColor kAqua{0, 255, 255};
inline const QColor kLime{0, 255, 0};
inline const QColor kRed{255, 0, 0};

// The Japanese-capable face the windows use, at a character height in pixels.
QFont uiFont(int pixelHeight);
// The same for the boxes that name a Meiryo face.
QFont meiryoFont(int pixelHeight);

// A plain raised panel, the parent of a row of controls.
class Panel : public QFrame {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent = nullptr);
};

// A panel used as a coloured caption. Its colour is its state where a window says so
// (an input switched off is red), so colour() is what the window reads back.
class LabelPanel : public QLabel {
    Q_OBJECT
public:
    LabelPanel(const QString& text, const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QColor color_;
};

// Names a control and puts it at its place (left, top, width, height), in pixels.
template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A button of the windows, at its place, with the buttons' font (13 px). Enter on a
// focused button presses it, as Space does.
QPushButton* button(
    QWidget* parent, const char* name, const QString& text, int left, int top, int width = 77, int height = 27);

// Loads Qt's own translations (standard buttons, boxes, file dialogs) for the locale;
// false when there are none for it.
bool installQtTranslations(const QLocale& locale = QLocale());

// The row indicator of a grid: the current row is marked with a small triangle, unless
// the model marks the row with a text of its own (the row in editing).
class RowIndicator : public QHeaderView {
    Q_OBJECT
public:
    // Puts a row indicator on the view (after its model and selection model are set), in
    // fixed sections; its width and section size are then set on view->verticalHeader().
    static RowIndicator* install(QTableView* view);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    explicit RowIndicator(QTableView* view);
    QTableView* view_;
};

// A main window's title: what it is called and the folder of the database file it works
// on ("後発品使用計算ツール — /home/pharmacy/qorvel"), so that a pharmacy with several data
// folders sees which one a window has open.
QString titleWithFolder(const QString& caption, const std::string& databasePath);

// Where a window's file dialogs start: the folder of the file last picked in that window,
// as the platform's own dialogs remember it (before the first pick, the current folder).
// Each dialog is made when it is shown, so none offers the file name of another input.
class FileFolder {
public:
    void prepare(QFileDialog& dialog) const;
    void remember(const QString& pickedFile);

private:
    QString folder_;
};

// The month box of a window ("CB_yymm") at its place: a typed month is taken as typed and
// never added to the list; the boxes' font (13 px).
QComboBox* monthBox(QWidget* parent, int left, int top, int width, int height);

// Fills a month box with the current month and the five before it, and selects the
// second entry (the previous month).
void fillMonthList(QComboBox* box, std::chrono::year_month current);

// The division choice behind a double-click on "年月": sky blue shows the group and turns
// the caption red; red hides it again. Which pattern is checked never changes here.
void toggleDivision(LabelPanel* caption, QGroupBox* group);
// The tooltip of a "年月" caption that toggles the division choice.
inline constexpr const char* kDivisionToggleTip =
    "ダブルクリックで、月の区分（パターン１・パターン２）の選択を表示・非表示にします";

// What a window is given by its program (or by a test).
struct WindowServices {
    Prompter* prompter = nullptr;        // the boxes and dialogs
    peers::PeerWindows* peers = nullptr; // the other programs
    std::string databasePath = db::kDatabaseFileName;
    std::chrono::year_month month = currentLocalMonth(); // "today", for the month list
};

} // namespace qorvel::ui
