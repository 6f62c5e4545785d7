/*
 * Presents a TextGrid to Qt's table views and builds the view that shows it. The model owns its
 * grid and answers the view's questions from it by role; replacing or emptying the grid goes
 * through a model reset, so attached views drop what they knew and ask again. gridView accepts
 * other models too and only sets up looks and selection.
 */
#include "shared/ui/gridmodel.h"

#include <QHeaderView>

#include "shared/ui/uikit.h"

namespace qorvel::ui {

namespace {

QVariant alignment(Align align)
{
    switch (align) {
    case Align::Left: return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Align::Center: return QVariant(Qt::AlignCenter);
    case Align::Right: return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Reached only by a value outside the three enumerators; the invalid variant leaves the
    // placing to the view.
    return {};
}

} // namespace

GridTableModel::GridTableModel(TextGrid grid, QObject* parent) : QAbstractTableModel(parent), grid_(std::move(grid))
{
}

void GridTableModel::setGrid(TextGrid grid)
{
    beginResetModel();
    grid_ = std::move(grid);
    endResetModel();
}

void GridTableModel::clear()
{
    // The change must lie between the two reset calls, or views would keep indexes to rows that
    // are gone.
    beginResetModel();
    grid_.rows.clear();
    endResetModel();
}

int GridTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells in a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(grid_.rows.size());
}

int GridTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(grid_.columns.size());
}

QVariant GridTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const auto column = static_cast<std::size_t>(index.column());
    switch (role) {
    case Qt::DisplayRole: {
        const GridRow& row = grid_.rows[static_cast<std::size_t>(index.row())];
        // A row may hold fewer cells than there are columns; the missing ones show as empty.
        return column < row.size() ? QString::fromStdString(visibleText(row[column])) : QString();
    }
    case Qt::TextAlignmentRole: return alignment(grid_.columns[column].align);
    case Qt::FontRole:
        // Columns beyond the list of sizes fall through to an invalid variant, so the view's own
        // font applies.
        if (column < columnFonts_.size())
            return uiFont(columnFonts_[column]);
        break;
    }
    return {};
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Without this branch the base class would number the rows from 1.
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant(); // the row indicator: no numbers
    if (section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(grid_.columns[static_cast<std::size_t>(section)].title);
    if (role == Qt::TextAlignmentRole)
        return QVariant(Qt::AlignCenter);
    return {};
}

QTableView* gridView(QWidget* parent, const char* name, QAbstractItemModel* model)
{
    auto* v = new QTableView(parent);
    v->setObjectName(QString::fromLatin1(name));
    // The view does not take ownership of the model, so the caller must keep it alive; the view
    // itself belongs to parent.
    v->setModel(model);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setWordWrap(false);
    v->setFont(uiFont(13));
    v->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    v->horizontalHeader()->setFont(uiFont(12));
    v->verticalHeader()->setFixedWidth(12);
    v->verticalHeader()->setDefaultSectionSize(20);
    // Fixed keeps the user from dragging rows to another height than the default.
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    return v;
}

} // namespace qorvel::ui
