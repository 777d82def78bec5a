// The receiver's log file: which lines reach it and the console, its rotation by size, and
// the masking of credentials in every line.
#include "logfile.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

Q_LOGGING_CATEGORY(lcTestOurs, "kordex.logtest", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTestOther, "other.logtest")

namespace {
QStringList g_console;
void captureConsole(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_console << message;
}
}

class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fileAndConsole_data();
    void fileAndConsole();
    void rotation();
    void redacted_data();
    void redacted();
    void secretsOfTheSettings();

private:
    QString fileText(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QtMessageHandler m_testHandler = nullptr;
};

void TestLogFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    g_console.clear();
    m_testHandler = qInstallMessageHandler(captureConsole);
}

void TestLogFile::cleanup()
{
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(m_testHandler);
    m_dir.reset();
}

void TestLogFile::fileAndConsole_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("inFile");
    QTest::addColumn<bool>("onConsole");
    QTest::addRow("ours, info, rules silent") << ""
                                              << "info" << true << false;
    QTest::addRow("ours, info, rules ask for it") << "kordex.logtest.info=true"
                                                  << "info" << true << true;
    QTest::addRow("ours, warning") << ""
                                   << "warning" << true << true;
    QTest::addRow("ours, debug, rules silent") << ""
                                               << "debug" << false << false;
    QTest::addRow("ours, debug, rules ask for it") << "kordex.*.debug=true"
                                                   << "debug" << false << true;
    QTest::addRow("Qt's or anyone else's") << ""
                                           << "other" << false << true;
}

// Info lines go to the file whatever the rules say; the console shows only what the rules
// asked for, as it did without the file.
void TestLogFile::fileAndConsole()
{
    QFETCH(QString, rules);
    QFETCH(QString, kind);
    QFETCH(bool, inFile);
    QFETCH(bool, onConsole);
    const QString path = m_dir->filePath(QStringLiteral("r.log"));
    {
        LogFile log(path);
        QVERIFY(log.isOpen());
        QLoggingCategory::setFilterRules(rules);
        const QString text = QStringLiteral("line-%1").arg(kind);
        if (kind == QLatin1String("info"))
            qCInfo(lcTestOurs).noquote() << text;
        else if (kind == QLatin1String("warning"))
            qCWarning(lcTestOurs).noquote() << text;
        else if (kind == QLatin1String("debug"))
            qCDebug(lcTestOurs).noquote() << text;
        else
            qCWarning(lcTestOther).noquote() << text;
        QCOMPARE(fileText(path).contains(text), inFile);
        QCOMPARE(g_console.contains(text), onConsole);
        if (inFile)
            QVERIFY(fileText(path).contains(QStringLiteral(" kordex.logtest: ") + text));
    }
    // Without the file the category falls back to its own default.
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!lcTestOurs().isInfoEnabled());
}

void TestLogFile::rotation()
{
    const QString path = m_dir->filePath(QStringLiteral("r.log"));
    constexpr qint64 MaxBytes = 2000;
    LogFile log(path, MaxBytes, 3);
    for (int i = 0; i < 200; ++i)
        qCInfo(lcTestOurs, "line %03d of the rotation test", i);
    for (const QString &name : { path, path + ".1", path + ".2", path + ".3" }) {
        QVERIFY2(QFile::exists(name), qPrintable(name));
        QVERIFY(QFileInfo(name).size() <= MaxBytes);
        QVERIFY(QFileInfo(name).size() > MaxBytes / 2);
    }
    QVERIFY(!QFile::exists(path + ".4"));
    QVERIFY(fileText(path).contains(QStringLiteral("line 199")));

    // The last lines, across the newest rotation, oldest first.
    const int inCurrent = int(fileText(path).count(QLatin1Char('\n')));
    const QStringList last = log.lastLines(inCurrent + 5);
    QCOMPARE(last.size(), inCurrent + 5);
    for (int i = 0; i < last.size(); ++i)
        QVERIFY2(
            last.at(i).endsWith(
                QStringLiteral("line %1 of the rotation test").arg(200 - last.size() + i, 3, 10, QLatin1Char('0'))),
            qPrintable(last.at(i)));
    QCOMPARE(log.lastLines(3).size(), 3);
}

void TestLogFile::redacted_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::addRow("bearer header") << "header Authorization: Bearer abc.def-123"
                                   << "header Authorization: ***";
    QTest::addRow("bearer in lower case") << "sent bearer abc123 to"
                                          << "sent bearer *** to";
    QTest::addRow("bearer, URL-encoded") << "?h=Bearer%20abc123&x"
                                         << "?h=Bearer ***&x";
    QTest::addRow("password in a URL") << "lookup http://op:pa55@host:3000/rooms/1"
                                       << "lookup http://op:***@host:3000/rooms/1";
    QTest::addRow("user without a password stays") << "ws://op@host/x"
                                                   << "ws://op@host/x";
    QTest::addRow("a known secret anywhere") << "reply: wrong key s3cr3t-T0ken!"
                                             << "reply: wrong key ***!";
    QTest::addRow("the longer secret first") << "s3cr3t-T0ken-and-more"
                                             << "***";
    QTest::addRow("a password with blanks") << "login with  pw  ok"
                                            << "login with *** ok";
    QTest::addRow("plain text untouched") << "status: Подключено, ожидание видео"
                                          << "status: Подключено, ожидание видео";
}

void TestLogFile::redacted()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    const QStringList secrets { QStringLiteral("s3cr3t-T0ken-and-more"), QStringLiteral("s3cr3t-T0ken"),
        QStringLiteral(" pw "), QString() };
    QCOMPARE(LogFile::redacted(line, secrets), expected);
}

// What the settings hold at the time of writing is masked, even where no pattern knows it.
void TestLogFile::secretsOfTheSettings()
{
    const QString path = m_dir->filePath(QStringLiteral("r.log"));
    LogFile log(path);
    log.setSecrets({ QStringLiteral("tok-1"), QString(), QStringLiteral("mq-pass") });
    qCInfo(lcTestOurs) << "tok-1 and mq-pass";
    log.setSecrets({ QStringLiteral("tok-2") });
    qCInfo(lcTestOurs) << "tok-2 now";
    const QString text = fileText(path);
    QVERIFY(!text.contains(QStringLiteral("tok-1")));
    QVERIFY(!text.contains(QStringLiteral("mq-pass")));
    QVERIFY(!text.contains(QStringLiteral("tok-2")));
    QCOMPARE(text.count(QStringLiteral("***")), 3);
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
