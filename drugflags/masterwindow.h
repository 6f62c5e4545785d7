// The master editor window TF_drugflags: a search box and the editable list of the latest
// drug list, with each changed row saved to ms_yak when it is left; beside them, the
// settings of many drugs read from a file (after a preview) and written out to one.
#pragma once

#include <QItemSelectionModel>
#include <QTableView>
#include <QWidget>

#include <functional>

#include "drugflags/druglistmodel.h"
#include "shared/ui/uikit.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace qorvel::drugflags {

// The grid's current cell changes only when the cell being left lets it: another row only
// when the row being left could be saved, another cell of the row only when the open
// editor's text was taken.
class RowGuardSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    using QItemSelectionModel::QItemSelectionModel;
    std::function<bool(const QModelIndex& from, const QModelIndex& to)> mayMove;

    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;

private:
    bool refused_ = false;
};

// The grid: while a row is in editing (changed, not yet saved), no cell of another row
// gets an editor, whatever asks for one (a double-click, a key, typing).
class DrugGrid : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    std::function<bool(const QModelIndex&)> mayEdit;

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
};

class TF_drugflags : public QWidget {
    Q_OBJECT
public:
    // What the window is called: its title without the folder, the caption of its boxes.
    static QString windowCaption() { return QStringLiteral("マスタ設定"); }

    static constexpr const char* kWindowClass = "TF_drugflags";

    explicit TF_drugflags(const ui::WindowServices& services, QWidget* parent = nullptr);
    ~TF_drugflags() override;

    DrugListModel* list() const { return FDQ_yak; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void B_OKClick();
    void B_closeClick();
    // A settings file picked, previewed and, on OK, saved in one transaction; the list is
    // then read again.
    void B_importClick();
    // Every drug's settings written to a CSV file.
    void B_exportClick();
    void DB_search();
    void openList(const QString& text);
    // The grid's key filter for a key sent to target (the grid or a cell's editor): true
    // when the key was taken (discarded, acted on, or sent on in half width).
    bool DBG_yakKeyPress(QObject* target, QKeyEvent* event, bool inEditor);
    // Says beside the current cell, for a while, what it takes: a character was refused.
    void hintRefusedCharacter();
    void moveToNextRow();
    void deleteCurrentRow();
    // Leaving the row: the open editor's text handed over, then the save rule. False when
    // the row must stay (a refused coefficient, a failed save).
    bool leaveRow();
    // Moving the current cell from one cell to another (RowGuardSelectionModel).
    bool mayMove(const QModelIndex& from, const QModelIndex& to);
    // The save rule for the row in editing, if any (FDQ_yakBeforePost).
    bool FDQ_yakBeforePost();
    // A sentence naming the program whose window holds the file, for a save refused by a
    // lock; empty for another failure.
    QString lockHolder(const SaveResult& result);

    ui::WindowServices services_;
    db::Connection FDC1;
    ui::FileFolder folder_;
    QString listedText_; // the search text of the list shown

    ui::Panel* P_top;
    QLabel* L_searchNote; // over the grid: how the list shown was found, when it says anything
    QLabel* L_cellHint;   // beside the current cell: what it takes, after a refused character
    QTimer* cellHintTimer_;
    QLineEdit* E_search;
    QPushButton* B_OK;
    QPushButton* B_close;
    QPushButton* B_import;
    QPushButton* B_export;
    DrugGrid* DBG_yak;
    DrugListModel* FDQ_yak;
    DrugCellDelegate* delegate_;
    RowGuardSelectionModel* selection_;
};

} // namespace qorvel::drugflags
