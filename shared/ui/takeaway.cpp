#include "shared/ui/takeaway.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QFile>

#include "shared/core/outputfile.h"
#include "shared/ui/prompter.h"
#include "shared/ui/uikit.h"

namespace qorvel::ui {

void copyRows(const GridRows& rows)
{
    QGuiApplication::clipboard()->setText(QString::fromStdString(tabText(rows)));
}

bool saveRows(QWidget* parent, Prompter& prompter, FileFolder& folder, const QString& caption,
    const QString& suggestedName, const GridRows& rows)
{
    QFileDialog dialog(parent, QStringLiteral("CSV保存"));
    dialog.setNameFilter(QStringLiteral("CSVファイル (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    folder.prepare(dialog);
    dialog.selectFile(suggestedName);
    const QString path = prompter.saveFile(dialog);
    if (path.isEmpty())
        return false;
    folder.remember(path);

    // Written beside the name and renamed onto it: a link standing there is replaced,
    // never followed.
    try {
        text::writeFileWhole(QFile::encodeName(QDir::fromNativeSeparators(path)).toStdString(), csvFileBytes(rows));
    } catch (const text::OutputError& e) {
        prompter.message(parent, MessageIcon::Critical, caption, QString::fromUtf8(text::kSaveFailedMessage),
            QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

} // namespace qorvel::ui
