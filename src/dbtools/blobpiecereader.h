#pragma once

#include "dbrequester.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

/// Reads one BLOB of a table row from the terminal, which sends a BLOB over the inline limit
/// only as its size: numbered pieces of that size, asked for by the row's key, a thousand
/// pieces a request. The bytes go to the caller as each reply arrives, so that the caller
/// decides whether they are kept or passed on.
class BlobPieceReader
{
public:
    /// Bytes read per piece: what the terminal still sends inline.
    static constexpr int PieceBytes = 1024;
    static constexpr int PiecesPerRequest = 1000;
    static constexpr int RequestTimeoutMs = 10000;

    /// The next bytes of the value, in order; false stops the read and nothing more is called.
    using Sink = std::function<bool(const QByteArray &bytes)>;
    /// The end of the read: an empty error when every byte of the stated size arrived.
    using Done = std::function<void(const QString &error)>;

    BlobPieceReader();
    ~BlobPieceReader();
    BlobPieceReader(const BlobPieceReader &) = delete;
    BlobPieceReader &operator=(const BlobPieceReader &) = delete;

    /// Starts reading column of the row of table (in db) whose keyColumns hold keyValues;
    /// size is the byte count the page stated. Either callback may run before start returns.
    void start(DbRequester *requester, const QJsonValue &db, const QString &table, const QString &column,
        const QStringList &keyColumns, const QJsonArray &keyValues, qint64 size, Sink sink, Done done);
    /// Drops the read under way: its late replies call nothing.
    void cancel();
    bool running() const { return m_running; }

    /// The piece query for a table's cell: the SQL, whose parameters are the size, then the key values.
    static QString pieceSql(const QString &table, const QString &column, const QStringList &keyColumns);

private:
    void fetch(int offset);
    void end(const QString &error);

    DbRequester *m_requester = nullptr;
    QJsonObject m_query;
    qint64 m_size = 0;
    qint64 m_received = 0;
    bool m_running = false;
    Sink m_sink;
    Done m_done;
    // Replies hold a weak copy: one that comes after a cancel, a new start or the reader's end
    // finds it expired.
    std::shared_ptr<int> m_token;
};
