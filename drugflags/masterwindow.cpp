#include "drugflags/masterwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <optional>

#include "drugflags/bulksettings.h"
#include "shared/core/causes.h"
#include "drugflags/listtext.h"
#include "shared/ui/peers.h"
#include "shared/ui/prompter.h"
#include "drugflags/settingsdialog.h"
#include "shared/ui/startup.h"

namespace qorvel::drugflags {

namespace {
// The widths of the layout, with three widened for the font here, which is wider than the
// one they were made for: 薬価基準医薬品コード (121) for its title, 係数 (46) for "123.456",
// 除外 (54) for its pick list showing "0:しない".
constexpr int kColumnWidths[DrugListModel::ColumnCount] = {81, 124, 371, 54, 78};
const QString kDeleteQuestion = QStringLiteral("レコードを削除しますか？");
const QString kSaveFailedText = QStringLiteral("この行を保存できませんでした。行は編集中のままです。");
const QString kImportCaption = QStringLiteral("係数・除外の一括取込");
const QString kExportCaption = QStringLiteral("係数・除外の一括出力");
const QString kCoefficientHint = QStringLiteral("係数は半角の数字と「.」で入力してください");
const QString kFlagHint = QStringLiteral("除外は「0」か「1」で入力してください");
constexpr int kCellHintMs = 4000;

} // namespace

// --- Leaving a row ---

void RowGuardSelectionModel::setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command)
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && index.isValid() && index != current && mayMove && !mayMove(current, index)) {
        refused_ = true; // and the selection that comes with this move
        return;
    }
    refused_ = false;
    QItemSelectionModel::setCurrentIndex(index, command);
}

void RowGuardSelectionModel::select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command)
{
    if (refused_)
        return;
    QItemSelectionModel::select(index, command);
}

void RowGuardSelectionModel::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command)
{
    if (refused_)
        return;
    QItemSelectionModel::select(selection, command);
}

bool DrugGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (mayEdit && !mayEdit(index))
        return false;
    return QTableView::edit(index, trigger, event);
}

// --- The window ---

