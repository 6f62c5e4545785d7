/*
 * Holds the rows behind the table view, at most one of them in editing, and supplies the in-place
 * editors. A user's change in an editor, or a changed value committed to the model, puts its row
 * in editing; changes to other rows are then refused until the edits are marked saved or
 * cancelled, or the rows are removed or replaced. Nothing here writes to the database. The
 * delegate strips pasted, dropped and composed text to the characters the grid takes, and
 * remembers whether the model took the last commit, so a refused cell can be kept open.
 */
#include "drugflags/druglistmodel.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

#include <memory>

#include "shared/core/gridtext.h"
#include "shared/ui/uikit.h"

namespace qorvel::drugflags {

namespace {
// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The attribute belongs to one widget, so a combo box and the text box inside it each need this
// call.
void inputMethodOff(QWidget* w)
{
    w->setAttribute(Qt::WA_InputMethodEnabled, false);
    w->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText);
}
} // namespace

// --- The list ---

void DrugListModel::setRows(std::vector<DrugRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    // The edits of the old list are dropped without being restored, since the row they belonged to
    // is no longer there.
    editing_.reset();
    endResetModel();
}

// True means that r is the row in editing when the call returns. Asking again for the same row
// keeps the first copy, and another row is refused while one is open.
bool DrugListModel::beginEditing(int r)
{
    if (r < 0 || r >= rowCount())
        return false;
    if (editing_)
        return editing_->row == r;
    // The row is copied before any of its values change; cancelEditing() puts this copy back.
    editing_ = Editing{r, rows_[static_cast<std::size_t>(r)]};
    emit headerDataChanged(Qt::Vertical, r, r);
    return true;
}

// Drops the copy and leaves the row with its present values. It stores nothing itself, and without
// a row in editing it does nothing.
void DrugListModel::markSaved()
{
    if (!editing_)
        return;
    const int r = editing_->row;
    editing_.reset();
    emit headerDataChanged(Qt::Vertical, r, r);
}

void DrugListModel::cancelEditing()
{
    if (!editing_)
        return;
    const int r = editing_->row;
    // Restored before the reset because the copy lives inside editing_. The data signal below
    // covers the whole row, as the flag also decides the text colour of every column.
    rows_[static_cast<std::size_t>(r)] = editing_->listed;
    editing_.reset();
    emit dataChanged(index(r, 0), index(r, ColumnCount - 1));
    emit headerDataChanged(Qt::Vertical, r, r);
}

int DrugListModel::rowCount(const QModelIndex& parent) const
{
    // Qt asks for the children of a cell too; a flat table has none, so a valid parent gives 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DrugListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DrugListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const DrugRow& r = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return qs(visibleText(drugListCells(r)[static_cast<std::size_t>(index.column())]));
    // The plain cell text, without the visibleText step of the display role, so that an editor
    // starts from the real content and a commit is compared with it.
    case Qt::EditRole: return qs(drugListCells(r)[static_cast<std::size_t>(index.column())]);
    case Qt::TextAlignmentRole:
        switch (drugListColumns()[static_cast<std::size_t>(index.column())].align) {
        case Align::Center: return QVariant(Qt::AlignCenter);
        case Align::Right: return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        case Align::Left: return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        }
        break;
    case Qt::FontRole:
        // The twelve characters of a YJ code fit the column's width one pixel smaller.
        if (index.column() == YjCode)
            return ui::uiFont(12);
        break;
    case Qt::ForegroundRole:
        if (isRedRow(r.jyogaiflg))
            return QColor(ui::kRed);
        break;
    }
    return {};
}

