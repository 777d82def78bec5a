/*
 * Keeps started timers in a list and runs their callbacks only while advance() moves the clock,
 * picking the earliest due entry anew on each pass. A timer is cancelled by deleting the object
 * startTimer() returned, whose guarded pointer then reads null.
 */
#include "manualchannelclock.h"

QObject *ManualChannelClock::startTimer(QObject *parent, int msec, std::function<void()> timeout)
{
    auto *timer = new QObject(parent); // the parent owns it, as it owns a real timer
    m_entries.append(Entry { timer, m_now + msec, ++m_sequence, std::move(timeout) });
    return timer;
}

void ManualChannelClock::advance(qint64 msec)
{
    const qint64 target = m_now + msec;
    for (;;) {
        int next = -1;
        for (int i = 0; i < m_entries.size(); ++i) {
            const Entry &entry = m_entries.at(i);
            if (!entry.timer || entry.deadline > target)
                continue;
            // Equal deadlines fire in the order they were started, as Qt's timers do.
            if (next < 0 || entry.deadline < m_entries.at(next).deadline
                || (entry.deadline == m_entries.at(next).deadline && entry.order < m_entries.at(next).order))
                next = i;
        }
        if (next < 0)
            break;
        // Taken out before its callback runs, since that may start timers and change the list; a
        // new one due by target still fires in this call.
        Entry entry = m_entries.takeAt(next);
        m_now = entry.deadline;
        entry.timeout();
    }
    m_now = target;
    m_entries.removeIf([](const Entry &entry) { return entry.timer.isNull(); });
}

int ManualChannelClock::pendingTimers() const
{
    int count = 0;
    for (const Entry &entry : m_entries)
        count += entry.timer ? 1 : 0;
    return count;
}
