#pragma once

#include "datachannel.h"
#include "dbdownloader.h"
#include "remotedbmodel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>

class ReceiverSettings;

/// The user interface's way into the terminal's database: browsing, filters, edits,
/// deletion, the SQL console and snapshots, all as requests on one data channel.
class RemoteDb : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QString channelStatus READ channelStatus NOTIFY channelStatusChanged)
    Q_PROPERTY(QString db READ db WRITE setDb NOTIFY dbChanged)
    Q_PROPERTY(QVariantList tables READ tables NOTIFY tablesChanged)
    Q_PROPERTY(QString table READ table NOTIFY tableChanged)
    Q_PROPERTY(QVariantList columns READ columns NOTIFY tableChanged)
    Q_PROPERTY(bool canSync READ canSync NOTIFY tableChanged)
    Q_PROPERTY(bool writeMode READ writeMode WRITE setWriteMode NOTIFY writeModeChanged)
    Q_PROPERTY(bool syncEdits READ syncEdits WRITE setSyncEdits NOTIFY syncEditsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY busyChanged)
    Q_PROPERTY(bool loadingPage READ loadingPage NOTIFY busyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY messageChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY hasMoreChanged)
    Q_PROPERTY(qint64 totalRows READ totalRows NOTIFY totalRowsChanged)
    Q_PROPERTY(bool filtered READ filtered NOTIFY tableChanged)
    Q_PROPERTY(QString orderBy READ orderBy NOTIFY tableChanged)
    Q_PROPERTY(bool orderDesc READ orderDesc NOTIFY tableChanged)
    Q_PROPERTY(RemoteDbModel *tableModel READ tableModel CONSTANT)
    Q_PROPERTY(RemoteDbModel *consoleModel READ consoleModel CONSTANT)
    Q_PROPERTY(bool consoleHasMore READ consoleHasMore NOTIFY consoleChanged)
    Q_PROPERTY(DbDownloader *downloader READ downloader CONSTANT)
    /// The first page of the current view could not be read, so no row of it is shown.
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY loadFailedChanged)

public:
    /// Tables listed at most; the rest of a longer list is left out, and the message says so.
    static constexpr int MaxListedTables = 10000;

    RemoteDb(ReceiverSettings *settings, QObject *parent = nullptr);
    ~RemoteDb() override;

    bool ready() const { return m_requester->isReady(); }
    QString channelStatus() const { return m_channel.status(); }
    QString db() const { return m_db; }
    void setDb(const QString &db);
    QVariantList tables() const { return m_tables; }
    QString table() const { return m_table; }
    QVariantList columns() const { return m_columns; }
    bool canSync() const;
    bool writeMode() const { return m_writeMode; }
    void setWriteMode(bool writeMode);
    bool syncEdits() const;
    void setSyncEdits(bool syncEdits);
    bool busy() const { return m_busyCount > 0; }
    bool saving() const { return m_savingCount > 0; }
    bool loadingPage() const { return m_loadingPage; }
    QString message() const { return m_message; }
    bool messageIsError() const { return m_messageIsError; }
    bool hasMore() const { return m_hasMore; }
    qint64 totalRows() const { return m_totalRows; }
    bool filtered() const { return !m_whereSql.isEmpty(); }
    QString orderBy() const { return m_orderBy; }
    bool orderDesc() const { return m_orderDesc; }
    RemoteDbModel *tableModel() { return &m_tableModel; }
    RemoteDbModel *consoleModel() { return &m_consoleModel; }
    bool consoleHasMore() const { return m_consoleHasMore; }
    DbDownloader *downloader() { return &m_downloader; }
    bool loadFailed() const { return m_loadFailed; }
    /// Sends every database request to requester instead of the terminal's channel (a
    /// downloaded snapshot); null goes back to the channel. The open view and write mode
    /// end, and the table list is read anew from the new source. Not owned.
    void useRequester(DbRequester *requester);
    DbRequester *requester() const { return m_requester; }
    /// "db", "sql" and "params" of the open view's page query (filter, search and sort
    /// included, no limit), "hiddenLeadingColumns" (result columns that are not the table's:
    /// the rowid key), "columnTypes" (name to declared type), "table" and "keyColumns" (the
    /// result columns that name a row, for reading what a page carries only as a size);
    /// empty when no table is open.
    QJsonObject viewQuery() const;
    /// Hands the channel another time source for its time-outs and retries (tests).
    void setChannelClock(MonotonicClock *clock) { m_channel.setClock(clock); }

    Q_INVOKABLE void open(const QUrl &dataUrl, const QString &code);
    Q_INVOKABLE void close();
    Q_INVOKABLE void refreshTables();
    Q_INVOKABLE void openTable(const QString &name);
    Q_INVOKABLE void reload();
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void setFilters(
        const QVariantList &conditions, bool matchAll, const QString &search, const QString &rawWhere);
    /// Cycles the sort of a model column: none, ascending, descending.
    Q_INVOKABLE void sortBy(int column);
    /// direction: 0 none, 1 ascending, 2 descending.
    Q_INVOKABLE void setSort(const QString &column, int direction);
    Q_INVOKABLE void applyEdits();
    Q_INVOKABLE void deleteRow(int row);
    Q_INVOKABLE bool isReadSql(const QString &sql) const;
    Q_INVOKABLE void runSql(const QString &sql);
    Q_INVOKABLE void clearConsole();
    Q_INVOKABLE void download(const QUrl &folder);
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void sendToBackend();
    Q_INVOKABLE void clearMessage();

