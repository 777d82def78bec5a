// The simulator's command line: a value out of range, an unknown switch or a missing value
// is refused before anything starts, with one line naming the option.
#include "testwait.h"

#include <QProcess>
#include <QtTest>

namespace {

// The simulator run with arguments exits at once with exitCode, and error is its one line
// naming what it refused.
void expectRefusal(const QStringList &arguments, int exitCode, const QString &error)
{
    // A new process for every row. A failed check below returns from this helper alone, not from
    // the test that called it, so the call has to stay the last statement there.
    QProcess sim;
    sim.start(QStringLiteral(KORDEX_SIM_PATH), arguments);
    // This also fails when the program cannot be started, or when it accepts the arguments and
    // keeps running; the QProcess destructor then kills it.
    QVERIFY2(sim.waitForFinished(TestWait::Timeout), qPrintable(sim.errorString()));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), exitCode);
    const QStringList lines = QString::fromUtf8(sim.readAllStandardError()).split(QLatin1Char('\n'));
    // Lines without the program's prefix are ignored, but comparing whole lists demands exactly
    // one line with it: a refusal reported twice fails.
    QCOMPARE(lines.filter(QStringLiteral("kordex-sim: ")), QStringList { QStringLiteral("kordex-sim: ") + error });
}

} // namespace

// The two tests differ in who refuses: the simulator's own value checks end with exit code 2, Qt's
// parser with 1.
class TestSimCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badValueRefusedOnce_data();
    void badValueRefusedOnce();
    void unknownSwitchRefused_data();
    void unknownSwitchRefused();
};

void TestSimCommandLine::badValueRefusedOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::addRow("port") << QStringList { "--port", "70000" } << "--port must be 0-65535";
    // Text that is no number gets the same message as a number out of range.
    QTest::addRow("logs rows") << QStringList { "--logs-rows", "x" } << "--logs-rows must be 0-100000000";
    QTest::addRow("snapshot window") << QStringList { "--snapshot-window", "0" } << "--snapshot-window must be 1-4096";
    QTest::addRow("wrong digest") << QStringList { "--snapshot-wrong-digest", "other" }
                                  << "--snapshot-wrong-digest must be point or logs";
    QTest::addRow("point answer") << QStringList { "--point-answer", "maybe" }
                                  << "--point-answer must be ok, never, error or no-code";
    // The lower limit depends on the option: -1 is refused here, while --snapshot-stall-after in
    // the next row takes -1 and refuses -2.
    QTest::addRow("count below zero") << QStringList { "--drop-video-after", "-1" }
                                      << "--drop-video-after must be 0 or more";
    QTest::addRow("count below minus one")
        << QStringList { "--snapshot-stall-after", "-2" } << "--snapshot-stall-after must be -1 or more";
    // 0 is accepted as well, as the last row shows, though the message names the range 1000-4999;
    // 999 falls in the gap between them.
    QTest::addRow("close code between 0 and 1000")
        << QStringList { "--close-code", "999" } << "--close-code must be 1000-4999";
    QTest::addRow("fraction above 1") << QStringList { "--loss", "1.5" } << "--loss must be 0-1";
    // 63 is one below the smallest width, and the good height does not save it.
    QTest::addRow("screen too narrow") << QStringList { "--screen", "63x800" } << "--screen must be WxH, 64-8192 each";
    QTest::addRow("screen not a size") << QStringList { "--screen", "1280" } << "--screen must be WxH, 64-8192 each";
    QTest::addRow("seed") << QStringList { "--seed", "-1" } << "--seed must be a number";
    // A host name is refused, even one that would resolve.
    QTest::addRow("host") << QStringList { "--host", "localhost" } << "--host must be an IP address";
    // Written with "=", so the option does have a value, an empty one; without it the parser would
    // report a missing value instead.
    QTest::addRow("empty token") << QStringList { "--token=" } << "--token must not be empty";
    // Two spaces count as empty.
    QTest::addRow("blank domain") << QStringList { "--point-domain", "  " } << "--point-domain must not be empty";
    // Unlike --port, whose range starts at 0.
    QTest::addRow("mqtt port 0") << QStringList { "--mqtt-port", "0" } << "--mqtt-port must be 1-65535";
    // Every value here is at the edge of its range and taken; only the last one is refused.
    QTest::addRow("edges taken") << QStringList { "--port", "65535", "--udp-port", "0", "--close-code", "0", "--fps",
        "60", "--loss", "1", "--dup", "0", "--screen", "64X8192", "--snapshot-corrupt-chunk", "-1",
        "--snapshot-wrong-digest", "logs", "--point-answer", "no-code", "--logs-rows", "100000000", "--seed",
        "4294967295", "--lookup-delay", "9000", "--quality", "101" }
                                 << "--quality must be 1-100";
}

void TestSimCommandLine::badValueRefusedOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    expectRefusal(arguments, 2, error);
}

void TestSimCommandLine::unknownSwitchRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::addRow("unknown switch") << QStringList { "--bogus" } << "Unknown option 'bogus'.";
    QTest::addRow("unknown short switch") << QStringList { "-x" } << "Unknown option 'x'.";
    QTest::addRow("missing value") << QStringList { "--port" } << "Missing value after '--port'.";
    // --no-udp is a plain switch, so giving it a value is an error of its own.
    QTest::addRow("value for a flag") << QStringList { "--no-udp=1" } << "Unexpected value after '--no-udp'.";
}

// Qt's parser refuses these itself, with its own exit code, before any value is checked.
void TestSimCommandLine::unknownSwitchRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    expectRefusal(arguments, 1, error);
}

QTEST_MAIN(TestSimCommandLine)
#include "tst_simcommandline.moc"
