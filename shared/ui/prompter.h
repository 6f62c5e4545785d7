// Modal boxes and file dialogs, wrapped once so that a test can answer them ahead of time.
#pragma once

#include <QString>

#include <memory>

class QDialog;
class QFileDialog;
class QMessageBox;
class QWidget;

namespace qorvel::ui {

enum class MessageIcon { None, Information, Warning, Critical, Question };

class Prompter {
public:
    virtual ~Prompter() = default;

    // A modal message with an OK button. A non-empty detail (the cause: the engine's
    // message, the file, the line) goes into the box's details, not its text.
    virtual void message(
        QWidget* parent, MessageIcon icon, const QString& caption, const QString& text, const QString& detail = {}) = 0;

    // A modal question with the question icon and the buttons OK and Cancel: true for OK,
    // false for Cancel or the box closed otherwise.
    virtual bool confirm(QWidget* parent, const QString& caption, const QString& text) = 0;

    // Shows a file-open dialog: the full path of the file the user confirmed, or an empty
    // text when the user cancelled.
    virtual QString openFile(QFileDialog& dialog) = 0;

    // Shows a file-save dialog: the full path of the file the user chose (to be created or
    // replaced), or an empty text when the user cancelled.
    virtual QString saveFile(QFileDialog& dialog) = 0;

    // Shows another modal dialog of the platform (the print dialog): true when the user
    // accepted it.
    virtual bool runDialog(QDialog& dialog) = 0;
};

// The text of an error box whose cause (the engine's message, a file, a line) is in its
// details.
inline const QString kErrorText = QStringLiteral("処理中にエラーが発生しました。詳細をご覧ください。");

// An error box for a failure that has a cause: the cause goes into the details.
void showError(Prompter& prompter, QWidget* parent, const QString& caption, const QString& cause);

// The boxes as the real prompter shows them (the message box with its details, the question
// with OK and Cancel), not yet shown.
std::unique_ptr<QMessageBox> messageBox(
    QWidget* parent, MessageIcon icon, const QString& caption, const QString& text, const QString& detail);
std::unique_ptr<QMessageBox> questionBox(QWidget* parent, const QString& caption, const QString& text);

// The real boxes and dialogs.
class DialogPrompter : public Prompter {
public:
    void message(QWidget* parent, MessageIcon icon, const QString& caption, const QString& text,
        const QString& detail = {}) override;
    bool confirm(QWidget* parent, const QString& caption, const QString& text) override;
    QString openFile(QFileDialog& dialog) override;
    QString saveFile(QFileDialog& dialog) override;
    bool runDialog(QDialog& dialog) override;
};

} // namespace qorvel::ui
