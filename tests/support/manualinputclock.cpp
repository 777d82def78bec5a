/*
 * Runs timers on a time that moves only through advance and fireNext, both of which let nextDue
 * choose the timer to fire. Each timer enters itself in the clock's list and leaves it when
 * destroyed; the caller of createTimer owns it and must destroy it before the clock.
 */
#include "manualinputclock.h"

class ManualInputClock::ManualTimer final : public InputClock::Timer
{
public:
    ManualTimer(ManualInputClock *clock, std::function<void()> timeout)
        : m_clock(clock)
        , m_timeout(std::move(timeout))
    {
        m_clock->m_timers.append(this);
    }
    ~ManualTimer() override { m_clock->m_timers.removeOne(this); }

    void start(int msec) override
    {
        m_deadline = m_clock->m_now + msec;
        // Each start takes a new number, so a restarted timer queues behind others with the same
        // deadline.
        m_order = ++m_clock->m_sequence;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    void fire()
    {
        // Cleared before the callback, so that a callback that starts the timer again leaves it
        // running.
        m_active = false;
        m_timeout();
    }

    ManualInputClock *m_clock;
    std::function<void()> m_timeout;
    qint64 m_deadline = 0;
    quint64 m_order = 0;
    bool m_active = false;
};

ManualInputClock::~ManualInputClock()
{
    Q_ASSERT(m_timers.isEmpty());
}

std::unique_ptr<InputClock::Timer> ManualInputClock::createTimer(std::function<void()> timeout)
{
    return std::make_unique<ManualTimer>(this, std::move(timeout));
}

ManualInputClock::ManualTimer *ManualInputClock::nextDue() const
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

void ManualInputClock::advance(qint64 msec)
{
    const qint64 target = m_now + msec;
    // nextDue is asked afresh each round because a callback may start or stop timers. From time 0,
    // a 10 ms timer that restarts itself fires at 10 and 20 during advance(25).
    while (ManualTimer *timer = nextDue()) {
        if (timer->m_deadline > target)
            break;
        m_now = timer->m_deadline;
        timer->fire();
    }
    m_now = target;
}

bool ManualInputClock::fireNext()
{
    ManualTimer *timer = nextDue();
    if (!timer)
        return false;
    // qMax keeps time from running backwards if the deadline has already passed.
    m_now = qMax(m_now, timer->m_deadline);
    timer->fire();
    return true;
}

int ManualInputClock::activeTimers() const
{
    int count = 0;
    for (const ManualTimer *timer : m_timers)
        count += timer->m_active ? 1 : 0;
    return count;
}
