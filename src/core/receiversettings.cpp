/*
 * Reads and writes the program's configuration over two backends: plain values go straight to an
 * INI file through QSettings, while the token and the MQTT password go through an in-memory copy
 * in front of a secret store. Plain setters funnel into store(), credential setters into
 * setSecret(), and both announce edits with the single changed() signal. Getters tolerate a
 * hand-edited file by checking ports, the language and the recent points as they read them. The
 * credentials are read in the constructor, and later answers from the store come back through
 * callbacks that update the same copy and the availability flag.
 */
#include "receiversettings.h"

#include "applog.h"
#include "keychainsecretstore.h"
#include "secretstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace {
const QString FileName = QStringLiteral("KordexReceiver.ini");

// QSettings takes the part before the slash as the INI section, so server/url is the entry url
// under [server]. Changing a key orphans the values already saved under it.
const QString ServerUrlKey = QStringLiteral("server/url");
const QString UdpPortKey = QStringLiteral("server/udpPort");
const QString TokenKey = QStringLiteral("server/token");
const QString SyncDbEditsKey = QStringLiteral("db/syncEdits");
const QString MqttHostKey = QStringLiteral("mqtt/host");
const QString MqttPortKey = QStringLiteral("mqtt/port");
const QString MqttLoginKey = QStringLiteral("mqtt/login");
const QString MqttPasswordKey = QStringLiteral("mqtt/password");
const QString MqttSslKey = QStringLiteral("mqtt/ssl");
const QString LastDomainKey = QStringLiteral("point/domain");
const QString LastPointIdKey = QStringLiteral("point/id");
// One "<point id> <domain>" per entry: the id first, so a domain may hold any character.
const QString RecentPointsKey = QStringLiteral("point/recent");
const QString ScreenshotFolderKey = QStringLiteral("screen/screenshotFolder");
const QString RecordingFolderKey = QStringLiteral("screen/recordingFolder");
const QString UiLanguageKey = QStringLiteral("ui/language");
const QString SystemLanguage = QStringLiteral("system");

// The match is exact and case-sensitive: "ru" stays "ru", while "RU" or an empty string becomes
// "system".
QString knownLanguage(const QString &value)
{
    return value == QLatin1String("ru") || value == QLatin1String("en") ? value : SystemLanguage;
}

const QString DefaultServerUrl = QStringLiteral("http://localhost:3000");
constexpr int DefaultUdpPort = 5000;
constexpr int DefaultMqttPort = 1883;

QString secretServiceName()
{
    // Test runs keep off the operator's credentials, just as QStandardPaths keeps
    // them off the operator's INI file.
    return QStandardPaths::isTestModeEnabled() ? QStringLiteral("KordexReceiver-test")
                                               : QStringLiteral("KordexReceiver");
}
}

// The INI path and the service name are both chosen here, so QStandardPaths test mode has to be
// switched on before this constructor runs.
ReceiverSettings::ReceiverSettings(QObject *parent)
    : ReceiverSettings(iniFilePath(), std::make_unique<KeychainSecretStore>(secretServiceName()), parent)
{
}

ReceiverSettings::ReceiverSettings(const QString &iniPath, std::unique_ptr<SecretStore> secrets, QObject *parent)
    : QObject(parent)
    , m_settings(iniPath, QSettings::IniFormat)
    , m_secrets(std::move(secrets))
{
    if (m_secrets) {
        const QStringList keys { TokenKey, MqttPasswordKey };
        QSet<QString> answered;
        QPointer<ReceiverSettings> guard(this);
        // The store fills m_secretValues directly while the call waits. Whatever it answers after
        // that arrives through the callback instead.
        m_secretStoreAvailable = m_secrets->readAll(
            keys, m_secretValues, &answered, [guard](const QString &key, const std::optional<QString> &value) {
                // The answer can come after this object is gone; the guard is null by then.
                if (guard)
                    guard->onLateSecret(key, value);
            });
        // A key the store reported as absent counts as answered. Just the keys with no usable
        // answer become unknown, and setSecret treats those with care.
        for (const QString &key : keys) {
            if (!answered.contains(key))
                m_unknownSecrets.insert(key);
        }
        if (!m_secretStoreAvailable)
            qCDebug(lcApp) << "secret store unreachable; credentials stay in memory this run";
        // A write the operator makes just before closing the window should still land.
        if (auto *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, [this] { m_secrets->finishWrites(); });
    }
}

ReceiverSettings::~ReceiverSettings()
{
    // Answers to writes still in flight may drop plain entries; they must find every
    // member alive, so they are given their chance before any member goes.
    if (m_secrets) {
        // QPointer guards are cleared in QObject's destructor, which runs after this class's
        // members are destroyed, so they would not stop a callback arriving in between. Waiting
        // and then destroying the store here closes that gap.
        m_secrets->finishWrites();
        m_secrets.reset();
    }
}

