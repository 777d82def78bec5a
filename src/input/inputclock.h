#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

/// Time source of the input encoder: a monotonic millisecond clock and single-shot timers
/// measured on it. The program uses the system clock (QElapsedTimer and QTimer on the GUI
/// thread); tests hand the encoder a clock they advance by hand, so throttling and pacing
/// are checked to the millisecond without sleeping.
class InputClock
{
public:
    class Timer
    {
    public:
        virtual ~Timer() = default;
        /// Starts or restarts the single shot; the callback runs once after msec.
        virtual void start(int msec) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
    };

    virtual ~InputClock() = default;

    /// Milliseconds on a monotonic scale; only differences are meaningful.
    virtual qint64 now() const = 0;
    virtual std::unique_ptr<Timer> createTimer(std::function<void()> timeout) = 0;

    /// The shared real-time clock; its timers fire from the event loop of the thread that
    /// created them.
    static InputClock &system();
};
