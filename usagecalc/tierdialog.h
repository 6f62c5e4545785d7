// The thresholds of the incentive tiers, edited: 後発医薬品割合 for tiers 1 to 3 and the
// カットオフ値 every tier needs, in percent with at most one decimal. OK keeps them in the
// file (the window checks them first), キャンセル leaves them as they are.
#pragma once

#include <QDialog>

#include <array>
#include <optional>
#include <string>

#include "usagecalc/tiers.h"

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

private:
    std::array<QLineEdit*, 3> E_share;
    QLineEdit* E_cutoff;
};

} // namespace qorvel::usagecalc
