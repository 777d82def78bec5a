/*
 * Pulls one large value over a request channel as an ordered series of Base64 pieces and hands on
 * the decoded bytes. start builds the query once, fetch sends it with a growing offset, and each
 * reply either leads to the next fetch or finishes the read. The bytes received are counted
 * against the stated size, so a value whose length changed meanwhile ends in an error. A shared
 * token stands for the current read, and dropping it silences replies still under way.
 */
#include "blobpiecereader.h"

#include "sqltext.h"

#include <QCoreApplication>

#include <utility>

namespace {

const QString BlobKey = QStringLiteral("$blob");

} // namespace

BlobPieceReader::BlobPieceReader() = default;

BlobPieceReader::~BlobPieceReader() = default;

QString BlobPieceReader::pieceSql(const QString &table, const QString &column, const QStringList &keyColumns)
{
    // Numbered pieces of the one row the key names; every outside value is bound, and the
    // names are quoted.
    QStringList conditions;
    // ?1 is the size, so the first key column takes ?2 and the order must match the key values.
    // IS, unlike =, also matches a NULL key value.
    for (int i = 0; i < keyColumns.size(); ++i)
        conditions << QStringLiteral("t.%1 IS ?%2").arg(SqlText::quoteIdentifier(keyColumns.at(i))).arg(i + 2);
    // The recursion yields the 1-based starts 1, 1025, 2049 and so on up to the size: 2500 bytes
    // make pieces of 1024, 1024 and 452. Without the ORDER BY, limit and offset could cut the rows
    // differently from one request to the next.
    return QStringLiteral("WITH RECURSIVE pieces(at) AS (SELECT 1 UNION ALL SELECT at + %1 FROM pieces "
                          "WHERE at + %1 <= ?1) SELECT substr(t.%2, pieces.at, %1) FROM pieces, %3 AS t WHERE %4 "
                          "ORDER BY pieces.at")
        .arg(PieceBytes)
        .arg(
            SqlText::quoteIdentifier(column), SqlText::quoteIdentifier(table), conditions.join(QLatin1String(" AND ")));
}

void BlobPieceReader::start(DbRequester *requester, const QJsonValue &db, const QString &table, const QString &column,
    const QStringList &keyColumns, const QJsonArray &keyValues, qint64 size, Sink sink, Done done)
{
    // An earlier read is dropped here without its done callback being called.
    cancel();
    QJsonArray params { size };
    for (const QJsonValue &value : keyValues)
        params.append(value);
    m_requester = requester;
    m_query = { { QStringLiteral("db"), db }, { QStringLiteral("sql"), pieceSql(table, column, keyColumns) },
        { QStringLiteral("params"), params } };
    m_size = size;
    m_received = 0;
    m_sink = std::move(sink);
    m_done = std::move(done);
    m_token = std::make_shared<int>(0);
    m_running = true;
    // Comes last: the reply may arrive within this call and needs the fields above set.
    fetch(0);
}

void BlobPieceReader::cancel()
{
    m_token.reset();
    m_running = false;
    m_sink = nullptr;
    m_done = nullptr;
}

void BlobPieceReader::end(const QString &error)
{
    m_token.reset();
    m_running = false;
    m_sink = nullptr;
    // The callback may start the next read on this reader.
    const Done done = std::exchange(m_done, nullptr);
    if (done)
        done(error);
}

void BlobPieceReader::fetch(int offset)
{
    QJsonObject payload = m_query;
    payload.insert(QStringLiteral("limit"), PiecesPerRequest);
    payload.insert(QStringLiteral("offset"), offset);
    const std::weak_ptr<int> token = m_token;
    m_requester->request(
        QStringLiteral("db.query"), payload,
        [this, token, offset](const QJsonObject &reply) {
            // Checked before any member is touched, since the reader itself may be gone once the
            // token has expired.
            if (token.expired())
                return;
            if (!reply.value(QStringLiteral("ok")).toBool()) {
                end(reply.value(QStringLiteral("error")).toString());
                return;
            }
            const QJsonArray rows = reply.value(QStringLiteral("rows")).toArray();
            QByteArray bytes;
            for (const QJsonValue &row : rows) {
                const QJsonValue piece = row.toArray().at(0).toObject().value(BlobKey);
                // A NULL piece or one sent only as a size has no string here, and skipping it
                // would shift the bytes after it.
                if (!piece.isString()) {
                    end(QCoreApplication::translate("BlobView", "Терминал не передал часть BLOB"));
                    return;
                }
                bytes += QByteArray::fromBase64(piece.toString().toLatin1());
            }
            m_received += bytes.size();
            // Tested before the sink runs, so a surplus is not passed on.
            if (m_received > m_size) {
                end(QCoreApplication::translate("BlobView", "BLOB изменился на терминале"));
                return;
            }
            // A copy: the sink may cancel the read, which drops m_sink while it runs.
            const Sink sink = m_sink;
            // A sink that returns false ends the read without the done callback.
            if (!sink(bytes) || token.expired()) {
                cancel();
                return;
            }
            // The offset counts rows, not bytes: after 1000 pieces the next request starts at row
            // 1000, which is byte 1024000. An empty batch is not followed up, as the offset would
            // not move.
            if (reply.value(QStringLiteral("hasMore")).toBool() && !rows.isEmpty()) {
                fetch(offset + int(rows.size()));
                return;
            }
            end(m_received == m_size ? QString()
                                     : QCoreApplication::translate("BlobView", "BLOB изменился на терминале"));
        },
        RequestTimeoutMs);
}
