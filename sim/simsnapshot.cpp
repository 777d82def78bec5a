/*
 * Copies databases into temporary files and streams them in compressed chunks, with a limit on how
 * many may be unacknowledged. prepare() makes and announces the files, begin() releases them for
 * sending, and pump() sends while the window has room, entered again by acknowledgements and
 * finished compressions. Files are read on the object's own thread, while a few workers compress
 * the chunks that readAhead() queues. m_workMutex guards that queue, the stop flag and the results
 * the workers write; the transfers and the list of prepared chunks belong to the object's thread
 * alone. Configured faults can stall, fail, damage or cut the stream at a chosen chunk.
 */
#include "simsnapshot.h"

#include "datawire.h"
#include "simconfig.h"
#include "simdatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QThread>

#include <algorithm>

namespace {

// Compressing a chunk takes the terminal about as long as the receiver takes to unpack and
// write it; a few threads keep the terminal well ahead without taking the whole machine.
constexpr int MaxCompressThreads = 4;
// Chunks read ahead at most, even when the window allows more in flight: each one holds
// its compressed bytes until it is sent.
constexpr int MaxChunksAhead = 16;

} // namespace

SimSnapshot::SimSnapshot(const SimConfig *config, SendBinary sendBinary, SendText sendText, Drop drop, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_sendBinary(std::move(sendBinary))
    , m_sendText(std::move(sendText))
    , m_drop(std::move(drop))
{
    // Workers emit this signal from their own threads; the queued connection brings the slot, and
    // with it pump(), back to the thread of this object.
    connect(this, &SimSnapshot::chunkCompressed, this, &SimSnapshot::onChunkCompressed, Qt::QueuedConnection);
}

// Queued chunks are discarded, but a compression already running is waited for. The join has to
// happen here, because workers use the mutex, the queue and the signal of this object.
SimSnapshot::~SimSnapshot()
{
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_stopping = true;
        m_toCompress.clear();
    }
    m_workWake.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

// Threads are created with the first chunk to compress and then kept until destruction. The clamp
// gives at least one worker even if the thread count is unknown (-1), and 4 on a machine with 16.
void SimSnapshot::startWorkers()
{
    if (!m_workers.empty())
        return;
    const int count = std::clamp(QThread::idealThreadCount(), 1, MaxCompressThreads);
    for (int i = 0; i < count; ++i)
        m_workers.emplace_back(&SimSnapshot::workerLoop, this);
}

// The lock is held except while compressing and while emitting, so that workers compress in
// parallel and the main thread can queue more chunks. The shared pointer keeps the chunk alive
// even if finish() drops it in the meantime.
void SimSnapshot::workerLoop()
{
    std::unique_lock<std::mutex> lock(m_workMutex);
    for (;;) {
        m_workWake.wait(lock, [this] { return m_stopping || !m_toCompress.empty(); });
        if (m_stopping)
            return;
        const std::shared_ptr<Prepared> chunk = std::move(m_toCompress.front());
        m_toCompress.pop_front();
        const QByteArray data = std::move(chunk->data);
        lock.unlock();
        QByteArray content = compressChunk(data, chunk->level);
        lock.lock();
        // The result and the flag are set under one lock, so whoever sees compressed as true
        // through isCompressed() also finds the content complete.
        chunk->content = std::move(content);
        chunk->compressed = true;
        lock.unlock();
        emit chunkCompressed(QPrivateSignal());
        lock.lock();
    }
}

bool SimSnapshot::isCompressed(const std::shared_ptr<Prepared> &chunk)
{
    std::lock_guard<std::mutex> lock(m_workMutex);
    return chunk->compressed;
}

void SimSnapshot::onChunkCompressed()
{
    // Only the chunk the stream waits for moves it on; one of a transfer that has ended
    // moves nothing, as if it had never been read ahead.
    if (m_awaited && isCompressed(m_awaited))
        pump();
}

// Makes one transfer for each distinct name and appends its announcement to files. All names are
// checked before any backup is made, so an unknown one fails without leaving files. The transfers
// join m_transfers only when all succeeded, and nothing is sent until begin().
bool SimSnapshot::prepare(SimDatabase *database, const QJsonArray &dbs, QJsonArray *files, QString *error)
{
    QStringList names;
    for (const QJsonValue &value : dbs) {
        const QString name = value.toString();
        if (!SimDatabase::names().contains(name)) {
            *error = QStringLiteral("unknown database: %1").arg(value.isString() ? name : QStringLiteral("?"));
            return false;
        }
        if (!names.contains(name))
            names << name;
    }
    if (m_transfers.isEmpty()) {
        // The fault counters count per download.
        m_chunksSent = 0;
        m_halted = false;
    }
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid()) {
            *error = m_dir->errorString();
            return false;
        }
    }
    QList<Transfer> prepared;
    for (const QString &name : std::as_const(names)) {
        Transfer transfer;
        transfer.id = m_nextTransferId++;
        transfer.db = name;
        transfer.name = m_config->snapshotNamePrefix + name + QStringLiteral(".db");
        transfer.path = QDir(m_dir->path()).filePath(QStringLiteral("snapshot-%1.db").arg(transfer.id));
        if (!database->backup(name, transfer.path, error)) {
            for (const Transfer &made : std::as_const(prepared))
                QFile::remove(made.path);
            QFile::remove(transfer.path);
            return false;
        }
        QFile file(transfer.path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = file.errorString();
            return false;
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        transfer.size = file.size();
        // Rounds up: a file one byte longer than ChunkDataSize has 2 chunks, one of exactly that
        // size has 1, and an empty file has 0, which begin() handles separately.
        transfer.chunks = quint32((transfer.size + ChunkDataSize - 1) / ChunkDataSize);
        QByteArray digest = hash.result().toHex();
        // Changing one hex digit to a different one is enough to make the announced digest fail: a
        // leading 0 becomes 1, and anything else becomes 0.
        if (m_config->snapshotWrongDigest == name)
            digest[0] = digest.at(0) == '0' ? '1' : '0';
        files->append(QJsonObject { { QStringLiteral("name"), transfer.name },
            { QStringLiteral("size"), transfer.size }, { QStringLiteral("chunks"), qint64(transfer.chunks) },
            { QStringLiteral("sha256"), QString::fromLatin1(digest) },
            { QStringLiteral("transferId"), qint64(transfer.id) } });
        emit logLine(QStringLiteral("snapshot prepared transfer=%1 db=%2 size=%3 chunks=%4")
                         .arg(transfer.id)
                         .arg(name)
                         .arg(transfer.size)
                         .arg(transfer.chunks));
        prepared << transfer;
    }
    m_transfers << prepared;
    return true;
}

