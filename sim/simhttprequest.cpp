/*
 * Turns the first bytes of a connection into one HTTP request head: request line, header table and
 * declared body length. The caller passes its buffer to parse() again as more arrives, because
 * nothing is kept between calls while the answer is Incomplete. Once the blank line is found, the
 * head is cut into lines, and each one must pass its check before parse() returns Complete. The
 * fields describe the request only after that answer, since an early return can leave some of them
 * from a previous call.
 */
#include "simhttprequest.h"

#include <QList>

namespace {

// Method and header names must be visible ASCII without separators. Blanks, control characters and
// bytes from 127 up fail, and so does an empty name.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || c == ':' || c == '(' || c == ')' || c == '"' || c == '/' || c == '[' || c == ']')
            return false;
    }
    return true;
}

// Without any "\r\n" the whole text is the single line, so the list is never empty and parse() may
// call first() unchecked.
QList<QByteArray> splitLines(const QByteArray &head)
{
    QList<QByteArray> lines;
    int start = 0;
    while (true) {
        const int end = head.indexOf("\r\n", start);
        if (end < 0) {
            lines << head.mid(start);
            return lines;
        }
        lines << head.mid(start, end - start);
        start = end + 2;
    }
}

} // namespace

SimHttpRequest::Result SimHttpRequest::parse(const QByteArray &bytes)
{
    // A head of exactly 16384 bytes is the largest accepted: a blank line found at offset 16380
    // passes, one at 16381 does not. A buffer that already holds 16384 bytes without a blank line
    // can no longer become acceptable, so it is refused at once.
    const int end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return bytes.size() >= MaxHeadBytes ? Result::TooLarge : Result::Incomplete;
    if (end + 4 > MaxHeadBytes)
        return Result::TooLarge;
    m_headLength = end + 4;
    m_headers.clear();
    m_contentLength = 0;

    const QList<QByteArray> lines = splitLines(bytes.left(end));
    const QList<QByteArray> requestLine = lines.first().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine.at(0)) || !requestLine.at(2).startsWith("HTTP/1."))
        return Result::Malformed;
    m_method = requestLine.at(0);
    QByteArray target = requestLine.at(1);
    if (!target.startsWith('/'))
        return Result::Malformed;
    const int query = target.indexOf('?');
    m_path = query >= 0 ? target.left(query) : target;

    if (lines.size() - 1 > MaxHeaders)
        return Result::Malformed;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.contains('\r') || line.contains('\n'))
            return Result::Malformed;
        // A missing colon gives -1 and an empty name gives 0, and both are refused. A folded
        // continuation line fails too, because its leading blank is not allowed in a name.
        const int colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return Result::Malformed;
        m_headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    if (m_headers.contains("content-length")) {
        bool ok = false;
        m_contentLength = m_headers.value("content-length").toLongLong(&ok);
        if (!ok || m_contentLength < 0)
            return Result::Malformed;
    }
    if (m_headers.contains("transfer-encoding"))
        return Result::Malformed; // chunked bodies are not needed by any route
    return Result::Complete;
}

// Both headers are searched without regard to case, so "Connection: keep-alive, Upgrade" matches;
// an absent header reads as empty and does not.
bool SimHttpRequest::isWebSocketUpgrade() const
{
    return m_headers.value("upgrade").toLower().contains("websocket")
        && m_headers.value("connection").toLower().contains("upgrade");
}
