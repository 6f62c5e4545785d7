// The frame of a window beside a main window that shows one result of it: a line saying
// what it shows at the top left, コピー, CSV保存, Excel保存 and 閉じる at the top right,
// and the taking away of what it shows, under a heading line that names the result.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include "shared/core/gridtext.h"
#include "shared/xlsx/resultbook.h"
#include "shared/ui/uikit.h"

class QLabel;
class QPushButton;

namespace qorvel::ui {

class Prompter;

class SideWindow : public QWidget {
public:
    // name: the window's object name; captionWidth: the width of the line at the top left;
    // csvName: the CSV file's suggested name, "%1" standing for the shown month (the
    // workbook's is the same with .xlsx).
    SideWindow(Prompter& prompter, QWidget* parent, const char* name, const QString& title, QSize size,
        int captionWidth, QString csvName);

    // Shows the window in front, whether it was open or not.
    void bringToFront();

protected:
    // What the window shows now: its month and the heading line above what is taken away;
    // コピー and CSV保存 are enabled while there is something to take away.
    void setShown(const QString& month, GridRow heading, bool somethingShown);
    const QString& shownMonth() const { return month_; }
    // Another suggested name for the files saved from now on (as csvName).
    void setCsvName(QString csvName) { csvName_ = std::move(csvName); }
    // The rows that コピー and CSV保存 take away, below the heading line.
    virtual GridRows takeAwayRows() const = 0;
    // The sheet Excel保存 writes, under the heading line (given).
    virtual xlsx::BookSheet takeAwaySheet(const GridRow& heading) const = 0;

    QLabel* L_month;

private:
    void B_copyClick();
    void B_csvClick();
    void B_xlsxClick();

    Prompter& prompter_;
    FileFolder fileFolder_; // where the save dialog starts
    QString csvName_;
    QString month_;
    GridRow heading_;
    QPushButton* B_copy;
    QPushButton* B_csv;
    QPushButton* B_xlsx;
    QPushButton* B_close;
};

} // namespace qorvel::ui
