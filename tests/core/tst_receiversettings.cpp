/*
 * Checks how ReceiverSettings reads, normalises and saves its values: plain ones in an INI file,
 * the token and the MQTT password in a secret store apart from it. A typical test opens a settings
 * object on a path, changes it, lets it be destroyed, then opens a second one there to see what a
 * restart would find. Secrets survive that too, because the stores made here share one in-memory
 * hash that outlives the settings objects. A new path, an emptied hash and removed leftovers
 * before each run keep the tests independent of their order. Three tests follow iniFilePath() as
 * it copies an older file from beside the executable.
 */
#include "checkedspy.h"
#include "memorysecretstore.h"
#include "receiversettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Qt Test finds the private slots through the meta-object: initTestCase and cleanupTestCase run
// once around everything, init and cleanup around each data row. A slot ending in _data fills the
// table for the slot of the same name without that ending, so the two must be renamed together,
// and each QFETCH must match a column in name and type.
class TestReceiverSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void defaults_data();
    void defaults();
    void setters_data();
    void setters();
    void nonNumberReadsZero_data();
    void nonNumberReadsZero();

    // These three call the static iniFilePath(), which works on the per-user and executable
    // directories instead of m_iniPath, so they rely on init() having cleared both places.
    void legacyFileCopiedOnce();
    void legacyCopyStaysWritable();
    void legacyCopyFailureIsIgnored();

    void secretsNeverOnDisk_data();
    void secretsNeverOnDisk();
    void plainSecretFallback_data();
    void plainSecretFallback();
    void writeRemovesPlainSecret_data();
    void writeRemovesPlainSecret();
    void unansweredSecretSurvivesSave_data();
    void unansweredSecretSurvivesSave();
    void saveKeepsPlainSecretWithoutStore_data();
    void saveKeepsPlainSecretWithoutStore();

    void recentPoints_data();
    void recentPoints();

private:
    std::unique_ptr<ReceiverSettings> open(const QString &path, bool reachable = true);
    static void writeFile(const QString &path, const QByteArray &bytes);
    static QByteArray readFile(const QString &path);
    void removeLegacyFile();

    // Holds the run-N.ini files and deletes them together with the test object.
    QTemporaryDir m_tempDir;
    // Set by init() to a name this process has not used before; nothing exists there until a test
    // or a settings object writes it.
    QString m_iniPath;
    // Where iniFilePath() is expected to put the per-user file. It is deleted recursively between
    // rows, so it must stay a directory that belongs to this process alone.
    QString m_userDir;
    // Lies beside the test executable, outside m_tempDir, so nothing removes it unless
    // removeLegacyFile() does.
    QString m_legacyPath;
    int m_run = 0;
    // The "keyring" shared by every settings object a test opens.
    QHash<QString, QString> m_vault;
};

// Makes a new store on each call but points it at the same m_vault, so a second call acts like a
// restart that still finds the secrets. The result must not outlive the test object, which owns
// the hash. With reachable false the hash keeps its content but the settings cannot get at it;
// plainSecretFallback relies on that difference.
std::unique_ptr<ReceiverSettings> TestReceiverSettings::open(const QString &path, bool reachable)
{
    return std::make_unique<ReceiverSettings>(path, std::make_unique<MemorySecretStore>(&m_vault, reachable));
}

// Replaces whatever the file held. The check macros leave a function with a bare return, so a
// helper that uses them has to return void. The bytes are in the file once this returns, because
// QFile's destructor flushes and closes it.
void TestReceiverSettings::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives an empty array for an empty file and also for one that cannot be opened. A check that some
// text is absent therefore needs a second check that the file has content.
QByteArray TestReceiverSettings::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Clears both kinds of leftover a test can put at this path. Write permission comes back first,
// since Windows refuses to delete a read-only file; remove() then deals with a file, and
// removeRecursively() with the directory made by legacyCopyFailureIsIgnored. Results are ignored
// because there is often nothing to delete.
void TestReceiverSettings::removeLegacyFile()
{
    QFile::setPermissions(m_legacyPath, QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(m_legacyPath);
    QDir(m_legacyPath).removeRecursively();
}

void TestReceiverSettings::initTestCase()
{
    QVERIFY(m_tempDir.isValid());
    // Keep off the real user's settings, and off other test processes running alongside.
    QStandardPaths::setTestModeEnabled(true);
    // Both names become part of AppLocalDataLocation, so they, like test mode, must be set before
    // m_userDir is computed below. The process id in the application name is what gives parallel
    // runs different directories.
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrona"));
    QCoreApplication::setApplicationName(
        QStringLiteral("Kordex settings test %1").arg(QCoreApplication::applicationPid()));
    m_userDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // An empty path would make QDir mean the current directory, which init() would then delete
    // recursively.
    QVERIFY(!m_userDir.isEmpty());
    m_legacyPath = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("KordexReceiver.ini"));
}

