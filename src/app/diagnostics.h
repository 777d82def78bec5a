#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class LogFile;
class ReceiverSettings;

/// What support asks an operator for: the program's and Qt's versions, the JPEG decoder,
/// where the settings and the log live, and a text with all of that, the settings without
/// their credentials and the end of the log, for the clipboard.
class Diagnostics : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString qtVersion READ qtVersion CONSTANT)
    Q_PROPERTY(QString jpegDecoder READ jpegDecoder CONSTANT)
    Q_PROPERTY(QString settingsPath READ settingsPath CONSTANT)
    Q_PROPERTY(QString logPath READ logPath CONSTANT)

public:
    static constexpr int LogLines = 200;

    /// logPath empty: the program keeps no log file.
    Diagnostics(
        ReceiverSettings *settings, const QString &settingsPath, const QString &logPath, QObject *parent = nullptr);

    QString version() const;
    QString qtVersion() const;
    QString jpegDecoder() const;
    QString settingsPath() const { return m_settingsPath; }
    QString logPath() const { return m_logPath; }

    /// Everything above, the settings (credentials only as set or not) and the last
    /// LogLines lines of the log, with every credential masked.
    Q_INVOKABLE QString text() const;
    /// Puts text() on the clipboard.
    Q_INVOKABLE void copyToClipboard() const;

    /// Keeps log masking the credentials settings holds now and after every change, for as
    /// long as context lives.
    static void maskSecretsInLog(LogFile *log, ReceiverSettings *settings, QObject *context);

    /// Whether a setting of this name holds a credential.
    static bool isSecretSetting(const QString &name);

private:
    QStringList secrets() const;

    QPointer<ReceiverSettings> m_settings;
    QString m_settingsPath;
    QString m_logPath;
};
