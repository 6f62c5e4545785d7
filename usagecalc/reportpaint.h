// Painting the monthly report onto paper or into a PDF file. The page's content is
// report.h's; here it is laid out on one A4 page in the Japanese face the windows use,
// which the PDF embeds. Needs a QGuiApplication (the fonts), never a display.
#pragma once

#include <QString>

#include <string>

#include "usagecalc/report.h"

class QPagedPaintDevice;

namespace qorvel::usagecalc {

// Prepares a device for the page: A4 portrait with the report's margins.
void setReportPageLayout(QPagedPaintDevice& device);

// Paints the page onto a device (a QPdfWriter, a QPrinter), scaled to the device's
// printable area. False when the device cannot be painted on.
bool paintReport(const ReportPage& page, QPagedPaintDevice& device);

// Writes the page as a one-page A4 PDF at path. The file is written beside and renamed
// into place when complete: a failure leaves no file and an existing one as it was.
// Empty when written; the cause otherwise.
QString writeReportPdf(const ReportPage& page, const QString& path);

// writeReportPdf for the command line: makes the application the fonts need, on the
// offscreen platform (no display), when the program has none.
std::string writeReportPdfHeadless(const ReportPage& page, const std::string& path);

} // namespace qorvel::usagecalc
