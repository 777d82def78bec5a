#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Pure readers of the video wire formats, shared by the provider, the compositor,
// the simulator and the fuzz targets so that none of them needs a socket.

/// Fields of an "RCT0" frame-message header.
struct FrameHeader
{
    quint32 frameId = 0;
    quint16 partIndex = 0;
    quint16 partCount = 0;
    quint16 screenWidth = 0;
    quint16 screenHeight = 0;
    quint16 cellSize = 0;
    quint16 rectCount = 0;
};

/// Checks the first 20 bytes of a frame message; fills header when they pass.
bool parseFrameHeader(const QByteArray &message, FrameHeader *header);

/// Fields of an "IMG0" fragment header.
struct FragmentHeader
{
    quint32 messageId = 0;
    quint16 fragmentIndex = 0;
    quint16 fragmentCount = 0;
};

/// Checks a fragment datagram (magic, length, indices); fills header when it passes.
bool parseFragmentHeader(const QByteArray &datagram, FragmentHeader *header);

/// One rectangle record of a frame message: where it goes and its JPEG bytes, which
/// point into the message.
struct RectRecord
{
    quint16 x = 0;
    quint16 y = 0;
    const char *data = nullptr;
    quint32 length = 0;
};

/// Reads the record at pos; false when its header or its data run past the end of the message.
bool parseRectRecord(const QByteArray &message, qsizetype pos, RectRecord *record);

/// The width and height that a JPEG's frame header declares, read without decoding, so
/// that a rectangle can be judged before any memory is spent on it. Skips what a decoder
/// skips on the way (fill bytes, stray bytes between segments); false when no frame
/// header comes before the first scan or the data ends.
bool readJpegSize(const char *data, qsizetype length, int *width, int *height);

constexpr int FrameHeaderSize = 20;
constexpr int RectHeaderSize = 8;
constexpr int FragmentHeaderSize = 16;
constexpr int FragmentPayloadSize = 1200;

/// Signed 32-bit serial-number difference a - b, used for every frame-number comparison.
inline qint32 serialDiff(quint32 a, quint32 b)
{
    return static_cast<qint32>(a - b);
}

/// Builders used by the simulator and tests: they produce exactly what parseFrameHeader reads.
QByteArray buildFrameHeader(const FrameHeader &header);
QByteArray buildRectRecord(quint16 x, quint16 y, const QByteArray &jpeg);
QByteArray buildFragment(quint32 messageId, quint16 index, quint16 count, const QByteArray &payload);

/// Cuts a message into "IMG0" datagrams of at most FragmentPayloadSize payload bytes each
/// (one empty fragment for an empty message).
QList<QByteArray> buildFragments(quint32 messageId, const QByteArray &message);
