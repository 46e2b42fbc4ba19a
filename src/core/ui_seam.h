#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace venquil::core {

// The one way in which a worker reaches the widgets: it hands a task to the UI thread and
// waits until the task has run (for a message box, until the user has answered). Tasks run in
// the order handed over; while one task shows a modal box, the UI thread goes on running other
// workers' tasks. Tasks handed over before the event loop runs are run once it runs.
// Called on the UI thread itself, a task runs at once.
class UiSeam final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UiSeam)

public:
    // The seam belongs to the thread that creates it, which must be the UI thread.
    explicit UiSeam(QObject* parent = nullptr);

    // Runs task on the UI thread and waits for it; an exception it throws is rethrown here.
    void run(std::function<void()> task);

    // Hands task to the UI thread without waiting for it.
    void post(std::function<void()> task);

    // Runs func on the UI thread and returns its result.
    template <typename Func>
    auto call(Func&& func) -> std::invoke_result_t<Func>
    {
        using Result = std::invoke_result_t<Func>;
        if constexpr (std::is_void_v<Result>) {
            run(std::forward<Func>(func));
        } else {
            std::optional<Result> result;
            run([&] { result.emplace(func()); });
            return std::move(*result);
        }
    }

    bool on_ui_thread() const;

protected:
    bool event(QEvent* event) override;
};

}  // namespace venquil::core
