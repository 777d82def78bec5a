#include "monotonicclock.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

namespace {

class SystemTimer final : public MonotonicClock::Timer
{
public:
    SystemTimer(std::function<void()> timeout, bool repeating)
    {
        m_timer.setSingleShot(!repeating);
        // A coarse timer may fire a few per cent early, which would let input motion out
        // faster than once per throttle interval.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(timeout));
    }

    void start(int msec) override { m_timer.start(msec); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock final : public MonotonicClock
{
public:
    SystemClock() { m_elapsed.start(); }

    qint64 now() const override { return m_elapsed.elapsed(); }

    std::unique_ptr<Timer> createTimer(std::function<void()> timeout, bool repeating) override
    {
        return std::make_unique<SystemTimer>(std::move(timeout), repeating);
    }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

MonotonicClock &MonotonicClock::system()
{
    static SystemClock clock;
    return clock;
}

void MonotonicClock::deleteLater(QObject *context, std::shared_ptr<Timer> timer)
{
    if (!timer)
        return;
    timer->stop();
    // The queued call's functor holds the timer: it goes when the call has run, or when
    // context drops its posted calls on destruction.
    QMetaObject::invokeMethod(
        context, [held = std::move(timer)] {}, Qt::QueuedConnection);
}
