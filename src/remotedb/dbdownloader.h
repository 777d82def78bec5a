#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

class DataChannel;

/// Saves a verified copy of the terminal's two databases: each file arrives in numbered,
/// compressed chunks over the data channel, is written in place, acknowledged, and checked
/// against its announced size and SHA-256 digest. Ends every download with one finished().
class DbDownloader : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    explicit DbDownloader(DataChannel *channel, QObject *parent = nullptr);
    ~DbDownloader() override;

    bool active() const { return m_active; }
    double progress() const;

    /// Ignored while a download is running. Every file name begins with prefix.
    void start(const QString &folder, const QString &prefix);
    /// Fails the running download with the cancellation text; nothing when idle.
    void cancel();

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
        QSet<int> received;
        std::shared_ptr<QFile> file;
        bool done = false;
    };

    DataChannel *m_channel = nullptr;
    QHash<int, Transfer> m_transfers;
    bool m_active = false;
    qint64 m_expectedBytes = 0;
    qint64 m_receivedBytes = 0;
    QTimer m_idleTimer;
};
