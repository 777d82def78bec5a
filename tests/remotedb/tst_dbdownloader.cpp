// The snapshot download against a terminal written here by hand: a WebSocket server on
// loopback that answers "db.snapshot" and sends "DBC0" frames built byte by byte, so each
// case controls exactly what arrives and in which order.
#include "checkedspy.h"
#include "datachannel.h"
#include "dbdownloader.h"
#include "manualmonotonicclock.h"
#include "receiversettings.h"
#include "secretstore.h"
#include "terminalpeer.h"
#include "testwait.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// Content bytes in a full chunk before compression, 256 KiB. Chunk i of a file starts at byte i *
// Chunk, so the tests cut data with left(), mid() and this constant, and sizes near a multiple of
// it decide how many chunks a file has.
constexpr int Chunk = 262144;

QByteArray be32(quint32 value)
{
    // Shifting puts the high byte first whatever the byte order of the host: 262145 becomes 00 04
    // 00 01. The length is passed along below because these bytes are often zero and would
    // otherwise end the array early.
    const char bytes[4] = { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
    return QByteArray(bytes, 4);
}

/// "DBC0", transfer id, index, then the content as given.
QByteArray frame(quint32 transferId, quint32 index, const QByteArray &content)
{
    // The header takes 12 bytes, so the content starts at offset 12. Neither the id nor the index
    // is checked here, which lets the data rows build frames that no announced file matches.
    return QByteArray("DBC0") + be32(transferId) + be32(index) + content;
}

/// The content of a chunk holding data: its length, big-endian, then a zlib stream.
QByteArray packed(const QByteArray &data)
{
    return qCompress(data); // Qt's own format: the 4-byte length already leads
}

QString sha256(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// The same size and seed give the same bytes on every run, so a failing case can be repeated.
// Values stay in 0 to 15, half the bits of each byte, which leaves zlib something to gain.
QByteArray sampleBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = char(random.bounded(16)); // compresses a little, like a database page
    return data;
}

QJsonObject fileObject(const QString &name, const QByteArray &data, int transferId)
{
    // The chunk count rounds up: 525288 bytes (2 * Chunk + 1000) give 3, exactly Chunk gives 1,
    // and an empty file gives 0. Tests that need a false announcement overwrite single fields of
    // the returned object.
    return { { "name", name }, { "size", qint64(data.size()) }, { "chunks", qint64((data.size() + Chunk - 1) / Chunk) },
        { "sha256", sha256(data).toUpper() }, // any case is accepted
        { "transferId", transferId } };
}

} // namespace

// Qt Test calls the private slots as test functions, and a slot ending in _data supplies the rows
// for its namesake. A usual case starts a download, answers the request with a file list, sends
// frames and then compares acknowledgements, the finished() arguments and the folder. All of that
// runs through the members below, which init() builds anew for each test function and each data
// row, so no case sees files or signals of another.
class TestDbDownloader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void localNames_data();
    void localNames();
    void handWrittenFrameIsReadAsTheFirstChunk();
    void filesAssembledFromChunksInAnyOrder();
    void repeatedChunkAcknowledgedAndWrittenOnce();
    void digestCoversTheFileAsItLandsOnDisk_data();
    void digestCoversTheFileAsItLandsOnDisk();
    void framesThatAreNotChunksForThisDownload_data();
    void framesThatAreNotChunksForThisDownload();
    void corruptChunkFailsAndRemovesPartialFiles_data();
    void corruptChunkFailsAndRemovesPartialFiles();
    void digestMismatchKeepsVerifiedFile();
    void emptyFilesAndEmptyList();
    void refusedSnapshotAndTransferError();
    void channelLossMidTransfer();
    void idleTimerFiresAfterThirtySecondsWithoutChunks();
    void cancelSendsCancelAndDeletes();
    void cancelledRequestsReplyIsDropped();
    void startWhileNotReadyFailsAtOnce();
    void unwritableFolderDuplicateIdAndNoRoom();
    void writeErrorAfterTheAcknowledgement();
    void existingNamesAreNeverWritten_data();
    void existingNamesAreNeverWritten();
    void veryLongNamesAreShortenedOnDisk();

private:
    /// Starts a download and returns the peer's "db.snapshot" request.
    QJsonObject startDownload(const QString &prefix = QStringLiteral("1234"));
    // Only plain files directly in the download folder are counted; subfolders and what is in them
    // are left out. Many tests wait on this count, because the files appear as soon as the reply
    // is handled, before a chunk has arrived.
    QStringList filesInFolder() const { return QDir(m_dir->path()).entryList(QDir::Files); }
    /// Waits for the one finished() of the running download.
    bool waitFinished() { return m_finished->count() == 1 || m_finished->wait(TestWait::Timeout); }
    // The second argument of finished() is the text, either the list of saved paths or the reason
    // of the failure. It is empty while no signal has come, so a test that skipped waitFinished()
    // would compare against an empty string.
    QString finishedText() const { return m_finished->isEmpty() ? QString() : m_finished->last().at(1).toString(); }
    // False stands both for a failed download and for one that has not ended yet. A test expecting
    // failure therefore has to wait for the signal first, or the check would pass too early.
    bool finishedOk() const { return !m_finished->isEmpty() && m_finished->last().at(0).toBool(); }

    // Declared so that what is used comes before its user: the channel takes the settings, the
    // downloader takes the channel and the clock, and the spy watches the downloader. Keep this
    // order when adding a member, since destruction runs backwards through it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ReceiverSettings> m_settings;
    std::unique_ptr<TerminalPeer> m_peer;
    std::unique_ptr<DataChannel> m_channel;
    std::unique_ptr<ManualMonotonicClock> m_clock;
    std::unique_ptr<DbDownloader> m_downloader;
    std::unique_ptr<QSignalSpy> m_finished;
};

void TestDbDownloader::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The settings file gets its own subfolder, so filesInFolder() does not count it among the
    // downloads.
    m_settings = std::make_unique<ReceiverSettings>(m_dir->filePath("settings/r.ini"), nullptr);
    m_peer = std::make_unique<TerminalPeer>();
    m_channel = std::make_unique<DataChannel>(m_settings.get());
    m_clock = std::make_unique<ManualMonotonicClock>();
    m_downloader = std::make_unique<DbDownloader>(m_channel.get());
    // The clock is replaced before a download can start, so the idle timeout runs on time that a
    // test moves with advance() and no test has to sit through 30 real seconds.
    m_downloader->setClock(m_clock.get());
    m_finished = std::make_unique<CheckedSpy>(m_downloader.get(), &DbDownloader::finished);
    QVERIFY(m_finished->isValid());
    m_channel->open(m_peer->url());
    // The connection is made by the event loop, which qWaitFor() keeps running. Without this wait
    // a test could call start() on a channel that is not ready, and that ends the download at
    // once.
    QVERIFY(QTest::qWaitFor([this] { return m_channel->isReady(); }, TestWait::Timeout));
}

