// The preview of a settings file before anything is saved: the codes the latest drug list
// holds, with their names and their settings now and after, and the codes it does not hold,
// which are never saved. OK saves, キャンセル leaves everything as it is.
#pragma once

#include <QDialog>

#include "drugflags/bulksettings.h"

class QLabel;
class QPushButton;
class QTableView;

namespace qorvel::drugflags {

class SettingsPreviewDialog : public QDialog {
    Q_OBJECT
public:
    SettingsPreviewDialog(const QString& file, const SettingsPreview& preview, QWidget* parent = nullptr);

private:
    QLabel* L_file;
    QLabel* L_known;
    QTableView* DBG_known;
    QLabel* L_unknown;
    QTableView* DBG_unknown;
    QLabel* L_question;
    QPushButton* B_OK;
    QPushButton* B_cancel;
};

} // namespace qorvel::drugflags
