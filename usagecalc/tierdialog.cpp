/*
 * Shows four percentage fields and lets OK through only when their texts make a valid set of
 * thresholds. The constructor fills the fields from the current thresholds; accept() calls
 * entered(), which parses each text and then checks the values against each other. Nothing is
 * stored here: the values are had by calling entered().
 */
#include "usagecalc/tierdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shared/ui/uikit.h"

namespace qorvel::usagecalc {

namespace {

QLineEdit* percentEdit(QWidget* parent, const char* name, Permille value)
{
    auto* e = new QLineEdit(QString::fromStdString(permilleText(value)), parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Five characters hold the longest value in range, "100.0", and also "85.5%".
    e->setMaxLength(5);
    e->setFixedWidth(80);
    return e;
}

} // namespace

TierDialog::TierDialog(const TierThresholds& now, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("F_tiers"));
    setWindowTitle(QStringLiteral("加算の基準"));
    setFont(ui::uiFont(11));
    auto* form = new QFormLayout;
    const char* names[3] = {"E_share1", "E_share2", "E_share3"};
    for (std::size_t i = 0; i < 3; ++i) {
        E_share[i] = percentEdit(this, names[i], now.share[i]);
        form->addRow(QStringLiteral("加算%1：後発医薬品割合（%）").arg(i + 1), E_share[i]);
    }
    E_cutoff = percentEdit(this, "E_cutoff", now.cutoff);
    form->addRow(QStringLiteral("カットオフ値（%）"), E_cutoff);
    auto* note = new QLabel(QStringLiteral("いずれの加算もカットオフ値が基準以上であることが条件です。\n"
                                           "基準は報酬改定ごとに見直してください。"),
        this);
    L_problem = new QLabel(this);
    L_problem->setObjectName(QStringLiteral("L_problem"));
    L_problem->setWordWrap(true);
    L_problem->setStyleSheet(QStringLiteral("color: #c00000;"));
    L_problem->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    // accept() is virtual, so this connection runs TierDialog::accept and its check, not the base
    // version directly.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(L_problem);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

void TierDialog::accept()
{
    const Entered typed = entered();
    if (!typed.thresholds) {
        L_problem->setText(QStringLiteral("保存できません：") + QString::fromStdString(typed.problem));
        L_problem->show();
        return;
    }
    // A cause shown by an earlier OK needs no clearing, since the dialog closes here.
    QDialog::accept();
}

TierDialog::Entered TierDialog::entered() const
{
    TierThresholds typed;
    // An unreadable field leaves its default in value, so the result must reach readable, or that
    // default would pass for typed input. "８５．５" becomes "85.5" and then 855.
    auto read = [](const QLineEdit* e, Permille& value) {
        // Full-width digits, as an input method gives them, read as the digits they are.
        const std::optional<Permille> v =
            parsePermille(e->text().normalized(QString::NormalizationForm_KC).trimmed().toStdString());
        if (v)
            value = *v;
        return v.has_value();
    };
    bool readable = read(E_cutoff, typed.cutoff);
    for (std::size_t i = 0; i < 3; ++i)
        readable = read(E_share[i], typed.share[i]) && readable;
    if (!readable)
        return {std::nullopt, "割合は0から100までの数（小数は1桁まで）で指定してください。"};
    // Parsing has already kept each value within 0 to 1000, so what can still fail here is the
    // order: 85, 85 and 75 are refused because tier 1 is not above tier 2.
    if (std::string problem = thresholdsProblem(typed); !problem.empty())
        return {std::nullopt, problem};
    return {typed, {}};
}

} // namespace qorvel::usagecalc
