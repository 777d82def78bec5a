#include "dbdownloader.h"

#include "channelclock.h"
#include "datachannel.h"
#include "datawire.h"
#include "remotedblog.h"
#include "safefilename.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QStorageInfo>

#include <limits>

namespace {

constexpr int RequestTimeoutMs = 600000;
constexpr int IdleTimeoutMs = 30000;
// The snapshot asks for two databases. A terminal announcing many more files would hold a
// file handle open per file and could litter the folder with empty verified files.
constexpr int MaxFiles = 16;

const QString NotAttachedText = QStringLiteral("Терминал не подключён к каналу данных");
const QString CancelledText = QStringLiteral("Загрузка отменена");
const QString StalledText = QStringLiteral("Передача прервана: терминал перестал отправлять данные");

qint64 saturatedAdd(qint64 a, qint64 b)
{
    if (b > 0 && a > std::numeric_limits<qint64>::max() - b)
        return std::numeric_limits<qint64>::max();
    return a + b;
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

DbDownloader::DbDownloader(DataChannel *channel, QObject *parent)
    : QObject(parent)
    , m_channel(channel)
    , m_clock(&ChannelClock::system())
{
    connect(m_channel, &DataChannel::chunkReceived, this, &DbDownloader::onChunk);
    connect(m_channel, &DataChannel::eventReceived, this, &DbDownloader::onEvent);
    connect(m_channel, &DataChannel::readyChanged, this, &DbDownloader::onReadyChanged);
}

DbDownloader::~DbDownloader()
{
    // A download cut short by the owner's end leaves no partial file behind.
    for (Transfer &transfer : m_transfers) {
        if (!transfer.done && transfer.file) {
            transfer.file->close();
            QFile::remove(transfer.path);
        }
    }
}

void DbDownloader::setClock(ChannelClock *clock)
{
    m_clock = clock ? clock : &ChannelClock::system();
}

double DbDownloader::progress() const
{
    if (m_expectedBytes <= 0)
        return 0.0;
    return double(m_receivedBytes) / double(m_expectedBytes);
}

QString DbDownloader::localFileName(const QString &prefix, const QString &stamp, const QString &terminalName,
    qint64 transferId, const QStringList &taken)
{
    const qsizetype slash = std::max(terminalName.lastIndexOf(u'/'), terminalName.lastIndexOf(u'\\'));
    QString component = SafeFileName::cleanedPart(terminalName.mid(slash + 1));
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        component = QStringLiteral("file%1").arg(transferId);

    const QString head = SafeFileName::cleanedPart(prefix) + u'-' + stamp + u'-';
    const qsizetype dot = component.lastIndexOf(u'.');
    if (dot < 0)
        return SafeFileName::firstFree(head + component, QString(), taken);
    return SafeFileName::firstFree(head + component.left(dot), component.mid(dot), taken);
}

void DbDownloader::start(const QString &folder, const QString &prefix)
{
    if (m_active)
        return;
    m_active = true;
    m_expectedBytes = 0;
    m_receivedBytes = 0;
    const quint64 download = ++m_download;
    emit activeChanged();
    emit progressChanged();

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    qCDebug(lcRemoteDb) << "snapshot requested into" << folder;
    m_channel->request(
        QStringLiteral("db.snapshot"), QJsonObject { { QStringLiteral("dbs"), QJsonArray { "point", "logs" } } },
        [this, download, folder, prefix, stamp](const QJsonObject &reply) {
            if (m_active && download == m_download)
                onReply(reply, folder, prefix, stamp);
        },
        RequestTimeoutMs);
}

void DbDownloader::cancel()
{
    fail(CancelledText);
}

void DbDownloader::onReply(const QJsonObject &reply, const QString &folder, const QString &prefix, const QString &stamp)
{
    if (reply.value(QLatin1String("ok")) != QJsonValue(true)) {
        fail(reply.value(QLatin1String("error")).toString());
        return;
    }

    const QDir dir(folder);
    QStringList names;
    qint64 announced = 0; // by the files looked at so far
    const QJsonArray files = reply.value(QLatin1String("files")).toArray();
    for (const QJsonValue &entry : files) {
        const QJsonObject object = entry.toObject();
        Transfer transfer;
        transfer.name = object.value(QLatin1String("name")).toString();
        transfer.size = object.value(QLatin1String("size")).toInteger(0);
        transfer.chunks = object.value(QLatin1String("chunks")).toInteger(0);
        transfer.sha256 = object.value(QLatin1String("sha256")).toString().toLower();
        const qint64 id = object.value(QLatin1String("transferId")).toInteger(0);

        const QString name = localFileName(prefix, stamp, transfer.name, id, names);
        names.append(name);
        transfer.path = dir.filePath(name);
        if (m_transfers.size() >= MaxFiles) {
            fail(QStringLiteral("Не удалось создать файл %1: %2")
                     .arg(nativePath(transfer.path), QStringLiteral("снимок из слишком многих файлов")));
            return;
        }
        // Chunk frames name only the transfer id: two files under one id could not be told apart.
        if (m_transfers.contains(id)) {
            fail(QStringLiteral("Не удалось создать файл %1: %2")
                     .arg(nativePath(transfer.path), QStringLiteral("повторный номер передачи %1").arg(id)));
            return;
        }
        // An announcement the disk cannot hold is refused before anything is written, so a
        // wrong or hostile size cannot fill the disk chunk by chunk.
        announced = saturatedAdd(announced, std::max<qint64>(transfer.size, 0));
        const QStorageInfo storage(dir);
        if (storage.isValid() && storage.bytesAvailable() >= 0 && announced > storage.bytesAvailable()) {
            fail(QStringLiteral("Не удалось создать файл %1: %2")
                     .arg(nativePath(transfer.path), QStringLiteral("на диске недостаточно места")));
            return;
        }
        transfer.file = std::make_shared<QFile>(transfer.path);
        if (!transfer.file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            fail(QStringLiteral("Не удалось создать файл %1: %2")
                     .arg(nativePath(transfer.path), transfer.file->errorString()));
            return;
        }
        m_expectedBytes = saturatedAdd(m_expectedBytes, std::max<qint64>(transfer.size, 0));
        m_transfers.insert(id, transfer);
        m_order.append(id);
        qCDebug(lcRemoteDb) << "transfer" << id << transfer.name << transfer.size << "bytes in" << transfer.chunks
                            << "chunks to" << transfer.path;
    }
    restartIdleTimer();

    for (const qint64 id : std::as_const(m_order)) {
        Transfer &transfer = m_transfers[id];
        if (transfer.chunks > 0)
            continue;
        const QString error = finalizeFile(transfer);
        if (!error.isEmpty()) {
            fail(error);
            return;
        }
    }
    checkFinished();
}

void DbDownloader::onChunk(const QByteArray &chunk)
{
    ChunkFrame frame;
    if (!m_active || !parseChunkFrame(chunk, &frame))
        return;
    const auto found = m_transfers.find(frame.transferId);
    if (found == m_transfers.end() || found->done || qint64(frame.index) >= found->chunks)
        return;
    Transfer &transfer = *found;
    const qint64 index = frame.index;

    const QByteArray data = uncompressChunk(frame.content);
    // A chunk reaching past the announced size is as wrong as a corrupt one, and stopping
    // here keeps a false announcement from filling the disk.
    const qint64 offset = index * ChunkDataSize;
    if (data.isEmpty() || offset + data.size() > transfer.size) {
        fail(QStringLiteral("Повреждённый фрагмент %1 файла %2").arg(index).arg(transfer.name));
        return;
    }

    m_channel->send(QStringLiteral("db.ack"),
        QJsonObject { { QStringLiteral("transferId"), qint64(frame.transferId) }, { QStringLiteral("index"), index } });
    restartIdleTimer();
    if (transfer.received.contains(index))
        return;

    if (!transfer.file->seek(offset) || transfer.file->write(data) != data.size()) {
        fail(QStringLiteral("Ошибка записи %1: %2").arg(nativePath(transfer.path), transfer.file->errorString()));
        return;
    }
    transfer.received.insert(index);
    m_receivedBytes += data.size();
    const quint64 download = m_download;
    emit progressChanged();
    // A listener may have cancelled the download, and with it the transfer held here.
    if (!m_active || download != m_download)
        return;

    if (transfer.received.size() == transfer.chunks) {
        const QString error = finalizeFile(transfer);
        if (!error.isEmpty())
            fail(error);
        else
            checkFinished();
    }
}

void DbDownloader::onEvent(const QJsonObject &event)
{
    if (!m_active || event.value(QLatin1String("event")).toString() != QLatin1String("transfer_error"))
        return;
    const QJsonValue id = event.value(QLatin1String("transferId"));
    if (!id.isDouble() || !m_transfers.contains(id.toInteger(-1)))
        return;
    fail(event.value(QLatin1String("error")).toString());
}

void DbDownloader::onReadyChanged()
{
    if (m_active && !m_channel->isReady())
        fail(NotAttachedText);
}

QString DbDownloader::finalizeFile(Transfer &transfer)
{
    QFile &file = *transfer.file;
    file.flush();
    const qint64 size = file.size();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool read = file.seek(0) && hash.addData(&file);
    file.close();
    if (read && size == transfer.size && QString::fromLatin1(hash.result().toHex()) == transfer.sha256) {
        transfer.done = true;
        qCDebug(lcRemoteDb) << "verified" << transfer.path;
        return QString();
    }
    return QStringLiteral("Контрольная сумма %1 не совпала").arg(transfer.name);
}

void DbDownloader::checkFinished()
{
    for (const Transfer &transfer : std::as_const(m_transfers)) {
        if (!transfer.done)
            return;
    }
    QStringList paths;
    for (const qint64 id : std::as_const(m_order))
        paths.append(nativePath(m_transfers.value(id).path));
    stopIdleTimer();
    m_transfers.clear();
    m_order.clear();
    m_active = false;
    emit activeChanged();
    emit finished(true, QStringLiteral("Сохранено:\n") + paths.join(u'\n'));
}

void DbDownloader::fail(const QString &message)
{
    if (!m_active)
        return;
    qCDebug(lcRemoteDb) << "download failed:" << message;
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        Transfer &transfer = *it;
        if (transfer.done)
            continue;
        if (transfer.received.size() < transfer.chunks)
            m_channel->send(QStringLiteral("db.cancel"), QJsonObject { { QStringLiteral("transferId"), it.key() } });
        transfer.file->close();
        QFile::remove(transfer.path);
    }
    m_transfers.clear();
    m_order.clear();
    stopIdleTimer();
    m_active = false;
    emit activeChanged();
    emit finished(false, message);
}

void DbDownloader::restartIdleTimer()
{
    stopIdleTimer();
    m_idleTimer = m_clock->startTimer(this, IdleTimeoutMs, [this] {
        // This timer is running its own callback: it goes later, never under itself.
        if (QObject *timer = m_idleTimer.data()) {
            m_idleTimer.clear();
            timer->deleteLater();
        }
        fail(StalledText);
    });
}

void DbDownloader::stopIdleTimer()
{
    delete m_idleTimer.data();
    m_idleTimer.clear();
}