// Runs before each data row. The user directory has to be gone so that iniFilePath() meets a first
// start, and the vault has to be empty because setters() demands that plain values leave it so.
void TestReceiverSettings::init()
{
    m_iniPath = m_tempDir.filePath(QStringLiteral("run-%1.ini").arg(++m_run));
    m_vault.clear();
    QDir(m_userDir).removeRecursively();
    removeLegacyFile();
}

// Runs after a failed row as well, so a read-only file or a directory does not stay beside the
// executable when the last test ends.
void TestReceiverSettings::cleanup()
{
    removeLegacyFile();
}

void TestReceiverSettings::cleanupTestCase()
{
    QDir(m_userDir).removeRecursively();
}

void TestReceiverSettings::defaults_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("serverUrl") << QByteArray("serverUrl") << QVariant(QStringLiteral("http://localhost:3000"));
    QTest::newRow("udpPort") << QByteArray("udpPort") << QVariant(5000);
    QTest::newRow("token") << QByteArray("token") << QVariant(QString());
    QTest::newRow("syncDbEdits") << QByteArray("syncDbEdits") << QVariant(false);
    QTest::newRow("mqttHost") << QByteArray("mqttHost") << QVariant(QString());
    QTest::newRow("mqttPort") << QByteArray("mqttPort") << QVariant(1883);
    QTest::newRow("mqttLogin") << QByteArray("mqttLogin") << QVariant(QString());
    QTest::newRow("mqttPassword") << QByteArray("mqttPassword") << QVariant(QString());
    QTest::newRow("mqttSsl") << QByteArray("mqttSsl") << QVariant(false);
    QTest::newRow("lastDomain") << QByteArray("lastDomain") << QVariant(QString());
    QTest::newRow("lastPointId") << QByteArray("lastPointId") << QVariant(0);
    QTest::newRow("uiLanguage") << QByteArray("uiLanguage") << QVariant(QStringLiteral("system"));
}

// Reads each property by name through the meta-object, so one body serves all rows. The path is
// new, so the first reading has no file behind it. The garbage is built with an explicit length
// because it contains a zero byte; without the length the array would stop after its first two
// bytes.
void TestReceiverSettings::defaults()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    // No file at all.
    QCOMPARE(open(m_iniPath)->property(property), expected);

    // A file that is not INI text at all reads the same.
    writeFile(m_iniPath, QByteArray("\xff\xfe\x00[[[=\n=]]\x01garbage", 20));
    QCOMPARE(open(m_iniPath)->property(property), expected);
}

