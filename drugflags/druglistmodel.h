// The editor's list as a table: the rows of the last search, with the user's edits held in
// them. At most one row is "in editing" (changed and not yet saved); it keeps its listed
// values beside it so that cancelling restores them. Saving is the window's business.
#pragma once

#include <QAbstractTableModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

#include "drugflags/listtext.h"
#include "drugflags/masterlogic.h"

class QContextMenuEvent;
class QDropEvent;
class QInputMethodEvent;
class QKeyEvent;
class QLineEdit;

namespace qorvel::drugflags {

class DrugListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using enum DrugColumn;
    static constexpr int ColumnCount = DrugColumnCount;

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<DrugRow> rows);
    void clear() { setRows({}); }
    const DrugRow& row(int r) const { return rows_.at(static_cast<std::size_t>(r)); }

    // The row in editing, or -1.
    int editingRow() const { return editing_ ? editing_->row : -1; }
    // The user began to change a cell of the row (typed into its editor): the row is in
    // editing from now on, whatever the cell finally holds. Refused (false) while another
    // row is in editing: that row's edits are saved or cancelled first.
    bool beginEditing(int r);
    // The row in editing was saved: it stays as the user left it.
    void markSaved();
    // The row in editing goes back to its listed values; nothing is written.
    void cancelEditing();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Removes rows from the list on the screen only.
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

signals:
    // A typed coefficient was refused; message is the data layer's text.
    void coefficientRefused(const QString& message);

private:
    struct Editing {
        int row;
        DrugRow listed;
    };
    std::vector<DrugRow> rows_;
    std::optional<Editing> editing_;
};

// The in-place editors of the two editable columns: a right-aligned edit box for 係数 and
// an editable pick list ("0:しない", "1:する") for 除外, both with the input method off.
// Typed keys go through keyHook first (the grid's key filter). Text that comes by any other
// way, from an input method, a paste or a drop, goes by the same rule (gridCharacter).
class DrugCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Called for every key press in an editor (target); true when the key was taken.
    std::function<bool(QObject* target, QKeyEvent*)> keyHook;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    // The open editor and its cell, if any.
    QWidget* openEditor() const { return editor_; }
    QModelIndex openIndex() const { return editorIndex_; }
    // Hands the open editor's text to the list: false when it was refused (the editor
    // stays open). With close, the editor is closed after a taken text.
    bool commitOpenEditor(bool close);
    // The text of an editor.
    static QString editorText(QWidget* editor);

    // The characters of a text that the grid's rule lets into a cell, in their half-width
    // forms. Discarding any but blanks and line ends emits charactersRefused.
    QString gridText(const QString& text);
    // An input method's event for target, with its texts reduced to gridText: true when
    // it was taken here (and what is left of it sent to target instead).
    bool filterInputMethod(QObject* target, QInputMethodEvent* event);

signals:
    // A character that the rule discards came by a key, an input method, a paste or a drop.
    void charactersRefused();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // The editor's text box (the edit box itself, or the pick list's).
    QLineEdit* editorLine() const;
    bool filterEditorEvent(QObject* object, QEvent* event);
    void paste(QLineEdit* line);
    bool filterDrop(QObject* target, QDropEvent* event);
    void showContextMenu(QLineEdit* line, QContextMenuEvent* event);

    mutable QPointer<QWidget> editor_;
    mutable QPersistentModelIndex editorIndex_;
    mutable bool lastCommitTaken_ = true;
};

} // namespace qorvel::drugflags
