// The thresholds of the incentive tiers, edited: 後発医薬品割合 for tiers 1 to 3 and the
// カットオフ値 every tier needs, in percent with at most one decimal. OK closes it only with
// thresholds that can stand (the window then keeps them in the file); else the dialog says
// why under the fields and stays open with what was typed. キャンセル leaves them as they are.
#pragma once

#include <QDialog>

#include <array>
#include <optional>
#include <string>

#include "usagecalc/tiers.h"

class QLabel;
class QLineEdit;

namespace qorvel::usagecalc {

class TierDialog : public QDialog {
    Q_OBJECT
public:
    explicit TierDialog(const TierThresholds& now, QWidget* parent = nullptr);

    // The thresholds as typed, or the cause (Japanese) why they cannot stand.
    struct Entered {
        std::optional<TierThresholds> thresholds;
        std::string problem;
    };
    Entered entered() const;

    // OK: closes the dialog when the thresholds can stand, else shows why.
    void accept() override;

private:
    std::array<QLineEdit*, 3> E_share;
    QLineEdit* E_cutoff;
    QLabel* L_problem; // why what was typed cannot be kept; hidden until OK finds a cause
};

} // namespace qorvel::usagecalc