// Runs after each case, also after a failed one. The order matters: the spy goes before the object
// it watches, the downloader before the channel and the clock it holds by plain pointer, the
// channel before its settings, and the folder last, when nothing has files in it any more.
void TestDbDownloader::cleanup()
{
    m_finished.reset();
    m_downloader.reset();
    m_channel.reset();
    m_peer.reset();
    m_clock.reset();
    m_settings.reset();
    m_dir.reset();
}

QJsonObject TestDbDownloader::startDownload(const QString &prefix)
{
    // The target is the temporary folder itself. Tests that need another folder, or expect no
    // request at all, call start() directly. The returned request has to be handed to reply(),
    // because an answer belongs to one particular request.
    m_downloader->start(m_dir->path(), prefix);
    const QJsonObject request = m_peer->take("db.snapshot");
    return request;
}

// Each row gives the raw prefix and name, the local names already handed out, and the expected
// result in the form prefix-stamp-name. The stamp is the fixed letter S and the transfer id is 7,
// both supplied by localNames().
void TestDbDownloader::localNames_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");

    const QStringList none;
    QTest::newRow("directory part dropped") << "terminal"
                                            << "data/point.db" << none << "terminal-S-point.db";
    QTest::newRow("backslash directory dropped") << "1234"
                                                 << "C:\\db\\logs.db" << none << "1234-S-logs.db";
    QTest::newRow("climbing out is cut to the last part") << "1234"
                                                          << "../../etc/passwd" << none << "1234-S-passwd";
    QTest::newRow("mixed separators") << "1234"
                                      << "a\\b/c\\d.db" << none << "1234-S-d.db";
    // Each forbidden character becomes one underscore and runs are not merged: the two characters
    // between c and d give two underscores, the three between d and e give three.
    QTest::newRow("drive colon and wildcards") << "1234"
                                               << "a:b*c?<d>|\"e\".db" << none << "1234-S-a_b_c__d___e_.db";
    QTest::newRow("spaces and control characters") << "1234"
                                                   << "my db\t\x01.db" << none << "1234-S-my_db__.db";
    QTest::newRow("cyrillic letters stay")
        << "1234" << QString::fromUtf8("точка.db") << none << QString::fromUtf8("1234-S-точка.db");
    // Superscript two and one half count as numbers in Unicode but are not decimal digits. Each is
    // replaced by a single underscore, so the replacement goes by character and not by UTF-8 byte.
    QTest::newRow("other number signs are no digits")
        << "1234" << QString::fromUtf8("v²½.db") << none << "1234-S-v__.db";
    // With nothing usable left of the name, the transfer id supplies one, here file7. The next
    // three rows reach the same fallback from names whose last part is empty, a dot or two dots.
    QTest::newRow("empty name") << "1234"
                                << "" << none << "1234-S-file7";
    QTest::newRow("trailing separator") << "1234"
                                        << "data/" << none << "1234-S-file7";
    QTest::newRow("dot") << "1234"
                         << "data/." << none << "1234-S-file7";
    QTest::newRow("dot dot") << "1234"
                             << ".." << none << "1234-S-file7";
    // Unlike the name, the prefix is not cut to its last part. Its separators and the colon turn
    // into underscores, so the leading dots remain but no longer lead to another folder.
    QTest::newRow("a prefix from a device is cleaned too") << "../x\\y:z"
                                                           << "p.db" << none << ".._x_y_z-S-p.db";
    // The mark stands before the extension and counting starts at 2, so the file keeps its type.
    // The directory part is dropped before the comparison, which is why b/point.db collides here.
    QTest::newRow("second of two equal names")
        << "1234"
        << "b/point.db" << QStringList { "1234-S-point.db" } << "1234-S-point-2.db";
    QTest::newRow("third of three") << "1234"
                                    << "point.db" << QStringList { "1234-S-point.db", "1234-S-point-2.db" }
                                    << "1234-S-point-3.db";
    // The comparison uses the cleaned name, in which the question mark is already an underscore.
    // That leaves no dot, hence no extension, and the mark goes to the very end.
    QTest::newRow("equal once cleaned") << "1234"
                                        << "point?db" << QStringList { "1234-S-point_db" } << "1234-S-point_db-2";
    // Names differing only in case are one file on a case-insensitive file system, so they count
    // as equal. The new file still keeps its own spelling.
    QTest::newRow("equal but for case") << "1234"
                                        << "POINT.DB" << QStringList { "1234-S-point.db" } << "1234-S-POINT-2.DB";
    // Windows drops a trailing dot, so both names would open the same file there. The last dot
    // counts as an empty extension, which is why the mark lands between "db" and that dot.
    QTest::newRow("equal but for a trailing dot")
        << "1234"
        << "point.db." << QStringList { "1234-S-point.db" } << "1234-S-point.db-2.";

    // Shortened to 255 bytes of UTF-8; the stamp, the mark and the extension stay whole.
    QTest::newRow("long name") << "1234" << QString(300, u'a') + ".db" << none
                               << "1234-S-" + QString(245, u'a') + ".db";
    // The head "1234-S-" takes 7 bytes, ".db" takes 3 and each Cyrillic letter 2: 7 + 122 * 2 + 3
    // = 254. One more letter would make 256, so the result stays a byte under the limit.
    QTest::newRow("long cyrillic name counted in bytes")
        << "1234" << QString(200, u'я') + ".db" << none << "1234-S-" + QString(122, u'я') + ".db";
    // "-S-" and ".db" take 6 of the 255 bytes and leave 249 for two parts that both want 300. They
    // are split almost evenly, 124 for the prefix and 125 for the name.
    QTest::newRow("long prefix and long name share the room") << QString(
        300, u'p') << QString(300, u'n') + ".db" << none << QString(124, u'p') + "-S-" + QString(125, u'n') + ".db";
    // A short name keeps its full length and only the prefix gives way: 244 + 3 for "-S-" + 8 for
    // "point.db" = 255.
    QTest::newRow("long prefix, short name")
        << QString(300, u'p') << "point.db" << none << QString(244, u'p') + "-S-point.db";
    // The mark costs two more bytes, so two letters of the name go: 7 + 243 + 2 + 3 = 255. If the
    // mark were added before the cut and then cut off, the result would equal the taken name
    // again.
    QTest::newRow("mark kept in a long name")
        << "1234" << QString(300, u'a') + ".db" << QStringList { "1234-S-" + QString(245, u'a') + ".db" }
        << "1234-S-" + QString(243, u'a') + "-2.db";
    // An extension is kept whole only while it is reasonably short. Here 300 letters after the dot
    // cannot fit, so the end is cut: 7 + 2 + 246 = 255.
    QTest::newRow("overlong extension is cut like a name")
        << "1234"
        << "a." + QString(300, u'x') << none << "1234-S-a." + QString(246, u'x');
    // Each of these characters takes 3 bytes in UTF-8. The head of 5 bytes, the letter a and 83
    // characters give 5 + 1 + 249 = 255, so the cut falls between two characters.
    QTest::newRow("no half character at the cut") << "12"
                                                  << "a" + QString(150, u'漢') << none << "12-S-a" + QString(83, u'漢');
}

