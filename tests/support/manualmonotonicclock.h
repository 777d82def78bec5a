#pragma once

#include "monotonicclock.h"

#include <QList>
#include <QtGlobal>

#include <functional>
#include <memory>

// A clock that moves only when told to, for every timed rule of the receiver (input
// throttling and pacing, the point broker's delays, the data channel's time-outs and
// retries, the download's idle limit). advance() fires every timer that falls due on the
// way, each at its own deadline and in deadline order, so the code under test sees exactly
// the times it would see in real life; a repeating timer fires once per interval passed.
class ManualMonotonicClock final : public MonotonicClock
{
public:
    ManualMonotonicClock() = default;
    ~ManualMonotonicClock() override { Q_ASSERT(m_timers.isEmpty()); }
    ManualMonotonicClock(const ManualMonotonicClock &) = delete;
    ManualMonotonicClock &operator=(const ManualMonotonicClock &) = delete;

    qint64 now() const override { return m_now; }

    void advance(qint64 msec)
    {
        const qint64 target = m_now + msec;
        while (ManualTimer *timer = nextDue()) {
            if (timer->m_deadline > target)
                break;
            m_now = timer->m_deadline;
            timer->fire();
        }
        m_now = target;
    }

    /// Moves to the next deadline and fires it; false when no timer is running.
    bool fireNext()
    {
        ManualTimer *timer = nextDue();
        if (!timer)
            return false;
        m_now = qMax(m_now, timer->m_deadline);
        timer->fire();
        return true;
    }

    int activeTimers() const
    {
        int count = 0;
        for (const ManualTimer *timer : m_timers)
            count += timer->m_active ? 1 : 0;
        return count;
    }
    /// Timers that exist, running or not.
    int timers() const { return int(m_timers.size()); }

    std::unique_ptr<Timer> createTimer(std::function<void()> timeout, bool repeating) override
    {
        return std::make_unique<ManualTimer>(this, std::move(timeout), repeating);
    }

private:
    class ManualTimer final : public Timer
    {
    public:
        ManualTimer(ManualMonotonicClock *clock, std::function<void()> timeout, bool repeating)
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
            if (m_repeating) {
                m_deadline += qMax(1, m_interval);
                m_order = ++m_clock->m_sequence;
            } else {
                m_active = false;
            }
            m_timeout();
        }

        ManualMonotonicClock *m_clock;
        std::function<void()> m_timeout;
        bool m_repeating;
        int m_interval = 0;
        qint64 m_deadline = 0;
        quint64 m_order = 0;
        bool m_active = false;
    };

    ManualTimer *nextDue() const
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

    qint64 m_now = 1000; // not 0, so "since" readings at the start are real values
    QList<ManualTimer *> m_timers;
    quint64 m_sequence = 0;
};
