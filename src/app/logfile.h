#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QStringList>

/// The receiver's own log: the "kordex.*" categories from info level up, appended to a file
/// in the application data folder and rotated by size, so that support can see what
/// happened in a run the operator reports. Console output stays as Qt's logging rules make
/// it: the info lines the rules do not ask for go only into the file.
///
/// Every line is cleaned of credentials before it is written: bearer headers, passwords in
/// URLs and the values of the current secrets (setSecrets()) never reach the file.
class LogFile
{
public:
    static constexpr qint64 DefaultMaxBytes = 5 * 1024 * 1024;
    static constexpr int DefaultKept = 3;

    /// "KordexReceiver.log" in QStandardPaths::AppDataLocation.
    static QString defaultPath();

    /// Opens (appending) and becomes the process's log; one at a time. Old files are
    /// path.1 (newest) to path.<kept>.
    explicit LogFile(const QString &path = defaultPath(), qint64 maxBytes = DefaultMaxBytes, int kept = DefaultKept);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    QString path() const { return m_path; }
    bool isOpen() const;

    /// Values that are masked wherever they occur in a line; empty ones are ignored.
    void setSecrets(const QStringList &secrets);
    /// line without bearer credentials, URL passwords and the given secrets.
    static QString redacted(QString line, const QStringList &secrets);

    /// The last count lines written, oldest first, across a rotation.
    QStringList lastLines(int count) const;

    /// The log of the process, if one is open.
    static LogFile *instance();

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static void filterCategory(QLoggingCategory *category);
    void write(QtMsgType type, const char *category, const QString &message);
    void rotate();

    QString m_path;
    qint64 m_maxBytes;
    int m_kept;
    mutable QMutex m_mutex;
    QFile m_file;
    QStringList m_secrets;
};
