#include "monotonicclock.h"

#include <QElapsedTimer>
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
