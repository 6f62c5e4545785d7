/*
 * Builds the windows' fonts, raised panels and coloured captions, fills the month list and
 * switches the division group. A caption's colour works both ways: setColor stores and paints it,
 * and toggleDivision reads it back to choose between showing and hiding. A left double-click only
 * emits doubleClicked, so its effect depends on what is connected.
 */
#include "uikit.h"

#include <QComboBox>
#include <QGroupBox>
#include <QMouseEvent>

namespace qorvel::ui {

QFont uiFont(int pixelHeight)
{
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

QFont meiryoFont(int pixelHeight)
{
    QFont font = uiFont(pixelHeight);
    font.setFamilies({QStringLiteral("Meiryo"), QStringLiteral("メイリオ"), QStringLiteral("Noto Sans CJK JP")});
    return font;
}

Panel::Panel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

LabelPanel::LabelPanel(const QString& text, const QColor& color, QWidget* parent) : QLabel(text, parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    setColor(color);
}

void LabelPanel::setColor(const QColor& color)
{
    color_ = color;
    QPalette p = palette();
    // The Window colour shows only because the constructor turned on autoFillBackground; without
    // it the label would leave its background unpainted.
    p.setColor(QPalette::Window, color);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
}

void LabelPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QLabel::mouseDoubleClickEvent(event);
}

void fillMonthList(QComboBox* box, std::chrono::year_month current)
{
    box->clear();
    for (const std::string& month : monthList(current))
        box->addItem(QString::fromStdString(month));
    box->setCurrentIndex(1);
}

void toggleDivision(LabelPanel* caption, QGroupBox* group)
{
    // Any colour but sky blue takes the hiding branch, so a caption must start sky blue with its
    // group hidden for the first double-click to open it.
    if (caption->color() == kSkyBlue) {
        group->show();
        caption->setColor(kRed);
    } else {
        group->hide();
        caption->setColor(kSkyBlue);
    }
}

} // namespace qorvel::ui
