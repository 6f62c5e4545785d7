/*
 * Hands grid rows out of the program, as text on the clipboard or as a CSV file at a path the user
 * picks.
 */
#include "takeaway.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QSaveFile>

#include "prompter.h"
#include "uikit.h"

namespace qorvel::usagecalc {

void copyRows(const GridRows& rows)
{
    QGuiApplication::clipboard()->setText(QString::fromStdString(tabText(rows)));
}

bool saveRows(QWidget* parent, ui::Prompter& prompter, ui::FileFolder& folder, const QString& caption,
    const QString& suggestedName, const GridRows& rows)
{
    QFileDialog dialog(parent, QStringLiteral("CSV保存"));
    dialog.setNameFilter(QStringLiteral("CSVファイル (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    folder.prepare(dialog);
    dialog.selectFile(suggestedName);
    const QString path = prompter.saveFile(dialog);
    // No path means no file was chosen, which ends without a message; a failed save also returns
    // false, but only after telling the user.
    if (path.isEmpty())
        return false;
    folder.remember(path);

    const std::string bytes = csvFileBytes(rows);
    // QSaveFile writes to a temporary file that replaces the target only in commit(), so a failure
    // leaves an existing file as it was.
    QSaveFile file(QDir::fromNativeSeparators(path));
    if (!file.open(QIODevice::WriteOnly)
        || file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())
        || !file.commit()) {
        prompter.message(parent, ui::MessageIcon::Critical, caption, QString::fromUtf8(kSaveFailedMessage),
            QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace qorvel::usagecalc
