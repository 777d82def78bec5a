#pragma once

#include <QByteArray>
#include <QHash>

/// The head of one HTTP/1.x request, read by the server's small request reader.
class SimHttpRequest
{
public:
    enum class Result
    {
        Incomplete,
        Complete,
        Malformed,
        TooLarge
    };

    static constexpr int MaxHeadBytes = 16 * 1024;
    static constexpr int MaxHeaders = 64;

    /// Parses the head at the start of bytes (which may hold more than the head).
    /// On Complete, headLength is the byte count up to and including the blank line.
    Result parse(const QByteArray &bytes);

    QByteArray method() const { return m_method; }
    /// The request target as sent, percent-encoding intact, without the query.
    QByteArray path() const { return m_path; }
    /// Header value by lower-case name; the last one wins for repeated names.
    QByteArray header(const QByteArray &lowerName) const { return m_headers.value(lowerName); }
    bool isWebSocketUpgrade() const;
    /// -1 when a Content-Length header is present but not a number.
    qint64 contentLength() const { return m_contentLength; }
    int headLength() const { return m_headLength; }

private:
    QByteArray m_method;
    QByteArray m_path;
    QHash<QByteArray, QByteArray> m_headers;
    qint64 m_contentLength = 0;
    int m_headLength = 0;
};
