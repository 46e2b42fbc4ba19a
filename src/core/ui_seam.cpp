#include "core/ui_seam.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <exception>
#include <future>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace venquil::core {

namespace {

// Qt's event queue orders a posted event after everything its sender did before posting,
// but ThreadSanitizer cannot see inside a Qt that is not built with it; these tell it so.
void handed_over(QEvent* event)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#else
    (void)event;
#endif
}

void taken_over(QEvent* event)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(event);
#else
    (void)event;
#endif
}

void hand_over(QObject* seam, QEvent* event)
{
    handed_over(event);
    QCoreApplication::postEvent(seam, event);
}

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TaskEvent final : public QEvent {
public:
    TaskEvent(std::function<void()> task, std::promise<void>* done)
        : QEvent(kTaskEvent), task(std::move(task)), done(done)
    {
    }
    std::function<void()> task;
    std::promise<void>* done;  // null for a posted task nobody waits for
};

}  // namespace

UiSeam::UiSeam(QObject* parent) : QObject(parent) {}

bool UiSeam::on_ui_thread() const
{
    return QThread::currentThread() == thread();
}

void UiSeam::run(std::function<void()> task)
{
    if (on_ui_thread()) {
        task();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    hand_over(this, new TaskEvent(std::move(task), &done));
    finished.get();
}

void UiSeam::post(std::function<void()> task)
{
    hand_over(this, new TaskEvent(std::move(task), nullptr));
}

bool UiSeam::event(QEvent* event)
{
    taken_over(event);
    if (event->type() != kTaskEvent)
        return QObject::event(event);
    auto* task_event = static_cast<TaskEvent*>(event);
    try {
        task_event->task();
        if (task_event->done != nullptr)
            task_event->done->set_value();
    } catch (...) {
        if (task_event->done != nullptr)
            task_event->done->set_exception(std::current_exception());
    }
    return true;
}

}  // namespace venquil::core
