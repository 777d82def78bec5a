// Snapshot download over loopback against the slowest of three limits outside our code,
// each measured here on the same bytes: loopback TCP moving the chunk frames, zlib inflating
// them and OpenSSL's SHA-256 hashing the files. Also the receiver's peak memory for a small
// and a large database, which must not grow with size.
//
// Two terminals serve the download, each in a process of its own as a terminal is another
// machine: the simulator, which copies, hashes and compresses as it goes, and a chunk
// streamer (this program started with --terminal) that sends chunks compressed beforehand,
// so that the receiver's side alone sets the pace. Each terminal is also measured alone,
// with a raw reader that acknowledges every chunk and only counts it, so that a slow
// terminal shows as such and not as a slow receiver.
#include "datachannel.h"
#include "datawire.h"
#include "dbdownloader.h"
#include "receiversettings.h"
#include "secretstore.h"

#include <QCoreApplication>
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

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

/// OpenSSL's SHA-256, the receiver's own.
class Sha256
{
public:
    Sha256() { EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr); }
    void add(QByteArrayView data) { EVP_DigestUpdate(m_context.get(), data.data(), size_t(data.size())); }
    QString hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context { EVP_MD_CTX_new(), EVP_MD_CTX_free };
};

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
        Sha256 hash;
        quint32 index = 0;
        while (!in.atEnd()) {
            const QByteArray data = in.read(ChunkDataSize);
            hash.add(data);
            const QByteArray frame = buildChunkFrame(transferId, index++, compressChunk(data, CompressLevel));
            const quint32 size = quint32(frame.size());
            out.write(reinterpret_cast<const char *>(&size), sizeof size);
            out.write(frame);
        }
        files.append(QJsonObject { { "name", QFileInfo(source).fileName().section('-', 3) }, { "size", in.size() },
            { "chunks", qint64(index) }, { "sha256", hash.hex() }, { "transferId", qint64(transferId) } });
        ++transferId;
    }
    QFile manifest(QDir(dir).filePath(QStringLiteral("manifest.json")));
    return manifest.open(QIODevice::WriteOnly) && manifest.write(QJsonDocument(files).toJson()) > 0;
}

