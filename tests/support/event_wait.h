#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace venquil::test {

// Runs the event loop until done() holds or timeout_ms passes; returns done().
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // In a loop nested in the delivery of a posted event (a box a test holds open), GLib's
        // source for posted events stays quiet until something new is posted, so the ones that
        // were already waiting are delivered here.
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

}  // namespace venquil::test
