#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

/// Time source of the point broker: a monotonic millisecond clock and timers measured on
/// it, for the reconnect delay and the commands' time-outs. The program uses the system
/// clock; tests drive a clock by hand, so a 30-second time-out is checked without waiting.
class PointClock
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

    virtual ~PointClock() = default;

    /// Milliseconds on a monotonic scale; only differences are meaningful.
    virtual qint64 now() const = 0;
    virtual std::unique_ptr<Timer> createTimer(std::function<void()> timeout, bool repeating) = 0;

    /// The shared real-time clock; its timers fire from the event loop of the thread that
    /// created them.
    static PointClock &system();
};