void TestDbDownloader::localNames()
{
    QFETCH(QString, prefix);
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    const QString actual = DbDownloader::localFileName(prefix, "S", name, 7, taken);
    QCOMPARE(actual, expected);
    // File systems such as ext4 limit a name to 255 bytes, not characters, so the UTF-8 form is
    // measured. QString::size() would let 200 Cyrillic letters pass as 200.
    QVERIFY(actual.toUtf8().size() <= 255);
}

// Built without frame() and packed(), so the wire format is checked against fixed bytes. A mistake
// made both in those helpers and in the downloader would slip through the other tests but not this
// one.
void TestDbDownloader::handWrittenFrameIsReadAsTheFirstChunk()
{
    // "abc" as the terminal sends it: DBC0, transfer 7, chunk 0, length 3, zlib stream.
    const QByteArray bytes = QByteArray::fromHex("44424330"
                                                 "00000007"
                                                 "00000000"
                                                 "00000003"
                                                 "789c4b4c4a0600024d0127");
    const QJsonObject request = startDownload();
    QCOMPARE(request.value("dbs").toArray(), (QJsonArray { "point", "logs" }));
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject("point.db", "abc", 7) } } });
    // active() is already true once start() has been called, so this does not prove the reply was
    // handled. What makes the next line work is that reply and frame travel over one WebSocket,
    // which keeps their order.
    QTRY_COMPARE_WITH_TIMEOUT(m_downloader->active(), true, TestWait::Timeout);
    m_peer->sendBinary(bytes);
    QVERIFY(waitFinished());
    QVERIFY2(finishedOk(), qPrintable(finishedText()));
    // An acknowledgement is listed as transfer id, colon, chunk index.
    QCOMPARE(m_peer->acks(1), QStringList { "7:0" });
    const QStringList files = filesInFolder();
    QCOMPARE(files.size(), 1);
    QFile file(m_dir->filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("abc"));
}

void TestDbDownloader::filesAssembledFromChunksInAnyOrder()
{
    const QByteArray point = sampleBytes(2 * Chunk + 1000, 1); // three chunks, the last short
    const QByteArray logs = sampleBytes(Chunk, 2); // exactly one full chunk
    CheckedSpy progress(m_downloader.get(), &DbDownloader::progressChanged);
    const QDateTime before = QDateTime::currentDateTime();
    const QJsonObject request = startDownload("1234");
    QVERIFY(m_downloader->active());
    m_peer->reply(request,
        { { "ok", true },
            { "files", QJsonArray { fileObject("data/point.db", point, 3), fileObject("logs.db", logs, 9) } } });
    // Both files exist on disk as soon as the reply has been handled, still without their content.
    // Waiting for them shows that the downloader knows the transfers before frames come in.
    QTRY_VERIFY_WITH_TIMEOUT(filesInFolder().size() == 2, TestWait::Timeout);

    // Interleaved between the files and backwards within one.
    m_peer->sendBinary(frame(3, 2, packed(point.mid(2 * Chunk))));
    m_peer->sendBinary(frame(9, 0, packed(logs)));
    m_peer->sendBinary(frame(3, 0, packed(point.left(Chunk))));
    m_peer->sendBinary(frame(3, 1, packed(point.mid(Chunk, Chunk))));
    QVERIFY(waitFinished());
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY2(finishedOk(), qPrintable(finishedText()));
    QVERIFY(!m_downloader->active());
    QCOMPARE(m_peer->acks(4), (QStringList { "3:2", "9:0", "3:0", "3:1" }));
    QCOMPARE(m_downloader->progress(), 1.0);
    // Four chunks are written, three of point and one of logs. The reply itself and the end of the
    // download add no further signal.
    QCOMPARE(progress.count(), 1 + 4); // start, then one per written chunk

    // prefix-stamp-name, the stamp taken at start, the paths listed natively.
    const QStringList lines = finishedText().split('\n');
    // The heading is followed by one path per file, in the order of the reply and not in the order
    // in which the files were completed: logs had its only chunk before point was whole.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), "Сохранено:");
    // The stamp has a resolution of one second and the clock may tick during the test, so the path
    // may carry the second seen before the start or the one seen at the end.
    QStringList stamps { before.toString("yyyyMMdd-HHmmss"), after.toString("yyyyMMdd-HHmmss") };
    const QString pointPath = lines.at(1);
    QVERIFY2(pointPath == QDir::toNativeSeparators(m_dir->filePath("1234-" + stamps[0] + "-point.db"))
            || pointPath == QDir::toNativeSeparators(m_dir->filePath("1234-" + stamps[1] + "-point.db")),
        qPrintable(pointPath));
    for (const auto &[path, data] : { std::pair { lines.at(1), point }, std::pair { lines.at(2), logs } }) {
        QFile file(QDir::fromNativeSeparators(path));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        QVERIFY(file.readAll() == data);
    }
    QCOMPARE(filesInFolder().size(), 2);
}

void TestDbDownloader::repeatedChunkAcknowledgedAndWrittenOnce()
{
    const QByteArray data = sampleBytes(Chunk + 10, 3);
    const QJsonObject request = startDownload();
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject("point.db", data, 1) } } });
    QTRY_COMPARE_WITH_TIMEOUT(filesInFolder().size(), 1, TestWait::Timeout);
    m_peer->sendBinary(frame(1, 0, packed(data.left(Chunk))));
    // The repeat carries other bytes: had it been written, the digest would fail.
    m_peer->sendBinary(frame(1, 0, packed(QByteArray(Chunk, 'x'))));
    QCOMPARE(m_peer->acks(2), (QStringList { "1:0", "1:0" }));
    // Only the first copy counts: 262144 of 262154 bytes. Counting the repeat as well would bring
    // the value close to 2.
    QCOMPARE(m_downloader->progress(), double(Chunk) / double(Chunk + 10));
    m_peer->sendBinary(frame(1, 1, packed(data.mid(Chunk))));
    QVERIFY(waitFinished());
    QVERIFY2(finishedOk(), qPrintable(finishedText()));
    QCOMPARE(m_downloader->progress(), 1.0);
}

