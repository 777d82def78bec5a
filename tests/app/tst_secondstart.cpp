// The built receiver as an operator starts it: with a code or a link on its command line,
// and a second time while it runs. Real processes, offscreen, against the simulator on
// loopback; each run has its own home, settings and runtime folder.
#include "simtesthelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
constexpr int StartMs = 20000;
}

class TestSecondStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void helpAndVersion_data();
    void helpAndVersion();
    void firstStart_data();
    void firstStart();
    void secondStartHandsOver();
    void socketOfAKilledReceiver();
    void replayLeavesTheReceiverReachable();

private:
    std::unique_ptr<QProcess> start(const QStringList &arguments);
    bool logHas(const QString &text) const { return m_log.filter(text).size() > 0; }
    bool waitForLog(const QString &text, int ms = StartMs) const
    {
        return QTest::qWaitFor([&] { return logHas(text); }, ms);
    }
    bool listening() const { return QFile::exists(m_dir->filePath(QStringLiteral("run/kordex-receiver"))); }
    void stop(QProcess &process);

    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_log;
    std::unique_ptr<SimServer> m_sim;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

void TestSecondStart::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    SimConfig config = simTestConfig();
    config.rooms = { QStringLiteral("1234"), QStringLiteral("5678") };
    config.fps = 5;
    config.screenSize = QSize(320, 200);
    m_log.clear();
    m_sim = startSimServer(config, &m_log);
    QVERIFY(m_sim);

    QDir home(m_dir->filePath(QStringLiteral("home")));
    const QString iniDir = home.filePath(QStringLiteral(".local/share/Veltrona/Veltrona Vistaro"));
    QVERIFY(QDir().mkpath(iniDir));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("run"))));
    QFile::setPermissions(
        m_dir->filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile ini(QDir(iniDir).filePath(QStringLiteral("KordexReceiver.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The protected store is out of reach below, so the token is read from its plain entry.
    ini.write(QStringLiteral("[server]\nurl=%1\ntoken=%2\nudpPort=%3\n")
                  .arg(m_sim->serverUrl(), SimTestToken)
                  .arg(m_sim->udpPort())
                  .toUtf8());
}

void TestSecondStart::cleanup()
{
    for (auto &process : m_processes)
        stop(*process);
    m_processes.clear();
    showLogIfFailed(m_log);
    m_sim.reset();
    m_dir.reset();
}

void TestSecondStart::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

std::unique_ptr<QProcess> TestSecondStart::start(const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/kordex-test-bus"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(KORDEX_RECEIVER_PATH), arguments);
    return process;
}

void TestSecondStart::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addRow("--version") << QStringList { "--version" } << 0 << "1.0.0-19";
    QTest::addRow("--help") << QStringList { "--help" } << 0 << "kordex://session/";
    QTest::addRow("--help names --code") << QStringList { "--help" } << 0 << "--code";
    QTest::addRow("unknown option") << QStringList { "--server=http://evil.test" } << 1 << "";
}

void TestSecondStart::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    auto process = start(arguments);
    QVERIFY(process->waitForFinished(StartMs));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), exitCode);
    QVERIFY2(QString::fromLocal8Bit(process->readAllStandardOutput()).contains(stdoutHas), qPrintable(stdoutHas));
    QVERIFY(!logHas(QStringLiteral("lookup")));
}

void TestSecondStart::firstStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("code");
    QTest::addRow("--code") << QStringList { "--code", "1234" } << "1234";
    QTest::addRow("--code=") << QStringList { "--code=5678" } << "5678";
    QTest::addRow("link") << QStringList { "kordex://session/1234" } << "1234";
    QTest::addRow("link, trailing slash") << QStringList { "kordex://session/5678/" } << "5678";
    QTest::addRow("code with a blank") << QStringList { "--code", "12 34" } << "";
    QTest::addRow("link with a server") << QStringList { "kordex://session/1234?server=http://evil.test" } << "";
    QTest::addRow("link with an encoded slash") << QStringList { "kordex://session/..%2Frooms" } << "";
}

// A code from the command line connects as the tool bar would; a refused one says why and
// connects nowhere, while the window still comes up.
void TestSecondStart::firstStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, code);
    m_processes.push_back(start(arguments));
    QProcess &process = *m_processes.back();
    if (!code.isEmpty()) {
        QVERIFY(waitForLog(QStringLiteral("channel open code=%1 channel=video").arg(code)));
        return;
    }
    QVERIFY(QTest::qWaitFor([&] { return listening(); }, StartMs));
    QVERIFY(process.state() == QProcess::Running);
    QTest::qWait(1000); // a lookup would have been sent by now
    QVERIFY(!logHas(QStringLiteral("lookup")));
    stop(process);
    QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains(QStringLiteral("не")));
}