void TestReceiverSettings::setters_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("secret");

    QTest::newRow("serverUrl blanks and slashes")
        << QByteArray("serverUrl") << QVariant(QStringLiteral("  http://h:3000///  "))
        << QVariant(QStringLiteral("http://h:3000")) << QStringLiteral("server/url") << false;
    QTest::newRow("serverUrl inner slash kept")
        << QByteArray("serverUrl") << QVariant(QStringLiteral("\thttp://h:3000/api/\n"))
        << QVariant(QStringLiteral("http://h:3000/api")) << QStringLiteral("server/url") << false;
    // After trimming only slashes remain, and all of them are trailing, so the address ends up
    // empty.
    QTest::newRow("serverUrl slashes only") << QByteArray("serverUrl") << QVariant(QStringLiteral(" /// "))
                                            << QVariant(QString()) << QStringLiteral("server/url") << false;
    QTest::newRow("udpPort") << QByteArray("udpPort") << QVariant(6001) << QVariant(6001)
                             << QStringLiteral("server/udpPort") << false;
    // The setter stores what it is given; a port outside the range reads back as 0.
    QTest::newRow("udpPort out of range")
        << QByteArray("udpPort") << QVariant(70000) << QVariant(0) << QStringLiteral("server/udpPort") << false;
    QTest::newRow("token trimmed") << QByteArray("token") << QVariant(QStringLiteral("  t0k en \t"))
                                   << QVariant(QStringLiteral("t0k en")) << QStringLiteral("server/token") << true;
    QTest::newRow("syncDbEdits") << QByteArray("syncDbEdits") << QVariant(true) << QVariant(true)
                                 << QStringLiteral("db/syncEdits") << false;
    QTest::newRow("mqttHost trimmed") << QByteArray("mqttHost") << QVariant(QStringLiteral(" broker.local\n"))
                                      << QVariant(QStringLiteral("broker.local")) << QStringLiteral("mqtt/host")
                                      << false;
    QTest::newRow("mqttPort") << QByteArray("mqttPort") << QVariant(8883) << QVariant(8883)
                              << QStringLiteral("mqtt/port") << false;
    QTest::newRow("mqttLogin trimmed") << QByteArray("mqttLogin") << QVariant(QStringLiteral("  оператор "))
                                       << QVariant(QStringLiteral("оператор")) << QStringLiteral("mqtt/login") << false;
    // Blanks may be part of a password, so unlike the token and the login it is kept exactly as
    // given.
    QTest::newRow("mqttPassword blanks kept")
        << QByteArray("mqttPassword") << QVariant(QStringLiteral(" p w ")) << QVariant(QStringLiteral(" p w "))
        << QStringLiteral("mqtt/password") << true;
    QTest::newRow("mqttSsl") << QByteArray("mqttSsl") << QVariant(true) << QVariant(true) << QStringLiteral("mqtt/ssl")
                             << false;
    QTest::newRow("lastDomain trimmed") << QByteArray("lastDomain") << QVariant(QStringLiteral(" shop.example "))
                                        << QVariant(QStringLiteral("shop.example")) << QStringLiteral("point/domain")
                                        << false;
    QTest::newRow("lastPointId") << QByteArray("lastPointId") << QVariant(42) << QVariant(42)
                                 << QStringLiteral("point/id") << false;
    QTest::newRow("uiLanguage en") << QByteArray("uiLanguage") << QVariant(QStringLiteral(" en "))
                                   << QVariant(QStringLiteral("en")) << QStringLiteral("ui/language") << false;
    QTest::newRow("uiLanguage ru") << QByteArray("uiLanguage") << QVariant(QStringLiteral("ru"))
                                   << QVariant(QStringLiteral("ru")) << QStringLiteral("ui/language") << false;
    // A language the program has no texts for would leave the choice unreadable in the dialog.
    QTest::newRow("uiLanguage unknown") << QByteArray("uiLanguage") << QVariant(QStringLiteral("de"))
                                        << QVariant(QStringLiteral("system")) << QStringLiteral("ui/language") << false;
}

// Sets a value, sets its normalised form again, then looks for it in three ways: through the
// getter, in the place where it should be stored, and through a newly opened object. The second
// write also shows that normalising is stable, since a value already trimmed must come back
// unchanged.
void TestReceiverSettings::setters()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, input);
    QFETCH(QVariant, expected);
    QFETCH(QString, key);
    QFETCH(bool, secret);

    {
        auto settings = open(m_iniPath);
        CheckedSpy spy(settings.get(), &ReceiverSettings::changed);
        QVERIFY(spy.isValid());

        // False here means that the property name is unknown or not writable, or that the value
        // does not convert to its type.
        QVERIFY(settings->setProperty(property, input));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(settings->property(property), expected);

        // Writing the value it already has still notifies.
        QVERIFY(settings->setProperty(property, expected));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(settings->property(property), expected);
        settings->sync();
    }

    // The settings object was destroyed at the end of the block above, so this independent
    // QSettings sees what was finally left in the file. Only the presence of the key is checked
    // here; the value is compared on reopening below.
    const QSettings onDisk(m_iniPath, QSettings::IniFormat);
    if (secret) {
        QVERIFY(!onDisk.contains(key));
        QCOMPARE(m_vault.value(key), expected.toString());
    } else {
        QVERIFY(onDisk.contains(key));
        QVERIFY(m_vault.isEmpty());
    }
    QCOMPARE(open(m_iniPath)->property(property), expected);
}

