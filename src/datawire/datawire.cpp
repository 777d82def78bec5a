/*
 * Builds and reads the two kinds of frame on the data channel: JSON text frames and binary chunk
 * frames. Received text goes through parseDataFrame, whose empty object stands for a refused
 * frame, and then classifyDataFrame tells events from replies. Large text is first checked by
 * JsonWalker, and just the slices to be kept are handed to Qt's parser. A binary frame goes
 * through parseChunkFrame and then uncompressChunk, the reverse of compressChunk followed by
 * buildChunkFrame. The functions share no changing state.
 */
#include "datawire.h"

#include <QCoreApplication>
#include <QJsonArray>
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
    // The id is widened to qint64 so that values above 2147483647 stay positive in the JSON.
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

namespace {

// Nesting deeper than this is refused, as the whole-text parser refuses it.
constexpr int MaxDepth = 1024;

// Walks JSON text, checking its grammar without building values.
class JsonWalker
{
public:
    // The walker keeps a view, so the text must outlive it. After string() or value() returns
    // false the position may lie in the middle of a token, and the walk has to be given up.
    explicit JsonWalker(QStringView text)
        : m_text(text)
    {
    }

    qsizetype at() const { return m_at; }
    bool atEnd()
    {
        skipSpace();
        return m_at == m_text.size();
    }
    // Consumes c only on a match; otherwise just the white space before it is skipped, so a caller
    // can go on to try another token at the same place.
    bool next(char16_t c)
    {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at].unicode() == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Leaves c unread but does move past white space. parseDataFrame relies on that to make at()
    // the exact start of the next token.
    bool peek(char16_t c)
    {
        skipSpace();
        return m_at < m_text.size() && m_text[m_at].unicode() == c;
    }
    bool string()
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at].unicode() != u'"')
            return false;
        ++m_at;
        while (m_at < m_text.size()) {
            const char16_t c = m_text[m_at++].unicode();
            if (c == u'"')
                return true;
            if (c < 0x20)
                return false;
            if (c == u'\\') {
                if (m_at >= m_text.size())
                    return false;
                const char16_t escaped = m_text[m_at++].unicode();
                if (escaped == u'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (m_at >= m_text.size() || !isHexDigit(m_text[m_at++].unicode()))
                            return false;
                    }
                } else if (!QStringView(u"\"\\/bfnrt").contains(QChar(escaped))) {
                    return false;
                }
            }
        }
        return false;
    }
    // Calls itself for nested containers, with depth counting the levels above the value. The
    // limit on depth also bounds the recursion, so deeply nested input cannot exhaust the stack.
    bool value(int depth)
    {
        skipSpace();
        if (m_at >= m_text.size() || depth > MaxDepth)
            return false;
        switch (m_text[m_at].unicode()) {
        case u'"':
            return string();
        case u'{':
            ++m_at;
            if (next(u'}'))
                return true;
            do {
                if (!string() || !next(u':') || !value(depth + 1))
                    return false;
            } while (next(u','));
            return next(u'}');
        case u'[':
            ++m_at;
            if (next(u']'))
                return true;
            // After a comma another value is required: in "[1,]" value() meets "]", falls through
            // to number() and fails.
            do {
                if (!value(depth + 1))
                    return false;
            } while (next(u','));
            return next(u']');
        case u't':
            return word(u"true");
        case u'f':
            return word(u"false");
        case u'n':
            return word(u"null");
        default:
            // Any other character lands here and fails unless it is a minus sign or a digit.
            return number();
        }
    }

private:
    static bool isHexDigit(char16_t c)
    {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }
    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
    void skipSpace()
    {
        while (m_at < m_text.size()) {
            const char16_t c = m_text[m_at].unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                return;
            ++m_at;
        }
    }
    bool word(QStringView expected)
    {
        // Only the beginning is compared. For "truex" this succeeds with the position at "x", and
        // the caller then fails because it finds neither a comma nor a closing bracket.
        if (!m_text.mid(m_at).startsWith(expected))
            return false;
        m_at += expected.size();
        return true;
    }
    bool digits()
    {
        const qsizetype start = m_at;
        while (m_at < m_text.size() && isDigit(m_text[m_at].unicode()))
            ++m_at;
        return m_at > start;
    }
    bool number()
    {
        if (m_at < m_text.size() && m_text[m_at].unicode() == u'-')
            ++m_at;
        // As the parser: a number does not begin with 0 and a further digit.
        if (m_at < m_text.size() && m_text[m_at].unicode() == u'0') {
            ++m_at;
            if (m_at < m_text.size() && isDigit(m_text[m_at].unicode()))
                return false;
        } else if (!digits()) {
            return false;
        }
        // A point or an exponent must be followed by at least one digit, so "1." and "1e+" are
        // refused.
        if (m_at < m_text.size() && m_text[m_at].unicode() == u'.') {
            ++m_at;
            if (!digits())
                return false;
        }
        if (m_at < m_text.size() && (m_text[m_at].unicode() == u'e' || m_text[m_at].unicode() == u'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at].unicode() == u'+' || m_text[m_at].unicode() == u'-'))
                ++m_at;
            if (!digits())
                return false;
        }
        return true;
    }

    QStringView m_text;
    qsizetype m_at = 0;
};

