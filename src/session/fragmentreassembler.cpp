#include "fragmentreassembler.h"

#include "framewire.h"

#include <algorithm>
#include <cstring>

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
    PendingMessage *pending = find(header.messageId);
    qint64 added = size;
    if (pending && holds(*pending, header.fragmentIndex)) {
        added -= heldDatagramSize(*pending, header.fragmentIndex);
        ++m_counters.duplicates;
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
    // Erasing from the hash moves other entries, so a pointer taken before is stale.
    if (dropped)
        pending = find(header.messageId);

    if (!pending) {
        const auto it = m_pending.insert(header.messageId, PendingMessage());
        m_lastId = header.messageId;
        m_last = pending = &*it;
        pending->count = header.fragmentCount;
        pending->createdAt = nowMs;
        pending->age = m_nextAge++;
        m_byAge.insert(pending->age, header.messageId);
        // A buffer is reserved for the whole message before its fragments come, so the
        // buffers have a bound of their own: beyond it, and for a count no message of that
        // size could have, the message is kept as its datagrams.
        const qint64 reserve = qint64(pending->count) * FragmentPayloadSize;
        if (m_reservedBytes + reserve <= m_maxPendingBytes) {
            pending->buffer = QByteArray(qsizetype(reserve), Qt::Uninitialized);
            pending->reserved = reserve;
            m_reservedBytes += reserve;
            pending->bitmap.resize((pending->count + 63) / 64);
            std::fill(pending->bitmap.begin(), pending->bitmap.end(), quint64(0));
        } else {
            pending->loose = true;
        }
    }
    const quint16 index = header.fragmentIndex;
    const qsizetype payloadSize = qsizetype(size) - FragmentHeaderSize;
    if (!pending->loose && !fitsLayout(*pending, index, payloadSize))
        makeLoose(*pending);
    if (pending->loose) {
        // Kept whole (shared, not copied); its payload is copied once, at assembly.
        pending->fragments.insert(index, datagram);
        pending->received = int(pending->fragments.size());
    } else {
        // A later copy of a fragment replaces the earlier one, as it would in a map.
        std::memcpy(pending->buffer.data() + qsizetype(index) * FragmentPayloadSize,
            datagram.constData() + FragmentHeaderSize, size_t(payloadSize));
        if (index == pending->count - 1)
            pending->lastSize = payloadSize;
        quint64 &word = pending->bitmap[index / 64];
        const quint64 bit = quint64(1) << (index % 64);
        if (!(word & bit)) {
            word |= bit;
            ++pending->received;
        }
    }
    pending->bytes += added;
    m_pendingBytes += added;
    if (pending->received == pending->count)
        return assemble(header.messageId);
    return {};
}

bool FragmentReassembler::fitsLayout(const PendingMessage &pending, quint16 index, qsizetype payloadSize)
{
    // Every fragment but the last carries a full payload, the last one at most that.
    if (index >= pending.count)
        return false;
    return index == pending.count - 1 ? payloadSize <= FragmentPayloadSize : payloadSize == FragmentPayloadSize;
}

bool FragmentReassembler::holds(const PendingMessage &pending, quint16 index)
{
    if (pending.loose)
        return pending.fragments.contains(index);
    return index < pending.count && (pending.bitmap[index / 64] >> (index % 64)) & 1;
}

qsizetype FragmentReassembler::heldDatagramSize(const PendingMessage &pending, quint16 index)
{
    if (pending.loose)
        return pending.fragments.value(index).size();
    return FragmentHeaderSize + (index == pending.count - 1 ? pending.lastSize : FragmentPayloadSize);
}

void FragmentReassembler::makeLoose(PendingMessage &pending)
{
    // The fragments held so far become datagrams of the same sizes, so that the bytes
    // counted for them stay as they are; their headers are never read again.
    for (int index = 0; index < pending.count; ++index) {
        if (!holds(pending, quint16(index)))
            continue;
        const qsizetype payloadSize = index == pending.count - 1 ? pending.lastSize : FragmentPayloadSize;
        QByteArray datagram(FragmentHeaderSize + payloadSize, '\0');
        std::memcpy(datagram.data() + FragmentHeaderSize,
            pending.buffer.constData() + qsizetype(index) * FragmentPayloadSize, size_t(payloadSize));
        pending.fragments.insert(quint16(index), datagram);
    }
    m_reservedBytes -= pending.reserved;
    pending.reserved = 0;
    pending.buffer = QByteArray();
    pending.bitmap.clear();
    pending.loose = true;
}

QByteArray FragmentReassembler::assemble(quint32 messageId)
{
    const auto it = m_pending.find(messageId);
    QByteArray message;
    if (!it->loose) {
        // Every index below the count came: the buffer is the message.
        message = std::move(it->buffer);
        message.resize(qsizetype(it->count - 1) * FragmentPayloadSize + it->lastSize);
        drop(messageId);
    } else {
        const PendingMessage pending = *it;
        drop(messageId);
        message.reserve(qsizetype(pending.count) * FragmentPayloadSize);
        auto fragment = pending.fragments.cbegin();
        for (int index = 0; index < pending.count; ++index, ++fragment) {
            if (fragment == pending.fragments.cend() || fragment.key() != index) {
                qWarning("Missing fragment unexpectedly");
                return {};
            }
            message.append(fragment->constData() + FragmentHeaderSize, fragment->size() - FragmentHeaderSize);
        }
    }
    // An empty message is still a delivered message; a null array means "nothing".
    if (message.isNull())
        message = QByteArray("", 0);
    return message;
}

FragmentReassembler::PendingMessage *FragmentReassembler::find(quint32 messageId)
{
    // The fragments of a message mostly come one after the other.
    if (m_last && m_lastId == messageId)
        return m_last;
    const auto it = m_pending.find(messageId);
    if (it == m_pending.end())
        return nullptr;
    m_lastId = messageId;
    m_last = &*it;
    return m_last;
}

void FragmentReassembler::drop(quint32 messageId)
{
    const auto it = m_pending.find(messageId);
    if (it == m_pending.end())
        return;
    m_last = nullptr; // erasing moves other entries
    m_pendingBytes -= it->bytes;
    m_reservedBytes -= it->reserved;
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
    m_last = nullptr;
    m_byAge.clear();
    m_pendingBytes = 0;
    m_reservedBytes = 0;
    m_frameParts.clear();
    // Senders number their frames anew in each session. Keeping the previous session's
    // newest number would make every multi-part frame that lies more than 64 below it
    // look stale, so it would be pruned on arrival and never acknowledged.
    m_newestFrameId = 0;
}
