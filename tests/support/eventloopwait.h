#pragma once

#include "testwait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

/// Runs the event loop until done() holds; false after timeoutMs. It sleeps in the event
/// loop and wakes at each event instead of polling with sleeps, so that hundreds of
/// replies in a row do not mostly wait, and a benchmark's figures carry no sleep of the
/// wait itself; it also wakes every wakeMs when nothing arrives.
template <typename Done> bool waitUntil(Done done, int timeoutMs = TestWait::Timeout, int wakeMs = 20)
{
    QTimer wake;
    wake.start(wakeMs);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