// One window: later starts hand their code to the running receiver and end. A connected
// receiver asks before it ends its session, so that code waits for the operator.
void TestSecondStart::secondStartHandsOver()
{
    m_processes.push_back(start({}));
    QProcess &first = *m_processes.back();
    QVERIFY(QTest::qWaitFor([&] { return listening(); }, StartMs));

    auto second = start({ QStringLiteral("kordex://session/1234") });
    QVERIFY(second->waitForFinished(StartMs));
    QCOMPARE(second->exitCode(), 0);
    // Frames flow only to a receiver that has its video channel, so it counts as connected.
    QVERIFY(waitForLog(QStringLiteral("frames code=1234")));

    auto third = start({ QStringLiteral("--code"), QStringLiteral("5678") });
    QVERIFY(third->waitForFinished(StartMs));
    QCOMPARE(third->exitCode(), 0);
    auto refused = start({ QStringLiteral("kordex://session/12%2F34") });
    QVERIFY(refused->waitForFinished(StartMs));
    QCOMPARE(refused->exitCode(), 0);
    auto bare = start({});
    QVERIFY(bare->waitForFinished(StartMs));
    QCOMPARE(bare->exitCode(), 0);

    QTest::qWait(1500); // an unasked switch would have looked 5678 up by now
    QVERIFY(!logHas(QStringLiteral("lookup code=5678")));
    QVERIFY(!logHas(QStringLiteral("channel close code=1234")));
    QVERIFY(!logHas(QStringLiteral("channel closed code=1234")));
    QCOMPARE(first.state(), QProcess::Running);

    // The running receiver's own log tells what it was handed and that it asked.
    QFile log(m_dir->filePath(QStringLiteral("home/.local/share/Veltrona/Veltrona Vistaro/KordexReceiver.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(QStringLiteral("started 1.0.0-19")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("handed over 1234")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("handed over 5678")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("handed over no code «12/34» — не код сеанса")), qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("kordex.app: started")), 1);
}

// A receiver that was killed leaves its socket behind; the next start must not hand its code
// to nobody, but take the socket over and connect itself.
void TestSecondStart::socketOfAKilledReceiver()
{
    m_processes.push_back(start({}));
    QProcess &killed = *m_processes.back();
    QVERIFY(QTest::qWaitFor([&] { return listening(); }, StartMs));
    killed.kill();
    QVERIFY(killed.waitForFinished(5000));
    QVERIFY(listening());

    m_processes.push_back(start({ QStringLiteral("kordex://session/1234") }));
    QProcess &next = *m_processes.back();
    QVERIFY(waitForLog(QStringLiteral("channel open code=1234 channel=video")));
    QCOMPARE(next.state(), QProcess::Running);

    // And it is the one later starts reach.
    auto later = start({ QStringLiteral("--code"), QStringLiteral("5678") });
    QVERIFY(later->waitForFinished(StartMs));
    QCOMPARE(later->exitCode(), 0);
}

// A replay plays in a window of its own and hands nothing over; it must not take the running
// receiver's place for later starts either, or they would be lost once the replay ends.
void TestSecondStart::replayLeavesTheReceiverReachable()
{
    m_processes.push_back(start({}));
    QVERIFY(QTest::qWaitFor([&] { return listening(); }, StartMs));
    m_processes.push_back(start({ QStringLiteral("--replay"), m_dir->filePath(QStringLiteral("none.kdxrec")) }));
    QProcess &replay = *m_processes.back();
    QVERIFY(replay.waitForStarted(StartMs));
    QTest::qWait(3000); // long enough to start listening, had it wanted to
    QCOMPARE(replay.state(), QProcess::Running);
    replay.kill();
    QVERIFY(replay.waitForFinished(5000));

    auto later = start({ QStringLiteral("--code"), QStringLiteral("1234") });
    QVERIFY(later->waitForFinished(StartMs));
    QCOMPARE(later->exitCode(), 0);
    QVERIFY(waitForLog(QStringLiteral("channel open code=1234 channel=video")));
}

QTEST_MAIN(TestSecondStart)
#include "tst_secondstart.moc"