TF_drugflags::TF_drugflags(const ui::WindowServices& services, QWidget* parent)
    : QWidget(parent), services_(services), FDC1(services.databasePath, db::Access::Existing)
{
    setObjectName(QString::fromLatin1(kWindowClass));
    // The title bar also says which folder's database file the window works on.
    setWindowTitle(ui::titleWithFolder(windowCaption(), services.databasePath));
    setFont(ui::uiFont(11));
    setFixedSize(750, 554);

    P_top = ui::place(new ui::Panel(this), "P_top", 0, 0, 750, 49);
    E_search = ui::place(new QLineEdit(P_top), "E_search", 12, 10, 349, 32);
    E_search->setFont(ui::meiryoFont(16));
    // Japanese text is typed here: the input method is on in this box.
    E_search->setAttribute(Qt::WA_InputMethodEnabled, true);
    E_search->setInputMethodHints(Qt::ImhNone);
    B_OK = ui::button(P_top, "B_OK", QStringLiteral("検索"), 365, 10, 77, 29);
    B_close = ui::button(P_top, "B_close", QStringLiteral("閉じる"), 649, 10, 77, 29);
    // Between "検索" and "閉じる": the settings in bulk.
    B_import = ui::button(P_top, "B_import", QStringLiteral("一括取込"), 452, 10, 90, 29);
    B_export = ui::button(P_top, "B_export", QStringLiteral("一括出力"), 548, 10, 90, 29);

    FDQ_yak = new DrugListModel(this);
    FDQ_yak->setObjectName(QStringLiteral("FDQ_yak"));
    DBG_yak = ui::place(new DrugGrid(this), "DBG_yak", 0, 49, 750, 505);
    DBG_yak->mayEdit = [this](const QModelIndex& index) {
        return FDQ_yak->editingRow() < 0 || index.row() == FDQ_yak->editingRow();
    };
    DBG_yak->setModel(FDQ_yak);
    selection_ = new RowGuardSelectionModel(FDQ_yak, DBG_yak);
    selection_->mayMove = [this](const QModelIndex& from, const QModelIndex& to) { return mayMove(from, to); };
    DBG_yak->setSelectionModel(selection_);
    delegate_ = new DrugCellDelegate(DBG_yak);
    delegate_->keyHook = [this](QObject* target, QKeyEvent* event) { return DBG_yakKeyPress(target, event, true); };
    DBG_yak->setItemDelegate(delegate_);
    DBG_yak->setSelectionBehavior(QAbstractItemView::SelectItems);
    DBG_yak->setSelectionMode(QAbstractItemView::SingleSelection);
    DBG_yak->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    DBG_yak->setTabKeyNavigation(true);
    DBG_yak->setShowGrid(true);
    DBG_yak->setTextElideMode(Qt::ElideNone); // a text wider than its cell is cut, not shortened
    DBG_yak->setWordWrap(false);
    DBG_yak->setFont(ui::uiFont(13));
    // Only codes and numbers are typed into the grid: no input method here.
    DBG_yak->setAttribute(Qt::WA_InputMethodEnabled, false);
    QPalette grid = DBG_yak->palette();
    grid.setColor(QPalette::Base, grid.color(QPalette::Button));
    DBG_yak->setPalette(grid);
    DBG_yak->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBG_yak->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    DBG_yak->horizontalHeader()->setFont(ui::uiFont(13));
    ui::RowIndicator::install(DBG_yak);
    DBG_yak->verticalHeader()->setFixedWidth(14);
    DBG_yak->verticalHeader()->setDefaultSectionSize(20);
    for (int c = 0; c < DrugListModel::ColumnCount; ++c)
        DBG_yak->setColumnWidth(c, kColumnWidths[c]);
    DBG_yak->installEventFilter(this);
    L_searchNote = new QLabel(DBG_yak);
    L_searchNote->setObjectName(QStringLiteral("L_searchNote"));
    L_searchNote->setFont(ui::uiFont(12));
    L_searchNote->setStyleSheet(QStringLiteral("background: #ffffe1; border: 1px solid #808080; padding: 3px;"));
    L_searchNote->hide();
    L_cellHint = new QLabel(DBG_yak);
    L_cellHint->setObjectName(QStringLiteral("L_cellHint"));
    L_cellHint->setFont(ui::uiFont(12));
    L_cellHint->setStyleSheet(L_searchNote->styleSheet());
    L_cellHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    L_cellHint->hide();
    cellHintTimer_ = new QTimer(this);
    cellHintTimer_->setSingleShot(true);
    cellHintTimer_->setInterval(kCellHintMs);
    connect(cellHintTimer_, &QTimer::timeout, L_cellHint, &QWidget::hide);

    setTabOrder(B_OK, B_close);
    setTabOrder(B_close, E_search);
    setTabOrder(E_search, DBG_yak);
    setTabOrder(DBG_yak, B_import);
    setTabOrder(B_import, B_export);

    connect(B_OK, &QPushButton::clicked, this, &TF_drugflags::B_OKClick);
    connect(B_close, &QPushButton::clicked, this, &TF_drugflags::B_closeClick);
    connect(B_import, &QPushButton::clicked, this, &TF_drugflags::B_importClick);
    connect(B_export, &QPushButton::clicked, this, &TF_drugflags::B_exportClick);
    connect(E_search, &QLineEdit::returnPressed, this, &TF_drugflags::DB_search); // E_searchKeyPress
    connect(delegate_, &DrugCellDelegate::charactersRefused, this, &TF_drugflags::hintRefusedCharacter);
    connect(FDQ_yak, &DrugListModel::coefficientRefused, this, [this](const QString& message) {
        services_.prompter->message(this, ui::MessageIcon::Critical, windowCaption(), message);
    });

    FormCreate();
}

TF_drugflags::~TF_drugflags() = default;

void TF_drugflags::FormCreate()
{
    ui::startMainWindow(this, services_, kWindowClass, [this] { FormShow(); });
}

void TF_drugflags::FormShow()
{
    if (ui::checkOthersOrClose(
            this, services_, QStringLiteral("後発品マスタ"), {QString::fromLatin1(peers::kImportClass)})
        && ui::offerTables(this, services_, FDC1, QStringLiteral("後発品マスタ")))
        openList(QString());
}

void TF_drugflags::B_OKClick()
{
    DB_search();
}

void TF_drugflags::B_closeClick()
{
    close();
}

