#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

class QComboBox;
class QSettings;
class QSpinBox;

namespace venquil::gui {

// Where the limits go: the files transferred at once, and the bytes per second all file
// transfers may receive together (0: no limit). Both apply at once, to running transfers too.
struct TransferLimitHooks {
    std::function<void(int)> set_concurrent;
    std::function<void(std::int64_t)> set_speed;
};

// The download list's limits for the whole program: "同时下载：" 1 to 16 files (16 at first) and
// "限速：" 不限 or a figure in KB/s or MB/s. They are kept in settings across restarts and handed
// to the hooks when built (the start of the program) and at every change.
class TransferLimitsBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferLimitsBar)

public:
    static constexpr int kMostConcurrent = 16;

    TransferLimitsBar(QSettings* settings, TransferLimitHooks hooks, QWidget* parent = nullptr);

    // The limit the widgets show, in bytes per second; 0: none.
    std::int64_t speed_limit() const;

private:
    void apply_concurrent();
    void apply_speed();

    QSettings* settings_;
    TransferLimitHooks hooks_;
    QSpinBox* concurrent_;
    QSpinBox* speed_;
    QComboBox* unit_;
};

}  // namespace venquil::gui
