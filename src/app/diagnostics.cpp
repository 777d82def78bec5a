/*
 * Gathers version, system, settings and log details into one plain text that can be copied to the
 * clipboard. Credentials are kept out in two steps: text() shows settings with a matching name
 * just as set or not set, then passes the finished report through LogFile::redacted() with the
 * current values from secrets(). maskSecretsInLog() separately keeps the log's own list of secrets
 * in step with the settings.
 */
#include "diagnostics.h"

#include "jpegdecoder.h"
#include "logfile.h"
#include "receiversettings.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMetaProperty>
#include <QSysInfo>
#include <QUrl>

Diagnostics::Diagnostics(
    ReceiverSettings *settings, const QString &settingsPath, const QString &logPath, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_settingsPath(settingsPath)
    , m_logPath(logPath)
{
}

QString Diagnostics::version() const
{
    return QCoreApplication::applicationVersion();
}

QString Diagnostics::qtVersion() const
{
    // qVersion() is the library loaded at run time, QT_VERSION_STR the one compiled against; both
    // are shown when they differ.
    const QString running = QString::fromLatin1(qVersion());
    const QString built = QStringLiteral(QT_VERSION_STR);
    return running == built ? running
                            : QCoreApplication::translate("Diagnostics", "%1 (собрано с %2)").arg(running, built);
}

QString Diagnostics::jpegDecoder() const
{
    return JpegDecoder::defaultEngine() == JpegDecoder::Engine::Turbo
        ? QStringLiteral("TurboJPEG (libjpeg-turbo)")
        : QCoreApplication::translate("Diagnostics", "Qt (модуль JPEG)");
}

// Matches by part of the name, ignoring case, so "mqttPassword" is caught by "password". A new
// credential needs a name that matches here and also an entry in secrets() and maskSecretsInLog(),
// which list their values explicitly.
bool Diagnostics::isSecretSetting(const QString &name)
{
    return name.contains(QLatin1String("token"), Qt::CaseInsensitive)
        || name.contains(QLatin1String("password"), Qt::CaseInsensitive);
}

QStringList Diagnostics::secrets() const
{
    QStringList values;
    if (m_settings) {
        values << m_settings->token() << m_settings->mqttPassword();
        // Credentials that are not set are left out of the list.
        values.removeAll(QString());
    }
    return values;
}

QString Diagnostics::text() const
{
    QStringList lines;
    lines << QStringLiteral("Kordex Receiver %1").arg(version());
    lines << QStringLiteral("Qt: %1").arg(qtVersion());
    lines << QCoreApplication::translate("Diagnostics", "Декодер JPEG: %1").arg(jpegDecoder());
    lines << QCoreApplication::translate("Diagnostics", "Система: %1, %2")
                 .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture());
    lines << QCoreApplication::translate("Diagnostics", "Файл настроек: %1").arg(m_settingsPath);
    lines << QCoreApplication::translate("Diagnostics", "Файл журнала: %1")
                 .arg(m_logPath.isEmpty() ? QCoreApplication::translate("Diagnostics", "нет") : m_logPath);

    lines << QString() << QCoreApplication::translate("Diagnostics", "Настройки:");
    // The pointer turns null when the settings object is destroyed; the report then has the
    // heading without entries.
    if (m_settings) {
        const QMetaObject *meta = m_settings->metaObject();
        // Starting at propertyOffset() skips inherited properties such as objectName. A property
        // added to ReceiverSettings appears in the report without a change here.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const QString name = QString::fromLatin1(property.name());
            const QVariant value = property.read(m_settings);
            QString shown;
            // The name is tested first, so a credential's value never reaches the formatting
            // branches. Lists go through compact JSON because QVariant::toString() gives an empty
            // string for them.
            if (isSecretSetting(name))
                shown = value.toString().isEmpty() ? QCoreApplication::translate("Diagnostics", "не задан")
                                                   : QCoreApplication::translate("Diagnostics", "задан");
            else if (value.userType() == QMetaType::QVariantList)
                shown = QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
            else
                shown = value.toString();
            // Both values are filled in by one arg() call, so a "%1" or "%2" inside a setting's
            // name or value is not replaced.
            lines << QStringLiteral("  %1 = %2").arg(name, shown);
        }
    }

    lines << QString() << QCoreApplication::translate("Diagnostics", "Журнал (последние %1 строк):").arg(LogLines);
    // Without a log instance the heading stays and no lines follow.
    if (const LogFile *log = LogFile::instance())
        lines << log->lastLines(LogLines);
    // The log's lines were cleaned when written, but with the secrets of that moment.
    return LogFile::redacted(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'), secrets());
}

void Diagnostics::maskSecretsInLog(LogFile *log, ReceiverSettings *settings, QObject *context)
{
    // Both pointers are captured as they are, so log must stay alive as long as settings can still
    // emit changed with context alive. The connection ends when either settings or context is
    // destroyed.
    const auto update = [log, settings] { log->setSecrets({ settings->token(), settings->mqttPassword() }); };
    // Run once by hand, since the signal reports just later changes.
    update();
    QObject::connect(settings, &ReceiverSettings::changed, context, update);
}

void Diagnostics::copyToClipboard() const
{
    // The report is built only if there is a clipboard to take it.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text());
}