// Each row is the whole text of an INI file with one bad number. Cut to sixteen bits, 70000 would
// become 4464 and -1 would become 65535, both believable ports, while 99999999999 does not even
// fit a 32-bit int.
void TestReceiverSettings::nonNumberReadsZero_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("property");

    QTest::newRow("udpPort word") << QByteArray("[server]\nudpPort=abc\n") << QByteArray("udpPort");
    QTest::newRow("udpPort trailing letters") << QByteArray("[server]\nudpPort=50x0\n") << QByteArray("udpPort");
    QTest::newRow("udpPort empty") << QByteArray("[server]\nudpPort=\n") << QByteArray("udpPort");
    QTest::newRow("mqttPort word") << QByteArray("[mqtt]\nport=port\n") << QByteArray("mqttPort");
    // Out of the port range: 0 as well, not a wrapped-around other port.
    QTest::newRow("udpPort eleven digits") << QByteArray("[server]\nudpPort=99999999999\n") << QByteArray("udpPort");
    QTest::newRow("udpPort 65536") << QByteArray("[server]\nudpPort=65536\n") << QByteArray("udpPort");
    QTest::newRow("udpPort negative") << QByteArray("[server]\nudpPort=-1\n") << QByteArray("udpPort");
    QTest::newRow("mqttPort eleven digits") << QByteArray("[mqtt]\nport=99999999999\n") << QByteArray("mqttPort");
    QTest::newRow("mqttPort 70000") << QByteArray("[mqtt]\nport=70000\n") << QByteArray("mqttPort");
    // A fraction is rejected as a whole, not cut to 7, which would name a different point.
    QTest::newRow("lastPointId fraction") << QByteArray("[point]\nid=7.5\n") << QByteArray("lastPointId");
}

void TestReceiverSettings::nonNumberReadsZero()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, property);

    writeFile(m_iniPath, file);
    // This temporary object is gone at the end of the statement, so the file can be rewritten
    // below and opened afresh.
    QCOMPARE(open(m_iniPath)->property(property), QVariant(0));

    // The ends of the range still read as they are.
    writeFile(m_iniPath, "[server]\nudpPort=65535\n[mqtt]\nport=0\n");
    auto settings = open(m_iniPath);
    QCOMPARE(settings->udpPort(), 65535);
    QCOMPARE(settings->mqttPort(), 0);
}

// Follows the copy through two starts. The first call of iniFilePath() finds no user directory,
// creates it and copies the old file; the second finds the copy and only returns its path.
void TestReceiverSettings::legacyFileCopiedOnce()
{
    const QByteArray legacy("[server]\nurl=http://legacy:3000\n[mqtt]\nhost=old.broker\n");
    writeFile(m_legacyPath, legacy);
    // The copy is made only when there is no per-user file yet, so a leftover directory could make
    // the test check the wrong case.
    QVERIFY(!QDir(m_userDir).exists());

    const QString path = ReceiverSettings::iniFilePath();
    QCOMPARE(path, QDir(m_userDir).filePath(QStringLiteral("KordexReceiver.ini")));
    QVERIFY(QFile::exists(path));
    {
        auto settings = open(path);
        QCOMPARE(settings->serverUrl(), QStringLiteral("http://legacy:3000"));
        QCOMPARE(settings->mqttHost(), QStringLiteral("old.broker"));
        settings->setServerUrl(QStringLiteral("http://edited:3000"));
        settings->sync();
    }
    // Edits go to the per-user copy only; the original stays as it was.
    QCOMPARE(readFile(m_legacyPath), legacy);

    // A newer file beside the executable never replaces the per-user one.
    writeFile(m_legacyPath, "[server]\nurl=http://legacy-newer:3000\n");
    QCOMPARE(ReceiverSettings::iniFilePath(), path);
    {
        auto settings = open(path);
        QCOMPARE(settings->serverUrl(), QStringLiteral("http://edited:3000"));
        // The host was not edited, so its survival shows that the copy was neither replaced nor
        // started again from defaults.
        QCOMPARE(settings->mqttHost(), QStringLiteral("old.broker"));
    }
    QVERIFY(QFile::exists(m_legacyPath));
}

