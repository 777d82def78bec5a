/*
 * Turns a session recording into bytes and back: a header with magic, version, code and start
 * time, then records that each carry their own length. Integers are stored big-endian. The
 * encoders answer over-long input with a null array, by the same limits the parser applies, and
 * the parser fills a local Recording that reaches the caller only once the header has been
 * accepted.
 */
#include "recordingformat.h"

#include <QtEndian>

#include <cstring>

namespace RecordingFormat {

namespace {

constexpr int FixedHeaderSize = MagicSize + 2 + 2; // magic, version, code length
constexpr int RecordPrefixSize = 4;
// Counted by a record's length field, unlike the prefix: a payload of 10 bytes is stored with
// length 15 and takes 19 bytes.
constexpr int RecordFixedSize = 1 + 4; // kind, time

template <typename T> void appendBigEndian(QByteArray *bytes, T value)
{
    char buffer[sizeof(T)];
    qToBigEndian(value, buffer);
    bytes->append(buffer, sizeof(T));
}

} // namespace

QByteArray encodeHeader(const QString &code, qint64 startMs)
{
    const QByteArray utf8 = code.toUtf8();
    if (utf8.size() > MaxCodeBytes)
        return {};
    QByteArray bytes(Magic, MagicSize);
    appendBigEndian<quint16>(&bytes, Version);
    appendBigEndian<quint16>(&bytes, quint16(utf8.size()));
    bytes.append(utf8);
    appendBigEndian<qint64>(&bytes, startMs);
    return bytes;
}

QByteArray encodeRecord(Kind kind, quint32 timeMs, const QByteArray &payload)
{
    // The limit includes kind and time, so the largest payload is exactly 64 MiB.
    if (quint64(payload.size()) + RecordFixedSize > MaxRecordLength)
        return {};
    QByteArray bytes;
    bytes.reserve(RecordPrefixSize + RecordFixedSize + payload.size());
    appendBigEndian<quint32>(&bytes, quint32(RecordFixedSize + payload.size()));
    bytes.append(char(kind));
    appendBigEndian<quint32>(&bytes, timeMs);
    bytes.append(payload);
    return bytes;
}

bool parseRecording(const QByteArray &bytes, Recording *out)
{
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    if (size < FixedHeaderSize || std::memcmp(data, Magic, MagicSize) != 0)
        return false;
    const quint16 version = qFromBigEndian<quint16>(data + MagicSize);
    const quint16 codeLength = qFromBigEndian<quint16>(data + MagicSize + 2);
    // The 8 is the start time behind the code; without this check its read could run past the end.
    if (version != Version || codeLength > MaxCodeBytes || size < FixedHeaderSize + codeLength + 8)
        return false;
    Recording recording;
    recording.header.version = version;
    recording.header.code = QString::fromUtf8(data + FixedHeaderSize, codeLength);
    recording.header.startMs = qFromBigEndian<qint64>(data + FixedHeaderSize + codeLength);

    qsizetype pos = FixedHeaderSize + codeLength + 8;
    while (pos < size) {
        // Fewer than 9 bytes cannot hold even an empty record. The records read before stay in the
        // result.
        if (size - pos < RecordPrefixSize + RecordFixedSize) {
            recording.truncated = true;
            break;
        }
        const quint32 length = qFromBigEndian<quint32>(data + pos);
        const quint8 kind = quint8(data[pos + RecordPrefixSize]);
        // Checking length against the bytes behind the prefix guarantees mid() a whole payload,
        // and its lower bound makes pos advance by at least 9.
        if (length < RecordFixedSize || length > MaxRecordLength || quint64(size - pos - RecordPrefixSize) < length
            || kind < quint8(Kind::FrameMessage) || kind > quint8(Kind::FullScreen)) {
            recording.truncated = true;
            break;
        }
        Record record;
        record.kind = Kind(kind);
        record.timeMs = qFromBigEndian<quint32>(data + pos + RecordPrefixSize + 1);
        record.payload = bytes.mid(pos + RecordPrefixSize + RecordFixedSize, length - RecordFixedSize);
        recording.records.append(record);
        pos += RecordPrefixSize + length;
    }
    *out = std::move(recording);
    return true;
}

} // namespace RecordingFormat
