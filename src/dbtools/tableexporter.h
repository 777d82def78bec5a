#pragma once

#include "blobpiecereader.h"
#include "dbrequester.h"
#include "remotedb.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

/// How rows become bytes: CSV (RFC 4180, CRLF line ends) or JSON Lines (one object per row).
/// Pure, so that the format is checked without a terminal.
struct ExportFormat
{
    enum Kind
    {
        Csv,
        JsonLines,
    };
    Kind kind = Csv;
    QChar separator = QLatin1Char(';');
    bool bom = true;
    bool blobsAsBase64 = true;

    /// The file's start: the BOM (CSV only, when asked for) and the CSV header line.
    QByteArray header(const QStringList &columns) const;
    /// One row; types holds each column's declared type (may be shorter or empty), so that a
    /// REAL column keeps its fraction in CSV ("100.0") as SQLite's own tools print it.
    QByteArray row(const QStringList &columns, const QJsonArray &values, const QStringList &types) const;
    /// The same row cut at the streamed columns (ascending indexes), whose Base64 text the
    /// caller writes between the parts: one part more than streamed columns.
    QList<QByteArray> rowParts(const QStringList &columns, const QJsonArray &values, const QStringList &types,
        const QList<int> &streamed) const;
    /// A CSV field, quoted only when it holds the separator, a quote or a line break.
    QByteArray csvField(const QString &text) const;
    /// The text a number takes in CSV: whole numbers bare, others in their shortest exact form.
    static QString numberText(double value, bool realColumn);
};

/// Writes the open table as it is filtered, searched and sorted (every row the terminal
/// holds, read page by page with the view's own query) or the console's result to a file.
/// Rows go to the file as they arrive, so memory stays flat; the file appears only when all
/// of it is written, and an existing file is replaced only when the caller says so.
class TableExporter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// The workspace (the "remoteDb" context property) whose view and console are exported.
    Q_PROPERTY(QObject *workspace READ remoteDbObject WRITE setRemoteDbObject NOTIFY workspaceChanged)
    /// 0 CSV, 1 JSON Lines.
    Q_PROPERTY(int format READ format WRITE setFormat NOTIFY settingsChanged)
    /// ";", "," or "\t".
    Q_PROPERTY(QString separator READ separator WRITE setSeparator NOTIFY settingsChanged)
    Q_PROPERTY(bool bom READ bom WRITE setBom NOTIFY settingsChanged)
    /// BLOBs as Base64 text (those a page carries only as a size read by the row's key);
    /// false leaves every BLOB out (empty in CSV, no key in JSON).
    Q_PROPERTY(bool blobsAsBase64 READ blobsAsBase64 WRITE setBlobsAsBase64 NOTIFY settingsChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(qint64 rowsWritten READ rowsWritten NOTIFY progressChanged)
    /// -1 until counted.
    Q_PROPERTY(qint64 totalRows READ totalRows NOTIFY progressChanged)
    /// BLOBs the terminal sent only as a size (too large to travel in a page) that could not
    /// be read for want of a key (a view, the console's result), written empty.
    Q_PROPERTY(qint64 blobsLeftOut READ blobsLeftOut NOTIFY progressChanged)

public:
    /// Rows asked for per request.
    static constexpr int PageSize = 2000;
    static constexpr int RequestTimeoutMs = 10000;

    explicit TableExporter(QObject *parent = nullptr);
    ~TableExporter() override;

    RemoteDb *remoteDb() const { return m_remoteDb; }
    void setRemoteDb(RemoteDb *db);
    QObject *remoteDbObject() const;
    void setRemoteDbObject(QObject *db);
    int format() const { return m_format.kind; }
    void setFormat(int format);
    QString separator() const { return QString(m_format.separator); }
    void setSeparator(const QString &separator);
    bool bom() const { return m_format.bom; }
    void setBom(bool bom);
    bool blobsAsBase64() const { return m_format.blobsAsBase64; }
    void setBlobsAsBase64(bool on);
    const ExportFormat &exportFormat() const { return m_format; }
    bool running() const { return m_file != nullptr; }
    qint64 rowsWritten() const { return m_rowsWritten; }
    qint64 totalRows() const { return m_totalRows; }
    qint64 blobsLeftOut() const { return m_blobsLeftOut; }

    /// True when the file exists already (the view asks before overwriting it).
    Q_INVOKABLE static bool fileExists(const QUrl &file);
    /// Exports remoteDb's open view; false (with finished) when it cannot start.
    Q_INVOKABLE bool exportView(const QUrl &file, bool overwrite = false);
    /// Exports the rows the console holds.
    Q_INVOKABLE bool exportConsole(const QUrl &file, bool overwrite = false);
    Q_INVOKABLE void cancel();

    /// Exports every row of query ("db", "sql", "params", optional "hiddenLeadingColumns" and
    /// "columnTypes", as RemoteDb::viewQuery gives them) read through requester.
    bool exportQuery(DbRequester *requester, const QJsonObject &query, const QString &path, bool overwrite);
    /// Writes the given rows at once.
    bool exportRows(const QStringList &columns, const QList<QJsonArray> &rows, const QString &path, bool overwrite);

signals:
    void workspaceChanged();
    void settingsChanged();
    void runningChanged();
    void progressChanged();
    /// The end of every started export (and of one that could not start).
    void finished(bool ok, const QString &message);

private:
    bool begin(const QString &path, bool overwrite);
    void fetchPage();
    void fetchCount();
    void onPage(const QJsonObject &reply);
    /// Writes the page's rows from the current one on, reading their large BLOBs one by one;
    /// returns while a read is under way, whose end calls it again.
    void writePageRows();
    bool beginPageRow(const QJsonArray &values);
    void readStreamedBlob();
    void failWrite();
    bool writeRow(const QJsonArray &values);
    void finish(bool ok, const QString &message);

    QPointer<RemoteDb> m_remoteDb;
    ExportFormat m_format;
    std::unique_ptr<QSaveFile> m_file;
    DbRequester *m_requester = nullptr;
    QJsonObject m_query;
    QStringList m_columns; // as written (hidden leading ones left out)
    QStringList m_types;
    int m_hiddenLeading = 0;
    bool m_headerWritten = false;
    qint64 m_offset = 0;
    qint64 m_rowsWritten = 0;
    qint64 m_totalRows = -1;
    qint64 m_blobsLeftOut = 0;
    int m_generation = 0; // replies of a cancelled or finished export are dropped by it
    // Large BLOBs are read by the row's key: the table, its key columns and where they are in
    // the page's rows (empty when the rows have no usable key).
    QString m_table;
    QStringList m_keyColumns;
    QList<int> m_keyIndexes;
    // The page being written.
    QJsonArray m_pageRows;
    qsizetype m_pageRow = 0;
    bool m_pageHasMore = false;
    // The row being written: its parts around the BLOBs read from the terminal.
    QJsonArray m_rowValues;
    QJsonArray m_rowKey;
    QList<int> m_streamed;
    QList<QByteArray> m_rowParts;
    int m_nextPart = 0;
    bool m_fieldRead = false;
    QByteArray m_carry; // bytes short of a whole Base64 group
    BlobPieceReader m_reader;
    bool m_writingRows = false;
};
