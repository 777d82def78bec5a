#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

class SecretStore;

/// The program's one persistent configuration store: an INI file in the per-user
/// data directory, with the two credentials kept in the protected store.
///
/// The protected store answers asynchronously while the getters cannot, so the
/// credentials are read once in the constructor (a short, bounded wait) and held in
/// memory; writes update that copy and hand the value to the store without waiting.
/// A credential the store did not answer for in time is unknown, not empty: writing
/// back what the getter showed leaves it alone, and a late answer still fills the copy.
/// A plain INI entry of a credential goes only once the store has confirmed its write.
class ReceiverSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serverUrl READ serverUrl WRITE setServerUrl NOTIFY changed)
    Q_PROPERTY(int udpPort READ udpPort WRITE setUdpPort NOTIFY changed)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY changed)
    Q_PROPERTY(bool syncDbEdits READ syncDbEdits WRITE setSyncDbEdits NOTIFY changed)
    Q_PROPERTY(QString mqttHost READ mqttHost WRITE setMqttHost NOTIFY changed)
    Q_PROPERTY(int mqttPort READ mqttPort WRITE setMqttPort NOTIFY changed)
    Q_PROPERTY(QString mqttLogin READ mqttLogin WRITE setMqttLogin NOTIFY changed)
    Q_PROPERTY(QString mqttPassword READ mqttPassword WRITE setMqttPassword NOTIFY changed)
    Q_PROPERTY(bool mqttSsl READ mqttSsl WRITE setMqttSsl NOTIFY changed)
    Q_PROPERTY(QString lastDomain READ lastDomain WRITE setLastDomain NOTIFY changed)
    Q_PROPERTY(int lastPointId READ lastPointId WRITE setLastPointId NOTIFY changed)
    /// The last points watched, newest first: maps with "domain" and "pointId".
    Q_PROPERTY(QVariantList recentPoints READ recentPoints NOTIFY changed)
    /// Folders chosen once for screenshots and session recordings; empty until then.
    Q_PROPERTY(QString screenshotFolder READ screenshotFolder WRITE setScreenshotFolder NOTIFY changed)
    Q_PROPERTY(QString recordingFolder READ recordingFolder WRITE setRecordingFolder NOTIFY changed)
    /// Interface language: "system" (Russian when the system language is, else English), "ru" or "en".
    /// Read once at start-up, so a change applies at the next start.
    Q_PROPERTY(QString uiLanguage READ uiLanguage WRITE setUiLanguage NOTIFY changed)
    /// False while the protected store cannot be reached: credentials then last only until exit.
    Q_PROPERTY(bool secretStoreAvailable READ secretStoreAvailable NOTIFY changed)

public:
    explicit ReceiverSettings(QObject *parent = nullptr);
    /// For tests: a settings store on a given INI file and secret store (null: none,
    /// credentials then live in memory only).
    ReceiverSettings(const QString &iniPath, std::unique_ptr<SecretStore> secrets, QObject *parent = nullptr);
    ~ReceiverSettings() override;

    /// The per-user INI file, created directory and one-time copy of an older file
    /// beside the executable included.
    static QString iniFilePath();

    QString serverUrl() const;
    int udpPort() const;
    QString token() const;
    bool syncDbEdits() const;
    QString mqttHost() const;
    int mqttPort() const;
    QString mqttLogin() const;
    QString mqttPassword() const;
    bool mqttSsl() const;
    QString lastDomain() const;
    int lastPointId() const;
    QVariantList recentPoints() const;
    QString screenshotFolder() const;
    QString recordingFolder() const;
    QString uiLanguage() const;
    bool secretStoreAvailable() const { return m_secretStoreAvailable; }

    void setServerUrl(const QString &value);
    void setUdpPort(int value);
    void setToken(const QString &value);
    void setSyncDbEdits(bool value);
    void setMqttHost(const QString &value);
    void setMqttPort(int value);
    void setMqttLogin(const QString &value);
    void setMqttPassword(const QString &value);
    void setMqttSsl(bool value);
    void setLastDomain(const QString &value);
    void setLastPointId(int value);
    /// Puts the pair first among the recent points, once, keeping MaxRecentPoints.
    void addRecentPoint(const QString &domain, int pointId);
    static constexpr int MaxRecentPoints = 10;
    void setScreenshotFolder(const QString &value);
    void setRecordingFolder(const QString &value);
    /// Anything but "ru" or "en" is stored as "system".
    void setUiLanguage(const QString &value);

    /// Writes pending INI changes to disk now (tests and the demo set-up use it).
    void sync();

signals:
    void changed();

private:
    void store(const QString &key, const QVariant &value);
    int port(const QString &key, int defaultValue) const;
    QString secret(const QString &key) const;
    void setSecret(const QString &key, const QString &value);
    void onSecretWritten(const QString &key, const QString &value, bool ok);
    void onLateSecret(const QString &key, const std::optional<QString> &value);
    void setSecretStoreAvailable(bool available);

    QSettings m_settings;
    std::unique_ptr<SecretStore> m_secrets;
    // Credentials the store answered with or the operator set this run; a key not
    // here falls back to a plain INI entry left by an older version.
    QHash<QString, QString> m_secretValues;
    // Credentials the store did not answer for at start-up and nobody has set since.
    QSet<QString> m_unknownSecrets;
    bool m_secretStoreAvailable = false;
};
