#include "inputclock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

class SystemTimer final : public InputClock::Timer
{
public:
    explicit SystemTimer(std::function<void()> timeout)
    {
        m_timer.setSingleShot(true);
        // A coarse timer may fire a few per cent early, which would let motion out faster
        // than once per throttle interval.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(timeout));
    }

    void start(int msec) override { m_timer.start(msec); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock final : public InputClock
{
public:
    SystemClock() { m_elapsed.start(); }

    qint64 now() const override { return m_elapsed.elapsed(); }

    std::unique_ptr<Timer> createTimer(std::function<void()> timeout) override
    {
        return std::make_unique<SystemTimer>(std::move(timeout));
    }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

InputClock &InputClock::system()
{
    static SystemClock clock;
    return clock;
}
