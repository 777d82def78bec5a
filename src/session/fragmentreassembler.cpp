#include "fragmentreassembler.h"

#include "framewire.h"

FragmentReassembler::FragmentReassembler(qint64 maxPendingBytes)
    : m_maxPendingBytes(maxPendingBytes)
{
}

QByteArray FragmentReassembler::addFragment(const QByteArray &datagram, qint64 nowMs)
{
    FragmentHeader header;
    if (!parseFragmentHeader(datagram, &header))
        return {};
    const qint64 size = datagram.size();
    if (size > m_maxPendingBytes)
        return {};

    ++m_counters.fragments;
    auto it = m_pending.find(header.messageId);
    qint64 added = size;
    if (it != m_pending.end()) {
        const auto old = it->fragments.constFind(header.fragmentIndex);
        if (old != it->fragments.cend()) {
            added -= old->size();
            ++m_counters.duplicates;
        }
    }
    // A flood of fragments that never complete would otherwise grow until the lifetime
    // ends. The oldest incomplete message is the least likely to complete; a message
    // dropped here is never delivered, so it is never acknowledged and the sender sends
    // its cells again.
    bool dropped = false;
    while (m_pendingBytes + added > m_maxPendingBytes && !m_byAge.isEmpty()) {
        const quint32 oldest = m_byAge.first();
        dropIncomplete(oldest);
        dropped = true;
        if (oldest == header.messageId)
            added = size;
    }
    // Erasing from the hash moves other entries, so an iterator taken before is stale.
    if (dropped)
        it = m_pending.find(header.messageId);

    if (it == m_pending.end()) {
        it = m_pending.insert(header.messageId, PendingMessage());
        it->count = header.fragmentCount;
        it->createdAt = nowMs;
        it->age = m_nextAge++;
        m_byAge.insert(it->age, header.messageId);
    }
    // The datagram is kept whole (shared, not copied); its payload starts after the header,
    // so each payload is copied exactly once, into the assembled message.
    it->fragments.insert(header.fragmentIndex, datagram);
    it->bytes += added;
    m_pendingBytes += added;
    if (it->fragments.size() == it->count)
        return assemble(header.messageId);
    return {};
}

QByteArray FragmentReassembler::assemble(quint32 messageId)
{
    const auto it = m_pending.constFind(messageId);
    const PendingMessage pending = *it;
    drop(messageId);
    QByteArray message;
    message.reserve(qsizetype(pending.count) * FragmentPayloadSize);
    auto fragment = pending.fragments.cbegin();
    for (int index = 0; index < pending.count; ++index, ++fragment) {
        if (fragment == pending.fragments.cend() || fragment.key() != index) {
            qWarning("Missing fragment unexpectedly");
            return {};
        }
        message.append(fragment->constData() + FragmentHeaderSize, fragment->size() - FragmentHeaderSize);
    }
    // An empty message is still a delivered message; a null array means "nothing".
    if (message.isNull())
        message = QByteArray("", 0);
    return message;
}

void FragmentReassembler::drop(quint32 messageId)
{
    const auto it = m_pending.find(messageId);
    if (it == m_pending.end())
        return;
    m_pendingBytes -= it->bytes;
    m_byAge.remove(it->age);
    m_pending.erase(it);
}

void FragmentReassembler::dropIncomplete(quint32 messageId)
{
    if (m_pending.contains(messageId))
        ++m_counters.lost;
    drop(messageId);
}

bool FragmentReassembler::trackParts(const QByteArray &message, quint32 *frameId)
{
    FrameHeader header;
    if (!parseFrameHeader(message, &header))
        return false;
    bool complete = false;
    if (header.partCount == 1) {
        complete = true;
    } else {
        QSet<quint16> &parts = m_frameParts[header.frameId];
        parts.insert(header.partIndex);
        if (parts.size() == header.partCount) {
            m_frameParts.remove(header.frameId);
            complete = true;
        }
    }
    if (serialDiff(header.frameId, m_newestFrameId) > 0)
        m_newestFrameId = header.frameId;
    const quint32 newest = m_newestFrameId;
    m_frameParts.removeIf([newest](const auto &entry) { return serialDiff(newest, entry.key()) > FramePartsWindow; });
    if (complete && frameId)
        *frameId = header.frameId;
    return complete;
}

void FragmentReassembler::dropStale(qint64 nowMs)
{
    const qint64 oldest = nowMs - PendingLifetimeMs;
    // Creation times rise with age, so the stale ones are at the front.
    while (!m_byAge.isEmpty()) {
        const quint32 messageId = m_byAge.first();
        if (m_pending.constFind(messageId)->createdAt >= oldest)
            break;
        dropIncomplete(messageId);
    }
}

void FragmentReassembler::clear()
{
    m_pending.clear();
    m_byAge.clear();
    m_pendingBytes = 0;
    m_frameParts.clear();
    // Senders number their frames anew in each session. Keeping the previous session's
    // newest number would make every multi-part frame that lies more than 64 below it
    // look stale, so it would be pruned on arrival and never acknowledged.
    m_newestFrameId = 0;
}