// A copy that took over the permissions of its source would be read-only too, and the edited
// address would be missing after reopening. The check on the permissions tells that cause apart
// from other failures to save.
void TestReceiverSettings::legacyCopyStaysWritable()
{
    // Files installed beside a program are often read-only; the copy must not be.
    writeFile(m_legacyPath, "[server]\nurl=http://legacy:3000\n");
    QVERIFY(QFile::setPermissions(m_legacyPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    const QString path = ReceiverSettings::iniFilePath();
    QVERIFY(QFile::exists(path));
    QVERIFY(QFile::permissions(path) & QFile::WriteOwner);
    {
        auto settings = open(path);
        settings->setServerUrl(QStringLiteral("http://edited:3000"));
        settings->sync();
    }
    QCOMPARE(open(path)->serverUrl(), QStringLiteral("http://edited:3000"));
}

// A directory at the old file's path makes the copy fail on any platform. iniFilePath() must still
// create the user directory and return a usable path: the settings then start from their defaults,
// and the first save creates the file.
void TestReceiverSettings::legacyCopyFailureIsIgnored()
{
    // Something that cannot be copied sits where the old file would be.
    QVERIFY(QDir().mkpath(m_legacyPath));

    const QString path = ReceiverSettings::iniFilePath();
    QVERIFY(QDir(m_userDir).exists());
    QVERIFY(!QFile::exists(path));
    {
        auto settings = open(path);
        QCOMPARE(settings->serverUrl(), QStringLiteral("http://localhost:3000"));
        settings->setMqttHost(QStringLiteral("broker.local"));
        settings->sync();
    }
    QCOMPARE(open(path)->mqttHost(), QStringLiteral("broker.local"));
}

void TestReceiverSettings::secretsNeverOnDisk_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::newRow("store reachable") << true;
    QTest::newRow("store unreachable") << false;
}

// Both values contain "SECRET", so one search covers them, and the searches for the key names
// catch an entry written with an empty or encoded value. The password keeps its outer blanks to
// show that they survive the store as well.
void TestReceiverSettings::secretsNeverOnDisk()
{
    QFETCH(bool, reachable);
    const QString token = QStringLiteral("tok-SECRET-1");
    const QString password = QStringLiteral(" pw-SECRET-2 ");

    {
        auto settings = open(m_iniPath, reachable);
        settings->setServerUrl(QStringLiteral("http://h:3000"));
        settings->setToken(token);
        settings->setMqttHost(QStringLiteral("broker.local"));
        settings->setMqttPassword(password);
        settings->sync();

        const QByteArray bytes = readFile(m_iniPath);
        // Shows that the file was really written; without it the checks for absent text would pass
        // on a missing file.
        QVERIFY(bytes.contains("broker.local"));
        QVERIFY(!bytes.contains("SECRET"));
        QVERIFY(!bytes.contains("token"));
        QVERIFY(!bytes.contains("password"));

        // In memory for the rest of the run either way.
        QCOMPARE(settings->token(), token);
        QCOMPARE(settings->mqttPassword(), password);
    }
    // And still not after the final write-back at destruction.
    QVERIFY(!readFile(m_iniPath).contains("SECRET"));

    // Stands for the next start: with a store both secrets return, without one they are gone,
    // because they lived only in the first object's memory.
    auto reopened = open(m_iniPath, reachable);
    QCOMPARE(reopened->token(), reachable ? token : QString());
    QCOMPARE(reopened->mqttPassword(), reachable ? password : QString());
}

// The plain column is what the INI file holds and the stored column what the vault holds; an empty
// string means that there is no entry. The order the rows fix is the store first, then the plain
// entry, then empty. With the store unreachable the vault still holds "kept-tok", so reading
// "plain-tok" shows that the store was not consulted successfully.
void TestReceiverSettings::plainSecretFallback_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("expected");

    const QString token = QStringLiteral("server/token");
    const QString password = QStringLiteral("mqtt/password");
    QTest::newRow("token: plain when store holds none") << QByteArray("token") << token << QStringLiteral("plain-tok")
                                                        << QString() << true << QStringLiteral("plain-tok");
    QTest::newRow("token: store wins over plain") << QByteArray("token") << token << QStringLiteral("plain-tok")
                                                  << QStringLiteral("kept-tok") << true << QStringLiteral("kept-tok");
    QTest::newRow("token: plain when store unreachable")
        << QByteArray("token") << token << QStringLiteral("plain-tok") << QStringLiteral("kept-tok") << false
        << QStringLiteral("plain-tok");
    QTest::newRow("token: nowhere") << QByteArray("token") << token << QString() << QString() << true << QString();
    QTest::newRow("password: plain when store holds none")
        << QByteArray("mqttPassword") << password << QStringLiteral("plain-pw") << QString() << true
        << QStringLiteral("plain-pw");
    QTest::newRow("password: store wins over plain")
        << QByteArray("mqttPassword") << password << QStringLiteral("plain-pw") << QStringLiteral("kept-pw") << true
        << QStringLiteral("kept-pw");
}

