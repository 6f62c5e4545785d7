// The master editor window TF_drugflags: a search box and the editable list of the latest
// drug list, with each changed row saved to ms_yak when it is left.
#pragma once

#include <QItemSelectionModel>
#include <QWidget>

#include <functional>

#include "druglistmodel.h"
#include "uikit.h"

class QLineEdit;
class QPushButton;
class QTableView;

namespace qorvel::drugflags {

// The grid's current row changes only when the row being left lets it (its save rule).
class RowGuardSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    using QItemSelectionModel::QItemSelectionModel;
    std::function<bool()> mayLeaveRow;

    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;

private:
    bool refused_ = false;
};

class TF_drugflags : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kWindowClass = "TF_drugflags";

    explicit TF_drugflags(const ui::WindowServices& services, QWidget* parent = nullptr);
    ~TF_drugflags() override;

    DrugListModel* list() const { return FDQ_yak; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void B_OKClick();
    void B_closeClick();
    void DB_search();
    void openList(const QString& text);
    // The grid's key filter: true when the key was taken (discarded or acted on).
    bool DBG_yakKeyPress(QKeyEvent* event, bool inEditor);
    void moveToNextRow();
    void deleteCurrentRow();
    // Leaving the row: the open editor's text handed over, then the save rule. False when
    // the row must stay (a refused coefficient, a failed save).
    bool leaveRow();
    // The save rule for the row in editing, if any (FDQ_yakBeforePost).
    bool FDQ_yakBeforePost();

    ui::WindowServices services_;
    db::Connection FDC1;
    bool shown_ = false;

    ui::Panel* P_top;
    QLineEdit* E_search;
    QPushButton* B_OK;
    QPushButton* B_close;
    QTableView* DBG_yak;
    DrugListModel* FDQ_yak;
    DrugCellDelegate* delegate_;
    RowGuardSelectionModel* selection_;
};

} // namespace qorvel::drugflags
