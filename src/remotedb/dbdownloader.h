#pragma once

#include "monotonicclock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QString>

#include <memory>

class DataChannel;
class QDir;
struct evp_md_ctx_st;

/// Saves a verified copy of the terminal's two databases: each file arrives in numbered,
/// compressed chunks over the data channel, is written in place, acknowledged, and checked
/// against its announced size and SHA-256 digest. The digest grows while the file is written,
/// as its bytes become contiguous from the start, so a finished file is never read again.
/// Ends every download with one finished().
class DbDownloader : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    explicit DbDownloader(DataChannel *channel, QObject *parent = nullptr);
    ~DbDownloader() override;

    /// Replaces the real-time clock of the idle timer (tests). The clock must outlive the
    /// downloader.
    void setClock(MonotonicClock *clock);

    bool active() const { return m_active; }
    double progress() const;

    /// Ignored while a download is running. Every file name begins with prefix.
    void start(const QString &folder, const QString &prefix);
    /// Fails the running download with the cancellation text; nothing when idle.
    void cancel();

    /// The local name of a downloaded file: prefix, stamp and the last component of the
    /// terminal's name, with every character that could leave the folder or upset a file
    /// system replaced, shortened to 255 bytes of UTF-8. taken holds the names already given
    /// in this download (compared without case); a coinciding name gets "-2", "-3"… before
    /// its extension. A first above 1 starts with that mark (the files' names were taken on disk).
    static QString localFileName(const QString &prefix, const QString &stamp, const QString &terminalName,
        qint64 transferId, const QStringList &taken, int first = 1);

signals:
    void activeChanged();
    void progressChanged();
    void finished(bool ok, const QString &message);

private slots:
    void onChunk(const QByteArray &chunk);
    void onEvent(const QJsonObject &event);

private:
    struct Transfer
    {
        QString name;
        QString sha256;
        qint64 size = 0;
        qint64 chunks = 0;
        QSet<qint64> received;
        std::shared_ptr<QFile> file;
        bool done = false;
        QString path;
        // SHA-256 of the file's first hashedChunks chunk places; a chunk that arrives ahead of
        // a missing one is read back from the file once the gap is filled.
        std::shared_ptr<evp_md_ctx_st> digest;
        qint64 hashedChunks = 0;
        bool digestFailed = false;
    };

    void onReply(const QJsonObject &reply, const QString &folder, const QString &prefix, const QString &stamp);
    /// Creates the announced files under names with the attempt's mark. False when the
    /// download failed; true with takenPath set when a name exists already, and nothing of
    /// this attempt is left.
    bool enterFiles(const QJsonArray &files, const QDir &dir, const QString &prefix, const QString &stamp, int attempt,
        QString *takenPath, QString *takenError);
    void onReadyChanged();
    void extendDigest(Transfer &transfer, qint64 index, QByteArrayView data);
    QString finalizeFile(Transfer &transfer);
    void checkFinished();
    void fail(const QString &message);
    void restartIdleTimer();
    void stopIdleTimer();

    DataChannel *m_channel = nullptr;
    MonotonicClock *m_clock = nullptr;
    QHash<qint64, Transfer> m_transfers;
    QList<qint64> m_order; // transfer ids in the order the terminal listed the files
    bool m_active = false;
    qint64 m_expectedBytes = 0;
    qint64 m_receivedBytes = 0;
    // Single shot, 30000 ms, running while set; restarted by deleting and starting anew.
    std::unique_ptr<MonotonicClock::Timer> m_idleTimer;
    // Tells the reply of this download from that of a cancelled earlier one.
    quint64 m_download = 0;
};