void SimSnapshot::begin()
{
    for (Transfer &transfer : m_transfers)
        transfer.started = true;
    // Files announced empty are complete at once.
    QList<quint32> empty;
    // The ids are collected first because finish() removes entries from m_transfers, which must
    // not happen while the list is being walked.
    for (const Transfer &transfer : std::as_const(m_transfers)) {
        if (transfer.chunks == 0)
            empty << transfer.id;
    }
    for (const quint32 id : std::as_const(empty))
        finish(id, QStringLiteral("complete"));
    pump();
}

SimSnapshot::Transfer *SimSnapshot::find(quint32 transferId)
{
    for (Transfer &transfer : m_transfers) {
        if (transfer.id == transferId)
            return &transfer;
    }
    return nullptr;
}

// Counts over all transfers, since they share one window.
int SimSnapshot::unackedTotal() const
{
    int total = 0;
    for (const Transfer &transfer : m_transfers)
        total += int(transfer.unacked.size());
    return total;
}

// remove() is false for an index not in flight, so a repeated acknowledgement neither completes a
// transfer twice nor frees window space twice.
void SimSnapshot::acknowledge(quint32 transferId, quint32 index)
{
    Transfer *transfer = find(transferId);
    if (!transfer || !transfer->unacked.remove(index))
        return; // a repeated or stray acknowledgement
    // Both conditions are needed: the set can be empty while chunks are still unsent, and the last
    // chunk can be sent while earlier ones are unconfirmed.
    if (transfer->next >= transfer->chunks && transfer->unacked.isEmpty()) {
        finish(transferId, QStringLiteral("complete"));
        return;
    }
    pump();
}

void SimSnapshot::cancel(quint32 transferId)
{
    if (find(transferId))
        finish(transferId, QStringLiteral("cancelled"));
}

// finish() takes the entry out of the list, so the first one is a new transfer on each turn and
// the loop ends. The halt is lifted afterwards, so a stall or drop does not carry over to the next
// download.
void SimSnapshot::stopAll()
{
    while (!m_transfers.isEmpty())
        finish(m_transfers.first().id, QStringLiteral("stopped"));
    m_halted = false;
}

