/*
 * Puts two hooks into Qt's logging: a category filter that switches on info, warning and critical
 * for the "kordex." categories, and a message handler that copies their lines into the file before
 * passing them on to the earlier handler. The hooks are static functions, so they find the object
 * through g_log and keep the former hooks and the console choices in globals. m_mutex guards the
 * file and the secrets, g_consoleMutex the console set. write() flattens, cleans and flushes each
 * line, so that lastLines() can read it back from disk.
 */
#include "logfile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

namespace {

const char CategoryPrefix[] = "kordex.";

LogFile *g_log = nullptr;
QtMessageHandler g_previousHandler = nullptr;
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;
// Categories whose info lines Qt's own rules enabled: only those still go to the console.
QMutex g_consoleMutex;
QSet<QByteArray> g_consoleInfo;

bool isOurs(const char *category)
{
    // Compares seven characters, the prefix without its terminating zero. The dot counts, so
    // "kordexx" does not match; a null category does not either.
    return category && qstrncmp(category, CategoryPrefix, sizeof(CategoryPrefix) - 1) == 0;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

} // namespace

QString LogFile::defaultPath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return QDir(dir).filePath(QStringLiteral("KordexReceiver.log"));
}

LogFile::LogFile(const QString &path, qint64 maxBytes, int kept)
    : m_path(path)
    , m_maxBytes(maxBytes)
    , m_kept(kept)
    , m_file(path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    Q_ASSERT(!g_log);
    // Set before the handler goes in, so that the first message to arrive already finds the log.
    g_log = this;
    g_previousHandler = qInstallMessageHandler(&LogFile::handleMessage);
    g_previousFilter = QLoggingCategory::installFilter(&LogFile::filterCategory);
}

LogFile::~LogFile()
{
    // The hooks go in the reverse order of their installation and before the file closes. Taking
    // m_mutex then waits for a write() that is under way.
    QLoggingCategory::installFilter(g_previousFilter);
    qInstallMessageHandler(g_previousHandler);
    QMutexLocker locker(&m_mutex);
    g_log = nullptr;
    m_file.close();
}

LogFile *LogFile::instance()
{
    return g_log;
}

bool LogFile::isOpen() const
{
    QMutexLocker locker(&m_mutex);
    return m_file.isOpen();
}

void LogFile::setSecrets(const QStringList &secrets)
{
    // The new list replaces the old one whole, under the lock because write() reads it from
    // whichever thread logs.
    QMutexLocker locker(&m_mutex);
    m_secrets.clear();
    for (const QString &secret : secrets) {
        if (!secret.isEmpty())
            m_secrets << secret;
    }
    // The longest first, so that a secret holding another one is masked whole.
    std::sort(
        m_secrets.begin(), m_secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

QString LogFile::redacted(QString line, const QStringList &secrets)
{
    static const QRegularExpression bearer(
        QStringLiteral("(bearer)(\\s+|%20|\\+)[^\\s\"',;&]+"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression authorization(
        QStringLiteral("(authorization\\s*[:=]\\s*)[^\\r\\n]+"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression userInfo(QStringLiteral("(://[^/\\s:@]*):[^/\\s@]*@"));
    for (const QString &secret : secrets) {
        if (!secret.isEmpty())
            line.replace(secret, QStringLiteral("***"));
    }
    // The separator becomes a plain space, so "Bearer%20abc" turns into "Bearer ***". The
    // authorization pattern then takes the rest of the line, whatever the scheme: "Authorization:
    // Basic abc" ends as "Authorization: ***". In "://bob:pw@host" the user name stays and gives
    // "://bob:***@host".
    line.replace(bearer, QStringLiteral("\\1 ***"));
    line.replace(authorization, QStringLiteral("\\1***"));
    line.replace(userInfo, QStringLiteral("\\1:***@"));
    return line;
}

QStringList LogFile::lastLines(int count) const
{
    QMutexLocker locker(&m_mutex);
    QStringList lines;
    // Goes from the current file to older ones, putting each file's lines in front, and stops once
    // it has enough or a number is absent.
    for (int i = 0; i <= m_kept && lines.size() < count; ++i) {
        QFile file(i == 0 ? m_path : m_path + QLatin1Char('.') + QString::number(i));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            break;
        // A file holds at most m_maxBytes; the tail of it is all that can be wanted.
        const qint64 tail = qMin<qint64>(file.size(), qint64(count) * 1024);
        // Reads 1024 bytes per wanted line: for count 10 and a file of 50000 bytes it starts at
        // 39760, most likely inside a line, so the first piece is dropped.
        file.seek(file.size() - tail);
        QStringList own = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (tail < file.size() && !own.isEmpty())
            own.removeFirst(); // cut in the middle
        lines = own + lines;
    }
    return lines.mid(qMax<qsizetype>(0, lines.size() - count));
}

void LogFile::filterCategory(QLoggingCategory *category)
{
    // Qt's rules go first, so that isInfoEnabled() below tells what they decided.
    if (g_previousFilter)
        g_previousFilter(category);
    if (!isOurs(category->categoryName()))
        return;
    {
        // Must be recorded before info is forced on, or every category would seem to want the
        // console. The removal matters when changed rules run the filter again.
        QMutexLocker locker(&g_consoleMutex);
        if (category->isInfoEnabled())
            g_consoleInfo.insert(category->categoryName());
        else
            g_consoleInfo.remove(category->categoryName());
    }
    category->setEnabled(QtInfoMsg, true);
    category->setEnabled(QtWarningMsg, true);
    category->setEnabled(QtCriticalMsg, true);
}

void LogFile::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    bool toConsole = true;
    // Debug lines skip the file. Warnings and worse go to both places; only info depends on the
    // console set.
    if (isOurs(context.category) && type != QtDebugMsg) {
        if (LogFile *log = g_log)
            log->write(type, context.category, message);
        if (type == QtInfoMsg) {
            QMutexLocker locker(&g_consoleMutex);
            toConsole = g_consoleInfo.contains(context.category);
        }
    }
    if (toConsole && g_previousHandler)
        g_previousHandler(type, context, message);
}

void LogFile::write(QtMsgType type, const char *category, const QString &message)
{
    QMutexLocker locker(&m_mutex);
    if (!m_file.isOpen())
        return;
    QString text = message;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
        + QLatin1String(levelName(type)) + QLatin1Char(' ') + QLatin1String(category) + QStringLiteral(": ")
        + redacted(text, m_secrets) + QLatin1Char('\n'))
                                .toUtf8();
    // With a limit of 100, a file of 90 bytes and a line of 20 rotate first. An empty file is
    // never rotated, so a line longer than the limit still gets written.
    if (m_file.size() > 0 && m_file.size() + line.size() > m_maxBytes)
        rotate();
    m_file.write(line);
    m_file.flush();
}

void LogFile::rotate()
{
    m_file.close();
    const auto numbered = [this](int i) { return m_path + QLatin1Char('.') + QString::number(i); };
    // QFile::rename() does not overwrite, so the oldest goes first and the rest move from the top
    // down: with three kept, .3 is removed, .2 becomes .3, .1 becomes .2. The caller holds
    // m_mutex.
    QFile::remove(numbered(m_kept));
    for (int i = m_kept - 1; i >= 1; --i)
        QFile::rename(numbered(i), numbered(i + 1));
    QFile::rename(m_path, numbered(1));
    m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}