QString ReceiverSettings::iniFilePath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(FileName);
    const QString legacyPath = QDir(QCoreApplication::applicationDirPath()).filePath(FileName);

    // The copy is made just when the per-user file does not exist yet, so settings already saved
    // there are not overwritten.
    if (!QFileInfo::exists(path) && QFileInfo(legacyPath).isFile()) {
        if (QFile::copy(legacyPath, path)) {
            // The copy inherits the original's permissions; a read-only file beside the
            // executable would otherwise make every later edit silently vanish.
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOwner | QFile::WriteOwner);
        } else {
            qCDebug(lcApp) << "could not copy" << legacyPath << "to" << path;
        }
    }
    return path;
}

QString ReceiverSettings::secret(const QString &key) const
{
    // Presence in the copy decides, not content: a credential cleared this run is held as an empty
    // string and hides a plain INI entry that still exists.
    const auto it = m_secretValues.constFind(key);
    return it != m_secretValues.constEnd() ? *it : m_settings.value(key).toString();
}

void ReceiverSettings::setSecret(const QString &key, const QString &value)
{
    // Writing back what an unanswered read showed is no edit: the stored value, which
    // nobody could see, must survive a Save.
    if (m_unknownSecrets.contains(key) && value == secret(key)) {
        // Nothing was stored, but a bound field still gets the signal to re-read the value.
        emit changed();
        return;
    }
    // The mark goes and the copy is updated before the write starts: a late read answer then finds
    // no mark and is dropped, and onSecretWritten finds the new value to compare with.
    m_unknownSecrets.remove(key);
    m_secretValues.insert(key, value);
    if (m_secrets) {
        QPointer<ReceiverSettings> guard(this);
        m_secrets->write(key, value, [guard, key, value](bool ok) {
            if (guard)
                guard->onSecretWritten(key, value, ok);
        });
    }
    emit changed();
}

// Answers are matched by value because writes can overlap. If "a" and then "b" are written, the
// answer for "a" finds "b" in the copy and leaves the plain entry; the answer for "b" removes it.
void ReceiverSettings::onSecretWritten(const QString &key, const QString &value, bool ok)
{
    setSecretStoreAvailable(ok);
    // Only now is the plain entry superseded; until then it is the only copy that
    // survives a restart.
    if (ok && m_secretValues.value(key) == value && m_settings.contains(key)) {
        m_settings.remove(key);
        emit changed();
    }
}

void ReceiverSettings::onLateSecret(const QString &key, const std::optional<QString> &value)
{
    // Even an answer that no such entry exists proves the store reachable, so this comes before
    // the check for a newer value.
    setSecretStoreAvailable(true);
    if (!m_unknownSecrets.remove(key))
        return; // written meanwhile: the newer value stands
    // With no value the key stays out of the copy, and secret() goes on falling back to the INI
    // entry.
    if (value)
        m_secretValues.insert(key, *value);
    emit changed();
}

void ReceiverSettings::setSecretStoreAvailable(bool available)
{
    if (available == m_secretStoreAvailable)
        return;
    m_secretStoreAvailable = available;
    emit changed();
}

QString ReceiverSettings::serverUrl() const
{
    // The default applies just when the entry is missing; a stored empty address reads back as
    // empty.
    return m_settings.value(ServerUrlKey, DefaultServerUrl).toString();
}

int ReceiverSettings::port(const QString &key, int defaultValue) const
{
    // A number outside the port range reads as 0, like a non-number, instead of
    // wrapping around into some other port.
    bool ok = false;
    // Parsing as 64-bit keeps large numbers intact for the range check: 70000 and -1 both give 0,
    // as does "abc", while a missing entry gives the default.
    const qlonglong value = m_settings.value(key, defaultValue).toLongLong(&ok);
    return ok && value >= 0 && value <= 65535 ? int(value) : 0;
}

int ReceiverSettings::udpPort() const
{
    return port(UdpPortKey, DefaultUdpPort);
}

QString ReceiverSettings::token() const
{
    return secret(TokenKey);
}

bool ReceiverSettings::syncDbEdits() const
{
    return m_settings.value(SyncDbEditsKey, false).toBool();
}

QString ReceiverSettings::mqttHost() const
{
    return m_settings.value(MqttHostKey).toString();
}

int ReceiverSettings::mqttPort() const
{
    return port(MqttPortKey, DefaultMqttPort);
}

QString ReceiverSettings::mqttLogin() const
{
    return m_settings.value(MqttLoginKey).toString();
}

QString ReceiverSettings::mqttPassword() const
{
    return secret(MqttPasswordKey);
}

bool ReceiverSettings::mqttSsl() const
{
    return m_settings.value(MqttSslKey, false).toBool();
}

