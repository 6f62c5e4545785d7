#include "usagecalc/reportpaint.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QImage>
#include <QPicture>
#include <QBuffer>
#include <QFile>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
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
const QColor kClosedColor(0, 100, 0);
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
    p.drawLine(QPointF(0, y + 52), QPointF(kWidth, y + 52));
    p.setPen(Qt::black);
    return y + 62;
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

// A text broken into at most maxLines lines of the width (at word boundaries, or anywhere
// in a word longer than the width), the last shortened with "…" when more would follow.
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() + 1 == maxLines) {
            const QString rest = text.mid(line.textStart());
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

// Lines of text one under the other in a box of the width, aligned as asked; returns the
// bottom of the last.
double paintLines(
    QPainter& p, const QStringList& lines, double x, double top, double width, double lineHeight, Qt::Alignment align)
{
    for (const QString& line : lines) {
        p.drawText(QRectF(x, top, width, lineHeight), static_cast<int>(align | Qt::AlignVCenter), line);
        top += lineHeight;
    }
    return top;
}

// A whole-width line of text in the current font, shortened with "…" where it is too long.
double textLine(QPainter& p, double top, double height, const std::string& text)
{
    cellText(p, QRectF(-kPad, top, kWidth + 2 * kPad, height), qs(text), Qt::AlignLeft);
    return top + height;
}

// The foot of the last page: a stamp box per approver at the right (at most kStampBoxes;
// more are counted beside them), and what the figures were made with, to the left of the
// boxes where it fits there, else under them.
constexpr std::size_t kStampBoxes = 8;
constexpr double kStampWidth = 220;
constexpr double kStampHeight = 170;
constexpr double kStampTitleHeight = 60;

// An approver's title in its box: in a smaller face where it is too wide, on two lines
// where even the smallest is.
void paintStampTitle(QPainter& p, const QString& title, const QRectF& box)
{
    int height = 24;
    while (height > 18 && QFontMetricsF(face(height)).horizontalAdvance(title) > box.width())
        --height;
    const QFont font = face(height);
    p.setFont(font);
    const QStringList lines = wrappedLines(title, font, box.width(), 2);
    const double lineHeight = height + 4;
    paintLines(p, lines, box.left(), box.center().y() - lineHeight * lines.size() / 2, box.width(), lineHeight,
        Qt::AlignHCenter);
}

double paintFoot(QPainter& p, const ReportPage& page, double top)
{
    const std::size_t boxes = std::min(page.approvers.size(), kStampBoxes);
    const double stampsLeft = kWidth - kStampWidth * static_cast<double>(boxes);
    const QFont madeWithFace = face(22);
    constexpr double madeWithHeight = 40;
    constexpr double labelWidth = 90; // "承認" beside the boxes
    const bool madeWithBeside =
        boxes > 0
        && QFontMetricsF(madeWithFace).horizontalAdvance(qs(page.madeWith)) + 2 * kPad <= stampsLeft - labelWidth - 20;
    double bottom = top;
    if (boxes > 0) {
        p.setFont(face(26));
        paintLines(p, {QStringLiteral("承認")}, stampsLeft - labelWidth, top, labelWidth - 15, kStampTitleHeight,
            Qt::AlignRight);
        p.setPen(QPen(Qt::black, 3));
        for (std::size_t i = 0; i < boxes; ++i) {
            const QRectF box(stampsLeft + kStampWidth * static_cast<double>(i), top, kStampWidth, kStampHeight);
            p.drawRect(box);
            p.drawLine(QPointF(box.left(), box.top() + kStampTitleHeight),
                QPointF(box.right(), box.top() + kStampTitleHeight));
            paintStampTitle(p, qs(page.approvers[i]),
                QRectF(box.left() + kPad, box.top(), kStampWidth - 2 * kPad, kStampTitleHeight));
        }
        p.setPen(Qt::black);
        bottom = top + kStampHeight;
        if (page.approvers.size() > boxes) {
            p.setFont(face(26));
            bottom = paintLines(p, {QStringLiteral("ほか %1 名").arg(page.approvers.size() - boxes)}, stampsLeft,
                bottom + 5, kWidth - stampsLeft, 40, Qt::AlignRight);
        }
    }
    p.setFont(madeWithFace);
    if (madeWithBeside) {
        cellText(p, QRectF(-kPad, bottom - madeWithHeight, stampsLeft - labelWidth, madeWithHeight), qs(page.madeWith),
            Qt::AlignLeft);
        return bottom;
    }
    return textLine(p, boxes > 0 ? bottom + 15 : bottom, madeWithHeight, page.madeWith);
}

// The head of the first page: title and date of printing, the month, the hospital's name,
// whether the month is closed, and the conditions.
double paintTitle(QPainter& p, const ReportPage& page, double y)
{
    p.setFont(face(64, true));
    p.drawText(QRectF(0, y, kWidth, 90), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kReportTitle));
    p.setFont(face(30));
    p.drawText(QRectF(0, y, kWidth, 90), Qt::AlignRight | Qt::AlignBottom, qs(page.printed));
    y += 95;
    // The month, and the hospital's name at the right: beside it where both fit, else under
    // it on as many as three lines.
    const QFont lineFace = face(40);
    p.setFont(lineFace);
    const QFontMetricsF metrics(lineFace);
    const QString hospital = qs(page.hospital);
    const bool beside =
        metrics.horizontalAdvance(qs(page.heading)) + metrics.horizontalAdvance(hospital) + 2 * kPad + 60 <= kWidth;
    if (beside)
        p.drawText(QRectF(0, y, kWidth, 60), Qt::AlignRight | Qt::AlignVCenter, hospital);
    y = textLine(p, y, 60, page.heading) + 10;
    if (!beside)
        y = paintLines(p, wrappedLines(hospital, lineFace, kWidth, 3), 0, y, kWidth, 56, Qt::AlignRight) + 10;
    // A closed month says so (a kept record that fails its check, in red).
    const std::string& closed = page.closedDamaged ? std::string(kReportClosedDamaged) : page.closed;
    for (const std::string* line : {&closed, &page.closedNote}) {
        if (line->empty())
            continue;
        const bool warning = page.closedDamaged || line == &page.closedNote;
        p.setFont(face(32, true));
        p.setPen(warning ? kFaultColor : kClosedColor);
        y = textLine(p, y, 50, *line);
        p.setPen(Qt::black);
    }
    p.setFont(face(30));
    for (const std::string& line : page.conditions)
        y = textLine(p, y, 45, line);
    return y;
}

