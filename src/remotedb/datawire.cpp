/*
 * Converts between the data channel's wire forms and the program's values, keeping no state
 * between calls. Text frames are JSON: they are parsed first and then classified, and an
 * unreadable one becomes an empty object, which classifies as Ignored. Binary frames carry a
 * marker, a transfer id and a chunk index ahead of the content. That content is compressed
 * separately, so a receiver parses the frame before it inflates the chunk.
 */
#include "datawire.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QtEndian>

#include <zlib.h>

#include <climits>
#include <cstring>

namespace {

const QLatin1String OpKey("op");
const QLatin1String IdKey("id");
constexpr char ChunkMagic[4] = { 'D', 'B', 'C', '0' };

} // namespace

QByteArray buildDataRequest(const QString &op, QJsonObject payload, quint32 id)
{
    // Replaces an id already in the payload, as the next insert does for op. The qint64 keeps the
    // full unsigned range: 4294967295 stays itself instead of turning into -1.
    payload.insert(IdKey, qint64(id));
    payload.insert(OpKey, op);
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

QByteArray buildDataMessage(const QString &op, QJsonObject payload)
{
    payload.insert(OpKey, op);
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

QJsonObject parseDataFrame(const QByteArray &utf8)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

DataFrameKind classifyDataFrame(const QJsonObject &frame)
{
    const QString event = frame.value(QLatin1String("event")).toString();
    if (event == QLatin1String("sender_connected"))
        return DataFrameKind::SenderConnected;
    if (event == QLatin1String("sender_disconnected"))
        return DataFrameKind::SenderDisconnected;
    if (!event.isEmpty())
        return DataFrameKind::Event;
    // Reached when event is absent, empty or not a string; a frame with both an event name and an
    // id has already been taken as an event.
    return frame.contains(IdKey) ? DataFrameKind::Reply : DataFrameKind::Ignored;
}

QJsonObject dataErrorReply(const QString &text)
{
    return QJsonObject { { QLatin1String("ok"), false }, { QLatin1String("error"), text } };
}

QString dataTimeoutText(int timeoutMs)
{
    // Exactly 10000 still counts as short and gives the second text.
    return timeoutMs > 10000 ? QStringLiteral("Терминал не ответил")
                             : QStringLiteral("Терминал не подключён к каналу данных");
}

QJsonObject dataTimeoutReply(int timeoutMs)
{
    QJsonObject reply = dataErrorReply(dataTimeoutText(timeoutMs));
    reply.insert(QLatin1String("timedOut"), true);
    return reply;
}

bool isDataTimeoutReply(const QJsonObject &reply)
{
    return reply.value(QLatin1String("timedOut")).toBool() && !reply.value(QLatin1String("ok")).toBool();
}

bool parseChunkFrame(const QByteArray &frame, ChunkFrame *chunk)
{
    if (frame.size() < ChunkFrameHeaderSize || !frame.startsWith(QByteArrayView(ChunkMagic, 4)))
        return false;
    const char *p = frame.constData();
    chunk->transferId = qFromBigEndian<quint32>(p + 4);
    chunk->index = qFromBigEndian<quint32>(p + 8);
    // A view into frame, not a copy: it may be used only while the frame's bytes stay alive and
    // unchanged.
    chunk->content = QByteArrayView(p + ChunkFrameHeaderSize, frame.size() - ChunkFrameHeaderSize);
    return true;
}

QByteArray buildChunkFrame(quint32 transferId, quint32 index, QByteArrayView content)
{
    QByteArray frame(ChunkFrameHeaderSize, Qt::Uninitialized);
    char *p = frame.data();
    memcpy(p, ChunkMagic, 4);
    qToBigEndian<quint32>(transferId, p + 4);
    qToBigEndian<quint32>(index, p + 8);
    frame.append(content.data(), content.size());
    return frame;
}

QByteArray compressChunk(QByteArrayView data, int level)
{
    // qCompress puts the uncompressed length in front as four big-endian bytes, which
    // uncompressChunk reads back. Empty data does not survive the round trip, since a length of 0
    // is rejected there.
    return qCompress(reinterpret_cast<const uchar *>(data.data()), data.size(), level);
}

QByteArray uncompressChunk(QByteArrayView content)
{
    // 4 length bytes, then at least a zlib header.
    if (content.size() < 6 || content.size() - 4 > qsizetype(UINT_MAX))
        return {};
    const quint32 announced = qFromBigEndian<quint32>(content.data());
    if (announced == 0 || announced > quint32(ChunkDataSize))
        return {};

    // Inflated by hand rather than by qUncompress, which grows its buffer for as long as the
    // stream goes on: here the output never exceeds the announced length, a stream that
    // would go beyond it is as corrupt as a damaged one, and nothing is printed about it.
    QByteArray data(qsizetype(announced), Qt::Uninitialized);
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return {};
    // zlib declares its input pointer non-const but only reads through it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data() + 4));
    stream.avail_in = uInt(content.size() - 4);
    stream.next_out = reinterpret_cast<Bytef *>(data.data());
    stream.avail_out = uInt(announced);
    int rc = inflate(&stream, Z_FINISH);
    if (rc != Z_STREAM_END && stream.avail_out == 0) {
        // The output is full: only the end of the stream may follow, not one byte more.
        Bytef extra = 0;
        stream.next_out = &extra;
        stream.avail_out = 1;
        // With 100 bytes announced and 100 written, inflate may stop before it has read the
        // stream's end. The spare byte lets it go on: a proper end leaves avail_out at 1, while a
        // 101st byte brings it to 0 and the chunk is rejected.
        rc = inflate(&stream, Z_FINISH);
        if (stream.avail_out == 0)
            rc = Z_DATA_ERROR;
    }
    // Exactly the announced length, and nothing after the stream.
    const bool whole = rc == Z_STREAM_END && stream.total_out == announced && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? data : QByteArray();
}
