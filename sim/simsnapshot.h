#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SimDatabase;
struct SimConfig;

/// The terminal's side of snapshot downloads: each database copied through SQLite's online
/// backup into a temporary file, announced with its size, chunk count and SHA-256, and
/// streamed as compressed "DBC0" chunks with a bounded window of unacknowledged ones.
/// The fault switches of the configuration damage, misannounce, stall or cut the stream.
///
/// Chunks are read and compressed ahead on worker threads, a window's worth (bounded), so
/// that a chunk is ready the moment its turn comes; what is sent and when (order, window,
/// faults) does not depend on it.
class SimSnapshot : public QObject
{
    Q_OBJECT

public:
    using SendBinary = std::function<void(const QByteArray &frame)>;
    using SendText = std::function<void(const QJsonObject &frame)>;
    using Drop = std::function<void()>;

    SimSnapshot(
        const SimConfig *config, SendBinary sendBinary, SendText sendText, Drop drop, QObject *parent = nullptr);
    ~SimSnapshot() override;

    /// Makes the copies and returns their "files" array; false with a reason when a
    /// database name is unknown or a copy fails. Nothing is sent before begin().
    bool prepare(SimDatabase *database, const QJsonArray &dbs, QJsonArray *files, QString *error);
    /// Starts sending the chunks of the files announced by the last prepare().
    void begin();
    void acknowledge(quint32 transferId, quint32 index);
    void cancel(quint32 transferId);
    /// Forgets every transfer (the receiver or the sender went away).
    void stopAll();

    int activeTransfers() const { return int(m_transfers.size()); }
    qint64 chunksSent() const { return m_chunksSent; }

signals:
    void logLine(const QString &line);
    /// Emitted on a worker thread each time it has compressed a chunk (queued to this object).
    void chunkCompressed(QPrivateSignal);

private:
    struct Transfer
    {
        quint32 id = 0;
        QString db;
        QString name;
        QString path;
        qint64 size = 0;
        quint32 chunks = 0;
        quint32 next = 0; // first index not sent yet
        quint32 ahead = 0; // first index not read ahead yet, never below next
        QSet<quint32> unacked;
        bool started = false;
    };

    // A chunk read ahead. Its identity, level and readFailed are fixed before a worker
    // sees it; data, content and compressed are guarded by m_workMutex.
    struct Prepared
    {
        quint32 transferId = 0;
        quint32 index = 0;
        int level = -1;
        bool readFailed = false;
        bool compressed = false;
        QByteArray data;
        QByteArray content;
    };

    void pump();
    void readAhead();
    std::shared_ptr<Prepared> prepareChunk(const Transfer &transfer, quint32 index, bool now);
    bool isCompressed(const std::shared_ptr<Prepared> &chunk);
    void onChunkCompressed();
    void startWorkers();
    void workerLoop();
    Transfer *find(quint32 transferId);
    void finish(quint32 transferId, const QString &how);
    int unackedTotal() const;

    const SimConfig *m_config;
    SendBinary m_sendBinary;
    SendText m_sendText;
    Drop m_drop;
    std::unique_ptr<QTemporaryDir> m_dir;
    QList<Transfer> m_transfers;
    quint32 m_nextTransferId = 1;
    qint64 m_chunksSent = 0;
    bool m_pumping = false;
    bool m_halted = false; // a fault stopped the stream for good
    QList<std::shared_ptr<Prepared>> m_prepared; // in sending order, a bounded number
    std::shared_ptr<Prepared> m_awaited; // the next chunk to send, still being compressed

    std::mutex m_workMutex;
    std::condition_variable m_workWake;
    std::deque<std::shared_ptr<Prepared>> m_toCompress; // guarded by m_workMutex
    bool m_stopping = false; // guarded by m_workMutex
    std::vector<std::thread> m_workers;
};
