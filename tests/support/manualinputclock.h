#pragma once

#include "inputclock.h"

#include <QList>

/// A clock that moves only when told to. advance() fires every timer that falls due on
/// the way, each at its own deadline and in deadline order, so the code under test sees
/// exactly the times it would see in real life.
class ManualInputClock final : public InputClock
{
public:
    ManualInputClock() = default;
    ~ManualInputClock() override;

    qint64 now() const override { return m_now; }
    std::unique_ptr<Timer> createTimer(std::function<void()> timeout) override;

    void advance(qint64 msec);
    /// Moves to the next deadline and fires it; false when no timer is running.
    bool fireNext();
    int activeTimers() const;

private:
    class ManualTimer;
    friend class ManualTimer;

    ManualTimer *nextDue() const;

    qint64 m_now = 1000; // not 0, so "since" readings at the start are real values
    QList<ManualTimer *> m_timers;
    quint64 m_sequence = 0;
};