// One JSON value given as text; undefined when the text is not one.
QJsonValue parseValue(QStringView text)
{
    // The brackets make a bare string or number a document the parser accepts. The size check
    // below then refuses empty text and text such as "1,2", which would parse as no element or
    // two.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped += '[';
    wrapped += text.toUtf8();
    wrapped += ']';
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return document.array().first();
}

} // namespace

QJsonObject parseDataFrame(QStringView text)
{
    if (text.size() <= DataFrameBoundedFrom) {
        QJsonObject frame = parseDataFrame(text.toUtf8());
        // Removed here too, so that a totals member in a result can only come from the walk below.
        frame.remove(DataFrameTotalsKey);
        return frame;
    }
    JsonWalker walker(text);
    if (!walker.next(u'{'))
        return {};
    QJsonObject frame;
    QJsonObject totals;
    if (!walker.next(u'}')) {
        do {
            // Called for its side effect: it skips white space, so keyStart is the opening quote.
            walker.peek(u'"');
            const qsizetype keyStart = walker.at();
            if (!walker.string())
                return {};
            const QJsonValue key = parseValue(text.mid(keyStart, walker.at() - keyStart));
            if (!walker.next(u':'))
                return {};
            // Again only to skip white space before the start is noted.
            walker.peek(u'[');
            const qsizetype valueStart = walker.at();
            qsizetype valueEnd = -1;
            qsizetype elements = 0;
            if (walker.next(u'[')) {
                if (!walker.next(u']')) {
                    do {
                        if (!walker.value(1))
                            return {};
                        // Marks the end of the last element to keep, before the comma. The walk
                        // still goes on to the end of the array, because the remaining elements
                        // must be counted and their grammar checked.
                        if (++elements == DataFrameArrayBound)
                            valueEnd = walker.at();
                    } while (walker.next(u','));
                    if (!walker.next(u']'))
                        return {};
                }
            } else if (!walker.value(0)) {
                return {};
            }
            // An array of exactly 10001 elements sets valueEnd but is not cut. With 10002 the
            // slice ends after element 10001 and lacks its closing bracket, which is added before
            // parsing.
            const bool cut = elements > DataFrameArrayBound;
            const QJsonValue value = cut
                ? parseValue(text.mid(valueStart, valueEnd - valueStart).toString() + QLatin1Char(']'))
                : parseValue(text.mid(valueStart, walker.at() - valueStart));
            // The parser has the last word: a slice it refuses makes the whole frame fail, even
            // though the walker accepted it.
            if (value.isUndefined() || !key.isString())
                return {};
            frame.insert(key.toString(), value);
            // A repeated key replaces the earlier value, so its total must follow: when a cut
            // array is replaced by a value kept whole, the old count has to go.
            if (cut)
                totals.insert(key.toString(), qint64(elements));
            else
                totals.remove(key.toString());
        } while (walker.next(u','));
        if (!walker.next(u'}'))
            return {};
    }
    // Text after the closing brace, other than white space, refuses the frame.
    if (!walker.atEnd())
        return {};
    // The peer's own member goes first, since the insert below happens only when something was
    // cut.
    frame.remove(DataFrameTotalsKey);
    if (!totals.isEmpty())
        frame.insert(DataFrameTotalsKey, totals);
    return frame;
}