void TestReceiverSettings::plainSecretFallback()
{
    QFETCH(QByteArray, property);
    QFETCH(QString, key);
    QFETCH(QString, plain);
    QFETCH(QString, stored);
    QFETCH(bool, reachable);
    QFETCH(QString, expected);

    if (!plain.isEmpty()) {
        // The key must contain exactly this one slash: "server/token" gives the section "[server]"
        // and the line "token=plain-tok".
        const QStringList parts = key.split(QLatin1Char('/'));
        writeFile(m_iniPath, QStringLiteral("[%1]\n%2=%3\n").arg(parts[0], parts[1], plain).toUtf8());
    }
    if (!stored.isEmpty())
        m_vault.insert(key, stored);

    {
        auto settings = open(m_iniPath, reachable);
        QCOMPARE(settings->property(property), QVariant(expected));
        // Forces a write-back, so that an entry dropped merely by reading would show up in the
        // check below.
        settings->sync();
    }
    // Reading alone never drops an old plain entry.
    if (!plain.isEmpty())
        QVERIFY(readFile(m_iniPath).contains(plain.toUtf8()));
}

void TestReceiverSettings::writeRemovesPlainSecret_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::newRow("store reachable") << true;
    QTest::newRow("store unreachable") << false;
}

// Starts from a file with both secrets in plain text, replaces one and clears the other. With a
// store, each write removes the matching plain entry; without one, the entry stays in the file
// while the new value lives in memory only. The next start therefore reads "new-tok" in the first
// case and "plain-tok" in the second.
void TestReceiverSettings::writeRemovesPlainSecret()
{
    QFETCH(bool, reachable);
    writeFile(m_iniPath, "[server]\nurl=http://kept:3000\ntoken=plain-tok\n[mqtt]\npassword=plain-pw\n");

    {
        auto settings = open(m_iniPath, reachable);
        settings->setToken(QStringLiteral("new-tok"));
        settings->sync();
        QByteArray bytes = readFile(m_iniPath);
        // Only a store that took the new value supersedes the plain one.
        QCOMPARE(bytes.contains("plain-tok"), !reachable);
        QVERIFY(!bytes.contains("new-tok"));
        QVERIFY(bytes.contains("url=http://kept:3000"));
        // Only the token was written so far, so the password's plain entry must be untouched with
        // or without a store.
        QVERIFY(bytes.contains("password=plain-pw"));
        QCOMPARE(settings->token(), QStringLiteral("new-tok"));

        // Clearing a secret must not bring the old plain value back while it runs.
        settings->setMqttPassword(QString());
        settings->sync();
        bytes = readFile(m_iniPath);
        QCOMPARE(bytes.contains("plain-pw"), !reachable);
        // Without a store the file still has "plain-pw" at this point, so the getter has to tell a
        // secret cleared during this run from one that was not set.
        QCOMPARE(settings->mqttPassword(), QString());
    }
    QCOMPARE(m_vault.value(QStringLiteral("server/token")), reachable ? QStringLiteral("new-tok") : QString());
    // Clearing must leave no entry at all, not an entry with empty text.
    QVERIFY(!m_vault.contains(QStringLiteral("mqtt/password")));

    // Without a store the edits lasted until exit, as the settings dialog warns.
    auto reopened = open(m_iniPath, reachable);
    QCOMPARE(reopened->token(), reachable ? QStringLiteral("new-tok") : QStringLiteral("plain-tok"));
    QCOMPARE(reopened->mqttPassword(), reachable ? QString() : QStringLiteral("plain-pw"));
    QCOMPARE(reopened->serverUrl(), QStringLiteral("http://kept:3000"));
    QCOMPARE(reopened->secretStoreAvailable(), reachable);
}

