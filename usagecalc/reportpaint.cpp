#include "usagecalc/reportpaint.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

#include "shared/core/causes.h"
#include "shared/core/gridtext.h"
#include "shared/core/outputfile.h"

namespace qorvel::usagecalc {

namespace {

// The page is laid out in tenths of a millimetre on A4 (210 x 297 mm) with margins of
// 12 mm, and scaled to whatever area the device prints on.
constexpr double kMarginMm = 12;
constexpr double kWidth = 1860;
constexpr double kHeight = 2730;
constexpr double kPad = 12; // inside a cell

// The chart's three lines, in the order of Percentages.
const QColor kSeriesColors[3] = {QColor(31, 119, 180), QColor(44, 160, 44), QColor(214, 39, 40)};
const QColor kRuleColor(120, 120, 120);
const QColor kFaultColor(192, 0, 0);
const QColor kLightRule(200, 200, 200);
const QColor kHeaderFill(228, 236, 246);

// The report's face: IPA P Gothic (fonts-ipafont-gothic), Noto Sans CJK JP where it is
// missing. Not Noto first, the windows' face: it maps the Kangxi radicals onto the glyphs
// of the ideographs, and the PDF's text then names the radical (使⽤ for 使用, ⽉ for 月),
// so that a search or a copy of the PDF finds nothing.
QFont face(int height, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(height);
    font.setBold(bold);
    return font;
}

// A text of the page as people are shown it: a drug name's control characters and
// reordering marks as escapes, so that a row stays one row and reads left to right.
QString qs(const std::string& text)
{
    return QString::fromStdString(visibleText(text));
}

Qt::Alignment alignment(Align align)
{
    switch (align) {
    case Align::Left: return Qt::AlignLeft;
    case Align::Center: return Qt::AlignHCenter;
    case Align::Right: return Qt::AlignRight;
    }
    return Qt::AlignLeft;
}

// A text in a box, shortened with "…" where it does not fit its width.
void cellText(QPainter& p, const QRectF& box, const QString& text, Qt::Alignment align)
{
    const QRectF inner = box.adjusted(kPad, 0, -kPad, 0);
    const QString shown = QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, inner.width());
    p.drawText(inner, static_cast<int>(align | Qt::AlignVCenter), shown);
}

// A grid as a ruled table: the titles on a tinted row (wrapped onto two lines where the
// row is that high), then the rows. Widths are the columns' share of width, in order.
// Returns the bottom of the table.
double paintGrid(QPainter& p, const TextGrid& grid, QPointF at, double width, const std::vector<double>& shares,
    double titleHeight, double rowHeight, int fontHeight)
{
    double total = 0;
    for (double s : shares)
        total += s;
    std::vector<double> left{at.x()};
    for (double s : shares)
        left.push_back(left.back() + s / total * width);

    const double bottom = at.y() + titleHeight + rowHeight * static_cast<double>(grid.rows.size());
    p.fillRect(QRectF(at.x(), at.y(), width, titleHeight), kHeaderFill);
    p.setPen(Qt::black);
    p.setFont(face(fontHeight));
    for (std::size_t c = 0; c < grid.columns.size() && c < shares.size(); ++c) {
        const QRectF box(left[c], at.y(), left[c + 1] - left[c], titleHeight);
        p.drawText(
            box.adjusted(kPad / 2, 0, -kPad / 2, 0), Qt::AlignCenter | Qt::TextWordWrap, qs(grid.columns[c].title));
        double y = at.y() + titleHeight;
        for (const GridRow& row : grid.rows) {
            if (c < row.size())
                cellText(p, QRectF(left[c], y, box.width(), rowHeight), qs(row[c]), alignment(grid.columns[c].align));
            y += rowHeight;
        }
    }
    p.setPen(QPen(kLightRule, 2));
    for (double y = at.y() + titleHeight + rowHeight; y < bottom - 1; y += rowHeight)
        p.drawLine(QPointF(at.x(), y), QPointF(at.x() + width, y));
    for (std::size_t c = 1; c + 1 < left.size(); ++c)
        p.drawLine(QPointF(left[c], at.y()), QPointF(left[c], bottom));
    p.setPen(QPen(kRuleColor, 3));
    p.drawLine(QPointF(at.x(), at.y() + titleHeight), QPointF(at.x() + width, at.y() + titleHeight));
    p.drawRect(QRectF(at.x(), at.y(), width, bottom - at.y()));
    p.setPen(Qt::black);
    return bottom;
}

// A section's heading with a rule under it; returns where the section's body begins.
double heading(QPainter& p, double y, const char* text)
{
    p.setFont(face(36, true));
    p.drawText(QRectF(0, y, kWidth, 50), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(text));
    p.setPen(QPen(kRuleColor, 3));
    p.drawLine(QPointF(0, y + 54), QPointF(kWidth, y + 54));
    p.setPen(Qt::black);
    return y + 68;
}

// The percent axis: steps of ten (or more for a wide span) around the values, not below
// 0 nor above 100 unless a value is.
struct Axis {
    double bottom = 0;
    double top = 100;
    double step = 10;
};

Axis percentAxis(const std::vector<ChartMonth>& months)
{
    double low = 100, high = 0;
    for (const ChartMonth& m : months)
        for (double v : m.percent)
            if (std::isfinite(v)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
    if (months.empty())
        return {};
    Axis axis;
    while ((high - low) / axis.step > 8)
        axis.step *= 2;
    axis.bottom = std::floor((low - axis.step / 2) / axis.step) * axis.step;
    axis.top = std::ceil((high + axis.step / 2) / axis.step) * axis.step;
    if (low >= 0)
        axis.bottom = std::max(0.0, axis.bottom);
    if (high <= 100)
        axis.top = std::min(100.0, axis.top);
    return axis;
}

// The chart: a line per percentage over the months, each month at the middle of its
// column of the figures' table below (x of the first and the column width).
void paintChart(
    QPainter& p, const std::vector<ChartMonth>& months, const QRectF& plot, double firstX, double columnWidth)
{
    const Axis axis = percentAxis(months);
    auto yOf = [&](double v) { return plot.bottom() - (v - axis.bottom) / (axis.top - axis.bottom) * plot.height(); };

    p.setFont(face(26));
    for (double v = axis.bottom; v <= axis.top + axis.step / 100; v += axis.step) {
        const double y = yOf(v);
        p.setPen(QPen(kLightRule, 2));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(Qt::black);
        if (!months.empty())
            p.drawText(QRectF(plot.left() - 160, y - 20, 145, 40), Qt::AlignRight | Qt::AlignVCenter,
                QString::number(v, 'g', 6) + QLatin1Char('%'));
    }
    p.setPen(QPen(kRuleColor, 3));
    p.drawRect(plot);
    if (months.empty()) {
        p.setPen(Qt::black);
        p.drawText(plot, Qt::AlignCenter, QStringLiteral("データのある月がありません。"));
        return;
    }

    p.save();
    p.setClipRect(plot.adjusted(-12, -12, 12, 12));
    p.setRenderHint(QPainter::Antialiasing);
    for (int s = 0; s < 3; ++s) {
        QPainterPath line;
        std::vector<QPointF> points;
        for (std::size_t i = 0; i < months.size(); ++i) {
            const double v = months[i].percent[s];
            if (!std::isfinite(v))
                continue;
            points.emplace_back(firstX + (static_cast<double>(i) + 0.5) * columnWidth, yOf(v));
        }
        for (std::size_t i = 0; i < points.size(); ++i)
            i == 0 ? line.moveTo(points[i]) : line.lineTo(points[i]);
        p.setPen(QPen(kSeriesColors[s], 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(line);
        p.setBrush(kSeriesColors[s]);
        p.setPen(Qt::NoPen);
        for (const QPointF& point : points)
            p.drawEllipse(point, 11, 11);
    }
    p.restore();
}

// The fault lines that fit in the height; when not all do, the last one says how many
// more there are.
std::vector<std::string> fittingLines(const std::vector<std::string>& lines, std::size_t room)
{
    if (lines.size() <= room || room == 0)
        return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(room, lines.size()))};
    std::vector<std::string> shown(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(room - 1));
    shown.push_back("ほか " + std::to_string(lines.size() - shown.size()) + " 件");
    return shown;
}

// The foot of the page: what the figures were made with, and a stamp box per approver at
// the right.
constexpr double kStampWidth = 190;
constexpr double kStampHeight = 200;
constexpr double kMadeWithHeight = 40;

double footHeight(const ReportPage& page)
{
    return kMadeWithHeight + (page.approvers.empty() ? 0 : kStampHeight + 20);
}

void paintFoot(QPainter& p, const ReportPage& page, double top)
{
    if (!page.approvers.empty()) {
        const double titleHeight = 48;
        double left = kWidth - kStampWidth * static_cast<double>(page.approvers.size());
        p.setFont(face(26));
        p.drawText(
            QRectF(0, top + 10, left - 20, titleHeight), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("承認"));
        p.setPen(QPen(Qt::black, 3));
        for (const std::string& title : page.approvers) {
            const QRectF box(left, top + 10, kStampWidth, kStampHeight);
            p.drawRect(box);
            p.drawLine(QPointF(box.left(), box.top() + titleHeight), QPointF(box.right(), box.top() + titleHeight));
            cellText(p, QRectF(box.left(), box.top(), kStampWidth, titleHeight), qs(title), Qt::AlignHCenter);
            left += kStampWidth;
        }
        p.setPen(Qt::black);
        top += kStampHeight + 20;
    }
    p.setFont(face(22));
    cellText(p, QRectF(-kPad, top, kWidth + 2 * kPad, kMadeWithHeight), qs(page.madeWith), Qt::AlignLeft);
}

void paintPage(QPainter& p, const ReportPage& page)
{
    double y = 0;
    p.setFont(face(64, true));
    p.drawText(QRectF(0, y, kWidth, 90), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kReportTitle));
    p.setFont(face(30));
    p.drawText(QRectF(0, y, kWidth, 90), Qt::AlignRight | Qt::AlignBottom, qs(page.printed));
    y += 105;
    p.setFont(face(40));
    p.drawText(QRectF(0, y, kWidth, 60), Qt::AlignLeft | Qt::AlignVCenter, qs(page.heading));
    y += 70;
    if (!page.hospital.empty()) {
        p.drawText(QRectF(0, y, kWidth, 60), Qt::AlignRight | Qt::AlignVCenter, qs(page.hospital));
        y += 70;
    }
    p.setFont(face(30));
    for (const std::string& line : page.conditions) {
        cellText(p, QRectF(-kPad, y, kWidth + 2 * kPad, 45), qs(line), Qt::AlignLeft);
        y += 45;
    }

    // The five totals, and the three percentages beside them; a mark above them when the
    // month has data faults.
    if (!page.faultMark.empty()) {
        p.setFont(face(30, true));
        p.setPen(kFaultColor);
        p.drawText(QRectF(0, y + 25, kWidth, 50), Qt::AlignRight | Qt::AlignVCenter, qs(page.faultMark));
        p.setPen(Qt::black);
    }
    y = heading(p, y + 25, kReportTotalsHeading);
    constexpr double totalsWidth = 1440;
    constexpr double rowHeight = 54;
    const double totalsBottom =
        paintGrid(p, page.totals, {0, y}, totalsWidth, {36, 13, 13, 14}, rowHeight, rowHeight, 30);
    const double boxLeft = totalsWidth + 40;
    const double boxHeight = (totalsBottom - y) / 3;
    for (std::size_t i = 0; i < page.percentages.rows.size() && i < 3; ++i) {
        const QRectF box(boxLeft, y + static_cast<double>(i) * boxHeight, kWidth - boxLeft, boxHeight);
        const GridRow& row = page.percentages.rows[i];
        p.setPen(QPen(kRuleColor, 3));
        p.drawRect(box.adjusted(0, i == 0 ? 0 : 8, 0, 0));
        p.setPen(Qt::black);
        p.setFont(face(28));
        p.drawText(box.adjusted(kPad, 12, -kPad, 0), Qt::AlignLeft | Qt::AlignTop, qs(row.at(0)));
        p.setFont(face(54, true));
        p.drawText(box.adjusted(kPad, 0, -kPad, -6), Qt::AlignRight | Qt::AlignBottom, qs(row.at(1)));
    }
    y = totalsBottom;
    p.setFont(face(30));
    cellText(p, QRectF(-kPad, y + 10, kWidth + 2 * kPad, 45), qs(page.tier), Qt::AlignLeft);
    y += 55;

    // The trend: the chart over its table of figures, a column per month.
    y = heading(p, y + 35, kReportTrendHeading);
    constexpr double captionWidth = 430;
    const std::size_t monthCount = page.chart.size();
    const double columnWidth = (kWidth - captionWidth) / static_cast<double>(std::max<std::size_t>(monthCount, 3));
    const double tableWidth = captionWidth + columnWidth * static_cast<double>(monthCount);
    const QRectF plot(captionWidth, y + 20, kWidth - captionWidth, 470);
    paintChart(p, page.chart, plot, captionWidth, columnWidth);
    y = plot.bottom() + 12;
    std::vector<double> shares{captionWidth};
    shares.resize(monthCount + 1, columnWidth);
    const double trendTop = y;
    y = paintGrid(p, page.trend, {0, y}, tableWidth, shares, 44, 44, 26);
    // The first column's captions name the lines: each gets its line's colour.
    for (int s = 0; s < 3; ++s) {
        const double mid = trendTop + 44 + 44 * s + 22;
        p.setPen(QPen(kSeriesColors[s], 8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(captionWidth - 75, mid), QPointF(captionWidth - 20, mid));
    }
    p.setPen(Qt::black);

    // The largest switch candidates.
    y = heading(p, y + 35, kReportCandidatesHeading);
    y = paintGrid(p, page.candidates, {0, y}, kWidth, {21, 21, 55, 14, 14, 15, 25}, 76, 46, 26);

    // The departments of the lowest generic share, when the month has any.
    if (!page.lowestGroups.rows.empty()) {
        y = heading(p, y + 35, kReportLowestHeading);
        y = paintGrid(p, page.lowestGroups, {0, y}, kWidth, {18, 40, 20, 26, 20}, 46, 46, 26);
    }

    // The data faults, as many lines as the page holds above the foot.
    y = heading(p, y + 35, kReportFaultsHeading);
    constexpr double lineHeight = 42;
    const double footTop = kHeight - footHeight(page);
    const auto room = static_cast<std::size_t>(std::max(0.0, (footTop - y) / lineHeight));
    p.setFont(face(28));
    for (const std::string& line : fittingLines(page.faults, room)) {
        cellText(p, QRectF(-kPad, y, kWidth + 2 * kPad, lineHeight), qs(line), Qt::AlignLeft);
        y += lineHeight;
    }
    paintFoot(p, page, footTop);
}

} // namespace

void setReportPageLayout(QPagedPaintDevice& device)
{
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
        QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
}

bool paintReport(const ReportPage& page, QPagedPaintDevice& device)
{
    QPainter p;
    if (!p.begin(&device))
        return false;
    // The device's printable area in its own units (its origin is the area's corner).
    const QRectF area = device.pageLayout().paintRectPixels(device.logicalDpiX());
    const double scale = std::min(area.width() / kWidth, area.height() / kHeight);
    p.scale(scale, scale);
    p.setPen(Qt::black);
    paintPage(p, page);
    return p.end();
}

QString writeReportPdf(const ReportPage& page, const QString& path)
{
    // Painted in memory, then written beside the name and renamed onto it: a link standing
    // at the name is replaced, never followed.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    bool painted = false;
    {
        QPdfWriter writer(&pdf);
        writer.setTitle(QString::fromUtf8(kReportTitle));
        writer.setCreator(QStringLiteral("usagecalc"));
        writer.setResolution(600);
        setReportPageLayout(writer);
        painted = paintReport(page, writer);
    }
    if (!painted)
        return QStringLiteral("%1: %2").arg(path, QStringLiteral("the page could not be painted"));
    try {
        const QByteArray& bytes = pdf.data();
        text::writeFileWhole(QFile::encodeName(path).toStdString(), std::string_view(bytes.constData(), bytes.size()));
    } catch (const text::OutputError& e) {
        return QString::fromStdString(causes::exceptionText(e));
    }
    return {};
}

std::string writeReportPdfHeadless(const ReportPage& page, const std::string& path)
{
    // The command reports its own failures; the toolkit's notes on the session it runs in
    // (no runtime folder, no display) are not for its user.
    static QtMessageHandler passOn = nullptr;
    passOn = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type != QtCriticalMsg && type != QtFatalMsg)
            return;
        if (passOn)
            passOn(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    });
    std::unique_ptr<QGuiApplication> app;
    static int argc = 3;
    static char name[] = "usagecalc", platformOption[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {name, platformOption, platform, nullptr};
    if (!QCoreApplication::instance())
        app = std::make_unique<QGuiApplication>(argc, argv);
    return writeReportPdf(page, QString::fromStdString(path)).toStdString();
}

} // namespace qorvel::usagecalc
