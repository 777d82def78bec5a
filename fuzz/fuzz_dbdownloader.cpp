// "DBC0" chunks and events as a terminal might send them during a snapshot of a fixed set
// of announced files: any chunk frames (raw, or with the input's bytes compressed behind a
// chosen transfer and index) and any text frames. Whatever happens, the folder holds only
// files with exactly the announced bytes, and all of them when the download succeeds.
//
// Input: records of one kind byte, a two-byte big-endian length and that many bytes.
// Kind % 3 == 0: a binary frame as it stands; 1: first byte picks the transfer (1-3 or
// 4 unknown), second the index, the rest compressed as the chunk content; 2: a text frame.
#include "datachannelpeer.h"
#include "dbdownloader.h"
#include "dbfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QCoreApplication *app = nullptr;
DataChannelPeer *peer = nullptr;
QTemporaryDir *root = nullptr;
QString folder;
DbDownloader *downloader = nullptr;
int finishedCount = 0;
bool finishedOk = false;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

QStringList entries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    app = new QCoreApplication(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
    peer = new DataChannelPeer;
    root = new QTemporaryDir;
    std::atexit([] { root->remove(); });
    folder = root->filePath(QStringLiteral("snapshots"));
    QDir().mkpath(folder);
    downloader = new DbDownloader(&peer->channel);
    QObject::connect(downloader, &DbDownloader::finished, [](bool ok, const QString &) {
        ++finishedCount;
        finishedOk = ok;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    peer->settle();
    DataChannel &channel = peer->channel;
    finishedCount = 0;

    const quint32 id = peer->nextId();
    peer->countRequest();
    downloader->start(folder, QStringLiteral("fz"));
    check(downloader->active());
    channel.deliverTextMessage(snapshotReply(id));
    check(finishedCount == 0);
    // Every announced file is open in the folder now.
    check(entries(folder).size() == announcedFiles().size());

    size_t pos = 0;
    while (pos + 3 <= size) {
        const int kind = data[pos] % 3;
        const size_t length = qMin<size_t>((size_t(data[pos + 1]) << 8) | data[pos + 2], size - pos - 3);
        const QByteArray record(reinterpret_cast<const char *>(data + pos + 3), qsizetype(length));
        pos += 3 + length;
        if (kind == 0) {
            channel.deliverBinaryMessage(record);
        } else if (kind == 1) {
            const quint32 transfer = record.isEmpty() ? 1 : quint32(quint8(record[0]) % 4 + 1);
            const quint32 index = record.size() < 2 ? 0 : quint8(record[1]);
            channel.deliverBinaryMessage(buildChunkFrame(transfer, index, compressChunk(record.mid(2))));
        } else {
            channel.deliverTextMessage(QString::fromUtf8(record));
        }
    }

    if (downloader->active()) {
        check(finishedCount == 0);
        downloader->cancel();
        check(!downloader->active());
        check(finishedCount == 1 && !finishedOk);
    }
    check(finishedCount == 1);
    // Verified files stay, also when a later one fails; nothing else may.
    const QStringList saved = entries(folder);
    for (const QString &name : saved) {
        bool verified = false;
        for (const AnnouncedFile &file : announcedFiles()) {
            if (!name.endsWith(file.name.mid(file.name.lastIndexOf(u'/') + 1)))
                continue;
            QFile written(QDir(folder).filePath(name));
            verified = written.open(QIODevice::ReadOnly) && written.readAll() == file.content;
        }
        check(verified);
        QFile::remove(QDir(folder).filePath(name));
    }
    if (finishedOk)
        check(saved.size() == announcedFiles().size());
    // Nothing is ever written beside the chosen folder.
    check(entries(root->path()) == QStringList { QStringLiteral("snapshots") });
    return 0;
}