QString ReceiverSettings::lastDomain() const
{
    return m_settings.value(LastDomainKey).toString();
}

int ReceiverSettings::lastPointId() const
{
    return m_settings.value(LastPointIdKey, 0).toInt();
}

QVariantList ReceiverSettings::recentPoints() const
{
    QVariantList points;
    const QStringList stored = m_settings.value(RecentPointsKey).toStringList();
    for (const QString &item : stored) {
        // The first blank is the separator: "12 north gate" gives id 12 and domain "north gate".
        const qsizetype space = item.indexOf(QLatin1Char(' '));
        bool ok = false;
        // Without a blank, space is -1 and left() returns the whole entry; the empty domain then
        // gets it skipped.
        const int pointId = item.left(space).toInt(&ok);
        const QString domain = space < 0 ? QString() : item.mid(space + 1).trimmed();
        if (!ok || pointId <= 0 || domain.isEmpty())
            continue; // edited by hand into something else
        points.append(QVariantMap { { QStringLiteral("domain"), domain }, { QStringLiteral("pointId"), pointId } });
        // The limit counts accepted entries, so malformed ones do not use up places.
        if (points.size() == MaxRecentPoints)
            break;
    }
    return points;
}

void ReceiverSettings::addRecentPoint(const QString &domain, int pointId)
{
    const QString trimmed = domain.trimmed();
    if (trimmed.isEmpty() || pointId <= 0)
        return;
    // The new pair leads and an equal older one is skipped below: adding 5 b to "3 a", "5 b" gives
    // "5 b", "3 a". The same domain with another id is a separate entry.
    QStringList stored { QString::number(pointId) + QLatin1Char(' ') + trimmed };
    for (const QVariant &point : recentPoints()) {
        const QVariantMap map = point.toMap();
        const QString item = QString::number(map.value(QStringLiteral("pointId")).toInt()) + QLatin1Char(' ')
            + map.value(QStringLiteral("domain")).toString();
        // The size check drops the oldest pair once the list is full.
        if (item != stored.first() && stored.size() < MaxRecentPoints)
            stored.append(item);
    }
    // The list is rebuilt from what recentPoints() accepted, so malformed entries vanish from the
    // file with this write.
    store(RecentPointsKey, stored);
}

QString ReceiverSettings::screenshotFolder() const
{
    return m_settings.value(ScreenshotFolderKey).toString();
}

QString ReceiverSettings::recordingFolder() const
{
    return m_settings.value(RecordingFolderKey).toString();
}

void ReceiverSettings::setServerUrl(const QString &value)
{
    QString url = value.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    store(ServerUrlKey, url);
}

void ReceiverSettings::setUdpPort(int value)
{
    // The number is stored unchecked; port() applies the range when it is read.
    store(UdpPortKey, value);
}

void ReceiverSettings::setToken(const QString &value)
{
    setSecret(TokenKey, value.trimmed());
}

void ReceiverSettings::setSyncDbEdits(bool value)
{
    store(SyncDbEditsKey, value);
}

void ReceiverSettings::setMqttHost(const QString &value)
{
    store(MqttHostKey, value.trimmed());
}

void ReceiverSettings::setMqttPort(int value)
{
    store(MqttPortKey, value);
}

void ReceiverSettings::setMqttLogin(const QString &value)
{
    store(MqttLoginKey, value.trimmed());
}

void ReceiverSettings::setMqttPassword(const QString &value)
{
    // Blanks can be part of a password.
    setSecret(MqttPasswordKey, value);
}

void ReceiverSettings::setMqttSsl(bool value)
{
    store(MqttSslKey, value);
}

void ReceiverSettings::setLastDomain(const QString &value)
{
    store(LastDomainKey, value.trimmed());
}

void ReceiverSettings::setLastPointId(int value)
{
    store(LastPointIdKey, value);
}

void ReceiverSettings::setScreenshotFolder(const QString &value)
{
    store(ScreenshotFolderKey, value);
}

void ReceiverSettings::setRecordingFolder(const QString &value)
{
    store(RecordingFolderKey, value);
}

QString ReceiverSettings::uiLanguage() const
{
    // Checked on reading too, since the file may hold a missing or hand-edited value.
    return knownLanguage(m_settings.value(UiLanguageKey).toString());
}

void ReceiverSettings::setUiLanguage(const QString &value)
{
    store(UiLanguageKey, knownLanguage(value.trimmed()));
}

void ReceiverSettings::store(const QString &key, const QVariant &value)
{
    // Every write notifies, also when the value is unchanged: bindings re-read then.
    m_settings.setValue(key, value);
    emit changed();
}

void ReceiverSettings::sync()
{
    // This covers the INI file alone; credential writes still in flight are waited for by
    // finishWrites().
    m_settings.sync();
}
