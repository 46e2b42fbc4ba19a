/*
 * Runs closures on the thread the UiSeam object lives in, carrying them there as custom Qt events.
 * run() blocks until its closure ends and rethrows what it threw, while post() returns at once and
 * event() drops whatever a posted closure throws.
 */
#include "app/ui_seam.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <exception>
#include <future>

namespace venquil::app {

namespace {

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
    // Queuing here and then waiting would deadlock: this thread is the one that must deliver the
    // event.
    if (on_ui_thread()) {
        task();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // Qt owns the event and deletes it after delivery; done stays on this stack, which get() holds
    // until event() settles it.
    QCoreApplication::postEvent(this, new TaskEvent(std::move(task), &done));
    finished.get();
}

void UiSeam::post(std::function<void()> task)
{
    QCoreApplication::postEvent(this, new TaskEvent(std::move(task), nullptr));
}

bool UiSeam::event(QEvent* event)
{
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

}  // namespace venquil::app