// The single way out for a transfer, whatever the reason. It clears the transfer's traces from the
// read-ahead list, the awaited chunk and the workers' queue, then deletes its file; the directory
// goes with the last transfer. An unknown id changes no transfer. Pointers into m_transfers are
// invalid after this call.
void SimSnapshot::finish(quint32 transferId, const QString &how)
{
    for (int i = 0; i < m_transfers.size(); ++i) {
        if (m_transfers.at(i).id != transferId)
            continue;
        const Transfer transfer = m_transfers.takeAt(i);
        // A compression still running finishes into a chunk nobody holds any longer.
        const auto ofTransfer
            = [transferId](const std::shared_ptr<Prepared> &chunk) { return chunk->transferId == transferId; };
        m_prepared.removeIf(ofTransfer);
        if (m_awaited && ofTransfer(m_awaited))
            m_awaited.reset();
        {
            std::lock_guard<std::mutex> lock(m_workMutex);
            m_toCompress.erase(
                std::remove_if(m_toCompress.begin(), m_toCompress.end(), ofTransfer), m_toCompress.end());
        }
        QFile::remove(transfer.path);
        emit logLine(QStringLiteral("snapshot %1 transfer=%2 db=%3 sent=%4/%5")
                         .arg(how)
                         .arg(transfer.id)
                         .arg(transfer.db)
                         .arg(transfer.next)
                         .arg(transfer.chunks));
        break;
    }
    if (m_transfers.isEmpty())
        m_dir.reset();
}

// Sends from the first started transfer that has chunks left, so files go out one after another
// and not interleaved. It stops when the window is full, nothing is left, a fault halts it, or the
// next chunk is still being compressed.
void SimSnapshot::pump()
{
    // Sending may end the connection (a fault), which stops every transfer from inside.
    if (m_pumping)
        return;
    m_pumping = true;
    m_awaited.reset();
    const int window = qMax(1, m_config->snapshotWindow);
    while (!m_halted && unackedTotal() < window) {
        Transfer *transfer = nullptr;
        for (Transfer &candidate : m_transfers) {
            if (candidate.started && candidate.next < candidate.chunks) {
                transfer = &candidate;
                break;
            }
        }
        if (!transfer)
            break;
        // A negative value switches the fault off. With 3, three chunks go out and the fourth is
        // withheld for good; with 0 not even the first is sent. The count covers all transfers of
        // the download.
        if (m_config->snapshotStallAfter >= 0 && m_chunksSent >= m_config->snapshotStallAfter) {
            emit logLine(QStringLiteral("snapshot stalled transfer=%1 after=%2").arg(transfer->id).arg(m_chunksSent));
            m_halted = true;
            break;
        }
        if (m_config->snapshotErrorAfter >= 0 && m_chunksSent >= m_config->snapshotErrorAfter) {
            // The id is copied because sending may end the connection and remove the transfer that
            // the pointer refers to.
            const quint32 id = transfer->id;
            emit logLine(QStringLiteral("snapshot transfer_error transfer=%1 fault=error-after").arg(id));
            m_halted = true;
            m_sendText(QJsonObject { { QStringLiteral("event"), QStringLiteral("transfer_error") },
                { QStringLiteral("transferId"), qint64(id) },
                { QStringLiteral("error"), QStringLiteral("Ошибка чтения снимка БД на терминале") } });
            finish(id, QStringLiteral("failed"));
            break;
        }

        readAhead();
        const quint32 index = transfer->next;
        std::shared_ptr<Prepared> chunk;
        if (!m_prepared.isEmpty() && m_prepared.first()->transferId == transfer->id
            && m_prepared.first()->index == index) {
            // Later chunks may be ready already, but chunks are sent in index order, so the loop
            // waits for the first one. onChunkCompressed() resumes it once exactly this chunk is
            // done.
            if (!isCompressed(m_prepared.first())) {
                m_awaited = m_prepared.first(); // its report pumps again
                break;
            }
            chunk = m_prepared.takeFirst();
        } else {
            // Not among the chunks read ahead: read and compress it here.
            chunk = prepareChunk(*transfer, index, true);
            transfer->ahead = std::max(transfer->ahead, index + 1);
        }
        if (chunk->readFailed) {
            const quint32 id = transfer->id;
            m_sendText(QJsonObject { { QStringLiteral("event"), QStringLiteral("transfer_error") },
                { QStringLiteral("transferId"), qint64(id) },
                { QStringLiteral("error"), QStringLiteral("Ошибка чтения снимка БД на терминале") } });
            finish(id, QStringLiteral("failed"));
            // The pointer is stale after finish(), so the loop goes back to choose a transfer
            // again; others can still be sent.
            continue;
        }
        QByteArray content;
        {
            std::lock_guard<std::mutex> lock(m_workMutex);
            content = std::move(chunk->content);
        }
        if (m_config->snapshotCorruptChunk >= 0 && index == quint32(m_config->snapshotCorruptChunk)) {
            // A damaged byte inside the zlib stream fails its checksum.
            const int at = 4 + (content.size() - 4) / 2;
            content[at] = char(content.at(at) ^ 0x55);
            emit logLine(QStringLiteral("snapshot corrupt transfer=%1 index=%2").arg(transfer->id).arg(index));
        }
        // The books are brought up to date before sending, because m_sendBinary() may end in
        // stopAll() and remove this transfer. The pointer must not be used after the call.
        transfer->unacked.insert(index);
        ++transfer->next;
        ++m_chunksSent;
        m_sendBinary(buildChunkFrame(transfer->id, index, content));
        // Checked after sending, unlike the stall and error faults, so 3 cuts the connection once
        // the third chunk is out, and both 0 and 1 cut it after the first.
        if (m_config->snapshotDropAfter >= 0 && m_chunksSent >= m_config->snapshotDropAfter) {
            emit logLine(QStringLiteral("snapshot drop after=%1").arg(m_chunksSent));
            m_halted = true;
            // Cleared before m_drop(), as that call may tear down the transfers or more; nothing
            // of this object is touched after it.
            m_pumping = false;
            m_drop();
            return;
        }
    }
    readAhead();
    m_pumping = false;
}

