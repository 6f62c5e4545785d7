/*
 * Shared building blocks for the windows: fonts, coloured panels, buttons, a row marker for
 * tables, the month box and the memory of the last folder used. Sizes are given in pixels to suit
 * layouts placed at fixed coordinates. Some pieces carry state that others depend on:
 * toggleDivision reads a LabelPanel's colour to know whether its group is open, and FileFolder
 * feeds each picked path into the next dialog.
 */
#include "shared/ui/uikit.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLibraryInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTranslator>

#include <algorithm>

namespace qorvel::ui {

QFont uiFont(int pixelHeight)
{
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    // If the family is not installed, the hint steers Qt to another sans-serif font.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

QFont meiryoFont(int pixelHeight)
{
    QFont font = uiFont(pixelHeight);
    // Replaces the family set by uiFont but keeps its size and hint. Families are tried in order,
    // so the Noto font serves where neither spelling of Meiryo is found.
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
    // A label does not paint its background by default; without this the Window colour from
    // setColor would not show.
    setAutoFillBackground(true);
    setColor(color);
}

void LabelPanel::setColor(const QColor& color)
{
    // Kept beside the palette because color() is how toggleDivision learns the current state.
    color_ = color;
    QPalette p = palette();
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

QPushButton* button(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height)
{
    auto* b = place(new QPushButton(text, parent), name, left, top, width, height);
    b->setFont(uiFont(13));
    // Outside a dialog this makes Enter press the focused button; nothing else.
    b->setAutoDefault(true);
    return b;
}

bool installQtTranslations(const QLocale& locale)
{
    // Needs the application object to exist, since it becomes the translator's owner; a translator
    // that loads nothing is deleted at once.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

RowIndicator::RowIndicator(QTableView* view) : QHeaderView(Qt::Vertical, view), view_(view)
{
}

RowIndicator* RowIndicator::install(QTableView* view)
{
    auto* indicator = new RowIndicator(view);
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    view->setVerticalHeader(indicator);
    // The selection model exists once the view has a model, and setting another model replaces it.
    // Install the indicator after the model, or the mark is not repainted when the current row
    // changes.
    if (view->selectionModel()) {
        connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, indicator,
            [indicator] { indicator->viewport()->update(); });
    }
    return indicator;
}

void RowIndicator::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // The section as the header draws it (which leaves the painter clipped to nothing).
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    const QModelIndex current = view_->currentIndex();
    if (!current.isValid() || current.row() != logicalIndex || !model())
        return;
    if (!model()->headerData(logicalIndex, Qt::Vertical).toString().isEmpty())
        return; // the model's own mark
    // A triangle pointing right, about the middle of the section. For a section 16 wide and 20
    // high at the origin, h is min(10, 12) = 10, the tip is (10, 9) and the other corners are (5,
    // 4) and (5, 14).
    const int h = std::min(rect.height() / 2, rect.width() - 4);
    const QPoint tip(rect.left() + (rect.width() + h / 2) / 2, rect.center().y());
    const QPoint points[3] = {tip, tip + QPoint(-h / 2, -h / 2), tip + QPoint(-h / 2, h / 2)};
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette().color(QPalette::ButtonText));
    painter->drawPolygon(points, 3);
    painter->restore();
}

void FileFolder::prepare(QFileDialog& dialog) const
{
    // Until a file has been picked, the dialog starts in the process's working directory.
    dialog.setDirectory(folder_.isEmpty() ? QDir::currentPath() : folder_);
}

void FileFolder::remember(const QString& pickedFile)
{
    // A cancelled dialog gives an empty path and leaves the earlier folder in place. Otherwise
    // just the folder is kept: "/home/u/out/a.csv" is remembered as "/home/u/out".
    if (!pickedFile.isEmpty())
        folder_ = QFileInfo(QDir::fromNativeSeparators(pickedFile)).absolutePath();
}

QComboBox* monthBox(QWidget* parent, int left, int top, int width, int height)
{
    auto* box = place(new QComboBox(parent), "CB_yymm", left, top, width, height);
    box->setEditable(true);
    // The user may type a month that is not listed; Enter does not add it to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setFont(uiFont(13));
    return box;
}

void fillMonthList(QComboBox* box, std::chrono::year_month current)
{
    box->clear();
    for (const std::string& month : monthList(current))
        box->addItem(QString::fromStdString(month));
    // Selects the second entry, so monthList must give at least two for a month to be preselected.
    box->setCurrentIndex(1);
}

void toggleDivision(LabelPanel* caption, QGroupBox* group)
{
    // Sky blue stands for closed. Any other colour counts as open, so the caption's first colour
    // has to match whether the group starts visible.
    if (caption->color() == kSkyBlue) {
        group->show();
        caption->setColor(kRed);
    } else {
        group->hide();
        caption->setColor(kSkyBlue);
    }
}

QString titleWithFolder(const QString& caption, const std::string& databasePath)
{
    // A relative path is resolved against the working directory, so the title shows a full folder:
    // "/data/x.db" adds " — /data".
    const QString folder = QFileInfo(QString::fromStdString(databasePath)).absolutePath();
    return caption + QStringLiteral(" — ") + QDir::toNativeSeparators(folder);
}

} // namespace qorvel::ui