void TestDbDownloader::digestCoversTheFileAsItLandsOnDisk_data()
{
    // Chunk indexes in the order they are sent; a repeat carries other bytes, which must
    // neither be written nor hashed.
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<int>("shortChunk"); // this chunk is sent 1000 bytes short; -1 for none
    QTest::addColumn<bool>("holeInDigest"); // the announced digest counts the hole it leaves as zeros

    // SHA-256 has to be fed in file order, so a chunk that arrives ahead of a gap cannot simply be
    // hashed on arrival. The rows differ in how much of the file comes early: nothing here,
    // everything but chunk 0 in the next row.
    QTest::newRow("in order") << QList<int> { 0, 1, 2, 3, 4 } << -1 << true;
    QTest::newRow("backwards") << QList<int> { 4, 3, 2, 1, 0 } << -1 << true;
    // The second 1 and the second 3 are repeats, both arriving while earlier chunks are still
    // missing. Seven frames are sent and seven acknowledged, but only five are written.
    QTest::newRow("gaps filled late, repeats ahead") << QList<int> { 1, 3, 1, 0, 4, 3, 2 } << -1 << true;
    QTest::newRow("last first, then in order") << QList<int> { 4, 0, 1, 2, 3 } << -1 << true;
    // Chunks before the last are full by the protocol; a short one leaves zeros in the file,
    // and the file's digest is what counts.
    QTest::newRow("short chunk in order") << QList<int> { 0, 1, 2, 3, 4 } << 1 << true;
    QTest::newRow("short chunk read back") << QList<int> { 2, 1, 4, 3, 0 } << 1 << true;
    // The announced digest covers just the bytes that were sent, closed up over the gap. The file
    // on disk has zeros there, so accepting it would mean the hash followed the network data and
    // not the file.
    QTest::newRow("digest without the hole") << QList<int> { 0, 1, 2, 3, 4 } << 1 << false;
    QTest::newRow("digest without the hole, read back") << QList<int> { 3, 1, 2, 4, 0 } << 1 << false;
}

void TestDbDownloader::digestCoversTheFileAsItLandsOnDisk()
{
    QFETCH(QList<int>, order);
    QFETCH(int, shortChunk);
    QFETCH(bool, holeInDigest);
    // Five chunks: four full ones and a last one of 5000 bytes.
    const QByteArray data = sampleBytes(4 * Chunk + 5000, 15);
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < data.size(); at += Chunk)
        chunks.append(data.mid(at, Chunk));
    QByteArray onDisk = data;
    QByteArray sent = data;
    // For chunk 1 the frame carries 261144 bytes instead of 262144. On disk, bytes 523288 to
    // 524287 then stay zero while chunk 2 still starts at 524288. onDisk keeps the announced size
    // and sent is 1000 bytes shorter.
    if (shortChunk >= 0) {
        chunks[shortChunk].chop(1000);
        onDisk.replace(shortChunk * Chunk + Chunk - 1000, 1000, QByteArray(1000, '\0'));
        sent.remove(shortChunk * Chunk + Chunk - 1000, 1000);
    }
    QJsonObject file = fileObject("point.db", onDisk, 1);
    if (!holeInDigest)
        file["sha256"] = sha256(sent);

    const QJsonObject request = startDownload();
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { file } } });
    QTRY_COMPARE_WITH_TIMEOUT(filesInFolder().size(), 1, TestWait::Timeout);
    QSet<int> seen;
    for (const int index : std::as_const(order)) {
        // The first sending of an index carries the real data. A later one carries filler of the
        // same length, so a repeat cannot be told from a valid chunk by its size.
        const bool repeat = seen.contains(index);
        seen.insert(index);
        m_peer->sendBinary(
            frame(1, quint32(index), packed(repeat ? QByteArray(chunks[index].size(), 'x') : chunks[index])));
    }
    QVERIFY(waitFinished());
    QCOMPARE(m_peer->acks(int(order.size())).size(), order.size());
    if (!holeInDigest) {
        QCOMPARE(finishedOk(), false);
        // The message names the file as the terminal announced it, without prefix and stamp.
        QCOMPARE(finishedText(), "Контрольная сумма point.db не совпала");
        QVERIFY(filesInFolder().isEmpty());
        return;
    }
    QVERIFY2(finishedOk(), qPrintable(finishedText()));
    // value(1) is the first path after the heading. It yields an empty string when the line is
    // missing, so the open check below fails in place of an out-of-range access.
    QFile saved(QDir::fromNativeSeparators(finishedText().split('\n').value(1)));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == onDisk);
}

void TestDbDownloader::framesThatAreNotChunksForThisDownload_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = packed("abc");
    // One byte short of the 12-byte header. The length is given explicitly because the literal
    // contains zero bytes.
    QTest::newRow("eleven bytes") << QByteArray("DBC0\0\0\0\1\0\0\0", 11);
    QTest::newRow("other magic") << frame(1, 0, good).replace(0, 4, "DBC1");
    QTest::newRow("unknown transfer") << frame(2, 0, good);
    // The file has Chunk + 3 bytes and so two chunks, 0 and 1. Index 2 is the first one outside,
    // where a comparison off by one would show.
    QTest::newRow("index at the chunk count") << frame(1, 2, good);
    // Read as a signed 32-bit number this index would be -1 and pass a plain "less than the chunk
    // count" test.
    QTest::newRow("index far beyond") << frame(1, 0xFFFFFFFFu, good);
    // Transfer 5 is complete by the time this frame arrives, so even a correct chunk for it is
    // ignored and not acknowledged, unlike a repeat for a file still in progress.
    QTest::newRow("chunk of the verified file") << frame(5, 0, packed("z"));
}

void TestDbDownloader::framesThatAreNotChunksForThisDownload()
{
    QFETCH(QByteArray, bytes);
    const QByteArray data = sampleBytes(Chunk + 3, 4);
    const QJsonObject request = startDownload();
    m_peer->reply(request,
        { { "ok", true }, { "files", QJsonArray { fileObject("point.db", data, 1), fileObject("one.db", "z", 5) } } });
    QTRY_COMPARE_WITH_TIMEOUT(filesInFolder().size(), 2, TestWait::Timeout);
    // one.db is finished before the frame under test is sent, which the last row depends on. The
    // download goes on, since point.db is still open.
    m_peer->sendBinary(frame(5, 0, packed("z")));
    QCOMPARE(m_peer->acks(1), QStringList { "5:0" });

    // The odd frame goes ahead of the two good ones on the same socket, so it has been read by the
    // time they are acknowledged. Were it treated as an error, the download would not finish well.
    m_peer->sendBinary(bytes);
    m_peer->sendBinary(frame(1, 0, packed(data.left(Chunk))));
    m_peer->sendBinary(frame(1, 1, packed(data.mid(Chunk))));
    QVERIFY(waitFinished());
    QVERIFY2(finishedOk(), qPrintable(finishedText()));
    // Ignored frames get no acknowledgement.
    QCOMPARE(m_peer->acks(2), (QStringList { "1:0", "1:1" }));
}

