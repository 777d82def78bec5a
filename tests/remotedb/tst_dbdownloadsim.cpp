// The snapshot download end to end: the receiver's data channel and downloader against
// the simulator's terminal on loopback, its real SQLite files and its fault switches.
#include "checkedspy.h"
#include "datachannel.h"
#include "dbdownloader.h"
#include "manualmonotonicclock.h"
#include "receiversettings.h"
#include "secretstore.h"
#include "simdatabase.h"
#include "simroom.h"
#include "simserver.h"
#include "sqlitebackup.h"
#include "testwait.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace {

} // namespace

// Each test builds its own simulator, data channel and downloader through setUp(), starts a
// download for room 1234 into m_folder, and judges it by the recorded finished signal and the
// files left behind. The signal carries a success flag as argument 0 and the text for the user as
// argument 1. The objects are wired together with raw pointers, so setUp() creates them in
// dependency order and cleanup() releases the users before what they use.
class TestDbDownloadSim : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void bothDatabasesMatchTheTerminalsFiles();
    void faultsEndInTheirMessage_data();
    void faultsEndInTheirMessage();

private:
    bool setUp(const SimConfig &config);
    // Lists plain files directly in the download folder; subfolders are not searched.
    QStringList saved() const { return QDir(m_folder->path()).entryList(QDir::Files); }
    // Empty until the download has finished, so it can be used in a failure text at any moment.
    QString message() const { return m_finished->isEmpty() ? QString() : m_finished->last().at(1).toString(); }

    QStringList m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Kept apart from m_dir, which holds the settings file, so that saved() counts nothing but
    // downloads.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<SimServer> m_sim;
    std::unique_ptr<ReceiverSettings> m_settings;
    std::unique_ptr<DataChannel> m_channel;
    // Time moves only when a test advances it, so a 30 second silence costs no real waiting.
    std::unique_ptr<ManualMonotonicClock> m_clock;
    std::unique_ptr<DbDownloader> m_downloader;
    std::unique_ptr<QSignalSpy> m_finished;
};

// Overrides only the connection, room and size settings; the fault switches and the name prefix of
// the caller's config pass through. Returns false when the server does not start or the channel is
// not ready in time, so callers wrap it in QVERIFY.
bool TestDbDownloadSim::setUp(const SimConfig &base)
{
    SimConfig config = base;
    // Port 0 asks for any free port, which is why the URL below is built from httpPort() and not
    // from the config.
    config.httpPort = 0;
    config.udpPort = 0;
    config.udpEnabled = false;
    config.token = QStringLiteral("sim-token");
    config.rooms = { QStringLiteral("1234") };
    config.senderAttachDelayMs = 0;
    config.logsRows = 20000; // the journal spans many chunks
    m_log.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = std::make_unique<QTemporaryDir>();
    m_sim = std::make_unique<SimServer>(config);
    // Connected before start(), so lines logged during startup are kept too.
    connect(m_sim.get(), &SimServer::logLine, this, [this](const QString &line) { m_log << line; });
    if (!m_sim->start())
        return false;
    m_settings = std::make_unique<ReceiverSettings>(m_dir->filePath("r.ini"), nullptr);
    m_settings->setToken(config.token);
    m_channel = std::make_unique<DataChannel>(m_settings.get());
    m_clock = std::make_unique<ManualMonotonicClock>();
    m_downloader = std::make_unique<DbDownloader>(m_channel.get());
    m_downloader->setClock(m_clock.get());
    // Watches from before the channel opens, so no finish can slip by unrecorded.
    m_finished = std::make_unique<CheckedSpy>(m_downloader.get(), &DbDownloader::finished);
    m_channel->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/1234/data/receiver").arg(m_sim->httpPort())));
    return QTest::qWaitFor([this] { return m_channel->isReady(); }, TestWait::Timeout);
}

void TestDbDownloadSim::cleanup()
{
    // Only the tail is printed: 200 lines start at index 140, while 10 lines would give a negative
    // start, which qMax turns into 0.
    if (QTest::currentTestFailed())
        qInfo().noquote() << m_log.mid(qMax(0, int(m_log.size()) - 60)).join('\n');
    // The spy goes before the downloader it watches, the downloader before its channel and clock,
    // the channel before its settings. Resetting an empty pointer does nothing, so this also works
    // after setUp() gave up halfway.
    m_finished.reset();
    m_downloader.reset();
    m_channel.reset();
    m_sim.reset();
    m_clock.reset();
    m_settings.reset();
    m_folder.reset();
    m_dir.reset();
}

