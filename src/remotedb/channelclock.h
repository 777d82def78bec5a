#pragma once

#include <QObject>

#include <functional>

/// Time source of the data channel's request time-outs and reconnection delay. A timer is
/// a QObject child of the given parent that calls its callback once, msec after it was
/// started; deleting it cancels it. The program uses QTimer; tests hand the channel a clock
/// they advance by hand, so long time-outs and the retry rhythm are checked without waiting.
class ChannelClock
{
public:
    virtual ~ChannelClock() = default;

    /// A started single-shot timer owned by parent.
    virtual QObject *startTimer(QObject *parent, int msec, std::function<void()> timeout) = 0;

    /// The real-time clock; its timers fire from the event loop of the parent's thread.
    static ChannelClock &system();
};
