// The simulator's command line: a value out of range is refused before anything starts,
// with one line naming the option.
#include <QProcess>
#include <QtTest>

class TestSimCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badValueRefusedOnce_data();
    void badValueRefusedOnce();
};

void TestSimCommandLine::badValueRefusedOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::addRow("port") << QStringList { "--port", "70000" } << "--port must be 0-65535";
    QTest::addRow("logs rows") << QStringList { "--logs-rows", "x" } << "--logs-rows must be 0-100000000";
    QTest::addRow("snapshot window") << QStringList { "--snapshot-window", "0" } << "--snapshot-window must be 1-4096";
    QTest::addRow("wrong digest") << QStringList { "--snapshot-wrong-digest", "other" }
                                  << "--snapshot-wrong-digest must be point or logs";
    QTest::addRow("point answer") << QStringList { "--point-answer", "maybe" }
                                  << "--point-answer must be ok, never, error or no-code";
}

void TestSimCommandLine::badValueRefusedOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QProcess sim;
    sim.start(QStringLiteral(KORDEX_SIM_PATH), arguments);
    QVERIFY2(sim.waitForFinished(30000), qPrintable(sim.errorString()));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 2);
    const QStringList lines = QString::fromUtf8(sim.readAllStandardError()).split(QLatin1Char('\n'));
    QCOMPARE(lines.filter(QStringLiteral("kordex-sim: ")), QStringList { QStringLiteral("kordex-sim: ") + error });
}

QTEST_MAIN(TestSimCommandLine)
#include "tst_simcommandline.moc"