void TestReceiverSettings::unansweredSecretSurvivesSave_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed"); // null: the dialog writes back what it showed
    QTest::addColumn<QString>("expected");

    QTest::newRow("token, nothing typed") << QByteArray("token") << "server/token" << QString() << "kept";
    QTest::newRow("token, new value typed") << QByteArray("token") << "server/token"
                                            << "typed"
                                            << "typed";
    QTest::newRow("password, nothing typed") << QByteArray("mqttPassword") << "mqtt/password" << QString() << "kept";
    QTest::newRow("password, new value typed") << QByteArray("mqttPassword") << "mqtt/password"
                                               << "typed"
                                               << "typed";
}

// Covers a store that has not answered yet. Writing back the empty text that was shown must not
// count as clearing, so "kept" stays in the vault, whereas a typed value must reach the vault at
// once. When the answer arrives, the first case shows "kept" and the second still shows "typed".
void TestReceiverSettings::unansweredSecretSurvivesSave()
{
    QFETCH(QByteArray, property);
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    m_vault.insert(key, QStringLiteral("kept"));
    auto slow = std::make_unique<MemorySecretStore>(&m_vault, MemorySecretStore::Mode::Slow);
    // Taken before ownership moves into the settings object, and valid only while that object
    // lives.
    MemorySecretStore *store = slow.get();
    ReceiverSettings settings(m_iniPath, std::move(slow));
    // The start-up read timed out: nothing to show yet, but nothing is lost either.
    const QString shown = settings.property(property).toString();
    QCOMPARE(shown, QString());
    QVERIFY(!settings.secretStoreAvailable());

    // The null test separates "nothing typed" from a typed value; isEmpty() would not tell a
    // deliberately emptied field from an untouched one.
    settings.setProperty(property, typed.isNull() ? shown : typed);
    QCOMPARE(m_vault.value(key), expected);

    // Connected after the write above, which sends its own notification, so the count covers only
    // what the late answer causes.
    CheckedSpy changed(&settings, &ReceiverSettings::changed);
    QVERIFY(changed.isValid());
    store->answerLate();
    if (typed.isNull())
        QVERIFY(changed.count() >= 1); // the getter has a value to show now
    QVERIFY(settings.secretStoreAvailable());
    // A late answer fills in what nobody wrote meanwhile, and never overrides an edit.
    QCOMPARE(settings.property(property).toString(), expected);
    QCOMPARE(m_vault.value(key), expected);
}

void TestReceiverSettings::saveKeepsPlainSecretWithoutStore_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::newRow("store reachable") << true;
    QTest::newRow("store unreachable") << false;
}

// Saving without an edit still counts as a write. With a store it moves both secrets out of the
// file into the vault; without one the plain entries must stay, or the only lasting copy would be
// lost. Either way the next start reads the same values.
void TestReceiverSettings::saveKeepsPlainSecretWithoutStore()
{
    QFETCH(bool, reachable);
    writeFile(m_iniPath, "[server]\ntoken=plain-tok\n[mqtt]\npassword=plain-pw\n");
    {
        // Save with nothing edited: the dialog writes back what it showed.
        auto settings = open(m_iniPath, reachable);
        QCOMPARE(settings->secretStoreAvailable(), reachable);
        settings->setToken(settings->token());
        settings->setMqttPassword(settings->mqttPassword());
        settings->sync();
        const QByteArray bytes = readFile(m_iniPath);
        QCOMPARE(bytes.contains("plain-tok"), !reachable);
        QCOMPARE(bytes.contains("plain-pw"), !reachable);
    }
    QCOMPARE(m_vault.value(QStringLiteral("server/token")), reachable ? QStringLiteral("plain-tok") : QString());
    auto reopened = open(m_iniPath, reachable);
    QCOMPARE(reopened->token(), QStringLiteral("plain-tok"));
    QCOMPARE(reopened->mqttPassword(), QStringLiteral("plain-pw"));
}