signals:
    void readyChanged();
    void channelStatusChanged();
    void dbChanged();
    void tablesChanged();
    void tableChanged();
    void writeModeChanged();
    void syncEditsChanged();
    void busyChanged();
    void messageChanged();
    void hasMoreChanged();
    void totalRowsChanged();
    void consoleChanged();
    void loadFailedChanged();

private:
    void request(const QString &op, const QJsonObject &payload, DataChannel::ReplyCallback callback, int timeoutMs);
    /// Asks for the table list; done runs when its reply (or its failure) has been handled.
    void requestTables(std::function<void()> done);
    void setMessage(const QString &text, bool isError);
    /// An error of a read (of the open view, or of the table list), cleared by the next
    /// read of the same kind, or of the view, that succeeds.
    void setReadError(const QString &text, bool ofView);
    void readSucceeded(bool ofView);
    /// The key of a model row naming every key column, or false and the reason why not.
    bool rowKeyFor(int row, QJsonObject *pk, QString *why) const;
    void setLoadingPage(bool loading);
    void setTotalRows(qint64 rows);
    void setLoadFailed(bool failed);
    void reset();
    void fetchPage(int offset);
    void fetchCount();
    QString selectSql() const;
    QString fromClause() const;
    static QString quoteIdentifier(const QString &name);
    /// A model row held by a reply in flight, moved along when an earlier row is deleted.
    std::shared_ptr<int> trackRow(int row);
    void rowRemoved(int row);

    ReceiverSettings *m_settings = nullptr;
    DataChannel m_channel;
    DbRequester *m_requester = &m_channel;
    RemoteDbModel m_tableModel;
    RemoteDbModel m_consoleModel;
    DbDownloader m_downloader;
    QString m_code;
    QString m_db = QStringLiteral("point");
    QVariantList m_tables;
    QString m_table;
    QVariantList m_columns;
    QMap<QString, QString> m_columnTypeByName;
    QStringList m_resultColumnTypes;
    QStringList m_keyColumns;
    bool m_useRowid = false;
    bool m_hasUuid = false;
    bool m_writeMode = false;
    int m_busyCount = 0;
    bool m_attachTablesPending = false; // the list asked for when the terminal attached is still coming
    int m_savingCount = 0;
    bool m_loadingPage = false;
    QString m_message;
    bool m_messageIsError = false;
    bool m_hasMore = false;
    qint64 m_totalRows = -1;
    bool m_consoleHasMore = false;
    QString m_whereSql;
    QJsonArray m_params;
    QString m_orderBy;
    bool m_orderDesc = false;
    int m_generation = 0;
    bool m_loadFailed = false;
    int m_pageFailedGeneration = -1; // the view whose first page failed, if it is still shown
    int m_consoleGeneration = 0; // bumped by every console statement
    quint64 m_messageSerial = 0; // bumped by every setMessage
    quint64 m_readErrorSerial = 0; // m_messageSerial when a failed read set the message
    bool m_readErrorOfView = false;
    QList<std::weak_ptr<int>> m_trackedRows;
};
