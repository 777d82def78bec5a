/*
 * Runs timers on a time that moves only when advance() is called. Each timer adds itself to its
 * clock's list when built and removes itself when destroyed. start() stamps it with a deadline and
 * a sequence number, and advance() keeps asking nextDue() for the earliest running timer and fires
 * it.
 */
#include "manualpointclock.h"

class ManualPointClock::ManualTimer final : public PointClock::Timer
{
public:
    ManualTimer(ManualPointClock *clock, std::function<void()> timeout, bool repeating)
        : m_clock(clock)
        , m_timeout(std::move(timeout))
        , m_repeating(repeating)
    {
        m_clock->m_timers.append(this);
    }
    ~ManualTimer() override { m_clock->m_timers.removeOne(this); }

    void start(int msec) override
    {
        m_interval = msec;
        m_deadline = m_clock->m_now + msec;
        m_order = ++m_clock->m_sequence;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    void fire()
    {
        // The timer's state is settled before the callback runs, so a callback that stops or
        // restarts its own timer has the last word.
        if (m_repeating) {
            // Without the minimum of 1, a repeating timer with interval 0 would stay due and
            // advance() would never end.
            m_deadline += qMax(1, m_interval);
            m_order = ++m_clock->m_sequence;
        } else {
            m_active = false;
        }
        m_timeout();
    }

    ManualPointClock *m_clock;
    std::function<void()> m_timeout;
    bool m_repeating;
    int m_interval = 0;
    qint64 m_deadline = 0;
    quint64 m_order = 0;
    bool m_active = false;
};

ManualPointClock::~ManualPointClock()
{
    // A timer's destructor reaches into the clock, so timers have to go first.
    Q_ASSERT(m_timers.isEmpty());
}

std::unique_ptr<PointClock::Timer> ManualPointClock::createTimer(std::function<void()> timeout, bool repeating)
{
    return std::make_unique<ManualTimer>(this, std::move(timeout), repeating);
}

ManualPointClock::ManualTimer *ManualPointClock::nextDue() const
{
    ManualTimer *next = nullptr;
    for (ManualTimer *timer : m_timers) {
        if (!timer->m_active)
            continue;
        // Equal deadlines fire in the order they were started, as Qt's timers do.
        if (!next || timer->m_deadline < next->m_deadline
            || (timer->m_deadline == next->m_deadline && timer->m_order < next->m_order))
            next = timer;
    }
    return next;
}

void ManualPointClock::advance(qint64 msec)
{
    const qint64 target = m_now + msec;
    while (ManualTimer *timer = nextDue()) {
        if (timer->m_deadline > target)
            break;
        // Time stops at each deadline: from 0, advance(100) fires a repeating 30 ms timer at 30,
        // 60 and 90, then ends at 100.
        m_now = timer->m_deadline;
        timer->fire();
    }
    m_now = target;
}

int ManualPointClock::activeTimers() const
{
    int count = 0;
    for (const ManualTimer *timer : m_timers)
        count += timer->m_active ? 1 : 0;
    return count;
}
