/*
 * Fills a dialog from a settings preview and asks one question about it. Everything happens in the
 * constructor: captions and grids are computed there, so a later change to the preview does not
 * show. The class has no slots of its own and saves nothing; its two buttons end in accept or
 * reject, and the caller acts on the dialog's result.
 */
#include "drugflags/settingsdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "shared/ui/gridmodel.h"
#include "drugflags/listtext.h"
#include "shared/ui/uikit.h"

namespace qorvel::drugflags {

namespace {
// Widths in pixels, from the left column on. The loops below run over these arrays and not over
// the models, so a new grid column needs an entry here to get a set width.
constexpr int kKnownWidths[] = {100, 262, 80, 80, 90, 90};
constexpr int kUnknownWidths[] = {60, 120};

QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(ui::uiFont(13));
    return l;
}
} // namespace

SettingsPreviewDialog::SettingsPreviewDialog(const QString& file, const SettingsPreview& preview, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("settingsPreview"));
    setWindowTitle(QStringLiteral("係数・除外の一括取込"));
    setFont(ui::uiFont(11));
    resize(760, 520);

    L_file = label(this, "L_file", QStringLiteral("設定ファイル: %1").arg(file));
    L_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    L_known = label(this, "L_known", QString::fromStdString(knownSettingsCaption(preview)));
    // The dialog is passed as the model's parent because a QTableView does not take ownership of
    // the model it shows.
    DBG_known = ui::gridView(this, "DBG_known", new ui::GridTableModel(knownSettingsGrid(preview), this));
    for (int c = 0; c < static_cast<int>(std::size(kKnownWidths)); ++c)
        DBG_known->setColumnWidth(c, kKnownWidths[c]);
    L_unknown = label(this, "L_unknown", QString::fromStdString(unknownCodesCaption(preview)));
    DBG_unknown = ui::gridView(this, "DBG_unknown", new ui::GridTableModel(unknownCodesGrid(preview), this));
    for (int c = 0; c < static_cast<int>(std::size(kUnknownWidths)); ++c)
        DBG_unknown->setColumnWidth(c, kUnknownWidths[c]);
    // A hidden widget takes no room in the layout, so without unknown codes the upper grid also
    // gets this one's share of the height. The caption L_unknown stays visible.
    DBG_unknown->setVisible(!preview.unknown.empty());
    L_question = label(this, "L_question",
        preview.known.empty()
            ? QStringLiteral("最新の薬品リストにあるYJコードがないため、保存できるものはありません。")
            : QStringLiteral("OK を押すと、最新の薬品リストにある%1件の係数・除外をまとめて保存します。")
                  .arg(preview.known.size()));

    auto* buttons = new QDialogButtonBox(this);
    // Named here, so that the buttons are Japanese whatever translations are installed.
    B_OK = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    B_OK->setObjectName(QStringLiteral("B_OK"));
    B_OK->setEnabled(!preview.known.empty());
    B_cancel = buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
    B_cancel->setObjectName(QStringLiteral("B_cancel"));
    for (QPushButton* b : {B_OK, B_cancel})
        b->setFont(ui::uiFont(13));
    // Enter answers OK, as in the suite's questions; with nothing to save, キャンセル.
    (preview.known.empty() ? B_cancel : B_OK)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(L_file);
    layout->addWidget(L_known);
    // The stretches 3 and 1 share spare height between the two grids; the labels and buttons keep
    // their own.
    layout->addWidget(DBG_known, 3);
    layout->addWidget(L_unknown);
    layout->addWidget(DBG_unknown, 1);
    layout->addWidget(L_question);
    layout->addWidget(buttons);
}

} // namespace qorvel::drugflags
