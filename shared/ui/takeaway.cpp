#include "shared/ui/takeaway.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QFile>

#include <functional>

#include "shared/core/outputfile.h"
#include "shared/ui/prompter.h"
#include "shared/ui/uikit.h"

namespace qorvel::ui {

void copyRows(const GridRows& rows)
{
    QGuiApplication::clipboard()->setText(QString::fromStdString(tabText(rows)));
}

namespace {

// What a save asks for: its dialog's caption, filter and suffix.
struct SaveKind {
    QString title;
    QString filter;
    QString suffix;
};

// Asks for a file name and writes the file through `write` (whole or not at all); a
// failure is said in a box with the window's caption.
bool saveFile(QWidget* parent, Prompter& prompter, FileFolder& folder, const QString& caption,
    const QString& suggestedName, const SaveKind& kind, const std::function<void(const std::string&)>& write)
{
    QFileDialog dialog(parent, kind.title);
    dialog.setNameFilter(kind.filter);
    dialog.setDefaultSuffix(kind.suffix);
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
        write(QFile::encodeName(QDir::fromNativeSeparators(path)).toStdString());
    } catch (const text::OutputError& e) {
        prompter.message(parent, MessageIcon::Critical, caption, QString::fromUtf8(text::kSaveFailedMessage),
            QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

} // namespace

bool saveRows(QWidget* parent, Prompter& prompter, FileFolder& folder, const QString& caption,
    const QString& suggestedName, const GridRows& rows)
{
    const SaveKind csv{QStringLiteral("CSV保存"), QStringLiteral("CSVファイル (*.csv)"), QStringLiteral("csv")};
    return saveFile(parent, prompter, folder, caption, suggestedName, csv,
        [&](const std::string& file) { text::writeFileWhole(file, csvFileBytes(rows)); });
}

bool saveBook(QWidget* parent, Prompter& prompter, FileFolder& folder, const QString& caption,
    const QString& suggestedName, const xlsx::BookSheet& sheet)
{
    const SaveKind book{QStringLiteral("Excel保存"), QStringLiteral("Excelブック (*.xlsx)"), QStringLiteral("xlsx")};
    return saveFile(parent, prompter, folder, caption, suggestedName, book,
        [&](const std::string& file) { xlsx::writeBook(file, {sheet}); });
}

} // namespace qorvel::ui
