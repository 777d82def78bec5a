/*
 * Keeps the statements run in the console in a JSON file, one object whose keys are database names
 * and whose values are arrays, newest first. m_entries mirrors the array of the current database:
 * load() refills it when the file or database changes, and add() and clear() write it back.
 * Stepping moves m_position through that list, and the methods that replace the list set it back
 * to -1, so it stays a valid index.
 */
#include "sqlhistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// A statement pasted by mistake (a whole dump) is not worth keeping on every run.
constexpr qsizetype MaxStatementLength = 100000;
constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

} // namespace

SqlHistory::SqlHistory(QObject *parent)
    : QObject(parent)
    , m_filePath(defaultFilePath())
{
    load();
}

QString SqlHistory::defaultFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(QStringLiteral("sql-history.json"));
}

void SqlHistory::setFilePath(const QString &path)
{
    m_filePath = path;
    load();
}

void SqlHistory::setDb(const QString &db)
{
    if (db == m_db)
        return;
    // The name must change before load(), which uses it as the key. Receivers of dbChanged still
    // see the former list.
    m_db = db;
    emit dbChanged();
    load();
}

QJsonObject SqlHistory::readFile() const
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileSize)
        return {};
    // A damaged file reads as an empty history and is replaced by the next statement run.
    return QJsonDocument::fromJson(file.readAll()).object();
}

void SqlHistory::load()
{
    QStringList entries;
    for (const QJsonValue &value : readFile().value(m_db).toArray()) {
        const QString sql = value.toString();
        // A value that is not a string reads as empty text and is dropped here too.
        if (!sql.trimmed().isEmpty() && !entries.contains(sql) && entries.size() < MaxEntries)
            entries << sql;
    }
    m_position = -1;
    if (entries != m_entries) {
        m_entries = entries;
        emit entriesChanged();
    }
}

bool SqlHistory::save(const QStringList &entries)
{
    // Read again: the other database's list may have been written by another console.
    QJsonObject all = readFile();
    all.insert(m_db, QJsonArray::fromStringList(entries));
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // QSaveFile writes aside and replaces the file on commit(), so a failed write leaves the old
    // history whole.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(all).toJson(QJsonDocument::Indented));
    return file.commit();
}

void SqlHistory::add(const QString &sql)
{
    m_position = -1;
    if (sql.trimmed().isEmpty() || sql.size() > MaxStatementLength)
        return;
    // Statements differing only in surrounding blanks are the same statement.
    const QString text = sql.trimmed();
    QStringList entries = m_entries;
    entries.removeAll(text);
    entries.prepend(text);
    while (entries.size() > MaxEntries)
        entries.removeLast();
    save(entries);
    m_entries = entries;
    emit entriesChanged();
}

QString SqlHistory::stepBack(const QString &current)
{
    // On the oldest entry this returns that entry again; with an empty list it returns the text
    // being typed.
    if (m_position + 1 >= m_entries.size())
        return m_position < 0 ? current : m_entries.at(m_position);
    // Just the first step saves the draft, so later edits to a recalled statement do not replace
    // it.
    if (m_position < 0)
        m_draft = current;
    ++m_position;
    return m_entries.at(m_position);
}

QString SqlHistory::stepForward(const QString &current)
{
    if (m_position < 0)
        return current;
    // From 0 this goes to -1, which ends stepping and brings back the draft.
    --m_position;
    return m_position < 0 ? m_draft : m_entries.at(m_position);
}

void SqlHistory::resetStepping()
{
    m_position = -1;
}

QStringList SqlHistory::filtered(const QString &text) const
{
    const QString needle = text.trimmed();
    if (needle.isEmpty())
        return m_entries;
    QStringList found;
    for (const QString &sql : m_entries) {
        if (sql.contains(needle, Qt::CaseInsensitive))
            found << sql;
    }
    return found;
}

void SqlHistory::clear()
{
    m_position = -1;
    // Writes an empty array for this database; the other lists read from the file are kept.
    save({});
    if (!m_entries.isEmpty()) {
        m_entries.clear();
        emit entriesChanged();
    }
}