void TF_drugflags::closeEvent(QCloseEvent* event)
{
    // FormClose: a row in editing is saved first; if it cannot be, the window stays.
    if (!leaveRow()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TF_drugflags::DB_search()
{
    if (!leaveRow())
        return;
    openList(E_search->text());
}

void TF_drugflags::B_importClick()
{
    // A row in editing is saved first: the list is read again after the import.
    if (!leaveRow())
        return;
    QFileDialog dialog(this, kImportCaption);
    dialog.setNameFilters({QStringLiteral("設定ファイル (*.csv *.tsv *.txt)"), QStringLiteral("すべてのファイル (*)")});
    folder_.prepare(dialog);
    const QString path = services_.prompter->openFile(dialog);
    if (path.isEmpty())
        return;
    folder_.remember(path);

    std::vector<SettingRequest> requests;
    SettingsPreview preview;
    try {
        requests = readSettingsFile(QDir::fromNativeSeparators(path).toStdString());
        preview = previewSettings(FDC1, requests);
    } catch (const std::exception& e) {
        services_.prompter->message(this, ui::MessageIcon::Critical, kImportCaption,
            QStringLiteral("設定ファイルを読み込めませんでした。何も保存していません。"),
            QString::fromStdString(causes::exceptionText(e)));
        return;
    }
    SettingsPreviewDialog question(path, preview, this);
    if (question.exec() != QDialog::Accepted)
        return;

    const SettingsImport result = importSettings(FDC1, requests);
    if (!result.saved) {
        services_.prompter->message(this, ui::MessageIcon::Critical, kImportCaption,
            QStringLiteral("係数・除外を保存できませんでした。何も保存していません。"),
            QString::fromUtf8(result.cause));
        return;
    }
    openList(listedText_);
    QString done = QString::fromStdString(savedSettingsText(result.preview.known.size()));
    if (!result.preview.unknown.empty())
        done += QStringLiteral("\n最新の薬品リストにない%1件のYJコードは保存していません。")
                    .arg(result.preview.unknown.size());
    services_.prompter->message(this, ui::MessageIcon::Information, kImportCaption, done);
}

void TF_drugflags::B_exportClick()
{
    // A row in editing is saved first, so that the file holds it.
    if (!leaveRow())
        return;
    QFileDialog dialog(this, kExportCaption);
    dialog.setNameFilter(QStringLiteral("CSVファイル (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    folder_.prepare(dialog);
    dialog.selectFile(QStringLiteral("係数・除外.csv"));
    const QString path = services_.prompter->saveFile(dialog);
    if (path.isEmpty())
        return;
    folder_.remember(path);
    try {
        const std::size_t drugs = exportSettings(FDC1, QDir::fromNativeSeparators(path).toStdString());
        services_.prompter->message(this, ui::MessageIcon::Information, kExportCaption,
            QString::fromStdString(exportedSettingsText(drugs)), path);
    } catch (const std::exception& e) {
        services_.prompter->message(this, ui::MessageIcon::Critical, kExportCaption,
            QStringLiteral("係数・除外を出力できませんでした。"), QString::fromStdString(causes::exceptionText(e)));
    }
}

void TF_drugflags::openList(const QString& text)
{
    listedText_ = text;
    FDQ_yak->clear();
    SearchResult result;
    L_searchNote->hide();
    L_cellHint->hide();
    try {
        result = searchAnyWidth(FDC1, text.toStdString());
    } catch (const std::exception& e) {
        ui::showError(*services_.prompter, this, windowCaption(), QString::fromStdString(causes::exceptionText(e)));
        return;
    }
    // Said over the grid's foot: a second search that ignored width, or nothing found.
    if (const std::string note = searchNote(result); !note.empty()) {
        L_searchNote->setText(QString::fromStdString(note));
        L_searchNote->adjustSize();
        L_searchNote->move(
            DBG_yak->width() - L_searchNote->width() - 24, DBG_yak->height() - L_searchNote->height() - 24);
        L_searchNote->show();
        L_searchNote->raise();
    }
    FDQ_yak->setRows(std::move(result.rows));
    if (FDQ_yak->rowCount() > 0)
        DBG_yak->setCurrentIndex(FDQ_yak->index(0, 0));
}

bool TF_drugflags::leaveRow()
{
    if (!delegate_->commitOpenEditor(true))
        return false;
    return FDQ_yakBeforePost();
}

bool TF_drugflags::mayMove(const QModelIndex& from, const QModelIndex& to)
{
    if (to.row() != from.row())
        return leaveRow();
    // Within the row: a refused coefficient keeps its editor and text, as Tab does.
    return delegate_->commitOpenEditor(false);
}

QString TF_drugflags::lockHolder(const SaveResult& result)
{
    // The windows that announce themselves are asked who is there: the one that holds the
    // file is named, with what to do.
    if (!result.locked || !services_.peers)
        return {};
    const std::pair<const char*, const char*> holders[] = {
        {peers::kImportClass, "EFファイル取り込み"}, {peers::kCalculatorClass, "後発品使用計算ツール"}};
    for (const auto& [windowClass, caption] : holders)
        if (services_.peers->find(QString::fromLatin1(windowClass)))
            return QStringLiteral("\n%1がデータベースを使用中です。その処理が終わってから、もう一度保存してください。")
                .arg(QString::fromUtf8(caption));
    return QStringLiteral("\nほかのプログラムがデータベースを使用中です。");
}

bool TF_drugflags::FDQ_yakBeforePost()
{
    const int r = FDQ_yak->editingRow();
    if (r < 0)
        return true;
    const DrugRow& row = FDQ_yak->row(r);
    SaveResult result;
    try {
        result = saveRow(FDC1, row.yjcode, row.keisu, row.jyogaiflg);
    } catch (const std::exception& e) {
        result = {SaveStatus::NotSaved, causes::exceptionText(e)};
    }
    // A failed save keeps the row in editing with the user's values, and says why: a full
    // disk or a lock held elsewhere must not look like a kept edit.
    if (!result.saved()) {
        services_.prompter->message(this, ui::MessageIcon::Critical, windowCaption(),
            kSaveFailedText + lockHolder(result), QString::fromUtf8(result.cause));
        return false;
    }
    FDQ_yak->markSaved();
    return true;
}

void TF_drugflags::moveToNextRow()
{
    if (!leaveRow())
        return;
    const QModelIndex current = DBG_yak->currentIndex();
    if (current.isValid() && current.row() + 1 < FDQ_yak->rowCount())
        DBG_yak->setCurrentIndex(FDQ_yak->index(current.row() + 1, current.column()));
}

void TF_drugflags::deleteCurrentRow()
{
    const QModelIndex current = DBG_yak->currentIndex();
    if (!current.isValid())
        return;
    if (!services_.prompter->confirm(this, windowCaption(), kDeleteQuestion))
        return;
    // Off the screen only: nothing is written, and the next search lists the drug again.
    FDQ_yak->removeRows(current.row(), 1);
}

bool TF_drugflags::eventFilter(QObject* object, QEvent* event)
{
    if (object == DBG_yak && event->type() == QEvent::KeyPress)
        return DBG_yakKeyPress(object, static_cast<QKeyEvent*>(event), false);
    // Text from an input method may open a cell editor: the same rule as for keys.
    if (object == DBG_yak && event->type() == QEvent::InputMethod)
        return delegate_->filterInputMethod(object, static_cast<QInputMethodEvent*>(event));
    return QWidget::eventFilter(object, event);
}

bool TF_drugflags::DBG_yakKeyPress(QObject* target, QKeyEvent* event, bool inEditor)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter saves the row when it was changed and moves to the next one.
        moveToNextRow();
        return true;
    }
    if (!inEditor && key == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
        deleteCurrentRow();
        return true;
    }
    if (!inEditor && key == Qt::Key_Escape && FDQ_yak->editingRow() >= 0) {
        FDQ_yak->cancelEditing(); // the row's listed values back; nothing written
        return true;
    }
    const QString text = event->text();
    if (text.isEmpty())
        return false; // not a character: the grid's own keys
    QString taken;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // The grid's own keys (Tab, Esc) and the Delete key are no typed characters here.
        if (u == 0x09 || u == 0x1b || u == 0x7f)
            return false;
        const std::optional<char32_t> half = gridCharacter(u);
        if (!half) {
            hintRefusedCharacter();
            return true; // discarded
        }
        taken.append(QChar(static_cast<char16_t>(*half)));
    }
    // Typed into a cell that cannot be edited: nothing happens (no search by typing).
    if (!inEditor && !(FDQ_yak->flags(DBG_yak->currentIndex()) & Qt::ItemIsEditable))
        return true;
    if (taken != text) {
        // A full-width digit or full stop goes on in its half-width form.
        QKeyEvent half(event->type(), event->key(), event->modifiers(), taken, event->isAutoRepeat(), event->count());
        QCoreApplication::sendEvent(target, &half);
        return true;
    }
    return false;
}

void TF_drugflags::hintRefusedCharacter()
{
    const QModelIndex current = DBG_yak->currentIndex();
    if (!current.isValid() || !(FDQ_yak->flags(current) & Qt::ItemIsEditable))
        return; // the other cells take nothing at all
    L_cellHint->setText(current.column() == DrugListModel::Keisu ? kCoefficientHint : kFlagHint);
    L_cellHint->adjustSize();
    // Under the cell, or over it on the grid's last visible rows; its right edge at the cell's.
    const QRect at = DBG_yak->visualRect(current).translated(DBG_yak->viewport()->pos());
    const int x = std::clamp(at.right() - L_cellHint->width(), 0, DBG_yak->width() - L_cellHint->width());
    int y = at.bottom() + 2;
    if (y + L_cellHint->height() > DBG_yak->viewport()->geometry().bottom())
        y = at.top() - L_cellHint->height() - 2;
    L_cellHint->move(x, y);
    L_cellHint->show();
    L_cellHint->raise();
    cellHintTimer_->start();
}

} // namespace qorvel::drugflags
