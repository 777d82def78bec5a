#pragma once

#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

/// The console's last statements per database ("point", "logs"), newest first, kept in a
/// file of their own next to the settings. Running a statement again moves it to the top;
/// stepping back and forth walks the list from the text being typed and back to it.
class SqlHistory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// The database whose list is shown and added to.
    Q_PROPERTY(QString db READ db WRITE setDb NOTIFY dbChanged)
    Q_PROPERTY(QStringList entries READ entries NOTIFY entriesChanged)

public:
    static constexpr int MaxEntries = 200;

    explicit SqlHistory(QObject *parent = nullptr);

    /// The file in the application data folder every history uses unless told otherwise.
    static QString defaultFilePath();
    QString filePath() const { return m_filePath; }
    /// Another file (tests); the lists are read from it.
    void setFilePath(const QString &path);

    QString db() const { return m_db; }
    void setDb(const QString &db);
    QStringList entries() const { return m_entries; }

    /// Records a statement that was run; blank text is ignored. Written to the file at once.
    Q_INVOKABLE void add(const QString &sql);
    /// The next older statement (Ctrl+Up); current is the text being typed, given back by
    /// stepForward past the newest one. Returns current when there is nothing older.
    Q_INVOKABLE QString stepBack(const QString &current);
    /// The next newer statement (Ctrl+Down), and at the end the text that was being typed.
    Q_INVOKABLE QString stepForward(const QString &current);
    /// Ends stepping, as the operator types something of their own.
    Q_INVOKABLE void resetStepping();
    /// The statements containing text (any letter case), newest first; all for empty text.
    Q_INVOKABLE QStringList filtered(const QString &text) const;
    Q_INVOKABLE void clear();

signals:
    void dbChanged();
    void entriesChanged();

private:
    QJsonObject readFile() const;
    void load();
    bool save(const QStringList &entries);

    QString m_filePath;
    QString m_db = QStringLiteral("point");
    QStringList m_entries;
    int m_position = -1; // -1: not stepping
    QString m_draft;
};
