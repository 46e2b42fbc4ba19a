#include "gui/transfer_limits.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>

#include <algorithm>

namespace venquil::gui {

namespace {

const QString kConcurrentKey = QStringLiteral("downloads/concurrent");
const QString kSpeedKey = QStringLiteral("downloads/speed_limit");  // bytes per second
const QString kUnitKey = QStringLiteral("downloads/speed_unit");    // 0: KB/s, 1: MB/s
// Indexed by the unit box's position, so the order has to match the items the constructor adds to
// that box.
constexpr std::int64_t kUnitBytes[] = {1024, 1024 * 1024};
constexpr int kLargestFigure = 99999;

// The kept whole number at key; fallback when nothing is kept or the text is no number (an
// empty or edited settings file).
qlonglong kept_number(const QSettings* settings, const QString& key, qlonglong fallback)
{
    if (!settings)
        return fallback;
    bool number = false;
    const qlonglong value = settings->value(key).toLongLong(&number);
    return number ? value : fallback;
}

}  // namespace

TransferLimitsBar::TransferLimitsBar(QSettings* settings, TransferLimitHooks hooks, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      hooks_(std::move(hooks)),
      concurrent_(new QSpinBox(this)),
      speed_(new QSpinBox(this)),
      unit_(new QComboBox(this))
{
    setObjectName(QStringLiteral("transfer_limits"));
    concurrent_->setObjectName(QStringLiteral("concurrent_spin"));
    concurrent_->setAccessibleName(QStringLiteral("同时下载"));
    concurrent_->setRange(1, kMostConcurrent);
    speed_->setObjectName(QStringLiteral("speed_spin"));
    speed_->setAccessibleName(QStringLiteral("限速"));
    speed_->setRange(0, kLargestFigure);
    // 0 reads "不限": no limit.
    speed_->setSpecialValueText(QStringLiteral("不限"));
    unit_->setObjectName(QStringLiteral("speed_unit"));
    unit_->setAccessibleName(QStringLiteral("限速单位"));
    unit_->addItems({QStringLiteral("KB/s"), QStringLiteral("MB/s")});

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* concurrent_label = new QLabel(QStringLiteral("同时下载："), this);
    concurrent_label->setBuddy(concurrent_);
    auto* speed_label = new QLabel(QStringLiteral("限速："), this);
    speed_label->setBuddy(speed_);
    layout->addWidget(concurrent_label);
    layout->addWidget(concurrent_);
    layout->addSpacing(12);
    layout->addWidget(speed_label);
    layout->addWidget(speed_);
    layout->addWidget(unit_);
    // On Linux a screen reader names a combo box by its label (the accessible name is its
    // value, "KB/s"); the unit has none on screen, so a hidden one names it.
    auto* unit_label = new QLabel(QStringLiteral("限速单位"), this);
    unit_label->setBuddy(unit_);
    unit_label->hide();

    // What was kept, within the ranges the widgets take.
    const qlonglong concurrent = kept_number(settings_, kConcurrentKey, kMostConcurrent);
    concurrent_->setValue(static_cast<int>(std::clamp<qlonglong>(concurrent, 1, kMostConcurrent)));
    const int unit = static_cast<int>(std::clamp<qlonglong>(kept_number(settings_, kUnitKey, 0), 0, 1));
    unit_->setCurrentIndex(unit);
    const std::int64_t speed = kept_number(settings_, kSpeedKey, 0);
    speed_->setValue(static_cast<int>(std::clamp<std::int64_t>(speed / kUnitBytes[unit], 0, kLargestFigure)));

    if (hooks_.set_concurrent)
        hooks_.set_concurrent(concurrent_->value());
    if (hooks_.set_speed)
        hooks_.set_speed(speed_limit());
    connect(concurrent_, &QSpinBox::valueChanged, this, &TransferLimitsBar::apply_concurrent);
    connect(speed_, &QSpinBox::valueChanged, this, &TransferLimitsBar::apply_speed);
    connect(unit_, &QComboBox::currentIndexChanged, this, &TransferLimitsBar::apply_speed);
}

std::int64_t TransferLimitsBar::speed_limit() const
{
    // Widened before multiplying: 99999 MB/s is 104856551424 bytes, beyond a 32-bit int. The clamp
    // covers index -1, which a combo box reports when nothing is selected.
    return static_cast<std::int64_t>(speed_->value()) * kUnitBytes[std::clamp(unit_->currentIndex(), 0, 1)];
}

void TransferLimitsBar::apply_concurrent()
{
    if (hooks_.set_concurrent)
        hooks_.set_concurrent(concurrent_->value());
    if (settings_)
        settings_->setValue(kConcurrentKey, concurrent_->value());
}

// Runs for a new unit as well as a new figure. The figure is not converted, so switching 500 from
// KB/s to MB/s raises the limit from 512000 to 524288000 bytes per second.
void TransferLimitsBar::apply_speed()
{
    if (hooks_.set_speed)
        hooks_.set_speed(speed_limit());
    if (settings_) {
        settings_->setValue(kSpeedKey, static_cast<qlonglong>(speed_limit()));
        settings_->setValue(kUnitKey, unit_->currentIndex());
    }
}

}  // namespace venquil::gui
