/*
 * Builds modal boxes and runs them and the file dialogs, each call blocking until the user
 * answers. Making a box is kept apart from exec(), so its icon, text and buttons can be examined
 * without showing it. DialogPrompter adds the exec() and reduces the answer to a bool or a path,
 * an empty path standing for a cancelled dialog.
 */
#include "shared/ui/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

#include "shared/core/gridtext.h"

namespace qorvel::ui {

namespace {
QMessageBox::Icon boxIcon(MessageIcon icon)
{
    // Without a default label the compiler can warn when a new MessageIcon has no case here; None
    // leaves the switch for NoIcon.
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Critical: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

void showError(Prompter& prompter, QWidget* parent, const QString& caption, const QString& cause)
{
    // Goes through the Prompter interface, so a prompter that answers ahead of time receives error
    // boxes too.
    prompter.message(parent, MessageIcon::Critical, caption, kErrorText, cause);
}

std::unique_ptr<QMessageBox> messageBox(
    QWidget* parent, MessageIcon icon, const QString& caption, const QString& text, const QString& detail)
{
    // A cause may quote a file's bytes: they are shown, never acted on.
    auto shown = [](const QString& message) {
        return QString::fromStdString(visibleText(message.toStdString(), Breaks::Kept));
    };
    auto box = std::make_unique<QMessageBox>(boxIcon(icon), caption, shown(text), QMessageBox::Ok, parent);
    // Setting a detailed text is what adds the details button, so a box without a cause gets none.
    if (!detail.isEmpty())
        box->setDetailedText(shown(detail));
    return box;
}

std::unique_ptr<QMessageBox> questionBox(QWidget* parent, const QString& caption, const QString& text)
{
    return std::make_unique<QMessageBox>(
        QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
}

void DialogPrompter::message(
    QWidget* parent, MessageIcon icon, const QString& caption, const QString& text, const QString& detail)
{
    messageBox(parent, icon, caption, text, detail)->exec();
}

bool DialogPrompter::confirm(QWidget* parent, const QString& caption, const QString& text)
{
    // Escape or the title bar's close button counts as Cancel, so just a click on OK gives true.
    return questionBox(parent, caption, text)->exec() == QMessageBox::Ok;
}

QString DialogPrompter::openFile(QFileDialog& dialog)
{
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

QString DialogPrompter::saveFile(QFileDialog& dialog)
{
    // AnyFile lets the user name a file that does not exist yet, where openFile insists on an
    // existing one.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

bool DialogPrompter::runDialog(QDialog& dialog)
{
    return dialog.exec() == QDialog::Accepted;
}

} // namespace qorvel::ui
