#pragma once

// A wait for benchmarks that keep the event loop turning rather than sleeping in it.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

/// Turns the event loop, at most sliceMs at a time, until condition holds; false after timeoutMs.
inline bool pollUntil(const std::function<bool()> &condition, int timeoutMs, int sliceMs = 10)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
    }
    return true;
}
