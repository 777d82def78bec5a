#include "dbdownloader.h"

#include "datachannel.h"
#include "datawire.h"
#include "remotedblog.h"
#include "safefilename.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QStorageInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int RequestTimeoutMs = 600000;
constexpr int IdleTimeoutMs = 30000;
// The snapshot asks for two databases. A terminal announcing many more files would hold a
// file handle open per file and could litter the folder with empty verified files.
constexpr int MaxFiles = 16;

QString NotAttachedText()
{
    return QCoreApplication::translate("DbDownloader", "Терминал не подключён к каналу данных");
}
QString CancelledText()
{
    return QCoreApplication::translate("DbDownloader", "Загрузка отменена");
}
QString StalledText()
{
    return QCoreApplication::translate("DbDownloader", "Передача прервана: терминал перестал отправлять данные");
}

// The longest file name the common file systems take (ext4, NTFS, exFAT): 255 bytes of UTF-8
// is never more than their 255 UTF-16 units either.
constexpr qsizetype MaxNameBytes = 255;
// An extension longer than this is no extension worth keeping whole when a name is shortened.
constexpr qsizetype MaxExtensionBytes = 32;
// Names tried for one download before giving up: "-2" up to this many.
constexpr int MaxNameAttempts = 1000;

qsizetype utf8Size(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

// The longest start of text that takes at most maxBytes in UTF-8, never half a character.
QString leftUtf8(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype step = QChar::isHighSurrogate(text.at(end).unicode()) && end + 1 < text.size()
                && QChar::isLowSurrogate(text.at(end + 1).unicode())
            ? 2
            : 1;
        const qsizetype size = utf8Size(QStringView(text).mid(end, step));
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += step;
    }
    return text.left(end);
}

// prefix-stamp-stem, mark and extension, shortened to what a file system takes. The stamp,
// the mark and a short extension survive whole: they tell the files apart and open them.
QString fittedName(const QString &prefix, const QString &stamp, const QString &component, const QString &mark)
{
    const qsizetype dot = component.lastIndexOf(u'.');
    QString stem = dot < 0 ? component : component.left(dot);
    QString extension = dot < 0 ? QString() : component.mid(dot);
    const auto join = [&](const QString &head, const QString &body) {
        return head + u'-' + stamp + u'-' + body + mark + extension;
    };
    const QString name = join(prefix, stem);
    if (utf8Size(name) <= MaxNameBytes)
        return name;
    if (utf8Size(extension) > MaxExtensionBytes) {
        stem = component;
        extension.clear();
    }
    const qsizetype room
        = std::max<qsizetype>(0, MaxNameBytes - utf8Size(stamp) - 2 - utf8Size(mark) - utf8Size(extension));
    const qsizetype stemBytes = utf8Size(stem);
    // A long prefix and a long name share the room; a short one leaves the rest to the other.
    const qsizetype prefixKeep = std::min(utf8Size(prefix), std::max(room / 2, room - stemBytes));
    return join(leftUtf8(prefix, prefixKeep), leftUtf8(stem, room - prefixKeep));
}

struct CreatedFile
{
    std::shared_ptr<QFile> file; // open for reading and writing; empty on failure
    bool nameTaken = false; // the name exists already, as a file, a folder or a link
    QString error;
};

// Creates the file anew and never through a name that exists: a file of an earlier download
// stays as it is, and a link planted by someone who can write to the folder is not followed
// to overwrite its target. Readable by the operator only, since it holds the terminal's data.
CreatedFile createNewFile(const QString &path)
{
    CreatedFile created;
#if defined(Q_OS_WIN)
    QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // Past MAX_PATH the Win32 calls need the long-path form.
    if (native.size() >= MAX_PATH - 12 && !native.startsWith(QLatin1String("\\\\?\\"))) {
        native = native.startsWith(QLatin1String("\\\\")) ? QStringLiteral("\\\\?\\UNC\\") + native.mid(2)
                                                          : QStringLiteral("\\\\?\\") + native;
    }
    const std::wstring wide = native.toStdWString();
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder of that name refuses access instead of reporting that it exists.
        created.nameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
            || (error == ERROR_ACCESS_DENIED && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES);
        created.error = qt_error_string(int(error));
        return created;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        created.error = qt_error_string(int(GetLastError()));
        CloseHandle(handle);
        DeleteFileW(wide.c_str());
        return created;
    }
#else
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        created.nameTaken = error == EEXIST || error == ELOOP;
        created.error = qt_error_string(error);
        return created;
    }
#endif
    auto file = std::make_shared<QFile>(path);
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        created.error = file->errorString();
#if defined(Q_OS_WIN)
        _close(fd);
        DeleteFileW(wide.c_str());
#else
        ::close(fd);
        ::unlink(encoded.constData());
#endif
        return created;
    }
    created.file = std::move(file);
    return created;
}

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

