// A grid of the logic in a table view: its titles in the header, its texts in the cells,
// placed as its columns say. The row indicator shows no numbers.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>

#include <vector>

#include "shared/core/gridtext.h"

namespace qorvel::ui {

class GridTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Starts with the grid's columns and rows (an empty grid gives the titles alone).
    explicit GridTableModel(TextGrid grid, QObject* parent = nullptr);

    void setGrid(TextGrid grid);
    // The rows go; the columns stay.
    void clear();
    const TextGrid& grid() const { return grid_; }
    // The cells' font sizes in pixels, column by column (none: the view's font).
    void setColumnFonts(std::vector<int> pixelSizes) { columnFonts_ = std::move(pixelSizes); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    TextGrid grid_;
    std::vector<int> columnFonts_;
};

// A read-only table of whole rows, one selected at a time, in the tables' fonts (13 px,
// titles 12 px centred), with a narrow row indicator.
QTableView* gridView(QWidget* parent, const char* name, QAbstractItemModel* model);

} // namespace qorvel::ui
