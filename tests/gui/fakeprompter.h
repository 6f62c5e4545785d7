// A prompter for the window tests: answers are given ahead of time and every box that
// would have been shown is recorded, so no test ever blocks on a modal box.
#pragma once

#include <QFileDialog>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <functional>

#include "shared/ui/prompter.h"

namespace qorvel::testing {

class FakePrompter : public ui::Prompter {
public:
    struct Message {
        ui::MessageIcon icon;
        QString caption;
        QString text;
        QString detail;
    };
    struct Question {
        QString caption;
        QString text;
    };

    QList<Message> messages;
    QList<Question> questions;
    QList<QString> fileFilters; // the filter of each file dialog shown
    QList<bool> confirmAnswers; // taken in order; OK when none is left
    QList<QString> fileAnswers; // taken in order; cancelled (empty) when none is left
    QList<QString> saveFilters; // the filter of each save dialog shown
    QList<QString> saveNames;   // the file name each save dialog proposed
    QList<QString> saveFolders; // the folder each save dialog started in
    QList<QString> saveAnswers; // taken in order; cancelled (empty) when none is left
    std::function<void(const Message&)> onMessage;
    QList<QString> dialogTitles;            // the title of each other dialog shown
    QList<bool> dialogAnswers;              // taken in order; cancelled when none is left
    std::function<void(QDialog&)> onDialog; // sees each such dialog before it is answered

    void message(
        QWidget*, ui::MessageIcon icon, const QString& caption, const QString& text, const QString& detail) override
    {
        messages.append({icon, caption, text, detail});
        if (onMessage)
            onMessage(messages.constLast());
    }

    bool confirm(QWidget*, const QString& caption, const QString& text) override
    {
        questions.append({caption, text});
        return confirmAnswers.isEmpty() ? true : confirmAnswers.takeFirst();
    }

    QString openFile(QFileDialog& dialog) override
    {
        fileFilters.append(dialog.nameFilters().join(QStringLiteral(";;")));
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    }

    QString saveFile(QFileDialog& dialog) override
    {
        saveFilters.append(dialog.nameFilters().join(QStringLiteral(";;")));
        const QStringList chosen = dialog.selectedFiles();
        saveNames.append(chosen.isEmpty() ? QString() : QFileInfo(chosen.constFirst()).fileName());
        saveFolders.append(dialog.directory().absolutePath());
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }

    bool runDialog(QDialog& dialog) override
    {
        dialogTitles.append(dialog.windowTitle());
        if (onDialog)
            onDialog(dialog);
        return dialogAnswers.isEmpty() ? false : dialogAnswers.takeFirst();
    }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message& m : messages)
            texts << m.text;
        return texts;
    }
};

} // namespace qorvel::testing