// OpenSSL's SHA-256 uses the processor's SHA instructions where there are any; Qt's own
// runs at a fraction of the speed the chunks arrive at. Empty when OpenSSL refuses.
std::shared_ptr<EVP_MD_CTX> newSha256()
{
    std::shared_ptr<EVP_MD_CTX> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    return context;
}

bool addToDigest(EVP_MD_CTX *context, QByteArrayView data)
{
    return context && EVP_DigestUpdate(context, data.data(), size_t(data.size())) == 1;
}

QString digestHex(EVP_MD_CTX *context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestFinal_ex(context, digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace

DbDownloader::DbDownloader(DataChannel *channel, QObject *parent)
    : QObject(parent)
    , m_channel(channel)
    , m_clock(&MonotonicClock::system())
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

void DbDownloader::setClock(MonotonicClock *clock)
{
    m_clock = clock ? clock : &MonotonicClock::system();
}

double DbDownloader::progress() const
{
    if (m_expectedBytes <= 0)
        return 0.0;
    return double(m_receivedBytes) / double(m_expectedBytes);
}

QString DbDownloader::localFileName(const QString &prefix, const QString &stamp, const QString &terminalName,
    qint64 transferId, const QStringList &taken, int first)
{
    const qsizetype slash = std::max(terminalName.lastIndexOf(u'/'), terminalName.lastIndexOf(u'\\'));
    QString component = SafeFileName::cleanedPart(terminalName.mid(slash + 1));
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        component = QStringLiteral("file%1").arg(transferId);

    const QString cleanedPrefix = SafeFileName::cleanedPart(prefix);
    for (int n = std::max(first, 1);; ++n) {
        const QString name
            = fittedName(cleanedPrefix, stamp, component, n > 1 ? QStringLiteral("-%1").arg(n) : QString());
        if (!SafeFileName::isTaken(name, taken))
            return name;
    }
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
    fail(CancelledText());
}

void DbDownloader::onReply(const QJsonObject &reply, const QString &folder, const QString &prefix, const QString &stamp)
{
    if (reply.value(QLatin1String("ok")) != QJsonValue(true)) {
        fail(reply.value(QLatin1String("error")).toString());
        return;
    }

    const QDir dir(folder);
    const QJsonArray files = reply.value(QLatin1String("files")).toArray();
    // The files of one download share their "-2", "-3"… so that a pair stays a pair when an
    // earlier download of the same second, or anything else, holds one of the names.
    for (int attempt = 1;; ++attempt) {
        QString takenPath;
        QString takenError;
        if (!enterFiles(files, dir, prefix, stamp, attempt, &takenPath, &takenError))
            return;
        if (takenPath.isEmpty())
            break;
        if (attempt == MaxNameAttempts) {
            fail(QCoreApplication::translate("DbDownloader", "Не удалось создать файл %1: %2")
                     .arg(nativePath(takenPath), takenError));
            return;
        }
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

bool DbDownloader::enterFiles(const QJsonArray &files, const QDir &dir, const QString &prefix, const QString &stamp,
    int attempt, QString *takenPath, QString *takenError)
{
    QStringList names;
    qint64 announced = 0; // by the files looked at so far
    for (const QJsonValue &entry : files) {
        const QJsonObject object = entry.toObject();
        Transfer transfer;
        transfer.name = object.value(QLatin1String("name")).toString();
        transfer.size = object.value(QLatin1String("size")).toInteger(0);
        transfer.chunks = object.value(QLatin1String("chunks")).toInteger(0);
        transfer.sha256 = object.value(QLatin1String("sha256")).toString().toLower();
        const qint64 id = object.value(QLatin1String("transferId")).toInteger(0);

        const QString name = localFileName(prefix, stamp, transfer.name, id, names, attempt);
        names.append(name);
        transfer.path = dir.filePath(name);
        if (m_transfers.size() >= MaxFiles) {
            fail(QCoreApplication::translate("DbDownloader", "Не удалось создать файл %1: %2")
                     .arg(nativePath(transfer.path),
                         QCoreApplication::translate("DbDownloader", "снимок из слишком многих файлов")));
            return false;
        }
        // Chunk frames name only the transfer id: two files under one id could not be told apart.
        if (m_transfers.contains(id)) {
            fail(QCoreApplication::translate("DbDownloader", "Не удалось создать файл %1: %2")
                     .arg(nativePath(transfer.path),
                         QCoreApplication::translate("DbDownloader", "повторный номер передачи %1").arg(id)));
            return false;
        }
        // An announcement the disk cannot hold is refused before anything is written, so a
        // wrong or hostile size cannot fill the disk chunk by chunk.
        announced = saturatedAdd(announced, std::max<qint64>(transfer.size, 0));
        const QStorageInfo storage(dir);
        if (storage.isValid() && storage.bytesAvailable() >= 0 && announced > storage.bytesAvailable()) {
            fail(QCoreApplication::translate("DbDownloader", "Не удалось создать файл %1: %2")
                     .arg(nativePath(transfer.path),
                         QCoreApplication::translate("DbDownloader", "на диске недостаточно места")));
            return false;
        }
        CreatedFile created = createNewFile(transfer.path);
        if (created.nameTaken) {
            // Only what this attempt created goes; the next attempt starts over with new names.
            for (const Transfer &entered : std::as_const(m_transfers)) {
                entered.file->close();
                QFile::remove(entered.path);
            }
            m_transfers.clear();
            m_order.clear();
            m_expectedBytes = 0;
            *takenPath = transfer.path;
            *takenError = created.error;
            return true;
        }
        if (!created.file) {
            fail(QCoreApplication::translate("DbDownloader", "Не удалось создать файл %1: %2")
                     .arg(nativePath(transfer.path), created.error));
            return false;
        }
        transfer.file = std::move(created.file);
        transfer.digest = newSha256();
        transfer.digestFailed = !transfer.digest;
        m_expectedBytes = saturatedAdd(m_expectedBytes, std::max<qint64>(transfer.size, 0));
        m_transfers.insert(id, transfer);
        m_order.append(id);
        qCDebug(lcRemoteDb) << "transfer" << id << transfer.name << transfer.size << "bytes in" << transfer.chunks
                            << "chunks to" << transfer.path;
    }
    return true;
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
        fail(QCoreApplication::translate("DbDownloader", "Повреждённый фрагмент %1 файла %2")
                 .arg(index)
                 .arg(transfer.name));
        return;
    }

    m_channel->send(QStringLiteral("db.ack"),
        QJsonObject { { QStringLiteral("transferId"), qint64(frame.transferId) }, { QStringLiteral("index"), index } });
    restartIdleTimer();
    if (transfer.received.contains(index))
        return;

    if (!transfer.file->seek(offset) || transfer.file->write(data) != data.size()) {
        fail(QCoreApplication::translate("DbDownloader", "Ошибка записи %1: %2")
                 .arg(nativePath(transfer.path), transfer.file->errorString()));
        return;
    }
    transfer.received.insert(index);
    extendDigest(transfer, index, data);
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
        fail(NotAttachedText());
}

void DbDownloader::extendDigest(Transfer &transfer, qint64 index, QByteArrayView data)
{
    // Bytes are hashed in file order only: a chunk ahead of a missing one waits on the disk.
    if (index != transfer.hashedChunks || transfer.digestFailed)
        return;
    // A short chunk before the last leaves a hole that reads as zeros, in the file and here.
    const auto add = [&](QByteArrayView bytes, qint64 at) {
        bool added = addToDigest(transfer.digest.get(), bytes);
        if (added && at + 1 < transfer.chunks && bytes.size() < ChunkDataSize) {
            static const QByteArray zeros(ChunkDataSize, '\0');
            added = addToDigest(transfer.digest.get(), QByteArrayView(zeros).first(ChunkDataSize - bytes.size()));
        }
        return added;
    };
    bool ok = add(data, index);
    ++transfer.hashedChunks;
    QFile &file = *transfer.file;
    QByteArray buffer;
    while (ok && transfer.hashedChunks < transfer.chunks && transfer.received.contains(transfer.hashedChunks)) {
        const qint64 at = transfer.hashedChunks;
        buffer.resize(ChunkDataSize);
        const qint64 read = file.seek(at * ChunkDataSize) ? file.read(buffer.data(), ChunkDataSize) : -1;
        ok = read > 0 && add(QByteArrayView(buffer).first(read), at);
        ++transfer.hashedChunks;
    }
    // Read or digest trouble shows as a mismatch, as a file that cannot be read back would.
    transfer.digestFailed = !ok;
}

QString DbDownloader::finalizeFile(Transfer &transfer)
{
    QFile &file = *transfer.file;
    const bool flushed = file.flush();
    const qint64 size = file.size();
    file.close();
    const bool whole = flushed && !transfer.digestFailed && transfer.hashedChunks == transfer.chunks;
    if (whole && size == transfer.size && digestHex(transfer.digest.get()) == transfer.sha256) {
        transfer.done = true;
        qCDebug(lcRemoteDb) << "verified" << transfer.path;
        return QString();
    }
    return QCoreApplication::translate("DbDownloader", "Контрольная сумма %1 не совпала").arg(transfer.name);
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
    emit finished(true, QCoreApplication::translate("DbDownloader", "Сохранено:\n%1").arg(paths.join(u'\n')));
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
    m_idleTimer = m_clock->createTimer(
        [this] {
            // This timer is running its own callback: it goes later, never under itself.
            MonotonicClock::deleteLater(this, std::move(m_idleTimer));
            fail(StalledText());
        },
        false);
    m_idleTimer->start(IdleTimeoutMs);
}

void DbDownloader::stopIdleTimer()
{
    m_idleTimer.reset();
}
