#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QVarLengthArray>
#include <QtGlobal>

/// Restores frame messages from "IMG0" fragments and tracks which parts of each frame
/// have arrived. Plain state without sockets or a clock of its own: the caller passes
/// monotonic milliseconds, so tests and fuzz targets drive it directly.
class FragmentReassembler
{
public:
    /// Bytes of incomplete messages kept at most; past it the oldest ones go first.
    static constexpr qint64 DefaultMaxPendingBytes = qint64(64) * 1024 * 1024;
    /// Fragments of a message that have not all come by then are not coming any more.
    static constexpr qint64 PendingLifetimeMs = 2000;
    /// An incomplete frame is forgotten once a frame more than this many numbers newer
    /// has been delivered, so lost parts do not pile up.
    static constexpr qint32 FramePartsWindow = 64;

    /// Since construction, for the operator's statistics.
    struct Counters
    {
        quint64 fragments = 0; // "IMG0" datagrams taken
        quint64 duplicates = 0; // fragments that had come already
        quint64 lost = 0; // messages given up incomplete (stale or pushed out)
    };

    explicit FragmentReassembler(qint64 maxPendingBytes = DefaultMaxPendingBytes);

    /// Takes one datagram that begins with "IMG0". Returns the whole message once its
    /// last fragment has come, otherwise a null array.
    QByteArray addFragment(const QByteArray &datagram, qint64 nowMs);

    /// Records a delivered message's part; true when it completes its frame, which is
    /// then written to frameId. Messages that are not frame messages are ignored.
    bool trackParts(const QByteArray &message, quint32 *frameId);

    /// Drops messages whose first fragment came more than PendingLifetimeMs before nowMs.
    void dropStale(qint64 nowMs);

    /// Forgets everything, as at the end of a session.
    void clear();

    int pendingMessageCount() const { return int(m_pending.size()); }
    int trackedFrameCount() const { return int(m_frameParts.size()); }
    qint64 pendingBytes() const { return m_pendingBytes; }
    Counters counters() const { return m_counters; }

private:
    struct PendingMessage
    {
        int count = 0;
        qint64 createdAt = 0;
        quint64 age = 0; // key into m_byAge
        qint64 bytes = 0; // datagram bytes of its fragments, as the bound counts them
        int received = 0; // distinct fragment indices held
        // Fragment i's payload at i x FragmentPayloadSize in one buffer sized from the
        // first header, with a bit per index received: a fragment costs one copy and no
        // allocation, and the buffer becomes the message.
        QByteArray buffer;
        qint64 reserved = 0; // bytes of buffer, counted in m_reservedBytes
        QVarLengthArray<quint64, 2> bitmap;
        qsizetype lastSize = 0; // payload bytes of fragment count - 1, once it came
        // A fragment that does not fit that layout (a payload of another size, an index
        // that another count allowed), or no room left for buffers: the message is then
        // kept as its datagrams, whole and shared with the caller.
        bool loose = false;
        QMap<quint16, QByteArray> fragments;
    };

    static bool fitsLayout(const PendingMessage &pending, quint16 index, qsizetype payloadSize);
    static bool holds(const PendingMessage &pending, quint16 index);
    static qsizetype heldDatagramSize(const PendingMessage &pending, quint16 index);
    void makeLoose(PendingMessage &pending);
    PendingMessage *find(quint32 messageId);
    void drop(quint32 messageId);
    void dropIncomplete(quint32 messageId);
    QByteArray assemble(quint32 messageId);

    qint64 m_maxPendingBytes;
    qint64 m_pendingBytes = 0;
    qint64 m_reservedBytes = 0; // of the buffers of messages kept in layout; at most the bound
    quint64 m_nextAge = 0;
    QHash<quint32, PendingMessage> m_pending;
    // The entry found last; any insertion or removal in m_pending may move it.
    quint32 m_lastId = 0;
    PendingMessage *m_last = nullptr;
    QMap<quint64, quint32> m_byAge; // oldest first
    QHash<quint32, QSet<quint16>> m_frameParts;
    quint32 m_newestFrameId = 0;
    Counters m_counters;
};
