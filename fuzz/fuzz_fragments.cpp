// UDP video fragments as a network might deliver them: any bytes, split into datagrams,
// through reassembly, its byte bound and part tracking. Plain Qt Core: no application.
#include "fragmentreassembler.h"

#include <QLoggingCategory>

#include <cstdint>

namespace {

// Small, so that inputs reach the bound and the dropping of the oldest messages.
constexpr qint64 MaxPendingBytes = 8 * 1024;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FragmentReassembler reassembler(MaxPendingBytes);
    // Each datagram: one length byte, then that many bytes; "IMG0" is put in front of
    // datagrams whose length byte is odd, so that most of them get past the magic. The
    // clock moves on by the low bits of the length byte, so messages also go stale.
    size_t pos = 0;
    qint64 now = 0;
    while (pos < size) {
        const size_t length = qMin<size_t>(data[pos], size - pos - 1);
        now += data[pos] & 0x3F;
        ++pos;
        QByteArray datagram;
        if (length % 2)
            datagram = QByteArrayLiteral("IMG0");
        datagram.append(reinterpret_cast<const char *>(data + pos), qsizetype(length));
        pos += length;
        const QByteArray message = reassembler.addFragment(datagram, now);
        if (reassembler.pendingBytes() > MaxPendingBytes || reassembler.pendingBytes() < 0)
            __builtin_trap();
        quint32 frameId = 0;
        if (!message.isNull())
            reassembler.trackParts(message, &frameId);
        reassembler.dropStale(now);
    }
    return 0;
}