void TestDbDownloader::corruptChunkFailsAndRemovesPartialFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("index");

    const QByteArray tail = sampleBytes(100, 5);
    // Offset 8 lies behind the 4-byte length and the 2-byte zlib header. The start still looks
    // valid and the damage shows only while unpacking.
    QTest::newRow("zlib stream damaged") << QByteArray(packed(tail)).replace(8, 4, "\xff\xff\xff\xff") << 1;
    QTest::newRow("length only") << be32(100) << 1;
    QTest::newRow("empty chunk") << packed(QByteArray()) << 1;
    // The length field alone says 262145, one byte over a full chunk, whatever the stream after it
    // holds.
    QTest::newRow("announces more than a chunk") << be32(Chunk + 1) + QByteArray::fromHex("789c030000000001") << 1;
    // This chunk really unpacks to Chunk + 1 bytes, although the equal bytes compress to a small
    // frame, so the size of the frame gives no hint. Index 0 is used because a full chunk is
    // allowed there and only the extra byte is wrong.
    QTest::newRow("longer than a chunk") << packed(QByteArray(Chunk + 1, 'a')) << 0;
    // Chunk 1 starts at Chunk and the file is Chunk + 100 bytes long, so 101 bytes end one past
    // the announced size.
    QTest::newRow("ends beyond the announced size") << packed(sampleBytes(101, 5)) << 1;
}

void TestDbDownloader::corruptChunkFailsAndRemovesPartialFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(int, index);
    const QByteArray point = sampleBytes(Chunk + 100, 5);
    const QByteArray logs = sampleBytes(Chunk + 1, 6);
    const QJsonObject request = startDownload();
    m_peer->reply(request,
        { { "ok", true },
            { "files", QJsonArray { fileObject("point.db", point, 1), fileObject("logs.db", logs, 2) } } });
    QTRY_COMPARE_WITH_TIMEOUT(filesInFolder().size(), 2, TestWait::Timeout);
    // The other, valid chunk goes first, so the file already has content when the bad one arrives
    // and the removal concerns a partly written file. The acknowledgement shows that it was
    // accepted.
    m_peer->sendBinary(frame(1, index == 0 ? 1 : 0, packed(index == 0 ? point.mid(Chunk) : point.left(Chunk))));
    QCOMPARE(m_peer->acks(1).size(), 1);

    m_peer->sendBinary(frame(1, quint32(index), content));
    QVERIFY(waitFinished());
    QCOMPARE(finishedOk(), false);
    QCOMPARE(finishedText(), QStringLiteral("Повреждённый фрагмент %1 файла point.db").arg(index));
    QVERIFY(filesInFolder().isEmpty());
    // Both files were unfinished: the terminal is told to stop each; the bad chunk is not acknowledged.
    const QJsonObject first = m_peer->take("db.cancel");
    const QJsonObject second = m_peer->take("db.cancel");
    // Compared as a set, because nothing here fixes which transfer is cancelled first.
    QCOMPARE(QSet<int>({ first.value("transferId").toInt(), second.value("transferId").toInt() }), QSet<int>({ 1, 2 }));
    QVERIFY(m_peer->acks(0).isEmpty());
}

void TestDbDownloader::digestMismatchKeepsVerifiedFile()
{
    const QByteArray point = sampleBytes(1000, 7);
    const QByteArray logs = sampleBytes(2000, 8);
    QJsonObject badLogs = fileObject("logs.db", logs, 2);
    badLogs["sha256"] = sha256("something else");
    QJsonObject shortLogs = fileObject("logs2.db", logs, 3);
    // The chunk count stays 1, so the single chunk of 2000 bytes completes the transfer and only
    // the final check can notice the missing byte. It is reported with the same message as a wrong
    // digest.
    shortLogs["size"] = 2001; // the digest is right, the size is not

    // Each round under its own prefix, so that the names of the two rounds differ.
    for (const QJsonObject &wrong : { badLogs, shortLogs }) {
        // The spy lives through both rounds. With the old signal still in it, waitFinished() would
        // return at once and the checks would read the result of the first round.
        m_finished->clear();
        // Gives "logs" and "logs2". The filters below add the dash, so that "logs-" picks only the
        // files of the first round, whose point file is still in the folder during the second.
        const QString prefix = wrong.value("name").toString().section('.', 0, 0);
        const QJsonObject request = startDownload(prefix);
        m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject("point.db", point, 1), wrong } } });
        QTRY_VERIFY_WITH_TIMEOUT(filesInFolder().filter(prefix + "-").size() == 2, TestWait::Timeout);
        m_peer->sendBinary(frame(1, 0, packed(point)));
        QCOMPARE(m_peer->acks(1), QStringList { "1:0" });
        m_peer->sendBinary(frame(quint32(wrong.value("transferId").toInt()), 0, packed(logs)));
        QVERIFY(waitFinished());
        QCOMPARE(finishedOk(), false);
        QCOMPARE(finishedText(), QStringLiteral("Контрольная сумма %1 не совпала").arg(wrong.value("name").toString()));
        // The verified point file stays, the failed one is gone; nothing needed cancelling.
        const QStringList files = filesInFolder().filter(prefix + "-");
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().endsWith("-point.db"), qPrintable(files.first()));
        // The chunk itself was sound and is acknowledged; it is the whole file that fails
        // afterwards.
        QVERIFY(m_peer->acks(1).size() == 1);
        // Every chunk of both transfers has arrived by then, so the terminal has nothing left to
        // stop.
        QVERIFY(std::none_of(m_peer->messages.cbegin(), m_peer->messages.cend(),
            [](const QJsonObject &m) { return m.value("op") == "db.cancel"; }));
    }
}

void TestDbDownloader::emptyFilesAndEmptyList()
{
    QJsonObject request = startDownload();
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray() } });
    QVERIFY(waitFinished());
    QVERIFY(finishedOk());
    // An empty list is a success, with the heading followed by no paths.
    QCOMPARE(finishedText(), "Сохранено:\n");

    m_finished->clear();
    CheckedSpy active(m_downloader.get(), &DbDownloader::activeChanged);
    request = startDownload("terminal");
    // Zero bytes mean zero chunks, so no frame will ever complete this file. It has to be created
    // and finished while the reply is handled, or the download would hang until the idle timeout.
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject("data/empty.db", {}, 4) } } });
    QVERIFY(waitFinished());
    QVERIFY2(finishedOk(), qPrintable(finishedText()));
    const QStringList files = filesInFolder();
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first().startsWith("terminal-") && files.first().endsWith("-empty.db"));
    QCOMPARE(finishedText(), "Сохранено:\n" + QDir::toNativeSeparators(m_dir->filePath(files.first())));
    QCOMPARE(active.count(), 2);
    // With no bytes to count the value stays at 0 even after success, so progress reaching 1 is
    // not a sign of completion; finished() is.
    QCOMPARE(m_downloader->progress(), 0.0);
}

