#include "startup.h"

#include "peers.h"
#include "prompter.h"

namespace qorvel::ui {

QString closeQuestion(const QString& windowClass)
{
    QString first;
    if (windowClass == QLatin1String(peers::kImportClass))
        first = QStringLiteral("EFファイル取り込みが実行中です、");
    else if (windowClass == QLatin1String(peers::kEditorClass))
        first = QStringLiteral("マスタ設定が実行中です、");
    return first + QString::fromLatin1(kQuestionLineBreak) + QStringLiteral("閉じて続行しますか？");
}

bool checkOtherPrograms(
    QWidget* window, peers::PeerWindows& peers, Prompter& prompter, const QString& caption, const QStringList& classes)
{
    for (const QString& windowClass : classes) {
        if (!peers.find(windowClass))
            continue;
        if (!prompter.confirm(window, caption, closeQuestion(windowClass)))
            return false;
        peers.requestClose(windowClass);
    }
    return true;
}

} // namespace qorvel::ui
