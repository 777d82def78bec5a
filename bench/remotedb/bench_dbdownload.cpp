// Snapshot download over loopback against its in-process limit (the same chunks
// decompressed, written at their place and hashed with no network in between), and the
// receiver's peak memory for a small and a large database, which must not grow with size.
//
// Two terminals serve the download, each in a process of its own as a terminal is another
// machine: the simulator, which copies, hashes and compresses as it goes, and a chunk
// streamer (this program started with --terminal) that sends chunks compressed beforehand,
// so that the receiver's side alone sets the pace.
#include "datachannel.h"
#include "datawire.h"
#include "dbdownloader.h"
#include "receiversettings.h"
#include "secretstore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

const QString Token = QStringLiteral("bench-token");

// Journal rows that make the "logs" file about 200 MB, and a small one for the memory comparison.
constexpr int LargeLogsRows = 1300000;
constexpr int SmallLogsRows = 20000;
// Chunks in flight, as the simulator's default.
constexpr int Window = 8;
constexpr int CompressLevel = 1;

qint64 procStatusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Lets VmHWM report the peak from now on.
void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

double processCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double childCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

/// A terminal in a child process; its first output line that matches gives the port.
class Terminal
{
public:
    bool start(const QString &program, const QStringList &arguments, const QString &portPattern)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        const QRegularExpression listening(portPattern);
        QByteArray output;
        while (m_process.waitForReadyRead(600000)) {
            output += m_process.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                port = match.captured(1).toUShort();
                // Its log is not needed; reading it keeps the pipe from filling.
                QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                    [this] { m_process.readAllStandardOutput(); });
                return true;
            }
        }
        return false;
    }

    ~Terminal()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    double cpuMs() const { return childCpuMs(m_process.processId()); }

    quint16 port = 0;

private:
    QProcess m_process;
};

struct Download
{
    bool ok = false;
    QString message;
    QStringList paths;
    qint64 bytes = 0;
    double totalMs = 0; // request to finish, the terminal's snapshot included
    double transferMs = 0; // first written chunk (at most ChunkDataSize bytes) to finish
    double receiverCpuMs = 0; // the receiver's CPU time over the same span
    double terminalCpuMs = 0; // the terminal's
    qint64 peakKb = 0;

    double transferRate() const { return double(bytes - ChunkDataSize) / 1e6 / (transferMs / 1000); }
};

Download download(const Terminal &terminal, const QString &path, const QString &folder)
{
    Download result;
    QTemporaryDir settingsDir;
    ReceiverSettings settings(settingsDir.filePath("r.ini"), nullptr);
    settings.setToken(Token);
    DataChannel channel(&settings);
    DbDownloader downloader(&channel);
    channel.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(terminal.port).arg(path)));
    // The first connection may wait while the simulator makes its sample files.
    if (!QTest::qWaitFor([&] { return channel.isReady(); }, 600000)) {
        result.message = QStringLiteral("data channel not ready");
        return result;
    }

    QElapsedTimer total;
    QElapsedTimer transfer;
    double receiverAtFirst = 0;
    double terminalAtFirst = 0;
    int progressSignals = 0;
    QObject::connect(&downloader, &DbDownloader::progressChanged, &downloader, [&] {
        // The first signal is start(), the second the first written chunk.
        if (++progressSignals == 2) {
            transfer.start();
            receiverAtFirst = processCpuMs();
            terminalAtFirst = terminal.cpuMs();
        }
    });
    QSignalSpy finished(&downloader, &DbDownloader::finished);
    resetPeakMemory();
    total.start();
    downloader.start(folder, QStringLiteral("bench"));
    if (!finished.wait(600000)) {
        result.message = QStringLiteral("no end");
        return result;
    }
    result.transferMs = double(transfer.nsecsElapsed()) / 1e6;
    result.totalMs = double(total.nsecsElapsed()) / 1e6;
    result.receiverCpuMs = processCpuMs() - receiverAtFirst;
    result.terminalCpuMs = terminal.cpuMs() - terminalAtFirst;
    result.peakKb = procStatusKb("VmHWM:");
    result.ok = finished.first().at(0).toBool();
    result.message = finished.first().at(1).toString();
    if (result.ok) {
        result.paths = result.message.split('\n').mid(1);
        for (const QString &saved : std::as_const(result.paths))
            result.bytes += QFileInfo(saved).size();
    }
    return result;
}