// The five totals, and the three percentages beside them; a mark above them when the
// month has data faults.
double paintTotals(QPainter& p, const ReportPage& page, double y)
{
    if (!page.faultMark.empty()) {
        p.setFont(face(30, true));
        p.setPen(kFaultColor);
        y = textLine(p, y, 50, page.faultMark);
        p.setPen(Qt::black);
    }
    y = heading(p, y, kReportTotalsHeading);
    constexpr double totalsWidth = 1440;
    constexpr double rowHeight = 50;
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
        p.setFont(face(48, true));
        p.drawText(box.adjusted(kPad, 0, -kPad, -4), Qt::AlignRight | Qt::AlignBottom, qs(row.at(1)));
    }
    p.setFont(face(30));
    return textLine(p, std::max(y, totalsBottom) + 10, 45, page.tier);
}

// A closed month's kept figures beside today's, and what has changed since the closing.
double paintComparison(QPainter& p, const ReportPage& page, double y)
{
    y = heading(p, y, kReportComparisonHeading);
    y = paintGrid(p, page.comparison, {0, y}, kWidth, {36, 13, 13, 14, 13, 13, 14}, 46, 44, 24);
    p.setFont(face(26));
    y += 6;
    for (const std::string& line : page.changed)
        y = textLine(p, y, 40, line);
    return y;
}

// The trend: the chart over its table of figures, a column per month.
double paintTrend(QPainter& p, const ReportPage& page, double y)
{
    y = heading(p, y, kReportTrendHeading);
    constexpr double captionWidth = 430;
    const std::size_t monthCount = page.chart.size();
    const double columnWidth = (kWidth - captionWidth) / static_cast<double>(std::max<std::size_t>(monthCount, 3));
    const double tableWidth = captionWidth + columnWidth * static_cast<double>(monthCount);
    const QRectF plot(captionWidth, y + 16, kWidth - captionWidth, 350);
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
    return y;
}