// Stored entries are written with the id first, as in "9 good", while the expected ones are shown
// as "good|9".
void TestReceiverSettings::recentPoints_data()
{
    QTest::addColumn<QStringList>("stored"); // point/recent as found in the file
    QTest::addColumn<QList<QPair<QString, int>>>("watched");
    QTest::addColumn<QStringList>("expected"); // "domain|id", newest first

    using Watched = QList<QPair<QString, int>>;
    QTest::newRow("newest first") << QStringList {} << Watched { { "a", 1 }, { "b", 2 } }
                                  << QStringList { "b|2", "a|1" };
    QTest::newRow("a pair watched again moves up, once")
        << QStringList {} << Watched { { "a", 1 }, { "b", 2 }, { "a", 1 } } << QStringList { "a|1", "b|2" };
    QTest::newRow("same domain, other point")
        << QStringList {} << Watched { { "a", 1 }, { "a", 2 } } << QStringList { "a|2", "a|1" };
    QTest::newRow("blanks trimmed, Cyrillic and spaces kept")
        << QStringList {} << Watched { { "  магазин на углу ", 7 } } << QStringList { "магазин на углу|7" };
    Watched twelve;
    QStringList lastTen;
    for (int i = 1; i <= 12; ++i)
        twelve.append({ QStringLiteral("d%1").arg(i), i });
    // Counts down from 12 to 3, which gives ten entries with the newest first; d1 and d2 have
    // dropped off the end. arg() fills both %1 markers, so 12 becomes "d12|12".
    for (int i = 12; i >= 3; --i)
        lastTen << QStringLiteral("d%1|%1").arg(i);
    QTest::newRow("ten kept") << QStringList {} << twelve << lastTen;
    // In turn: no number, an id of zero, a negative id, no domain, and a domain of blanks only.
    // Just "9 good" has a positive id and a name, and the bad entries before it must not stop it
    // from being read.
    QTest::newRow("entries edited by hand into nonsense are skipped")
        << QStringList { "x", "0 zero", "-3 neg", "5", "5  ", "9 good" } << Watched {} << QStringList { "good|9" };
    QTest::newRow("invalid pairs are not remembered")
        << QStringList {} << Watched { { "", 1 }, { "a", 0 }, { "b", -1 } } << QStringList {};
}

void TestReceiverSettings::recentPoints()
{
    using Watched = QList<QPair<QString, int>>;
    // QFETCH is a macro and would split the pair type at its comma, so the column type needs the
    // one-word alias declared above.
    QFETCH(QStringList, stored);
    QFETCH(Watched, watched);
    QFETCH(QStringList, expected);

    if (!stored.isEmpty()) {
        // This object must be destroyed before the settings are opened, since its destructor
        // writes the list to the file.
        QSettings ini(m_iniPath, QSettings::IniFormat);
        ini.setValue(QStringLiteral("point/recent"), stored);
    }
    {
        auto settings = open(m_iniPath);
        // Oldest first: the last pair added is expected at the head of the list.
        for (const auto &[domain, id] : watched)
            settings->addRecentPoint(domain, id);
        settings->sync();
    }
    // What the next start offers.
    auto settings = open(m_iniPath);
    QStringList shown;
    // Each point is a map with "domain" and "pointId"; a missing key would read as empty text or 0
    // and so fail the comparison.
    for (const QVariant &point : settings->recentPoints()) {
        const QVariantMap map = point.toMap();
        shown << map.value("domain").toString() + u'|' + QString::number(map.value("pointId").toInt());
    }
    QCOMPARE(shown, expected);
}

// Creates a QCoreApplication, without a window system, before any slot runs; initTestCase() needs
// it for the executable's directory. The moc include has to follow because a class with Q_OBJECT
// is defined in this source file.
QTEST_GUILESS_MAIN(TestReceiverSettings)
#include "tst_receiversettings.moc"
