// Taking a result out of a window: a grid's lines to the clipboard, or into a CSV file or
// a workbook named through the window's prompter. The text itself is gridtext's.
#pragma once

#include <QString>

#include "shared/core/gridtext.h"
#include "shared/xlsx/resultbook.h"

class QWidget;

namespace qorvel::ui {

class FileFolder;
class Prompter;

// Puts the rows on the clipboard as tab-separated text.
void copyRows(const GridRows& rows);

// Asks for a file name (suggestedName proposed, in the window's folder) and writes the rows
// there as CSV. A file that cannot be written is reported in a box with the caption
// (text::kSaveFailedMessage, the cause in its details); a cancelled dialog writes nothing.
// True when the file was written.
bool saveRows(QWidget* parent, Prompter& prompter, FileFolder& folder, const QString& caption,
    const QString& suggestedName, const GridRows& rows);

// The same for a workbook of one sheet (Excel保存).
bool saveBook(QWidget* parent, Prompter& prompter, FileFolder& folder, const QString& caption,
    const QString& suggestedName, const xlsx::BookSheet& sheet);

} // namespace qorvel::ui