/// The chunk frames of a stream directory, in the order the streamer sends them.
QList<QByteArray> readFrames(const QString &dir)
{
    QList<QByteArray> frames;
    QFile manifest(QDir(dir).filePath(QStringLiteral("manifest.json")));
    if (!manifest.open(QIODevice::ReadOnly))
        return frames;
    for (const QJsonValue &entry : QJsonDocument::fromJson(manifest.readAll()).array()) {
        QFile in(QDir(dir).filePath(QStringLiteral("chunks-%1").arg(entry[QLatin1String("transferId")].toInteger())));
        if (!in.open(QIODevice::ReadOnly))
            return {};
        while (!in.atEnd()) {
            quint32 size = 0;
            in.read(reinterpret_cast<char *>(&size), sizeof size);
            frames.append(in.read(size));
        }
    }
    return frames;
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

/// Loopback TCP alone: the frames' bytes written by a thread into one connection and read
/// here, nothing done with them. -1 on failure.
double loopbackTcpMs(const QList<QByteArray> &frames)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    qint64 total = 0;
    for (const QByteArray &frame : frames)
        total += frame.size();
    std::thread sender([&frames, address] {
        const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (out < 0)
            return;
        if (::connect(out, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            for (const QByteArray &frame : frames) {
                for (qsizetype sent = 0; sent < frame.size();) {
                    const ssize_t n = ::send(out, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
            }
        }
        ::close(out);
    });
    const int in = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    QElapsedTimer timer;
    timer.start();
    std::vector<char> buffer(ChunkDataSize);
    qint64 received = 0;
    while (in >= 0 && received < total) {
        const ssize_t n = ::recv(in, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        received += n;
    }
    const double ms = msSince(timer);
    if (in >= 0)
        ::close(in);
    sender.join();
    return received == total ? ms : -1;
}

/// zlib alone: every frame's content inflated into one buffer. -1 on a bad chunk.
double inflateMs(const QList<QByteArray> &frames)
{
    std::vector<Bytef> buffer(ChunkDataSize);
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &frame : frames) {
        const Bytef *content = reinterpret_cast<const Bytef *>(frame.constData()) + ChunkFrameHeaderSize + 4;
        uLongf length = uLongf(buffer.size());
        if (uncompress(buffer.data(), &length, content, uLong(frame.size() - ChunkFrameHeaderSize - 4)) != Z_OK)
            return -1;
    }
    return msSince(timer);
}

/// OpenSSL's SHA-256 alone on the files' bytes, read a chunk at a time outside the clock.
double sha256Ms(const QStringList &paths)
{
    double ms = 0;
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        Sha256 hash;
        while (!file.atEnd()) {
            const QByteArray data = file.read(ChunkDataSize);
            QElapsedTimer timer;
            timer.start();
            hash.add(data);
            ms += msSince(timer);
        }
        hash.hex();
    }
    return ms;
}

/// The receiver's own steps on the same frames, in order on one thread, with no network:
/// parsed, inflated, written at their place and hashed. Not a limit: it shows what our
/// side costs apart from the channel, step by step.
struct OwnWork
{
    double inflateMs = 0;
    double writeMs = 0;
    double hashMs = 0;
    double totalMs() const { return inflateMs + writeMs + hashMs; }
};

bool ownWork(const QList<QByteArray> &frames, const QString &dir, OwnWork *work)
{
    QFile target(QDir(dir).filePath(QStringLiteral("own-work")));
    if (!target.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    Sha256 hash;
    QElapsedTimer timer;
    for (const QByteArray &bytes : frames) {
        ChunkFrame frame;
        if (!parseChunkFrame(bytes, &frame))
            return false;
        timer.start();
        const QByteArray data = uncompressChunk(frame.content);
        work->inflateMs += msSince(timer);
        timer.start();
        if (data.isEmpty() || !target.seek(qint64(frame.index) * ChunkDataSize) || target.write(data) != data.size())
            return false;
        work->writeMs += msSince(timer);
        timer.start();
        hash.add(data);
        work->hashMs += msSince(timer);
    }
    timer.start();
    target.flush();
    work->writeMs += msSince(timer);
    target.close();
    QFile::remove(target.fileName());
    return true;
}

/// A WebSocket client on a plain blocking socket that asks for the snapshot, acknowledges
/// every chunk and does nothing else with it: what a terminal sends at when nothing on the
/// receiving side holds it back.
class RawReader
{
public:
    ~RawReader()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }

    /// Bytes of the files, and the time from the first chunk to the last; false on failure.
    bool read(quint16 port, const QByteArray &path, qint64 *bytes, double *ms)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const timeval timeout { 600, 0 }; // the simulator makes its snapshot before replying
        if (m_socket < 0 || ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0
            || ::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        const QByteArray handshake = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer "
            + Token.toUtf8() + "\r\n\r\n";
        if (!sendAll(handshake))
            return false;
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                if (!m_buffer.startsWith("HTTP/1.1 101"))
                    return false;
                m_buffer.remove(0, end + 4);
                break;
            }
            if (!fill())
                return false;
        }

        QJsonObject message;
        do {
            if (!nextText(&message))
                return false;
        } while (message.value(QLatin1String("event")) != QLatin1String("sender_connected"));
        if (!sendText(R"({"op":"db.snapshot","id":1,"dbs":["point","logs"]})"))
            return false;
        do {
            if (!nextText(&message))
                return false;
        } while (message.value(QLatin1String("id")).toInt() != 1);
        qint64 chunks = 0;
        *bytes = 0;
        for (const QJsonValue &file : message.value(QLatin1String("files")).toArray()) {
            chunks += file[QLatin1String("chunks")].toInteger();
            *bytes += file[QLatin1String("size")].toInteger();
        }

        QElapsedTimer timer;
        for (qint64 received = 0; received < chunks;) {
            QByteArray head;
            int opcode = 0;
            if (!nextMessage(&opcode, &head, ChunkFrameHeaderSize))
                return false;
            if (opcode != 2)
                continue;
            ChunkFrame frame;
            if (!parseChunkFrame(head, &frame))
                return false;
            if (received++ == 0)
                timer.start();
            if (!sendText(QByteArray(R"({"op":"db.ack","transferId":)") + QByteArray::number(frame.transferId)
                    + R"(,"index":)" + QByteArray::number(frame.index) + "}"))
                return false;
        }
        *ms = msSince(timer);
        return true;
    }

private:
    bool fill()
    {
        char chunk[1 << 16];
        const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, n);
        return true;
    }

    bool sendAll(const QByteArray &bytes)
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(m_socket, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    /// A masked text frame, as a client must send.
    bool sendText(const QByteArray &text)
    {
        QByteArray frame;
        frame.append(char(0x81));
        if (text.size() < 126) {
            frame.append(char(0x80 | text.size()));
        } else {
            frame.append(char(0x80 | 126));
            frame.append(char(text.size() >> 8));
            frame.append(char(text.size() & 0xff));
        }
        const char mask[4] = { 0x12, 0x34, 0x56, 0x78 };
        frame.append(mask, 4);
        for (qsizetype i = 0; i < text.size(); ++i)
            frame.append(char(text.at(i) ^ mask[i % 4]));
        return sendAll(frame);
    }

    bool nextText(QJsonObject *object)
    {
        int opcode = 0;
        QByteArray payload;
        do {
            if (!nextMessage(&opcode, &payload, -1))
                return false;
        } while (opcode != 1);
        *object = QJsonDocument::fromJson(payload).object();
        return true;
    }

    /// The next whole message; of its payload only the first keep bytes (all when negative)
    /// are copied, the rest is skipped as it arrives.
    bool nextMessage(int *opcode, QByteArray *payload, qsizetype keep)
    {
        payload->clear();
        *opcode = -1;
        for (;;) {
            while (m_buffer.size() < 2) {
                if (!fill())
                    return false;
            }
            const uchar first = uchar(m_buffer.at(0));
            const uchar second = uchar(m_buffer.at(1));
            qsizetype header = 2;
            quint64 length = second & 0x7f;
            if (length == 126)
                header = 4;
            else if (length == 127)
                header = 10;
            if (second & 0x80)
                return false; // a server never masks
            while (m_buffer.size() < header) {
                if (!fill())
                    return false;
            }
            if (header == 4)
                length = (quint64(uchar(m_buffer.at(2))) << 8) | uchar(m_buffer.at(3));
            else if (header == 10) {
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = (length << 8) | uchar(m_buffer.at(i));
            }
            m_buffer.remove(0, header);
            const int code = first & 0x0f;
            if (code != 0)
                *opcode = code;
            quint64 left = length;
            for (;;) {
                const qsizetype take = qsizetype(std::min<quint64>(left, quint64(m_buffer.size())));
                const qsizetype copy = keep < 0 ? take : std::clamp<qsizetype>(keep - payload->size(), 0, take);
                payload->append(m_buffer.constData(), copy);
                m_buffer.remove(0, take);
                left -= quint64(take);
                if (left == 0)
                    break;
                if (!fill())
                    return false;
            }
            if (first & 0x80)
                return true;
        }
    }

    int m_socket = -1;
    QByteArray m_buffer;
};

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