void TestDbDownloadSim::bothDatabasesMatchTheTerminalsFiles()
{
    SimConfig config;
    config.snapshotNamePrefix = QStringLiteral("data/"); // the terminal's folder must not reach the disk
    QVERIFY(setUp(config));
    m_downloader->start(m_folder->path(), "1234");
    QVERIFY(m_downloader->active());
    // wait() notices only emissions made after it is called; the active() check above shows that
    // the download is still running at this point.
    QVERIFY(m_finished->wait(TestWait::Timeout));
    QVERIFY2(m_finished->last().at(0).toBool(), qPrintable(message()));
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(m_downloader->progress(), 1.0);

    const QStringList lines = message().split('\n');
    // One heading and one path for each of the two databases.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.first(), "Сохранено:");
    SimDatabase *database = m_sim->room("1234")->data().database();
    QTemporaryDir backups;
    for (const QString db : { "point", "logs" }) {
        // Anchored only at the end, so the folder part of the path may stand before the name.
        const QStringList matching = lines.filter(QRegularExpression("1234-\\d{8}-\\d{6}-" + db + "\\.db$"));
        QCOMPARE(matching.size(), 1);
        QFile file(QDir::fromNativeSeparators(matching.first()));
        // With the "data/" prefix taken over, the file would sit one level deeper and this
        // comparison would fail.
        QCOMPARE(QFileInfo(file).absolutePath(), QDir(m_folder->path()).absolutePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The reference is a backup taken from the simulator's own open database, written to a
        // separate folder so that the count of saved files stays 2.
        const QByteArray expected = backupOf(database->handle(db), backups.filePath(db));
        // Without this, a failed backup and an empty download would compare as equal.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(bytes.size(), expected.size());
        QVERIFY2(bytes == expected, qPrintable(db));
    }
    QCOMPARE(saved().size(), 2);
    // Polled, because the simulator may release its transfers a little after the receiver reports
    // the finish.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->room("1234")->data().snapshot().activeTransfers(), 0, TestWait::Timeout);
}

void TestDbDownloadSim::faultsEndInTheirMessage_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected"); // a regular expression for the whole message

    QTest::newRow("corrupt chunk") << "corrupt"
                                   << "Повреждённый фрагмент 1 файла (point|logs)\\.db";
    QTest::newRow("wrong digest") << "digest"
                                  << "Контрольная сумма logs\\.db не совпала";
    QTest::newRow("stall") << "stall"
                           << "Передача прервана: терминал перестал отправлять данные";
    QTest::newRow("drop mid-transfer") << "drop"
                                       << "Терминал не подключён к каналу данных";
    // Any non-empty text on one line will do for this fault.
    QTest::newRow("transfer error") << "error"
                                    << ".+";
    QTest::newRow("sender leaves mid-transfer") << "detach"
                                                << "Терминал не подключён к каналу данных";
}

void TestDbDownloadSim::faultsEndInTheirMessage()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    SimConfig config;
    if (fault == "corrupt")
        config.snapshotCorruptChunk = 1;
    else if (fault == "digest")
        config.snapshotWrongDigest = "logs";
    else if (fault == "stall")
        config.snapshotStallAfter = 2;
    else if (fault == "drop")
        config.snapshotDropAfter = 2;
    else if (fault == "error")
        config.snapshotErrorAfter = 2;
    else if (fault == "detach")
        config.snapshotStallAfter = 2; // holds the transfer open until the sender leaves
    QVERIFY(setUp(config));
    // Created after setUp(), which replaces the downloader, and before start(), so the first
    // notice is counted.
    CheckedSpy progress(m_downloader.get(), &DbDownloader::progressChanged);
    m_downloader->start(m_folder->path(), "1234");

    if (fault == "stall" || fault == "detach") {
        // Every chunk sent before the stall is written, then nothing more comes.
        const int chunks = config.snapshotStallAfter;
        // One notice more than there are chunks: a stall after 2 chunks gives 3.
        QVERIFY(QTest::qWaitFor([&] { return progress.count() == 1 + chunks; }, TestWait::Timeout));
        QVERIFY(!m_log.filter("snapshot stalled").isEmpty());
        QVERIFY(m_finished->isEmpty());
        if (fault == "stall") {
            // Pins the limit to the millisecond: silence of 29999 ms is tolerated, 30000 ms ends
            // the transfer.
            m_clock->advance(29999);
            QVERIFY(m_finished->isEmpty());
            m_clock->advance(1);
        } else {
            QVERIFY(m_sim->room("1234")->data().detachSender());
        }
    }
    // Advancing the clock or detaching the sender may already have emitted the signal, and wait()
    // would then time out waiting for another one.
    QVERIFY(m_finished->count() == 1 || m_finished->wait(TestWait::Timeout));
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(m_finished->last().at(0).toBool(), false);
    QVERIFY2(QRegularExpression("^" + expected + "$").match(message()).hasMatch(), qPrintable(message()));
    QVERIFY(!m_downloader->active());

    // Nothing partial is left: at most a point file that was verified before the logs failed
    // (the simulator sends the point file first, and the faults above strike inside it).
    const QStringList files = saved();
    // Only the logs digest is wrong here, so a point file may already have been saved; if there is
    // one, it must be complete to the byte.
    if (fault == "digest") {
        QVERIFY2(files.size() <= 1, qPrintable(files.join(' ')));
        if (!files.isEmpty()) {
            QVERIFY(files.first().endsWith("-point.db"));
            QTemporaryDir backups;
            QFile file(m_folder->filePath(files.first()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll()
                == backupOf(m_sim->room("1234")->data().database()->handle("point"), backups.filePath("point")));
        }
    } else {
        QVERIFY2(files.isEmpty(), qPrintable(files.join(' ')));
    }
    // The terminal forgets the transfers it was told to stop (or lost with the channel).
    if (fault != "drop" && fault != "detach")
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->room("1234")->data().snapshot().activeTransfers(), 0, TestWait::Timeout);
}

QTEST_MAIN(TestDbDownloadSim)
#include "tst_dbdownloadsim.moc"
