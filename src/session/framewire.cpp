/*
 * Reads and writes the big-endian layout of frame messages, rectangle records and the fragments
 * that carry messages in datagrams. Reading goes from the outside in: a fragment header, then the
 * frame header of the joined message, then its records one by one, and last the size a record's
 * JPEG declares. The parsers check lengths before they touch the bytes and report bad input by
 * returning false. The builders write the same offsets, so a layout change has to be made on both
 * sides. Nothing here keeps state between calls.
 */
#include "framewire.h"

#include <QtEndian>

#include <cstring>

namespace {

// Does no bounds check: callers make sure two bytes are there. The pointer may be unaligned, as
// record positions depend on JPEG lengths.
quint16 read16(const char *p)
{
    return qFromBigEndian<quint16>(p);
}

quint32 read32(const char *p)
{
    return qFromBigEndian<quint32>(p);
}

void append16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToBigEndian(value, bytes);
    // The explicit length matters because the bytes may hold zeros and have no terminator.
    out.append(bytes, 2);
}

void append32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// Both headers open alike: magic, a 32-bit number, then a 16-bit index below a non-zero count.
bool checkNumberedHeader(const QByteArray &bytes, const char *magic, qsizetype minimumSize)
{
    // Both magics are four bytes: compared in place, without measuring the text first.
    if (bytes.size() < minimumSize || std::memcmp(bytes.constData(), magic, 4) != 0)
        return false;
    const char *p = bytes.constData();
    // Reads up to byte 12, so minimumSize must be at least that; the callers pass 20 and 16.
    const quint16 count = read16(p + 10);
    return count != 0 && read16(p + 8) < count;
}

} // namespace

bool parseFrameHeader(const QByteArray &message, FrameHeader *header)
{
    if (!checkNumberedHeader(message, "RCT0", FrameHeaderSize))
        return false;
    if (header) {
        const char *p = message.constData();
        header->frameId = read32(p + 4);
        header->partIndex = read16(p + 8);
        header->partCount = read16(p + 10);
        header->screenWidth = read16(p + 12);
        header->screenHeight = read16(p + 14);
        header->cellSize = read16(p + 16);
        header->rectCount = read16(p + 18);
    }
    return true;
}

bool parseFragmentHeader(const QByteArray &datagram, FragmentHeader *header)
{
    if (!checkNumberedHeader(datagram, "IMG0", FragmentHeaderSize))
        return false;
    if (header) {
        const char *p = datagram.constData();
        header->messageId = read32(p + 4);
        header->fragmentIndex = read16(p + 8);
        header->fragmentCount = read16(p + 10);
    }
    return true;
}

bool parseRectRecord(const QByteArray &message, qsizetype pos, RectRecord *record)
{
    const qsizetype left = message.size() - pos;
    if (pos < 0 || left < RectHeaderSize)
        return false;
    const char *p = message.constData() + pos;
    const quint32 length = read32(p + 4);
    // Comparing with what is left avoids adding an untrusted length to pos. With 40 bytes and pos
    // 20, left is 20 and a length up to 12 passes.
    if (length > quint64(left - RectHeaderSize))
        return false;
    record->x = read16(p);
    record->y = read16(p + 2);
    // Borrowed, not copied: the message must outlive the record unchanged. The next record would
    // start at pos + RectHeaderSize + length.
    record->data = p + RectHeaderSize;
    record->length = length;
    return true;
}

bool readJpegSize(const char *data, qsizetype length, int *width, int *height)
{
    // Plain char may be signed, and then would never equal 0xFF.
    const auto *bytes = reinterpret_cast<const uchar *>(data);
    if (length < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    qsizetype pos = 2;
    for (;;) {
        // A decoder looks for the next marker past anything else, and past fill bytes.
        while (pos < length && bytes[pos] != 0xFF)
            ++pos;
        while (pos < length && bytes[pos] == 0xFF)
            ++pos;
        if (pos >= length)
            return false;
        const uchar marker = bytes[pos++];
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length field follows
        if (marker == 0xD9 || marker == 0xDA)
            return false; // the image ends or a scan starts before any frame header
        if (pos + 2 > length)
            return false;
        const quint16 segment = read16(data + pos);
        // The length counts its own two bytes, so a smaller one is malformed; this also keeps pos
        // moving forward.
        if (segment < 2)
            return false;
        // C4, C8 and CC lie in the same range but are not frame headers.
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            // Length (2), precision (1), height (2), width (2).
            if (segment < 7 || pos + 7 > length)
                return false;
            const int h = read16(data + pos + 3);
            const int w = read16(data + pos + 5);
            if (w == 0 || h == 0)
                return false;
            *width = w;
            *height = h;
            return true;
        }
        // May land past the end; the checks at the top of the loop then return false.
        pos += segment;
    }
}

QByteArray buildFrameHeader(const FrameHeader &header)
{
    QByteArray out;
    out.reserve(FrameHeaderSize);
    out.append("RCT0", 4);
    append32(out, header.frameId);
    append16(out, header.partIndex);
    append16(out, header.partCount);
    append16(out, header.screenWidth);
    append16(out, header.screenHeight);
    append16(out, header.cellSize);
    append16(out, header.rectCount);
    return out;
}

QByteArray buildRectRecord(quint16 x, quint16 y, const QByteArray &jpeg)
{
    QByteArray out;
    out.reserve(RectHeaderSize + jpeg.size());
    append16(out, x);
    append16(out, y);
    // Counts the JPEG bytes alone, without the record header, as parseRectRecord expects.
    append32(out, static_cast<quint32>(jpeg.size()));
    out.append(jpeg);
    return out;
}

QByteArray buildFragment(quint32 messageId, quint16 index, quint16 count, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(FragmentHeaderSize + payload.size());
    out.append("IMG0", 4);
    append32(out, messageId);
    append16(out, index);
    append16(out, count);
    // Fills bytes 12 to 15, which parseFragmentHeader does not read.
    append32(out, 0);
    out.append(payload);
    return out;
}

QList<QByteArray> buildFragments(quint32 messageId, const QByteArray &message)
{
    // Rounds up: 2500 bytes give 3 fragments (1200, 1200, 100), 2400 give 2.
    const qsizetype count = qMax<qsizetype>(1, (message.size() + FragmentPayloadSize - 1) / FragmentPayloadSize);
    QList<QByteArray> out;
    // Index and count are 16 bits wide on the wire. A message needing more than 65535 fragments
    // yields an empty list, which an empty message never does.
    if (count > 0xFFFF)
        return out;
    out.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray payload = message.mid(i * FragmentPayloadSize, FragmentPayloadSize);
        out.append(buildFragment(messageId, static_cast<quint16>(i), static_cast<quint16>(count), payload));
    }
    return out;
}