void TestDbDownloader::refusedSnapshotAndTransferError()
{
    QJsonObject request = startDownload();
    m_peer->reply(request, { { "ok", false }, { "error", "диск терминала заполнен" } });
    QVERIFY(waitFinished());
    QCOMPARE(finishedOk(), false);
    QCOMPARE(finishedText(), "диск терминала заполнен");

    m_finished->clear();
    const QByteArray data = sampleBytes(Chunk + 1, 9);
    request = startDownload();
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject("point.db", data, 6) } } });
    QTRY_COMPARE_WITH_TIMEOUT(filesInFolder().size(), 1, TestWait::Timeout);
    // The first event names a foreign transfer and the second has the right id but another event
    // name. The chunk sent after them shows, by its acknowledgement, that both were read and the
    // download still runs.
    m_peer->sendText({ { "event", "transfer_error" }, { "transferId", 99 }, { "error", "чужая передача" } });
    m_peer->sendText({ { "event", "something_else" }, { "transferId", 6 }, { "error", "x" } });
    m_peer->sendBinary(frame(6, 0, packed(data.left(Chunk))));
    QCOMPARE(m_peer->acks(1), QStringList { "6:0" }); // both events were ignored
    QVERIFY(m_finished->isEmpty());
    m_peer->sendText({ { "event", "transfer_error" }, { "transferId", 6 }, { "error", "снимок не прочитан" } });
    QVERIFY(waitFinished());
    QCOMPARE(finishedText(), "снимок не прочитан");
    QVERIFY(filesInFolder().isEmpty());
}

void TestDbDownloader::channelLossMidTransfer()
{
    const QByteArray data = sampleBytes(3 * Chunk, 10);
    const QJsonObject request = startDownload();
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject("point.db", data, 1) } } });
    QTRY_COMPARE_WITH_TIMEOUT(filesInFolder().size(), 1, TestWait::Timeout);
    m_peer->sendBinary(frame(1, 0, packed(data.left(Chunk))));
    QCOMPARE(m_peer->acks(1).size(), 1);
    m_peer->drop();
    QVERIFY(waitFinished());
    QCOMPARE(finishedOk(), false);
    QCOMPARE(finishedText(), "Терминал не подключён к каналу данных");
    QVERIFY(filesInFolder().isEmpty());
    // Losing the channel may reach the downloader while it is already cleaning up, but the user
    // must be told only once.
    QCOMPARE(m_finished->count(), 1);
}

void TestDbDownloader::idleTimerFiresAfterThirtySecondsWithoutChunks()
{
    const QByteArray data = sampleBytes(2 * Chunk, 11);
    const QJsonObject request = startDownload();
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject("point.db", data, 1) } } });
    QTRY_COMPARE_WITH_TIMEOUT(filesInFolder().size(), 1, TestWait::Timeout);
    // One millisecond before the limit. The chunk that follows starts the period again, so the
    // next 29999 ms bring the total to 59998 without a timeout.
    m_clock->advance(29999);
    m_peer->sendBinary(frame(1, 0, packed(data.left(Chunk))));
    QCOMPARE(m_peer->acks(1).size(), 1);
    // The accepted chunk started the 30 s again; an ignored frame does not.
    m_clock->advance(29999);
    m_peer->sendBinary(frame(2, 0, packed("x")));
    m_peer->sendBinary(frame(1, 0, packed(data.left(Chunk)))); // a repeat is accepted and restarts
    // The acknowledgement has to be seen before the clock moves on. Otherwise the time could be
    // advanced while the repeat was still on its way, and the timer would fire against the old
    // start. That there is just one also shows that the foreign frame got none.
    QCOMPARE(m_peer->acks(1).size(), 1);
    m_clock->advance(29999);
    QVERIFY(m_finished->isEmpty());
    m_clock->advance(1);
    // The manual clock runs the timeout inside advance(), so the signal is already there and no
    // waiting is needed.
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(finishedText(), "Передача прервана: терминал перестал отправлять данные");
    QVERIFY(filesInFolder().isEmpty());
    QCOMPARE(m_peer->take("db.cancel").value("transferId").toInt(), 1);
    // A finished download leaves no timer behind.
    QCOMPARE(m_clock->activeTimers(), 0);
    m_clock->advance(60000);
    QCOMPARE(m_finished->count(), 1);
}

void TestDbDownloader::cancelSendsCancelAndDeletes()
{
    CheckedSpy active(m_downloader.get(), &DbDownloader::activeChanged);
    // Cancelling with no download running changes nothing and emits nothing, so callers need not
    // ask active() first.
    m_downloader->cancel();
    QCOMPARE(active.count(), 0);
    QVERIFY(m_finished->isEmpty());

    const QByteArray point = sampleBytes(Chunk + 5, 12);
    const QByteArray logs = sampleBytes(10, 13);
    const QJsonObject request = startDownload();
    m_downloader->start(m_dir->path(), "other"); // ignored while running
    m_peer->reply(request,
        { { "ok", true },
            { "files", QJsonArray { fileObject("point.db", point, 1), fileObject("logs.db", logs, 2) } } });
    QTRY_COMPARE_WITH_TIMEOUT(filesInFolder().size(), 2, TestWait::Timeout);
    m_peer->sendBinary(frame(2, 0, packed(logs)));
    m_peer->sendBinary(frame(1, 0, packed(point.left(Chunk))));
    QCOMPARE(m_peer->acks(2).size(), 2);
    m_downloader->cancel();
    // finished() comes from within cancel(), so the count is checked without running the event
    // loop.
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(finishedText(), "Загрузка отменена");
    // One change to active and one back. The start() ignored in between must not add a pair of its
    // own.
    QCOMPARE(active.count(), 2);
    // The verified logs file stays; the unfinished point file is gone and cancelled.
    const QStringList files = filesInFolder();
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first().endsWith("-logs.db"));
    QCOMPARE(m_peer->take("db.cancel").value("transferId").toInt(), 1);
    // The ignored start asked for nothing: its request would have come before the acknowledgements.
    QVERIFY(std::none_of(m_peer->messages.cbegin(), m_peer->messages.cend(),
        [](const QJsonObject &m) { return m.value("op") == "db.snapshot"; }));
}

void TestDbDownloader::cancelledRequestsReplyIsDropped()
{
    const QJsonObject first = startDownload();
    m_downloader->cancel();
    QCOMPARE(finishedText(), "Загрузка отменена");
    m_finished->clear();
    const QJsonObject second = startDownload();
    // The id is what ties an answer to its request. If both had the same one, the late reply below
    // would be taken for the new one.
    QVERIFY(first.value("id") != second.value("id"));

    // The old request's answer arrives late: it must not start the new download's files.
    m_peer->reply(first, { { "ok", true }, { "files", QJsonArray { fileObject("old.db", "old", 1) } } });
    m_peer->reply(second, { { "ok", true }, { "files", QJsonArray { fileObject("new.db", "new", 2) } } });
    QTRY_COMPARE_WITH_TIMEOUT(filesInFolder().size(), 1, TestWait::Timeout);
    QVERIFY(filesInFolder().first().endsWith("-new.db"));
    // Transfer 1 was offered only in the dropped reply, so this chunk belongs to no known file and
    // the acknowledgement list below has no entry for it.
    m_peer->sendBinary(frame(1, 0, packed("old")));
    m_peer->sendBinary(frame(2, 0, packed("new")));
    QVERIFY(waitFinished());
    QVERIFY2(finishedOk(), qPrintable(finishedText()));
    QCOMPARE(m_peer->acks(1), QStringList { "2:0" });
}