/// The chunks of a set of files, compressed once as the terminal would, kept on disk:
/// chunks-<id> holds the frames one after another, each behind its 4-byte length, and
/// manifest.json the "files" array of the snapshot reply.
bool writeChunkStreams(const QStringList &sources, const QString &dir)
{
    QJsonArray files;
    quint32 transferId = 1;
    for (const QString &source : sources) {
        QFile in(source);
        QFile out(QDir(dir).filePath(QStringLiteral("chunks-%1").arg(transferId)));
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return false;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        quint32 index = 0;
        while (!in.atEnd()) {
            const QByteArray data = in.read(ChunkDataSize);
            hash.addData(data);
            const QByteArray frame = buildChunkFrame(transferId, index++, compressChunk(data, CompressLevel));
            const quint32 size = quint32(frame.size());
            out.write(reinterpret_cast<const char *>(&size), sizeof size);
            out.write(frame);
        }
        files.append(QJsonObject { { "name", QFileInfo(source).fileName().section('-', 3) }, { "size", in.size() },
            { "chunks", qint64(index) }, { "sha256", QString::fromLatin1(hash.result().toHex()) },
            { "transferId", qint64(transferId) } });
        ++transferId;
    }
    QFile manifest(QDir(dir).filePath(QStringLiteral("manifest.json")));
    return manifest.open(QIODevice::WriteOnly) && manifest.write(QJsonDocument(files).toJson()) > 0;
}

/// The receiver's own work on those chunks without the network: each frame read back,
/// parsed, decompressed and written at its place, and the finished file hashed from the disk.
double inProcessLimitMs(const QString &dir)
{
    QFile manifest(QDir(dir).filePath(QStringLiteral("manifest.json")));
    if (!manifest.open(QIODevice::ReadOnly))
        return -1;
    double ms = 0;
    for (const QJsonValue &entry : QJsonDocument::fromJson(manifest.readAll()).array()) {
        const qint64 id = entry[QLatin1String("transferId")].toInteger();
        QFile in(QDir(dir).filePath(QStringLiteral("chunks-%1").arg(id)));
        QFile target(QDir(dir).filePath(QStringLiteral("limit-%1").arg(id)));
        if (!in.open(QIODevice::ReadOnly) || !target.open(QIODevice::ReadWrite | QIODevice::Truncate))
            return -1;
        QElapsedTimer timer;
        timer.start();
        while (!in.atEnd()) {
            quint32 size = 0;
            in.read(reinterpret_cast<char *>(&size), sizeof size);
            const QByteArray bytes = in.read(size);
            ChunkFrame frame;
            if (!parseChunkFrame(bytes, &frame))
                return -1;
            const QByteArray data = uncompressChunk(frame.content);
            if (data.isEmpty() || !target.seek(qint64(frame.index) * ChunkDataSize)
                || target.write(data) != data.size())
                return -1;
        }
        target.flush();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        target.seek(0);
        hash.addData(&target);
        target.close();
        ms += double(timer.nsecsElapsed()) / 1e6;
        if (QString::fromLatin1(hash.result().toHex()) != entry[QLatin1String("sha256")].toString())
            return -1;
        QFile::remove(target.fileName());
    }
    return ms;
}