/// MB/s as the downloads count it: from the first chunk on, so without that chunk's bytes.
double rateFromFirstChunk(qint64 bytes, double ms)
{
    return double(bytes - ChunkDataSize) / 1e6 / (ms / 1000);
}

/// A terminal's sending rate with the raw reader; -1 on failure.
double terminalAloneRate(const Terminal &terminal, const QByteArray &path)
{
    RawReader reader;
    qint64 bytes = 0;
    double ms = 0;
    if (!reader.read(terminal.port, path, &bytes, &ms))
        return -1;
    return rateFromFirstChunk(bytes, ms);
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
    double simulatorAlone = -1;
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
        if (rows == LargeLogsRows)
            simulatorAlone = terminalAloneRate(sim, "/ws/1234/data/receiver");
    }
    printDownload("from the simulator", large);

    // The same files as chunks compressed beforehand, streamed by a terminal that only sends.
    const QString chunks = QDir(work.path()).filePath(QStringLiteral("chunks"));
    QDir().mkpath(chunks);
    if (!writeChunkStreams(large.paths, chunks))
        return 1;

    // The limits outside our code, on the same bytes: the frames as they cross the wire, the
    // files as they are hashed.
    double tcpMs = -1;
    double zlibMs = -1;
    OwnWork own;
    bool ownMeasured = false;
    qint64 wireBytes = 0;
    {
        const QList<QByteArray> frames = readFrames(chunks);
        for (const QByteArray &frame : frames)
            wireBytes += frame.size();
        tcpMs = loopbackTcpMs(frames);
        zlibMs = inflateMs(frames);
        ownMeasured = ownWork(frames, work.path(), &own);
    }
    const double shaMs = sha256Ms(large.paths);
    for (const QString &path : std::as_const(large.paths))
        QFile::remove(path);
    if (tcpMs <= 0 || zlibMs <= 0 || shaMs <= 0 || !ownMeasured) {
        std::fprintf(stderr, "an anchor could not be measured\n");
        return 1;
    }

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
    const double streamerAlone = terminalAloneRate(streamer, "/receiver");
    if (simulatorAlone <= 0 || streamerAlone <= 0) {
        std::fprintf(stderr, "a terminal could not be read alone\n");
        return 1;
    }

    const double bytes = double(streamed.bytes);
    const auto rate = [bytes](double ms) { return bytes / 1e6 / (ms / 1000); };
    struct Anchor
    {
        const char *name;
        double rate;
    };
    const Anchor anchors[]
        = { { "loopback TCP", rate(tcpMs) }, { "zlib inflate", rate(zlibMs) }, { "OpenSSL SHA-256", rate(shaMs) } };
    const Anchor slowest = *std::min_element(
        std::begin(anchors), std::end(anchors), [](const Anchor &a, const Anchor &b) { return a.rate < b.rate; });
    std::printf("anchors on the same %.1f MB (%.1f MB of frames on the wire), in MB/s of the files:\n", bytes / 1e6,
        double(wireBytes) / 1e6);
    for (const Anchor &anchor : anchors)
        std::printf("  %-16s %8.1f MB/s\n", anchor.name, anchor.rate);
    std::printf("slowest anchor: %s, %.1f MB/s\n", slowest.name, slowest.rate);
    std::printf("receiver's own steps in process (inflate, write, hash, one thread): %.1f MB/s, ratio to the slowest "
                "anchor %.2f\n",
        rate(own.totalMs()), rate(own.totalMs()) / slowest.rate);
    std::printf("  of which inflate %.0f ms (%.1f MB/s), write %.0f ms (%.1f MB/s), hash %.0f ms (%.1f MB/s)\n",
        own.inflateMs, rate(own.inflateMs), own.writeMs, rate(own.writeMs), own.hashMs, rate(own.hashMs));
    std::printf("terminal alone, raw reader: simulator %.1f MB/s, ratio %.2f; chunk streamer %.1f MB/s, ratio %.2f "
                "(ratio to the slowest anchor, goal >= 1.00)\n",
        simulatorAlone, simulatorAlone / slowest.rate, streamerAlone, streamerAlone / slowest.rate);
    std::printf("download / slowest anchor: %.2f from the chunk streamer, %.2f from the simulator (goal >= 0.80)\n",
        streamed.transferRate() / slowest.rate, large.transferRate() / slowest.rate);
    std::printf("peak resident memory: %lld KiB for %.1f MB, %lld KiB for %.1f MB (ratio %.2f, goal: no growth)\n",
        small.peakKb, double(small.bytes) / 1e6, large.peakKb, double(large.bytes) / 1e6,
        double(large.peakKb) / double(small.peakKb));
    return 0;
}
