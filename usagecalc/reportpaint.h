// Painting the monthly report onto paper or into a PDF file. The page's content is
// report.h's; here it is laid out on A4 pages in a Japanese face the PDF embeds: one page
// as a rule, and a part that does not fit below the ones before (a long list of data
// faults, a closed month's comparison) on the next. Needs a QGuiApplication (the fonts),
// never a display.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <string>
#include <vector>

#include "usagecalc/report.h"

class QPagedPaintDevice;

namespace qorvel::usagecalc {

// Where the painter puts the page's parts: page by page, each part by name ("head",
// "totals", "trend", "foot", …) with the box it inks, in the page's units (tenths of a
// millimetre from the corner of the area inside the margins; page is that area's size).
// Each part is measured by painting it aside, so that the boxes are what is painted.
struct ReportBox {
    std::string part;
    QRectF box;
};
struct ReportLayout {
    QSizeF page;
    std::vector<std::vector<ReportBox>> pages;
};
ReportLayout layoutReport(const ReportPage& page);

// Prepares a device for the page: A4 portrait with the report's margins.
void setReportPageLayout(QPagedPaintDevice& device);

// Paints the page onto a device (a QPdfWriter, a QPrinter), scaled to the device's
// printable area. False when the device cannot be painted on.
bool paintReport(const ReportPage& page, QPagedPaintDevice& device);

// Writes the page as an A4 PDF at path. The file is written beside and renamed
// into place when complete: a failure leaves no file and an existing one as it was.
// Empty when written; the cause otherwise.
QString writeReportPdf(const ReportPage& page, const QString& path);

// writeReportPdf for the command line: makes the application the fonts need, on the
// offscreen platform (no display), when the program has none.
std::string writeReportPdfHeadless(const ReportPage& page, const std::string& path);

} // namespace qorvel::usagecalc