double paintCandidates(QPainter& p, const ReportPage& page, double y)
{
    y = heading(p, y, kReportCandidatesHeading);
    if (!page.candidatesNote.empty()) {
        p.setFont(face(26));
        y = textLine(p, y, 40, page.candidatesNote) + 4;
    }
    return paintGrid(p, page.candidates, {0, y}, kWidth, {21, 21, 55, 14, 14, 15, 25}, 76, 46, 26);
}

double paintLowest(QPainter& p, const ReportPage& page, double y)
{
    y = heading(p, y, kReportLowestHeading);
    return paintGrid(p, page.lowestGroups, {0, y}, kWidth, {18, 40, 20, 26, 20}, 46, 46, 26);
}

constexpr double kFaultLineHeight = 42;

double paintFaultLine(QPainter& p, const std::string& line, double y)
{
    p.setFont(face(28));
    return textLine(p, y, kFaultLineHeight, line);
}

// ---------------------------------------------------------------------------------------
// The layout: the page's parts one under the other, each measured by painting it once
// aside; a part that does not fit below the ones before begins the next page, under the
// head that every page after the first has, and under its section's heading again when
// it continues a section.

using PaintAt = std::function<double(QPainter&, double top)>; // paints from top, returns its bottom

struct Part {
    std::string name;
    PaintAt paint;
    double gapBefore = 28;
    const char* continues = nullptr; // the heading of the section it continues, if any
    bool atFoot = false;             // set at the bottom of the page it goes on
};

// What a part inks, painted at top 0: its extent from the top it is painted at.
struct Extent {
    double top = 0, bottom = 0, left = 0, right = 0;
    double height() const { return bottom - top; }
};

// Paints the part once aside to learn where it says it ends, then onto an image at half
// the page's resolution with room on every side, and finds the pixels it inks: text that
// runs past its box or the page's edges shows so.
Extent measure(const PaintAt& paint)
{
    QPicture picture;
    QPainter aside(&picture);
    const double bottom = paint(aside, 0);
    aside.end();

    constexpr double scale = 0.5, around = 400, above = 100;
    QImage image(static_cast<int>((kWidth + 2 * around) * scale), static_cast<int>((bottom + above + around) * scale),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(scale, scale);
    p.translate(around, above);
    p.setPen(Qt::black);
    paint(p, 0);
    p.end();
    int left = image.width(), right = -1, top = image.height(), last = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                last = y;
            }
    }
    if (right < 0) // nothing inked
        return {0, bottom, 0, 0};
    return {std::min(0.0, top / scale - above), std::max(bottom, (last + 1) / scale - above), left / scale - around,
        (right + 1) / scale - around};
}

struct Placed {
    PaintAt paint;
    double paintTop = 0; // where it is painted from
    ReportBox box;
};

constexpr double kPageNumberHeight = 40;