/// --terminal DIR: answers "db.snapshot" with DIR's manifest and streams its chunk files,
/// at most Window chunks unacknowledged, each frame handed to the socket at once.
int runChunkStreamer(const QString &dir)
{
    QFile manifestFile(QDir(dir).filePath(QStringLiteral("manifest.json")));
    if (!manifestFile.open(QIODevice::ReadOnly))
        return 1;
    const QJsonArray manifest = QJsonDocument::fromJson(manifestFile.readAll()).array();
    QWebSocketServer server(QStringLiteral("terminal"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;

    struct Stream
    {
        std::shared_ptr<QFile> file;
        qint64 remaining = 0;
    };
    QList<Stream> streams;
    int inFlight = 0;
    QWebSocket *socket = nullptr;
    const auto pump = [&] {
        while (socket && inFlight < Window && !streams.isEmpty()) {
            Stream &stream = streams.first();
            if (stream.remaining == 0) {
                streams.removeFirst();
                continue;
            }
            quint32 size = 0;
            stream.file->read(reinterpret_cast<char *>(&size), sizeof size);
            socket->sendBinaryMessage(stream.file->read(size));
            socket->flush();
            --stream.remaining;
            ++inFlight;
        }
    };
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        socket = server.nextPendingConnection();
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [&](const QString &text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString op = message.value(QLatin1String("op")).toString();
            if (op == QLatin1String("db.snapshot")) {
                streams.clear();
                inFlight = 0;
                for (const QJsonValue &entry : manifest) {
                    auto file = std::make_shared<QFile>(QDir(dir).filePath(
                        QStringLiteral("chunks-%1").arg(entry[QLatin1String("transferId")].toInteger())));
                    if (!file->open(QIODevice::ReadOnly))
                        return;
                    streams.append({ std::move(file), entry[QLatin1String("chunks")].toInteger() });
                }
                const QJsonObject reply { { "id", message.value(QLatin1String("id")) }, { "ok", true },
                    { "files", manifest } };
                socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
                pump();
            } else if (op == QLatin1String("db.ack")) {
                --inFlight;
                pump();
            }
        });
        socket->sendTextMessage(QStringLiteral(R"({"event":"sender_connected"})"));
    });
    std::printf("streamer listening 127.0.0.1:%d\n", server.serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

void printDownload(const char *what, const Download &d)
{
    std::printf("%s: %.1f MB in %.0f ms (%.0f ms from the first chunk, %.1f MB/s); CPU from the first chunk: "
                "receiver %.0f ms, terminal %.0f ms\n",
        what, double(d.bytes) / 1e6, d.totalMs, d.transferMs, d.transferRate(), d.receiverCpuMs, d.terminalCpuMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--terminal"))
        return runChunkStreamer(arguments.at(2));

    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    std::printf("baseline resident memory: %lld KiB\n", procStatusKb("VmRSS:"));

    Download small;
    Download large;
    for (const int rows : { SmallLogsRows, LargeLogsRows }) {
        Terminal sim;
        if (!sim.start(QStringLiteral(KORDEX_SIM_PATH),
                { "--port", "0", "--no-udp", "--token", Token, "--room", "1234", "--logs-rows", QString::number(rows),
                    "--sender-attach-delay", "0", "--db-dir",
                    QDir(work.path()).filePath(QStringLiteral("terminal-%1").arg(rows)) },
                QStringLiteral("http listening 127\\.0\\.0\\.1:(\\d+)"))) {
            std::fprintf(stderr, "the simulator did not start\n");
            return 1;
        }
        const QString folder = QDir(work.path()).filePath(QStringLiteral("saved-%1").arg(rows));
        QDir().mkpath(folder);
        // The first download makes the simulator's sample files; the second is measured.
        for (int round = 0; round < 2; ++round) {
            Download measured = download(sim, QStringLiteral("/ws/1234/data/receiver"), folder);
            if (!measured.ok) {
                std::fprintf(stderr, "download failed: %s\n", qPrintable(measured.message));
                return 1;
            }
            if (round == 0 || rows == SmallLogsRows) {
                for (const QString &path : std::as_const(measured.paths))
                    QFile::remove(path);
            }
            if (round == 1)
                (rows == SmallLogsRows ? small : large) = measured;
        }
    }
    printDownload("from the simulator", large);

    // The same files as chunks compressed beforehand, streamed by a terminal that only sends.
    const QString chunks = QDir(work.path()).filePath(QStringLiteral("chunks"));
    QDir().mkpath(chunks);
    if (!writeChunkStreams(large.paths, chunks))
        return 1;
    for (const QString &path : std::as_const(large.paths))
        QFile::remove(path);
    Terminal streamer;
    if (!streamer.start(QCoreApplication::applicationFilePath(), { "--terminal", chunks },
            QStringLiteral("streamer listening 127\\.0\\.0\\.1:(\\d+)"))) {
        std::fprintf(stderr, "the chunk streamer did not start\n");
        return 1;
    }
    const QString folder = QDir(work.path()).filePath(QStringLiteral("saved-stream"));
    QDir().mkpath(folder);
    const Download streamed = download(streamer, QStringLiteral("/receiver"), folder);
    if (!streamed.ok) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(streamed.message));
        return 1;
    }
    printDownload("from the chunk streamer", streamed);
    const double limitMs = inProcessLimitMs(chunks);
    const double limitRate = double(streamed.bytes) / 1e6 / (limitMs / 1000);
    std::printf("in-process limit (decompress, write, hash the same chunks): %.0f ms, %.1f MB/s\n", limitMs, limitRate);
    std::printf("download / limit: %.2f from the chunk streamer, %.2f from the simulator (goal >= 0.80)\n",
        streamed.transferRate() / limitRate, large.transferRate() / limitRate);
    std::printf("peak resident memory: %lld KiB for %.1f MB, %lld KiB for %.1f MB (ratio %.2f, goal: no growth)\n",
        small.peakKb, double(small.bytes) / 1e6, large.peakKb, double(large.bytes) / 1e6,
        double(large.peakKb) / double(small.peakKb));
    return 0;
}
