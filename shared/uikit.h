// What the three windows have in common: fonts, the label-panel colours, coloured panels
// that react to double-clicks, the month list and the division choice, and the services
// a window is given (boxes, the other programs, the database file, today's month).
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>

#include <chrono>
#include <string>

#include "db.h"
#include "months.h"

class QComboBox;
class QGroupBox;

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

// Fills a month box with the current month and the five before it, and selects the
// second entry (the previous month).
void fillMonthList(QComboBox* box, std::chrono::year_month current);

// The division choice behind a double-click on "年月": sky blue shows the group and turns
// the caption red; red hides it again. Which pattern is checked never changes here.
void toggleDivision(LabelPanel* caption, QGroupBox* group);

// What a window is given by its program (or by a test).
struct WindowServices {
    Prompter* prompter = nullptr;         // the boxes and dialogs
    peers::PeerWindows* peers = nullptr;  // the other programs
    std::string databasePath = db::kDatabaseFileName;
    std::chrono::year_month month = currentLocalMonth(); // "today", for the month list
};

} // namespace qorvel::ui
