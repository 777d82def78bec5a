#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QtGlobal>

// Pure builders and readers of the data channel's wire formats, shared by the channel,
// the downloader, the simulator, the tests and the fuzz targets, so none needs a socket.

/// A request text frame: the payload plus "op" and "id" (keys of the same name in the
/// payload are overwritten), as compact JSON in UTF-8.
QByteArray buildDataRequest(const QString &op, QJsonObject payload, quint32 id);
/// A one-way text frame: the payload plus "op", without "id".
QByteArray buildDataMessage(const QString &op, QJsonObject payload);
/// The object of a received text frame; an empty object for anything that is not a JSON object.
QJsonObject parseDataFrame(const QByteArray &utf8);

/// Elements kept of each top-level array of a large frame: more than any reader keeps
/// (10,000 tables listed, 1000 console rows, 200 page rows), so a reader still sees that
/// some were left out.
inline constexpr qsizetype DataFrameArrayBound = 10001;
/// Frames up to this many characters are parsed whole.
inline constexpr qsizetype DataFrameBoundedFrom = 1024 * 1024;
/// The member of a parsed frame that names each top-level array cut to
/// DataFrameArrayBound elements, with the number of elements it had: {"tables": 1000000}.
/// A member of that name sent by the peer is removed.
inline constexpr QLatin1StringView DataFrameTotalsKey("$truncated");
/// As parseDataFrame, from the text as received. A frame longer than DataFrameBoundedFrom
/// is walked once without building its values, and only the first DataFrameArrayBound
/// elements of each top-level array become values, so that a reply of millions of rows
/// costs neither a second copy of the text nor a value per row. Anything that is not one
/// well-formed JSON object gives an empty object, as in parseDataFrame.
QJsonObject parseDataFrame(QStringView text);

/// What a received text frame is, by its string member "event".
enum class DataFrameKind
{
    SenderConnected, // "sender_connected"
    SenderDisconnected, // "sender_disconnected"
    Event, // any other non-empty "event", for a consumer
    Reply, // no "event", has "id"
    Ignored, // no "event", no "id"
};
DataFrameKind classifyDataFrame(const QJsonObject &frame);

/// An error made by the channel itself: exactly {"ok": false, "error": text}.
QJsonObject dataErrorReply(const QString &text);
/// The error of a request that got no reply within timeoutMs: long operations report a
/// silent terminal, short ones a lost terminal.
QString dataTimeoutText(int timeoutMs);
/// The error of a request that got no reply within timeoutMs: dataTimeoutText plus
/// "timedOut" true. A time-out is no refusal: the terminal may still have done what was
/// asked, which a caller that writes must tell the operator.
QJsonObject dataTimeoutReply(int timeoutMs);
/// Whether a reply is the channel's own time-out error rather than an answer.
bool isDataTimeoutReply(const QJsonObject &reply);

inline constexpr int ChunkFrameHeaderSize = 12;
/// Uncompressed bytes of every chunk but the last; chunk i starts at i * ChunkDataSize.
inline constexpr int ChunkDataSize = 262144;

/// A "DBC0" chunk frame as read by parseChunkFrame. content points into the frame it was
/// read from and is valid only while that frame lives.
struct ChunkFrame
{
    quint32 transferId = 0;
    quint32 index = 0;
    QByteArrayView content; // qCompress format: 4-byte big-endian length, then a zlib stream
};

/// Reads a binary frame of the data channel: magic "DBC0", transfer id and chunk index
/// (both unsigned 32-bit big-endian), then the compressed content. Returns false, leaving
/// chunk untouched, for a frame shorter than 12 bytes or with another magic. Does not look
/// into the content; pass it to uncompressChunk.
bool parseChunkFrame(const QByteArray &frame, ChunkFrame *chunk);
/// Builds a "DBC0" frame around content that is already in qCompress format.
QByteArray buildChunkFrame(quint32 transferId, quint32 index, QByteArrayView content);
/// Compresses up to ChunkDataSize bytes of a file into a chunk's content (qCompress format).
QByteArray compressChunk(QByteArrayView data, int level = -1);
/// The bytes of a chunk's content, or an empty array when the content is corrupt or empty,
/// announces more than ChunkDataSize, inflates to another length than it announces, or has
/// bytes after its zlib stream. The announced length is checked before anything is
/// allocated, and inflating stops there, so neither a hostile length nor a stream that
/// inflates without end can make it reserve more than a chunk.
QByteArray uncompressChunk(QByteArrayView content);
