/*
 * Checks that secrets written through KeychainSecretStore come back unchanged, can be removed and
 * stay apart by service name, and that ReceiverSettings keeps them out of its ini file. Writes are
 * asynchronous: write() starts one and writeFinished reports its key and success, so a test waits
 * either in writeAndWait() or in finishWrites(), while readAll() has its answer when it returns.
 * Writing an empty string removes the entry. The tests share the service name that initTestCase()
 * makes, so each removes what it wrote, and cleanupTestCase() clears both keys again in case one
 * stopped halfway.
 */
#include "checkedspy.h"
#include "keychainsecretstore.h"
#include "receiversettings.h"
#include "testwait.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Talks to a real Secret Service; the test script starts a private, unlocked one.
// Entries go under a service name of this process alone, never the program's own.
class TestKeychainSecretStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void writeReadRemove_data();
    void writeReadRemove();
    void servicesAreSeparate();
    void finishWritesWaitsForAnswers();
    void settingsRoundTrip();

private:
    static bool writeAndWait(KeychainSecretStore &store, const QString &key, const QString &value);

    QString m_service;
    QTemporaryDir m_tempDir;
};

namespace {
const QString TokenKey = QStringLiteral("server/token");
const QString PasswordKey = QStringLiteral("mqtt/password");
}

// True only if exactly one answer came, for this key and with success. No other write may be
// pending on the store, since its answer would be counted too.
bool TestKeychainSecretStore::writeAndWait(KeychainSecretStore &store, const QString &key, const QString &value)
{
    CheckedSpy spy(&store, &KeychainSecretStore::writeFinished);
    if (!spy.isValid())
        return false;
    store.write(key, value);
    if (!spy.wait(TestWait::Timeout) || spy.count() != 1)
        return false;
    return spy.first().at(0).toString() == key && spy.first().at(1).toBool();
}

void TestKeychainSecretStore::initTestCase()
{
    QVERIFY(m_tempDir.isValid());
    m_service = QStringLiteral("KordexReceiver-keyring-test-%1").arg(QCoreApplication::applicationPid());

    KeychainSecretStore probe(m_service);
    QHash<QString, QString> values;
    // A skip in initTestCase() skips every test of the class. A key without an entry is no
    // failure: readAll() still returns true and leaves it out of values.
    if (!probe.readAll({ TokenKey }, values))
        QSKIP("no Secret Service answers");
    QVERIFY(values.isEmpty());
}

void TestKeychainSecretStore::cleanupTestCase()
{
    KeychainSecretStore store(m_service);
    store.write(TokenKey, QString());
    store.write(PasswordKey, QString());
    store.finishWrites();
    QCOMPARE(store.pendingWrites(), 0);
}

void TestKeychainSecretStore::writeReadRemove_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("token") << TokenKey << QStringLiteral("eyJhbGciOi.tok-1");
    // Blanks at the ends are part of a password and must survive the trip.
    QTest::newRow("password with blanks") << PasswordKey << QStringLiteral(" p w ");
    QTest::newRow("password not latin") << PasswordKey << QStringLiteral("пароль-№1");
}

void TestKeychainSecretStore::writeReadRemove()
{
    QFETCH(QString, key);
    QFETCH(QString, value);

    KeychainSecretStore writer(m_service);
    QVERIFY(writeAndWait(writer, key, value));
    QCOMPARE(writer.pendingWrites(), 0);

    {
        // A second store object has to fetch the value from the service, so nothing the writer may
        // remember can satisfy the check.
        KeychainSecretStore reader(m_service);
        QHash<QString, QString> values;
        QVERIFY(reader.readAll({ key }, values));
        QCOMPARE(values.value(key), value);
    }

    QVERIFY(writeAndWait(writer, key, QString()));
    KeychainSecretStore reader(m_service);
    QHash<QString, QString> values;
    QVERIFY(reader.readAll({ key }, values));
    QVERIFY(!values.contains(key));

    // Removing what is already gone is no failure.
    QVERIFY(writeAndWait(writer, key, QString()));
}

void TestKeychainSecretStore::servicesAreSeparate()
{
    KeychainSecretStore mine(m_service);
    QVERIFY(writeAndWait(mine, TokenKey, QStringLiteral("mine")));

    // Same key, and a service name that differs only by its suffix.
    KeychainSecretStore other(m_service + QStringLiteral("-other"));
    QHash<QString, QString> values;
    QVERIFY(other.readAll({ TokenKey }, values));
    QVERIFY(!values.contains(TokenKey));

    QVERIFY(writeAndWait(mine, TokenKey, QString()));
}

void TestKeychainSecretStore::finishWritesWaitsForAnswers()
{
    KeychainSecretStore store(m_service);
    CheckedSpy spy(&store, &KeychainSecretStore::writeFinished);
    QVERIFY(spy.isValid());
    store.write(TokenKey, QStringLiteral("t"));
    store.write(PasswordKey, QStringLiteral("p"));
    // Both writes count as pending at once, as no event loop has run since.
    QCOMPARE(store.pendingWrites(), 2);

    store.finishWrites();
    QCOMPARE(store.pendingWrites(), 0);
    // The signals must have been delivered by the time finishWrites() returns. Only their success
    // is checked, not which key was answered first.
    QCOMPARE(spy.count(), 2);
    QVERIFY(spy.at(0).at(1).toBool());
    QVERIFY(spy.at(1).at(1).toBool());

    store.write(TokenKey, QString());
    store.write(PasswordKey, QString());
    store.finishWrites();
    QCOMPARE(store.pendingWrites(), 0);
}

void TestKeychainSecretStore::settingsRoundTrip()
{
    const QString iniPath = m_tempDir.filePath(QStringLiteral("roundtrip.ini"));
    {
        ReceiverSettings settings(iniPath, std::make_unique<KeychainSecretStore>(m_service));
        // The blanks show a difference: the token is read back trimmed below, the password exactly
        // as set.
        settings.setToken(QStringLiteral("  tok-SECRET  "));
        settings.setMqttPassword(QStringLiteral(" pw-SECRET "));
        settings.setMqttHost(QStringLiteral("broker.local"));
        // Destroyed right away, as at exit: the writes still in flight must land.
    }
    QFile file(iniPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The host shows that the file was really written. Both secrets contain the word SECRET, so
    // one search covers them.
    QVERIFY(bytes.contains("broker.local"));
    QVERIFY(!bytes.contains("SECRET"));

    {
        ReceiverSettings settings(iniPath, std::make_unique<KeychainSecretStore>(m_service));
        QCOMPARE(settings.token(), QStringLiteral("tok-SECRET"));
        QCOMPARE(settings.mqttPassword(), QStringLiteral(" pw-SECRET "));
        // Clearing the settings must remove the entries too; the store below then finds neither
        // key.
        settings.setToken(QString());
        settings.setMqttPassword(QString());
    }

    KeychainSecretStore store(m_service);
    QHash<QString, QString> values;
    QVERIFY(store.readAll({ TokenKey, PasswordKey }, values));
    QVERIFY(values.isEmpty());
}

QTEST_GUILESS_MAIN(TestKeychainSecretStore)
#include "tst_keychainsecretstore.moc"
