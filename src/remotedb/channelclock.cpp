/*
 * Supplies the event-loop clock as one shared instance, built on first use, whose timers are
 * single-shot QTimers.
 */
#include "channelclock.h"

#include <QTimer>

namespace {

class SystemChannelClock final : public ChannelClock
{
public:
    QObject *startTimer(QObject *parent, int msec, std::function<void()> timeout) override
    {
        auto *timer = new QTimer(parent); // the parent owns it; callers delete it to cancel
        timer->setSingleShot(true);
        // With the timer as context object, deleting it also drops the callback.
        QObject::connect(timer, &QTimer::timeout, timer, std::move(timeout));
        timer->start(msec);
        return timer;
    }
};

} // namespace

ChannelClock &ChannelClock::system()
{
    static SystemChannelClock clock;
    return clock;
}