// Fills m_prepared in the same order in which pump() sends, first started transfer first, so the
// head of the list is normally the chunk needed next. It returns without waiting for the
// compression.
void SimSnapshot::readAhead()
{
    // A window of 64 still reads only 16 chunks ahead, and a window of 0 or less counts as 1.
    const int limit = std::clamp(m_config->snapshotWindow, 1, MaxChunksAhead);
    while (!m_halted && m_prepared.size() < limit) {
        Transfer *transfer = nullptr;
        for (Transfer &candidate : m_transfers) {
            if (candidate.started && std::max(candidate.ahead, candidate.next) < candidate.chunks) {
                transfer = &candidate;
                break;
            }
        }
        if (!transfer)
            return;
        // Reading never starts behind the send position, so a chunk already sent is not prepared
        // again.
        transfer->ahead = std::max(transfer->ahead, transfer->next);
        m_prepared.append(prepareChunk(*transfer, transfer->ahead, false));
        ++transfer->ahead;
    }
}

// Reads one chunk and either compresses it before returning (now) or queues it for a worker. The
// file is opened for each call and closed on return, and the last chunk may be shorter than the
// others.
std::shared_ptr<SimSnapshot::Prepared> SimSnapshot::prepareChunk(const Transfer &transfer, quint32 index, bool now)
{
    auto chunk = std::make_shared<Prepared>();
    chunk->transferId = transfer.id;
    chunk->index = index;
    // Reading stays on this thread, so that no worker holds a file that finish() removes.
    QFile file(transfer.path);
    QByteArray data;
    if (file.open(QIODevice::ReadOnly) && file.seek(qint64(index) * ChunkDataSize))
        data = file.read(ChunkDataSize);
    chunk->level = m_config->snapshotCompressLevel;
    // An announced chunk always has at least one byte, so no data means that opening, seeking or
    // reading failed. It is marked compressed as well, because no worker will ever report it and
    // pump() would otherwise wait for it forever.
    if (data.isEmpty()) {
        chunk->readFailed = true;
        chunk->compressed = true;
    } else if (now) {
        chunk->content = compressChunk(data, chunk->level);
        chunk->compressed = true;
    } else {
        startWorkers();
        {
            std::lock_guard<std::mutex> lock(m_workMutex);
            chunk->data = std::move(data);
            m_toCompress.push_back(chunk);
        }
        m_workWake.notify_one();
    }
    return chunk;
}
