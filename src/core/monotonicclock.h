#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

/// A monotonic millisecond clock and timers measured on it, for the subsystems whose
/// timed rules (input throttling and pacing, the broker's reconnect delay and command
/// time-outs, the data channel's request time-outs and retry delay, the download's idle
/// limit) are tested to the millisecond. The program uses the system clock; tests
/// hand the subsystem a clock they advance by hand, so nothing waits in real time.
class MonotonicClock
{
public:
    class Timer
    {
    public:
        virtual ~Timer() = default;
        /// Starts or restarts the timer; the callback runs msec later, and every msec
        /// after that for a repeating timer, until stop().
        virtual void start(int msec) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
    };

    virtual ~MonotonicClock() = default;
    /// Milliseconds on a monotonic scale; only differences are meaningful.
    virtual qint64 now() const = 0;
    virtual std::unique_ptr<Timer> createTimer(std::function<void()> timeout, bool repeating) = 0;

    /// The shared real-time clock; its timers fire from the event loop of the thread that
    /// created them.
    static MonotonicClock &system();

    /// Lets timer go once the event loop of context's thread comes round (or with context,
    /// whichever is first), so that a callback may let go of the timer that is running it.
    static void deleteLater(QObject *context, std::shared_ptr<Timer> timer);
};