bool DrugListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const int r = index.row();
    const std::string text = value.toString().toStdString();
    if (index.column() == Keisu) {
        const Coefficient typed = parseCoefficient(text);
        // The cell keeps its old value. The false result travels through setModelData() to
        // commitOpenEditor(), which then leaves the editor open.
        if (!typed.ok()) {
            emit coefficientRefused(QString::fromStdString(typed.error));
            return false;
        }
        // Compared as numbers, so 1.50 against 1.5 is no change. A row already in editing goes on
        // to the assignment and keeps its mark.
        if (*typed.value == rows_[static_cast<std::size_t>(r)].keisu && editingRow() != r)
            return true; // the same value: the row is not changed
        // Fails when another row is in editing, before this row's value has been touched.
        if (!beginEditing(r))
            return false;
        rows_[static_cast<std::size_t>(r)].keisu = *typed.value;
    } else {
        if (text == rows_[static_cast<std::size_t>(r)].jyogaiflg && editingRow() != r)
            return true;
        if (!beginEditing(r))
            return false;
        rows_[static_cast<std::size_t>(r)].jyogaiflg = text;
    }
    // The parameter named index hides the method, hence this->. The whole row is announced because
    // a new flag can recolour all of its columns.
    emit dataChanged(this->index(r, 0), this->index(r, ColumnCount - 1));
    return true;
}

Qt::ItemFlags DrugListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == Keisu || index.column() == Flag)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant DrugListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        // The row indicator: a mark on the row in editing.
        if (role == Qt::DisplayRole)
            return section == editingRow() ? QStringLiteral("*") : QString();
        return {};
    }
    if (section < 0 || section >= ColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole: return qs(drugListColumns()[static_cast<std::size_t>(section)].title);
    case Qt::TextAlignmentRole: return QVariant(Qt::AlignCenter);
    case Qt::FontRole:
        if (section == YakCode)
            return ui::uiFont(12);
        break;
    }
    return {};
}

bool DrugListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count <= 0 || row + count > rowCount())
        return false;
    // The last row is inclusive: removing 2 rows from row 3 names 3 and 4.
    beginRemoveRows(parent, row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    // Removing rows 3 and 4 moves an editing row 7 to 5, ends the editing of row 4 and leaves row
    // 1 alone. This is done before endRemoveRows(), after which a view may ask for the row mark at
    // once.
    if (editing_) {
        if (editing_->row >= row && editing_->row < row + count)
            editing_.reset(); // its edits go with it, unwritten
        else if (editing_->row >= row + count)
            editing_->row -= count;
    }
    endRemoveRows();
    return true;
}

// --- The in-place editors ---

QWidget* DrugCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    QWidget* editor = nullptr;
    if (index.column() == DrugListModel::Flag) {
        auto* box = new QComboBox(parent);
        box->setEditable(true);
        // Any text may be typed, but without this setting Enter would add it to the choices.
        box->setInsertPolicy(QComboBox::NoInsert);
        for (std::string_view choice : kFlagChoices)
            box->addItem(qs(choice));
        inputMethodOff(box);
        inputMethodOff(box->lineEdit());
        editor = box;
    } else {
        auto* edit = new QLineEdit(parent);
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit->setFrame(false);
        inputMethodOff(edit);
        editor = edit;
    }
    // The first change typed into an editor puts its row in editing.
    auto* list = qobject_cast<DrugListModel*>(const_cast<QAbstractItemModel*>(index.model()));
    // A combo box has its text box as a child. A plain line edit has no such child and is the text
    // box itself.
    QLineEdit* line = editor->findChild<QLineEdit*>();
    if (!line)
        line = qobject_cast<QLineEdit*>(editor);
    // A persistent index follows its row when rows above are removed. Once its own row is gone it
    // gives -1, which beginEditing() turns away.
    const QPersistentModelIndex cellIndex(index);
    // textEdited reports the user's changes and not setText(), so filling the editor in
    // setEditorData() does not put the row in editing.
    if (list && line)
        connect(line, &QLineEdit::textEdited, list, [list, cellIndex] { list->beginEditing(cellIndex.row()); });
    // Choosing an entry is not typing in the text box, so it needs a connection of its own.
    if (auto* box = qobject_cast<QComboBox*>(editor); list && box)
        connect(box, &QComboBox::activated, list, [list, cellIndex] { list->beginEditing(cellIndex.row()); });
    // The pick list's text box gets pastes and drops of its own.
    if (line && line != editor)
        line->installEventFilter(const_cast<DrugCellDelegate*>(this));
    editor->setObjectName(QStringLiteral("cellEditor"));
    // One editor is tracked, the one created last; committing and event filtering work on it
    // through these two fields.
    editor_ = editor;
    editorIndex_ = index;
    return editor;
}

void DrugCellDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    // An editor given up earlier may be destroyed after the next one has opened, and must not
    // clear the entry of its successor.
    if (editor == editor_) {
        editor_ = nullptr;
        editorIndex_ = QPersistentModelIndex();
    }
    QStyledItemDelegate::destroyEditor(editor, index);
}

QString DrugCellDelegate::editorText(QWidget* editor)
{
    if (auto* box = qobject_cast<QComboBox*>(editor))
        return box->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        return edit->text();
    return {};
}

void DrugCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // The text is set and then selected whole, so that the first key typed replaces it.
    const QString text = index.data(Qt::EditRole).toString();
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        box->setEditText(text);
        box->lineEdit()->selectAll();
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        edit->setText(text);
        edit->selectAll();
    }
}

void DrugCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    const QString text = editorText(editor);
    // An editor left as it was opened changes nothing.
    if (text == index.data(Qt::EditRole).toString()) {
        // Set explicitly because an earlier refused commit may have left it false.
        lastCommitTaken_ = true;
        return;
    }
    // Qt gives this method no result to return, so the model's answer is kept for
    // commitOpenEditor().
    lastCommitTaken_ = model->setData(index, text, Qt::EditRole);
}

// False means that the model refused the text and the editor is still open; having no editor
// counts as success. With close false the editor stays open after a successful commit as well, and
// closing it is left to the caller.
bool DrugCellDelegate::commitOpenEditor(bool close)
{
    QWidget* editor = editor_;
    if (!editor)
        return true;
    // Starts as true so that only a refusal counts. The view answers commitData by calling
    // setModelData() before the emit returns, which is why the flag can be read straight after it.
    lastCommitTaken_ = true;
    emit commitData(editor);
    if (!lastCommitTaken_)
        return false;
    if (close)
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

// Gives null when no editor is open, since a cast of a null pointer is null; callers have to test
// for that.
QLineEdit* DrugCellDelegate::editorLine() const
{
    if (auto* box = qobject_cast<QComboBox*>(editor_.data()))
        return box->lineEdit();
    return qobject_cast<QLineEdit*>(editor_.data());
}

// Goes through the text one UTF-16 unit at a time and keeps what gridCharacter() gives back, which
// may differ from what came in. However many characters are dropped, charactersRefused() is
// emitted once per call.
QString DrugCellDelegate::gridText(const QString& text)
{
    QString kept;
    bool refused = false;
    for (QChar c : text) {
        const std::optional<char32_t> taken = gridCharacter(c.unicode());
        // Backspace and Enter act as keys; in a text they are nothing to insert.
        if (taken && *taken >= 0x20)
            kept.append(QChar(static_cast<char16_t>(*taken)));
        else if (!c.isSpace()) // the line end of a copied cell is no mistake of the user's
            refused = true;
    }
    if (refused)
        emit charactersRefused();
    return kept;
}

bool DrugCellDelegate::filterInputMethod(QObject* target, QInputMethodEvent* event)
{
    const QString preedit = gridText(event->preeditString());
    const QString commit = gridText(event->commitString());
    if (preedit == event->preeditString() && commit == event->commitString())
        return false; // nothing to discard: the event goes on as it is
    // What is left of it, with the cursor after the text being composed. (Sent to the same
    // target, it passes here unchanged.)
    QInputMethodEvent kept(preedit, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, preedit.size(), 1)});
    kept.setCommitString(commit);
    // The event may live on the stack because sendEvent() returns only after delivery.
    QCoreApplication::sendEvent(target, &kept);
    // Accepting the original and returning true keeps it from the editor, which would otherwise
    // insert the unfiltered text as well.
    event->accept();
    return true;
}