void TestDbDownloader::startWhileNotReadyFailsAtOnce()
{
    m_channel->close();
    CheckedSpy active(m_downloader.get(), &DbDownloader::activeChanged);
    m_downloader->start(m_dir->path(), "1234");
    // The downloader turns active and inactive again within start(), so both changes and the
    // finished() signal are there when the call returns. A caller must be ready for finished()
    // before start() comes back.
    QCOMPARE(active.count(), 2);
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(finishedOk(), false);
    QCOMPARE(finishedText(), "Терминал не подключён к каналу данных");
    QVERIFY(!m_downloader->active());
}

void TestDbDownloader::unwritableFolderDuplicateIdAndNoRoom()
{
    // None of these folders exist, and the downloader does not create them. The failure appears
    // only when the reply arrives and the first file is to be opened, so the request is still
    // sent.
    const QString missing = m_dir->filePath("no/such/folder");
    m_downloader->start(missing, "1234");
    QJsonObject request = m_peer->take("db.snapshot");
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject("point.db", "abc", 1) } } });
    QVERIFY(waitFinished());
    QCOMPARE(finishedOk(), false);
    const QString text = finishedText();
    QVERIFY2(
        text.startsWith("Не удалось создать файл " + QDir::toNativeSeparators(missing + "/1234-")), qPrintable(text));
    // The local name is followed by a colon and the reason.
    QVERIFY(text.contains("-point.db: "));

    // Two files under one transfer id could not be told apart: refused, nothing left behind.
    m_finished->clear();
    request = startDownload();
    m_peer->reply(request,
        { { "ok", true },
            { "files", QJsonArray { fileObject("point.db", "abc", 4), fileObject("logs.db", "def", 4) } } });
    QVERIFY(waitFinished());
    QCOMPARE(finishedOk(), false);
    QVERIFY2(finishedText().startsWith("Не удалось создать файл "), qPrintable(finishedText()));
    QVERIFY(filesInFolder().isEmpty());
    // Although the list was refused, the terminal already has transfer 4 open and is told to stop
    // it.
    QCOMPARE(m_peer->take("db.cancel").value("transferId").toInt(), 4);

    // More than the disk holds is refused before a byte is written; the first file goes too.
    m_finished->clear();
    request = startDownload();
    QJsonObject huge = fileObject("logs.db", "def", 6);
    // 2^60 bytes in chunks of 2^18 give 2^42 chunks, so size and count agree and only the lack of
    // room can be the reason for the refusal. The cast comes before the shift because an int would
    // overflow.
    huge["size"] = qint64(1) << 60;
    huge["chunks"] = qint64(1) << 42;
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject("point.db", "abc", 5), huge } } });
    QVERIFY(waitFinished());
    QCOMPARE(finishedOk(), false);
    QVERIFY2(finishedText().endsWith("-logs.db: на диске недостаточно места"), qPrintable(finishedText()));
    QVERIFY(filesInFolder().isEmpty());
    QCOMPARE(m_peer->take("db.cancel").value("transferId").toInt(), 5);
}

void TestDbDownloader::writeErrorAfterTheAcknowledgement()
{
#if defined(Q_OS_LINUX)
    // A file-size limit makes the second chunk's write fail the way a full disk would.
    const QByteArray data = sampleBytes(2 * Chunk, 14);
    const QJsonObject request = startDownload();
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject("point.db", data, 1) } } });
    QTRY_COMPARE_WITH_TIMEOUT(filesInFolder().size(), 1, TestWait::Timeout);
    m_peer->sendBinary(frame(1, 0, packed(data.left(Chunk))));
    QCOMPARE(m_peer->acks(1), QStringList { "1:0" });

    rlimit previous {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &previous) == 0);
    rlimit limited = previous;
    // The first chunk fits, while the second needs the bytes from 262144 to 524287, of which only
    // 100 are allowed. Only the soft limit is lowered, so the old value can be put back without
    // privileges.
    limited.rlim_cur = Chunk + 100;
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
    // that the downloader can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    m_peer->sendBinary(frame(1, 1, packed(data.mid(Chunk))));
    // The result is kept and checked only after the limit and the handler are restored. Both apply
    // to the whole process, and a failing QVERIFY returns at once, which would leave the limit in
    // force for the tests that follow.
    const bool ended = waitFinished();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(ended);

    QCOMPARE(finishedOk(), false);
    QVERIFY2(finishedText().startsWith("Ошибка записи " + QDir::toNativeSeparators(m_dir->path())),
        qPrintable(finishedText()));
    QVERIFY(finishedText().contains("-point.db: "));
    // The chunk was acknowledged before the write that failed; the partial file is gone.
    QCOMPARE(m_peer->acks(1), QStringList { "1:1" });
    QVERIFY(filesInFolder().isEmpty());
#else
    QSKIP("needs a file-size limit");
#endif
}

void TestDbDownloader::existingNamesAreNeverWritten_data()
{
    // What stands under a name before the download: "file" (an earlier download), "link" (to
    // a file of someone else), "dangling" (a link to nothing yet), "folder", or nothing.
    QTest::addColumn<QString>("point");
    QTest::addColumn<QString>("logs");
    QTest::addColumn<bool>("secondTaken"); // "-point-2.db" is an earlier file too
    QTest::addColumn<bool>("corrupt"); // the download then fails
    QTest::addColumn<QString>("mark");

    QTest::newRow("earlier download of the same second") << "file"
                                                         << "file" << false << false << "-2";
    // The name for point is free, yet it gets the mark too. The mark is chosen for the download as
    // a whole, so files saved together can be recognised by their names.
    QTest::newRow("only the second name taken, the pair stays a pair") << ""
                                                                       << "file" << false << false << "-2";
    QTest::newRow("planted link to another file") << "link"
                                                  << "" << false << false << "-2";
    // An existence test that follows links says nothing is there, while opening the name for
    // writing would create the target in the other folder. The name must therefore count as taken.
    QTest::newRow("planted link to nothing") << "dangling"
                                             << "dangling" << false << false << "-2";
    QTest::newRow("a folder of that name") << "folder"
                                           << "" << false << false << "-2";
    QTest::newRow("the next name taken as well") << "file"
                                                 << "" << true << false << "-3";
    // Cleaning up after a failure must remove only the files this download created, not those
    // whose names it had to avoid.
    QTest::newRow("failed download leaves them alone") << "file"
                                                       << "link" << false << true << "-2";
    QTest::newRow("nothing in the way") << ""
                                        << "" << false << false << "";
}