// The parts placed on pages whose body ends at bodyBottom.
std::vector<std::vector<Placed>> placeParts(const ReportPage& page, double bodyBottom)
{
    std::vector<Part> parts;
    parts.push_back({"head", [&](QPainter& p, double y) { return paintTitle(p, page, y); }, 0});
    parts.push_back({"totals", [&](QPainter& p, double y) { return paintTotals(p, page, y); }, 25});
    if (!page.comparison.rows.empty())
        parts.push_back({"comparison", [&](QPainter& p, double y) { return paintComparison(p, page, y); }});
    parts.push_back({"trend", [&](QPainter& p, double y) { return paintTrend(p, page, y); }});
    parts.push_back({"candidates", [&](QPainter& p, double y) { return paintCandidates(p, page, y); }});
    if (!page.lowestGroups.rows.empty())
        parts.push_back({"lowest departments", [&](QPainter& p, double y) { return paintLowest(p, page, y); }});
    // The faults: the heading with the first line, then a part per line.
    for (std::size_t i = 0; i < page.faults.size(); ++i) {
        const std::string& line = page.faults[i];
        if (i == 0)
            parts.push_back({"faults",
                [&](QPainter& p, double y) { return paintFaultLine(p, line, heading(p, y, kReportFaultsHeading)); }});
        else
            parts.push_back({"fault line " + std::to_string(i + 1),
                [&](QPainter& p, double y) { return paintFaultLine(p, line, y); }, 0, kReportFaultsHeading});
    }
    if (page.faults.empty())
        parts.push_back({"faults", [](QPainter& p, double y) { return heading(p, y, kReportFaultsHeading); }});
    parts.push_back({"foot", [&](QPainter& p, double y) { return paintFoot(p, page, y); }, 28, nullptr, true});

    const PaintAt runningHead = [&](QPainter& p, double y) {
        p.setFont(face(28));
        return textLine(p, y, 45, std::string(kReportTitle) + "　" + page.heading + "　" + page.printed) + 20;
    };

    std::vector<std::vector<Placed>> pages(1);
    double y = 0;
    auto place = [&](const std::string& name, const PaintAt& paint, const Extent& extent, double top) {
        pages.back().push_back(
            {paint, top - extent.top, {name, QRectF(extent.left, top, extent.right - extent.left, extent.height())}});
        y = top + extent.height();
    };
    for (const Part& part : parts) {
        const Extent extent = measure(part.paint);
        double top = pages.back().empty() ? y : y + part.gapBefore;
        if (top + extent.height() > bodyBottom && !pages.back().empty()) {
            pages.emplace_back();
            place("page head", runningHead, measure(runningHead), 0);
            if (part.continues) {
                const std::string again = std::string(part.continues) + "（続き）";
                const PaintAt continued = [again](QPainter& p, double at) { return heading(p, at, again.c_str()); };
                place(again, continued, measure(continued), y);
            }
            top = y;
        }
        if (part.atFoot)
            top = std::max(top, bodyBottom - extent.height());
        place(part.name, part.paint, extent, top);
    }
    return pages;
}

// The parts on as many pages as they take: one page as a rule; when it takes more, each
// page has its number at the foot, under the body.
std::vector<std::vector<Placed>> placeParts(const ReportPage& page)
{
    std::vector<std::vector<Placed>> pages = placeParts(page, kHeight);
    if (pages.size() == 1)
        return pages;
    pages = placeParts(page, kHeight - kPageNumberHeight - 10);
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const QString number = QStringLiteral("%1 / %2").arg(n + 1).arg(pages.size());
        const PaintAt paint = [number](QPainter& p, double at) {
            p.setFont(face(24));
            p.drawText(QRectF(0, at, kWidth, kPageNumberHeight), Qt::AlignCenter, number);
            return at + kPageNumberHeight;
        };
        const Extent extent = measure(paint);
        const double top = kHeight - kPageNumberHeight;
        pages[n].push_back({paint, top - extent.top,
            {"page number", QRectF(extent.left, top, extent.right - extent.left, extent.height())}});
    }
    return pages;
}

} // namespace

ReportLayout layoutReport(const ReportPage& page)
{
    ReportLayout layout{QSizeF(kWidth, kHeight), {}};
    for (const std::vector<Placed>& placed : placeParts(page)) {
        std::vector<ReportBox>& boxes = layout.pages.emplace_back();
        for (const Placed& part : placed)
            boxes.push_back(part.box);
    }
    return layout;
}

void setReportPageLayout(QPagedPaintDevice& device)
{
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
        QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
}

bool paintReport(const ReportPage& page, QPagedPaintDevice& device)
{
    const std::vector<std::vector<Placed>> pages = placeParts(page);
    QPainter p;
    if (!p.begin(&device))
        return false;
    // The device's printable area in its own units (its origin is the area's corner).
    const QRectF area = device.pageLayout().paintRectPixels(device.logicalDpiX());
    const double scale = std::min(area.width() / kWidth, area.height() / kHeight);
    for (std::size_t n = 0; n < pages.size(); ++n) {
        if (n > 0 && !device.newPage())
            return false;
        p.resetTransform();
        p.scale(scale, scale);
        for (const Placed& part : pages[n]) {
            p.setPen(Qt::black);
            part.paint(p, part.paintTop);
        }
    }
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