void DrugCellDelegate::paste(QLineEdit* line)
{
    // insert() replaces a selection, as an ordinary paste does.
    line->insert(gridText(QGuiApplication::clipboard()->text()));
}

bool DrugCellDelegate::filterDrop(QObject* target, QDropEvent* event)
{
    const QMimeData* dropped = event->mimeData();
    // A drop without text, or one whose text loses nothing, goes on unchanged. The replacement
    // sent below gets through the filter by this same path.
    if (!dropped || !dropped->hasText() || gridText(dropped->text()) == dropped->text())
        return false;
    QMimeData kept;
    kept.setText(gridText(dropped->text()));
    QDropEvent drop(event->position(), event->possibleActions(), &kept, event->buttons(), event->modifiers());
    QCoreApplication::sendEvent(target, &drop);
    // The source of the drag sees only the original event, so the outcome of the replacement is
    // copied back to it.
    event->setAccepted(drop.isAccepted());
    return true;
}

void DrugCellDelegate::showContextMenu(QLineEdit* line, QContextMenuEvent* event)
{
    // The edit box's own menu, whose paste (the entry with the paste key beside it) goes
    // through the rule.
    std::unique_ptr<QMenu> menu(line->createStandardContextMenu());
    // The menu text carries its shortcut after a tab. Looking for that ending finds the entry
    // whatever language the label is in.
    const QString pasteKey = QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    for (QAction* action : menu->actions()) {
        if (!action->text().endsWith(pasteKey))
            continue;
        // Removes the built-in paste; left connected, it would insert the raw clipboard text
        // beside the filtered one.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, line, [this, line] { paste(line); });
        action->setObjectName(QStringLiteral("edit-paste"));
    }
    menu->exec(event->globalPos());
}

// True means that the event has been dealt with and must not reach its target. Both the editor
// itself and the text box inside the pick list pass through here.
bool DrugCellDelegate::filterEditorEvent(QObject* object, QEvent* event)
{
    QLineEdit* line = editorLine();
    switch (event->type()) {
    case QEvent::KeyPress:
        if (line && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
            paste(line);
            return true;
        }
        return false;
    case QEvent::InputMethod: return filterInputMethod(object, static_cast<QInputMethodEvent*>(event));
    case QEvent::Drop: return filterDrop(object, static_cast<QDropEvent*>(event));
    case QEvent::ContextMenu:
        // The edit menu belongs to the text box, so a request that arrives at the combo box around
        // it is left alone.
        if (line && object == line) {
            showContextMenu(line, static_cast<QContextMenuEvent*>(event));
            return true;
        }
        return false;
    default: return false;
    }
}

bool DrugCellDelegate::eventFilter(QObject* object, QEvent* event)
{
    QWidget* editor = editor_;
    // The inner text box gets the text rules only; keyHook, Tab and focus are handled for the
    // editor itself further down.
    if (editor && object != editor && object == editorLine())
        return filterEditorEvent(object, event); // the pick list's text box
    if (!editor || object != editor)
        return QStyledItemDelegate::eventFilter(object, event);
    if (filterEditorEvent(object, event))
        return true;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The hook sees the key before the Tab handling and before Qt; when it returns true the
        // key goes no further.
        if (keyHook && keyHook(object, key))
            return true;
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Leaving the cell by Tab: a refused text keeps the editor open.
            if (!commitOpenEditor(false))
                return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Focus going elsewhere does not leave the cell by itself: a text that would be
        // refused stays in the editor until an action needs the cell left.
        if (editorIndex_.column() == DrugListModel::Keisu && !parseCoefficient(editorText(editor).toStdString()).ok())
            return false;
    }
    // After an accepted Tab, Qt's own handling commits once more, which leaves the value as it is,
    // then closes the editor and moves on. The early return for a loss of focus skips this step,
    // where Qt would commit and close.
    return QStyledItemDelegate::eventFilter(object, event);
}

} // namespace qorvel::drugflags
