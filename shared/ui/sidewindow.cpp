/*
 * Lays out a fixed-size window with a caption line and four buttons, and sends what it shows to
 * the clipboard, a CSV file or a workbook. A derived class reports its state through setShown; a
 * click then combines the stored month and heading with rows or a sheet fetched from the derived
 * class at that moment.
 */
#include "shared/ui/sidewindow.h"

#include <QLabel>
#include <QPushButton>

#include "shared/ui/takeaway.h"

namespace qorvel::ui {

SideWindow::SideWindow(Prompter& prompter, QWidget* parent, const char* name, const QString& title, QSize size,
    int captionWidth, QString csvName)
    : QWidget(parent, Qt::Window), prompter_(prompter), csvName_(std::move(csvName))
{
    // Qt::Window makes this a window of its own, while the parent still deletes it.
    setObjectName(QString::fromLatin1(name));
    setWindowTitle(title);
    setFont(uiFont(11));
    setFixedSize(size);

    L_month = place(new QLabel(this), "L_month", 23, 15, captionWidth, 24);
    L_month->setFont(uiFont(15));
    // The four buttons at the right end, as far from it in every side window.
    B_copy = button(this, "B_copy", QStringLiteral("コピー"), size.width() - 362, 13);
    // Offsets count from the right edge: at width 800 the buttons start at 438, 523, 608 and 700.
    B_csv = button(this, "B_csv", QStringLiteral("CSV保存"), size.width() - 277, 13);
    B_xlsx = button(this, "B_xlsx", QStringLiteral("Excel保存"), size.width() - 192, 13);
    B_close = button(this, "B_close", QStringLiteral("閉じる"), size.width() - 100, 13);
    connect(B_copy, &QPushButton::clicked, this, &SideWindow::B_copyClick);
    connect(B_csv, &QPushButton::clicked, this, &SideWindow::B_csvClick);
    connect(B_xlsx, &QPushButton::clicked, this, &SideWindow::B_xlsxClick);
    connect(B_close, &QPushButton::clicked, this, &QWidget::close);
}

void SideWindow::bringToFront()
{
    show();
    raise();
    activateWindow();
}

void SideWindow::setShown(const QString& month, GridRow heading, bool somethingShown)
{
    // L_month is not touched here; its text is left to the derived class.
    month_ = month;
    heading_ = std::move(heading);
    B_copy->setEnabled(somethingShown);
    B_csv->setEnabled(somethingShown);
    B_xlsx->setEnabled(somethingShown);
}

void SideWindow::B_copyClick()
{
    copyRows(withHeading(heading_, takeAwayRows()));
}

void SideWindow::B_csvClick()
{
    saveRows(this, prompter_, fileFolder_, windowTitle(), csvName_.arg(month_), withHeading(heading_, takeAwayRows()));
}

void SideWindow::B_xlsxClick()
{
    QString name = csvName_.arg(month_);
    // With csvName_ "list_%1.csv" and month "202405", the name goes from "list_202405.csv" to
    // "list_202405.xlsx". Both saves share fileFolder_, so a folder picked in one is where the
    // other starts.
    name.replace(QStringLiteral(".csv"), QStringLiteral(".xlsx"));
    saveBook(this, prompter_, fileFolder_, windowTitle(), name, takeAwaySheet(heading_));
}

} // namespace qorvel::ui
