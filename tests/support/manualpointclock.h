#pragma once

#include "pointclock.h"

#include <QList>

/// A clock that moves only when told to. advance() fires every timer that falls due on
/// the way, each at its own deadline and in deadline order, so the broker sees exactly the
/// times it would see in real life; a repeating timer fires once per interval passed.
class ManualPointClock final : public PointClock
{
public:
    ManualPointClock() = default;
    ~ManualPointClock() override;

    qint64 now() const override { return m_now; }
    std::unique_ptr<Timer> createTimer(std::function<void()> timeout, bool repeating) override;

    void advance(qint64 msec);
    int activeTimers() const;
    /// Timers that exist, running or not; the broker makes its own once.
    int timers() const { return int(m_timers.size()); }

private:
    class ManualTimer;
    friend class ManualTimer;

    ManualTimer *nextDue() const;

    qint64 m_now = 1000; // not 0, so "since" readings at the start are real values
    QList<ManualTimer *> m_timers;
    quint64 m_sequence = 0;
};