void TestDbDownloader::existingNamesAreNeverWritten()
{
    QFETCH(QString, point);
    QFETCH(QString, logs);
    QFETCH(bool, secondTaken);
    QFETCH(bool, corrupt);
    QFETCH(QString, mark);
#if defined(Q_OS_WIN)
    if (point == QLatin1String("link") || point == QLatin1String("dangling") || logs == QLatin1String("link")
        || logs == QLatin1String("dangling"))
        QSKIP("links need a privilege on Windows");
#endif
    const QString folder = m_dir->filePath("downloads");
    // Link targets lie outside the download folder, so they do not appear in the listing counted
    // at the end of the failing case.
    const QString outside = m_dir->filePath("outside");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(outside));
    const QByteArray foreign = "someone else's data";
    const QByteArray earlier = "verified earlier";

    // The stamp is taken at start: everything is planted for this second and the next two.
    struct Planted
    {
        QString path;
        QString kind;
        QString target;
    };
    QList<Planted> planted;
    const QDateTime now = QDateTime::currentDateTime();
    // The test cannot know which second start() will see, so a tick or two between planting and
    // starting must not lead to a free name. Each second gets its own full set, for example three
    // files and three links in the failing row.
    for (int second = 0; second < 3; ++second) {
        const QString head = folder + "/1234-" + now.addSecs(second).toString("yyyyMMdd-HHmmss");
        QList<std::pair<QString, QString>> names { { head + "-point.db", point }, { head + "-logs.db", logs } };
        if (secondTaken)
            names.append({ head + "-point-2.db", "file" });
        for (const auto &[path, kind] : std::as_const(names)) {
            Planted p { path, kind, QString() };
            if (kind == "file") {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size());
            } else if (kind == "link" || kind == "dangling") {
                // Each link gets a target of its own, so a write through one link can be traced to
                // it. For "dangling" the target is left out on purpose.
                p.target = outside + "/" + QFileInfo(path).fileName() + ".target";
                if (kind == "link") {
                    QFile target(p.target);
                    QVERIFY(target.open(QIODevice::WriteOnly) && target.write(foreign) == foreign.size());
                }
                QVERIFY(QFile::link(p.target, path));
            } else if (kind == "folder") {
                QVERIFY(QDir().mkdir(path));
            } else {
                // An empty kind plants nothing and must not be recorded either, as the list is
                // later compared with what is in the folder.
                continue;
            }
            planted.append(p);
        }
    }

    m_downloader->start(folder, "1234");
    const QJsonObject request = m_peer->take("db.snapshot");
    m_peer->reply(request,
        { { "ok", true },
            { "files", QJsonArray { fileObject("point.db", "abc", 1), fileObject("data/logs.db", "defg", 2) } } });
    QTRY_COMPARE_WITH_TIMEOUT(m_downloader->active(), true, TestWait::Timeout);
    if (corrupt) {
        // The first four bytes are read as the length. The letters "not " give about 1.85 billion,
        // far more than a chunk holds, so the download fails.
        m_peer->sendBinary(frame(1, 0, "not a chunk"));
    } else {
        m_peer->sendBinary(frame(1, 0, packed("abc")));
        m_peer->sendBinary(frame(2, 0, packed("defg")));
    }
    QVERIFY(waitFinished());
    QCOMPARE(finishedOk(), !corrupt);

    // Nothing that stood there was written, followed, moved or removed.
    for (const Planted &p : std::as_const(planted)) {
        const QFileInfo info(p.path);
        if (p.kind == "file") {
            QFile file(p.path);
            QVERIFY2(!info.isSymLink() && file.open(QIODevice::ReadOnly), qPrintable(p.path));
            QCOMPARE(file.readAll(), earlier);
        } else if (p.kind == "folder") {
            QVERIFY2(info.isDir(), qPrintable(p.path));
        } else {
            QVERIFY2(info.isSymLink(), qPrintable(p.path));
            // The link must still point to the same place: replacing it by a new link or a regular
            // file would be noticed here even if the target were intact.
            QCOMPARE(info.symLinkTarget(), p.target);
            QFile target(p.target);
            if (p.kind == "link") {
                QVERIFY(target.open(QIODevice::ReadOnly));
                QCOMPARE(target.readAll(), foreign);
            } else {
                // A file at the target would mean that the downloader had opened the planted link
                // and written through it.
                QVERIFY2(!target.exists(), qPrintable(p.target));
            }
        }
    }
    if (corrupt) {
        // The filter includes System because Qt lists links without a target only with that flag.
        // An equal count means that the partial files are gone and the planted entries are all
        // still there.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot).size(),
            planted.size());
        return;
    }

    // Both files under the same free mark, so that they stay a pair.
    const QStringList lines = finishedText().split('\n');
    QCOMPARE(lines.size(), 3);
    const QString pointName = QFileInfo(QDir::fromNativeSeparators(lines.at(1))).fileName();
    const QString logsName = QFileInfo(QDir::fromNativeSeparators(lines.at(2))).fileName();
    QVERIFY2(pointName.endsWith("-point" + mark + ".db"), qPrintable(pointName));
    // Removing "point-2.db", ten characters, from "1234-stamp-point-2.db" leaves the common head
    // "1234-stamp-". The logs name must be that head with "logs-2.db", so prefix, stamp and mark
    // all have to match.
    QCOMPARE(logsName, pointName.chopped(QString("point" + mark + ".db").size()) + "logs" + mark + ".db");
    for (const auto &[path, data] :
        { std::pair { lines.at(1), QByteArray("abc") }, std::pair { lines.at(2), QByteArray("defg") } }) {
        QFile file(QDir::fromNativeSeparators(path));
        QVERIFY2(!QFileInfo(file).isSymLink() && file.open(QIODevice::ReadOnly), qPrintable(path));
        QCOMPARE(file.readAll(), data);
#if defined(Q_OS_UNIX)
        // The terminal's data is for the operator's eyes only.
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
#endif
    }
}

void TestDbDownloader::veryLongNamesAreShortenedOnDisk()
{
    // Longer than any file system takes, in bytes as well as in characters.
    const QString longName = QString(200, u'б') + ".db";
    // The prefix takes 200 bytes and the name 400 before the extension. The real stamp with its
    // two dashes needs 17 bytes and ".db" 3, so 235 are left for both parts to share.
    const QJsonObject request = startDownload(QString(100, u'к'));
    m_peer->reply(request, { { "ok", true }, { "files", QJsonArray { fileObject(longName, "abc", 1) } } });
    QTRY_COMPARE_WITH_TIMEOUT(m_downloader->active(), true, TestWait::Timeout);
    m_peer->sendBinary(frame(1, 0, packed("abc")));
    QVERIFY(waitFinished());
    QVERIFY2(finishedOk(), qPrintable(finishedText()));
    const QStringList files = filesInFolder();
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first().toUtf8().size() <= 255);
    // At least ten letters of the name must survive in front of the whole extension, so the long
    // prefix may not use up all the room.
    QVERIFY2(files.first().endsWith(QString(10, u'б') + ".db"), qPrintable(files.first()));
    QFile file(m_dir->filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("abc"));
}

// Supplies main() with an application object, which the sockets and their event loop need. The moc
// output is included after it because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(TestDbDownloader)
#include "tst_dbdownloader.moc"