DataFrameKind classifyDataFrame(const QJsonObject &frame)
{
    // A missing or non-string "event" reads as empty, so {"event": 5, "id": 7} counts as a reply.
    const QString event = frame.value(QLatin1String("event")).toString();
    if (event == QLatin1String("sender_connected"))
        return DataFrameKind::SenderConnected;
    if (event == QLatin1String("sender_disconnected"))
        return DataFrameKind::SenderDisconnected;
    if (!event.isEmpty())
        return DataFrameKind::Event;
    // Only the presence of "id" is tested; its type and value are left to the consumer.
    return frame.contains(IdKey) ? DataFrameKind::Reply : DataFrameKind::Ignored;
}

QJsonObject dataErrorReply(const QString &text)
{
    return QJsonObject { { QLatin1String("ok"), false }, { QLatin1String("error"), text } };
}

QString dataTimeoutText(int timeoutMs)
{
    // The limit itself counts as short: 10000 gives the second text, 10001 the first.
    return timeoutMs > 10000 ? QCoreApplication::translate("DataChannel", "Терминал не ответил")
                             : QCoreApplication::translate("DataChannel", "Терминал не подключён к каналу данных");
}

QJsonObject dataTimeoutReply(int timeoutMs)
{
    QJsonObject reply = dataErrorReply(dataTimeoutText(timeoutMs));
    reply.insert(QLatin1String("timedOut"), true);
    return reply;
}

bool isDataTimeoutReply(const QJsonObject &reply)
{
    // A missing member reads as false, so an ordinary error without "timedOut" does not match.
    return reply.value(QLatin1String("timedOut")).toBool() && !reply.value(QLatin1String("ok")).toBool();
}

bool parseChunkFrame(const QByteArray &frame, ChunkFrame *chunk)
{
    // The length is tested first because the header reads below need all 12 bytes.
    if (frame.size() < ChunkFrameHeaderSize || !frame.startsWith(QByteArrayView(ChunkMagic, 4)))
        return false;
    const char *p = frame.constData();
    chunk->transferId = qFromBigEndian<quint32>(p + 4);
    chunk->index = qFromBigEndian<quint32>(p + 8);
    // A frame of exactly 12 bytes passes with empty content, which uncompressChunk then refuses.
    chunk->content = QByteArrayView(p + ChunkFrameHeaderSize, frame.size() - ChunkFrameHeaderSize);
    return true;
}

QByteArray buildChunkFrame(quint32 transferId, quint32 index, QByteArrayView content)
{
    // The header bytes start out undefined; the three writes below, at offsets 0, 4 and 8, fill
    // all 12.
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
    return qCompress(reinterpret_cast<const uchar *>(data.data()), data.size(), level);
}

QByteArray uncompressChunk(QByteArrayView content)
{
    // 4 length bytes, then at least a zlib header.
    if (content.size() < 6 || content.size() - 4 > qsizetype(UINT_MAX))
        return {};
    // The largest length accepted is 262144, stored as the bytes 00 04 00 00.
    const quint32 announced = qFromBigEndian<quint32>(content.data());
    if (announced == 0 || announced > quint32(ChunkDataSize))
        return {};

    // Inflated by hand rather than by qUncompress, which grows its buffer for as long as the
    // stream goes on: here the output never exceeds the announced length, a stream that
    // would go beyond it is as corrupt as a damaged one, and nothing is printed about it.
    QByteArray data(qsizetype(announced), Qt::Uninitialized);
    // Zeroed fields make zlib use its default allocator.
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return {};
    // The cast only satisfies zlib's non-const pointer type; inflate does not write to its input.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data() + 4));
    stream.avail_in = uInt(content.size() - 4);
    stream.next_out = reinterpret_cast<Bytef *>(data.data());
    stream.avail_out = uInt(announced);
    int rc = inflate(&stream, Z_FINISH);
    if (rc != Z_STREAM_END && stream.avail_out == 0) {
        // The output is full: only the end of the stream may follow, not one byte more.
        Bytef extra = 0;
        // inflate can fill the output before it has read the stream's trailer. One spare byte lets
        // it go on: if it reaches the end without using the byte, the length was right; if the
        // byte gets written, the stream is longer than announced.
        stream.next_out = &extra;
        stream.avail_out = 1;
        rc = inflate(&stream, Z_FINISH);
        if (stream.avail_out == 0)
            rc = Z_DATA_ERROR;
    }
    // Exactly the announced length, and nothing after the stream.
    const bool whole = rc == Z_STREAM_END && stream.total_out == announced && stream.avail_in == 0;
    // Reached on success and failure alike, so zlib's state is freed either way; the totals were
    // read beforehand.
    inflateEnd(&stream);
    return whole ? data : QByteArray();
}
