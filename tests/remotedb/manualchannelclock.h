#pragma once

#include "channelclock.h"

#include <QList>
#include <QPointer>

/// A channel clock that moves only when told to. advance() fires every timer that falls
/// due on the way, each at its own deadline and in deadline order; a deleted timer never fires.
class ManualChannelClock final : public ChannelClock
{
public:
    QObject *startTimer(QObject *parent, int msec, std::function<void()> timeout) override;

    void advance(qint64 msec);
    /// Timers started and neither fired nor deleted.
    int pendingTimers() const;
    qint64 now() const { return m_now; }

private:
    struct Entry
    {
        QPointer<QObject> timer;
        qint64 deadline = 0;
        quint64 order = 0;
        std::function<void()> timeout;
    };

    qint64 m_now = 0;
    quint64 m_sequence = 0;
    QList<Entry> m_entries;
};
