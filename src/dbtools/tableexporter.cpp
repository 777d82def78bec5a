/*
 * Writes query results as CSV or JSON lines into a QSaveFile, so the target changes only when
 * finish commits. exportRows writes rows already in memory in one go. exportQuery fetches pages:
 * fetchPage asks, onPage writes the header once, writePageRows writes the rows and then asks for
 * the next page or finishes. Large BLOBs arrive as placeholders; where the row has a usable key
 * they are read in pieces between the literal parts from rowParts. m_file marks a running export,
 * and m_generation lets late replies be recognised and dropped.
 */
#include "tableexporter.h"

#include "remotedb.h"
#include "remotedbmodel.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopedValueRollback>

#include <cmath>
#include <utility>

namespace {

const QString BlobKey = QStringLiteral("$blob");

bool isRealType(const QString &type)
{
    // SQLite's affinity rules: a type naming INT is integer before anything else.
    const QString upper = type.toUpper();
    // FLOATING POINT is the known trap: it contains INT inside POINT, so SQLite treats the column
    // as integer although FLOA is there too.
    if (upper.contains(QLatin1String("INT")))
        return false;
    return upper.contains(QLatin1String("REAL")) || upper.contains(QLatin1String("FLOA"))
        || upper.contains(QLatin1String("DOUB"));
}

void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    // Works on UTF-8 bytes: those of characters outside ASCII are copied as they are, which JSON
    // allows.
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

QByteArray jsonNumber(double value)
{
    if (!std::isfinite(value))
        return "null"; // JSON has no form for them
    // Whole values below 2^53 in size are written without a fraction or exponent: 3.0 gives 3. The
    // limit also keeps the cast to qint64 in range.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QString fileMessage(const QString &text, const QString &path)
{
    // Shows only the file's name, not its folder. The text must contain %1.
    return text.arg(QFileInfo(path).fileName());
}

} // namespace

QByteArray ExportFormat::header(const QStringList &columns) const
{
    // JSON lines carry the names in each row. The empty result is still written by callers, and a
    // write of 0 bytes passes their test for a negative result.
    if (kind != Csv)
        return {};
    QByteArray out = bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    for (int i = 0; i < columns.size(); ++i) {
        if (i > 0)
            out += QString(separator).toUtf8();
        out += csvField(columns.at(i));
    }
    // A single column with an empty name would otherwise give a blank line in place of a header.
    if (columns.size() == 1 && columns.first().isEmpty())
        out += "\"\"";
    out += "\r\n";
    return out;
}

QByteArray ExportFormat::csvField(const QString &text) const
{
    const QByteArray utf8 = text.toUtf8();
    // Quotes are added only where the field would break the row. With ; as separator, a;b becomes
    // "a;b" and a"b becomes "a""b", while a,b stays bare.
    if (!text.contains(separator) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return utf8;
    QByteArray quoted = utf8;
    quoted.replace("\"", "\"\"");
    return '"' + quoted + '"';
}

QString ExportFormat::numberText(double value, bool realColumn)
{
    if (!std::isfinite(value))
        return value > 0 ? QStringLiteral("inf") : value < 0 ? QStringLiteral("-inf") : QStringLiteral("nan");
    const bool whole = value == std::floor(value) && std::fabs(value) < 9007199254740992.0;
    // The same 5 is written as 5 in an integer column and as 5.0 in a real one, because JSON does
    // not carry that difference and only the declared type tells it.
    if (whole && !realColumn)
        return QString::number(qint64(value));
    const double magnitude = std::fabs(value);
    // Very large and very small values use an exponent, the rest plain digits: 1e20 gives 1e+20,
    // while 0.5 stays 0.5. Zero is excluded by name, or it would count as very small.
    QString text = magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4)
        ? QString::number(value, 'g', QLocale::FloatingPointShortest)
        : QString::number(value, 'f', QLocale::FloatingPointShortest);
    // An exponent already marks the text as a real number, so ".0" is added only to plain digits.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QByteArray ExportFormat::row(const QStringList &columns, const QJsonArray &values, const QStringList &types) const
{
    // With no streamed columns the row comes out as exactly one part.
    return rowParts(columns, values, types, {}).first();
}

// Gives one part more than there are streamed columns; the contents of streamed column k belong
// between parts k and k + 1. With columns a, b, c, separator ; and b streamed, the values 1 and x
// give "1;" and ";x" with its line end. streamed must be in ascending order, as the parts follow
// the columns.
QList<QByteArray> ExportFormat::rowParts(
    const QStringList &columns, const QJsonArray &values, const QStringList &types, const QList<int> &streamed) const
{
    QList<QByteArray> parts;
    QByteArray out;
    if (kind == Csv) {
        const QByteArray sep = QString(separator).toUtf8();
        for (int i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += sep;
            if (streamed.contains(i)) {
                parts << out; // Base64 needs no quoting
                out.clear();
                continue;
            }
            // A row shorter than the columns gives undefined values here, which end as empty
            // fields.
            const QJsonValue value = values.at(i);
            switch (value.type()) {
            case QJsonValue::Bool:
                out += value.toBool() ? '1' : '0';
                break;
            case QJsonValue::Double:
                out += numberText(value.toDouble(), isRealType(types.value(i))).toUtf8();
                break;
            case QJsonValue::String:
                out += csvField(value.toString());
                break;
            case QJsonValue::Object: {
                const QJsonValue blob = value.toObject().value(BlobKey);
                // A placeholder without bytes leaves the field empty, as does a BLOB when Base64
                // is switched off.
                if (blobsAsBase64 && blob.isString())
                    out += blob.toString().toLatin1();
                break;
            }
            default:
                break; // NULL is an empty field
            }
        }
        // A lone empty field would read back as an empty line.
        if (columns.size() == 1 && out.isEmpty() && streamed.isEmpty())
            out += "\"\"";
        out += "\r\n";
        parts << out;
        return parts;
    }

    out += '{';
    bool first = true;
    for (int i = 0; i < columns.size(); ++i) {
        const QJsonValue value = values.at(i);
        QByteArray text;
        switch (value.type()) {
        case QJsonValue::Bool:
            text = value.toBool() ? "true" : "false";
            break;
        case QJsonValue::Double:
            text = jsonNumber(value.toDouble());
            break;
        case QJsonValue::String:
            appendJsonString(text, value.toString());
            break;
        case QJsonValue::Object: {
            // Without Base64 the whole member is left out, name included. This happens before the
            // comma is written, so no stray comma remains. It also means that streamed columns
            // need blobsAsBase64 on, or the number of parts would not fit.
            if (!blobsAsBase64)
                continue;
            const QJsonValue blob = value.toObject().value(BlobKey);
            if (blob.isString())
                text = '"' + blob.toString().toLatin1() + '"'; // Base64 needs no escapes
            else
                text = "null";
            break;
        }
        default:
            text = "null";
        }
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, columns.at(i));
        out += ':';
        // The opening quote ends this part and the closing one begins the next, so the Base64 text
        // can be written between them. The text set above for the placeholder is not used.
        if (streamed.contains(i)) {
            out += '"';
            parts << out;
            out = "\"";
            continue;
        }
        out += text;
    }
    out += "}\n";
    parts << out;
    return parts;
}

TableExporter::TableExporter(QObject *parent)
    : QObject(parent)
{
}

TableExporter::~TableExporter()
{
    // A file still being written is dropped with its temporary.
    if (m_file)
        m_file->cancelWriting();
}

void TableExporter::setRemoteDb(RemoteDb *db)
{
    if (db == m_remoteDb)
        return;
    m_remoteDb = db;
    emit workspaceChanged();
}

QObject *TableExporter::remoteDbObject() const
{
    return m_remoteDb;
}

void TableExporter::setRemoteDbObject(QObject *db)
{
    // An object of another type casts to null, which clears the source.
    setRemoteDb(qobject_cast<RemoteDb *>(db));
}

void TableExporter::setFormat(int format)
{
    // A number that is not JsonLines selects CSV.
    const auto kind = format == ExportFormat::JsonLines ? ExportFormat::JsonLines : ExportFormat::Csv;
    if (kind == m_format.kind)
        return;
    m_format.kind = kind;
    emit settingsChanged();
}

void TableExporter::setSeparator(const QString &separator)
{
    // Only the separators a spreadsheet recognises by themselves.
    if (separator != QLatin1String(";") && separator != QLatin1String(",") && separator != QLatin1String("\t"))
        return;
    if (separator.at(0) == m_format.separator)
        return;
    m_format.separator = separator.at(0);
    emit settingsChanged();
}

void TableExporter::setBom(bool bom)
{
    if (bom == m_format.bom)
        return;
    m_format.bom = bom;
    emit settingsChanged();
}

void TableExporter::setBlobsAsBase64(bool on)
{
    if (on == m_format.blobsAsBase64)
        return;
    m_format.blobsAsBase64 = on;
    emit settingsChanged();
}

bool TableExporter::fileExists(const QUrl &file)
{
    return file.isLocalFile() && QFileInfo::exists(file.toLocalFile());
}

// A refusal is reported through finished as well as by the return value, so a listener needs only
// the signal.
bool TableExporter::exportView(const QUrl &file, bool overwrite)
{
    if (!m_remoteDb) {
        emit finished(false, QCoreApplication::translate("TableExporter", "Нет открытой таблицы"));
        return false;
    }
    const QJsonObject query = m_remoteDb->viewQuery();
    if (query.isEmpty()) {
        emit finished(false, QCoreApplication::translate("TableExporter", "Нет открытой таблицы"));
        return false;
    }
    return exportQuery(m_remoteDb->requester(), query, file.toLocalFile(), overwrite);
}

bool TableExporter::exportConsole(const QUrl &file, bool overwrite)
{
    if (!m_remoteDb) {
        emit finished(false, QCoreApplication::translate("TableExporter", "Нет результата запроса"));
        return false;
    }
    // Takes the rows the console model holds now; no request is sent.
    const RemoteDbModel *model = m_remoteDb->consoleModel();
    QList<QJsonArray> rows;
    rows.reserve(model->rowCount());
    for (int r = 0; r < model->rowCount(); ++r) {
        QJsonArray row;
        for (int c = 0; c < model->columnCount(); ++c)
            row.append(model->loadedValueAt(r, c));
        rows.append(row);
    }
    return exportRows(model->columns(), rows, file.toLocalFile(), overwrite);
}

bool TableExporter::begin(const QString &path, bool overwrite)
{
    // Tested first, so that a second call leaves the running export and its counters alone.
    if (m_file) {
        emit finished(false, QCoreApplication::translate("TableExporter", "Выгрузка уже идёт"));
        return false;
    }
    if (path.isEmpty()) {
        emit finished(false, QCoreApplication::translate("TableExporter", "Не выбран файл"));
        return false;
    }
    if (QFileInfo::exists(path) && !overwrite) {
        emit finished(false, fileMessage(QCoreApplication::translate("TableExporter", "Файл %1 уже существует"), path));
        return false;
    }
    // Held locally until it is open. If opening fails, m_file stays null and the exporter remains
    // idle.
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        emit finished(false,
            fileMessage(QCoreApplication::translate("TableExporter", "Не удалось создать файл %1: "), path)
                + file->errorString());
        return false;
    }
    m_file = std::move(file);
    // From here on, replies to requests of an earlier export no longer match. The fields below are
    // cleared for the same reason: they may still hold values from the last run.
    ++m_generation;
    m_headerWritten = false;
    m_offset = 0;
    m_rowsWritten = 0;
    // -1 stands for a total that is not known yet.
    m_totalRows = -1;
    m_blobsLeftOut = 0;
    m_columns.clear();
    m_types.clear();
    m_hiddenLeading = 0;
    m_table.clear();
    m_keyColumns.clear();
    m_keyIndexes.clear();
    emit runningChanged();
    emit progressChanged();
    return true;
}

bool TableExporter::exportRows(
    const QStringList &columns, const QList<QJsonArray> &rows, const QString &path, bool overwrite)
{
    if (!begin(path, overwrite))
        return false;
    m_columns = columns;
    m_totalRows = rows.size();
    bool ok = m_file->write(m_format.header(m_columns)) >= 0;
    for (int i = 0; ok && i < rows.size(); ++i)
        ok = writeRow(rows.at(i));
    if (!ok) {
        // The message is put together before finish runs, because finish releases m_file and its
        // error text with it.
        finish(false,
            fileMessage(QCoreApplication::translate("TableExporter", "Не удалось записать файл %1: "), path)
                + m_file->errorString());
        return false;
    }
    emit progressChanged();
    finish(true, QString());
    return true;
}

// True means that the export was started. How it ended is told by finished, which may already have
// been emitted if the requests were answered at once.
bool TableExporter::exportQuery(DbRequester *requester, const QJsonObject &query, const QString &path, bool overwrite)
{
    if (!requester || query.value(QStringLiteral("sql")).toString().isEmpty()) {
        emit finished(false, QCoreApplication::translate("TableExporter", "Нет открытой таблицы"));
        return false;
    }
    if (!begin(path, overwrite))
        return false;
    m_requester = requester;
    m_query = query;
    m_hiddenLeading = qMax(0, query.value(QStringLiteral("hiddenLeadingColumns")).toInt());
    m_table = query.value(QStringLiteral("table")).toString();
    for (const QJsonValue &name : query.value(QStringLiteral("keyColumns")).toArray())
        m_keyColumns << name.toString();
    fetchCount();
    // A count answered within the call emits progressChanged, and a slot may cancel there. finish
    // has then cleared m_requester, which fetchPage needs.
    if (m_file)
        fetchPage();
    return true;
}

void TableExporter::fetchCount()
{
    const int generation = m_generation;
    // The statement becomes a subquery, where a closing semicolon would be an error. The line
    // breaks around it keep a trailing "--" comment from swallowing the parenthesis.
    QString sql = m_query.value(QStringLiteral("sql")).toString().trimmed();
    if (sql.endsWith(QLatin1Char(';')))
        sql.chop(1);
    const QJsonObject payload { { QStringLiteral("db"), m_query.value(QStringLiteral("db")) },
        { QStringLiteral("sql"), QStringLiteral("SELECT COUNT(*) FROM (\n") + sql + QStringLiteral("\n)") },
        { QStringLiteral("params"), m_query.value(QStringLiteral("params")) }, { QStringLiteral("limit"), 1 },
        { QStringLiteral("offset"), 0 } };
    // The count only feeds the progress; an export goes on without it.
    m_requester->request(
        QStringLiteral("db.query"), payload,
        [this, alive = QPointer<TableExporter>(this), generation](const QJsonObject &reply) {
            // alive is tested first because the other tests read members of this object.
            if (!alive || generation != m_generation || !reply.value(QStringLiteral("ok")).toBool())
                return;
            // Missing rows or cells give undefined values instead of failing, and the isDouble
            // test drops them.
            const QJsonValue count = reply.value(QStringLiteral("rows")).toArray().at(0).toArray().at(0);
            if (count.isDouble()) {
                m_totalRows = count.toInteger();
                emit progressChanged();
            }
        },
        RequestTimeoutMs);
}

void TableExporter::fetchPage()
{
    const int generation = m_generation;
    const QJsonObject payload { { QStringLiteral("db"), m_query.value(QStringLiteral("db")) },
        { QStringLiteral("sql"), m_query.value(QStringLiteral("sql")) },
        { QStringLiteral("params"), m_query.value(QStringLiteral("params")) }, { QStringLiteral("limit"), PageSize },
        { QStringLiteral("offset"), m_offset } };
    // The next page is asked for only after this one is written, so one page at a time is held.
    m_requester->request(
        QStringLiteral("db.query"), payload,
        [this, alive = QPointer<TableExporter>(this), generation](const QJsonObject &reply) {
            // The dialog that owns an exporter may be gone before the terminal answers.
            if (alive && generation == m_generation)
                onPage(reply);
        },
        RequestTimeoutMs);
}

void TableExporter::onPage(const QJsonObject &reply)
{
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        finish(false, reply.value(QStringLiteral("error")).toString());
        return;
    }
    const QJsonArray rows = reply.value(QStringLiteral("rows")).toArray();
    // The column names come with the first reply, so the header waits for it. A table without rows
    // still gets its header this way.
    if (!m_headerWritten) {
        const QJsonArray names = reply.value(QStringLiteral("columns")).toArray();
        const QJsonObject types = m_query.value(QStringLiteral("columnTypes")).toObject();
        QStringList allNames;
        for (const QJsonValue &name : names)
            allNames << name.toString();
        // With one hidden column, the names rowid, id, title leave id and title for the file.
        for (int i = m_hiddenLeading; i < names.size(); ++i) {
            m_columns << allNames.at(i);
            m_types << types.value(m_columns.last()).toString();
        }
        // The rowid key is the hidden column the page query puts first.
        for (const QString &key : std::as_const(m_keyColumns)) {
            // These are positions in the full row, hidden columns included: in rowid, id, title
            // the key id is at 1, though it is the first column written.
            const int at = key == QLatin1String("rowid") && m_hiddenLeading > 0 ? 0 : int(allNames.indexOf(key));
            // A key that is only partly found could match the wrong row, so the positions are
            // dropped and large BLOBs are left out for the whole export.
            if (at < 0 || m_table.isEmpty()) {
                m_keyIndexes.clear();
                break;
            }
            m_keyIndexes << at;
        }
        m_headerWritten = true;
        if (m_file->write(m_format.header(m_columns)) < 0) {
            finish(false,
                fileMessage(
                    QCoreApplication::translate("TableExporter", "Не удалось записать файл %1: "), m_file->fileName())
                    + m_file->errorString());
            return;
        }
    }
    m_pageRows = rows;
    m_pageRow = 0;
    m_pageHasMore = reply.value(QStringLiteral("hasMore")).toBool();
    writePageRows();
}

void TableExporter::writePageRows()
{
    // A read that ends before its start returns (a local snapshot) continues this loop
    // instead of entering it again.
    const QScopedValueRollback<bool> writing(m_writingRows, true);
    // Both conditions can change inside the loop: a failed write or a cancel from a
    // progressChanged slot clears m_file, and a BLOB read that is still waiting for data leaves
    // the reader running.
    while (m_file && !m_reader.running()) {
        // Three states take turns here. No parts means the next row is due; parts with m_fieldRead
        // false mean a BLOB has to be read; with m_fieldRead true the literal part after that BLOB
        // is written.
        if (m_rowParts.isEmpty()) {
            if (m_pageRow == m_pageRows.size())
                break;
            if (!beginPageRow(m_pageRows.at(m_pageRow).toArray()))
                return;
            continue;
        }
        if (!m_fieldRead) {
            readStreamedBlob();
            continue;
        }
        if (m_file->write(m_rowParts.at(m_nextPart)) < 0) {
            failWrite();
            return;
        }
        m_fieldRead = false;
        // With one streamed column there are two parts. beginPageRow wrote the first and set
        // m_nextPart to 1, so writing the second brings it to 2 and ends the row.
        if (++m_nextPart == m_rowParts.size()) {
            m_rowParts.clear();
            ++m_rowsWritten;
            ++m_pageRow;
            emit progressChanged();
        }
    }
    // Either the export is over, or the reader's last callback will call this method again.
    if (!m_file || m_reader.running())
        return;
    // Moves on by the rows actually received, which may be fewer than PageSize.
    m_offset += m_pageRows.size();
    const bool more = m_pageHasMore && !m_pageRows.isEmpty();
    m_pageRows = QJsonArray();
    emit progressChanged();
    // An empty page with "hasMore" would ask for the same offset for ever.
    if (more)
        fetchPage();
    else
        finish(true, QString());
}

bool TableExporter::beginPageRow(const QJsonArray &values)
{
    // The key is taken from the full row, before the hidden columns are removed, because
    // m_keyIndexes counts them.
    m_rowKey = QJsonArray();
    bool keyUsable = m_format.blobsAsBase64 && !m_keyIndexes.isEmpty();
    for (const int at : std::as_const(m_keyIndexes)) {
        // A view's rowid is NULL, and a BLOB key cannot be bound back from its placeholder.
        const QJsonValue value = values.at(at);
        if (value.isNull() || value.isUndefined() || value.isObject())
            keyUsable = false;
        m_rowKey.append(value);
    }
    m_rowValues = values;
    for (int i = 0; i < m_hiddenLeading && !m_rowValues.isEmpty(); ++i)
        m_rowValues.removeFirst();
    m_streamed.clear();
    for (int i = 0; i < m_rowValues.size() && i < m_columns.size(); ++i) {
        const QJsonObject blob = m_rowValues.at(i).toObject();
        if (!blob.contains(BlobKey) || blob.value(BlobKey).isString())
            continue;
        // Streaming needs both a usable key and a known size. Other placeholders are counted for
        // the closing message, but only when contents were asked for.
        if (keyUsable && blob.value(QStringLiteral("size")).toInteger() > 0)
            m_streamed << i;
        else if (m_format.blobsAsBase64)
            ++m_blobsLeftOut;
    }
    // The usual case: the row is written whole and m_rowParts stays empty, so the loop goes
    // straight to the next row.
    if (m_streamed.isEmpty()) {
        if (m_file->write(m_format.row(m_columns, m_rowValues, m_types)) < 0) {
            failWrite();
            return false;
        }
        ++m_rowsWritten;
        ++m_pageRow;
        return true;
    }
    m_rowParts = m_format.rowParts(m_columns, m_rowValues, m_types, m_streamed);
    if (m_file->write(m_rowParts.first()) < 0) {
        failWrite();
        return false;
    }
    // Part 0 is in the file already, and the BLOB that follows it comes next.
    m_nextPart = 1;
    m_fieldRead = false;
    return true;
}

void TableExporter::readStreamedBlob()
{
    // Part n follows streamed column n - 1, so this is the column whose contents belong before the
    // next part.
    const int column = m_streamed.at(m_nextPart - 1);
    const QString name = m_columns.at(column);
    const qint64 size = m_rowValues.at(column).toObject().value(QStringLiteral("size")).toInteger();
    m_carry.clear();
    // The bytes go to the file as they arrive, so that one BLOB holds no more memory than
    // one reply of pieces.
    m_reader.start(
        m_requester, m_query.value(QStringLiteral("db")), m_table, name, m_keyColumns, m_rowKey, size,
        [this](const QByteArray &bytes) {
            m_carry += bytes;
            // Base64 turns 3 bytes into 4 characters and pads anything shorter, and padding inside
            // a field would spoil it. Pieces of 4 and 5 bytes write 3 bytes and keep 1, then write
            // the remaining 6, just as if all 9 had come together.
            const qsizetype whole = m_carry.size() - m_carry.size() % 3;
            if (m_file->write(m_carry.left(whole).toBase64()) < 0) {
                failWrite();
                return false;
            }
            m_carry.remove(0, whole);
            return true;
        },
        [this, name](const QString &error) {
            if (!error.isEmpty()) {
                finish(false,
                    QCoreApplication::translate("TableExporter", "Не удалось прочитать BLOB из столбца «%1»: %2")
                        .arg(name, error));
                return;
            }
            // At most 2 bytes are left, and only here may the padding appear.
            const QByteArray rest = std::exchange(m_carry, QByteArray()).toBase64();
            if (m_file->write(rest) < 0) {
                failWrite();
                return;
            }
            m_fieldRead = true;
            // When the read ended within start, the loop is still active and goes on by itself.
            // Otherwise it returned long ago and has to be entered again.
            if (!m_writingRows)
                writePageRows();
        });
}

void TableExporter::failWrite()
{
    finish(false,
        fileMessage(QCoreApplication::translate("TableExporter", "Не удалось записать файл %1: "), m_file->fileName())
            + m_file->errorString());
}

bool TableExporter::writeRow(const QJsonArray &values)
{
    QJsonArray shown = values;
    for (int i = 0; i < m_hiddenLeading && !shown.isEmpty(); ++i)
        shown.removeFirst();
    for (const QJsonValue &value : std::as_const(shown)) {
        // Rows from memory have no key to read more with, so a placeholder is counted as left out.
        if (m_format.blobsAsBase64 && value.isObject() && !value.toObject().value(BlobKey).isString())
            ++m_blobsLeftOut;
    }
    if (m_file->write(m_format.row(m_columns, shown, m_types)) < 0)
        return false;
    ++m_rowsWritten;
    return true;
}

void TableExporter::cancel()
{
    // Does nothing when no export is running.
    if (m_file)
        finish(false, QCoreApplication::translate("TableExporter", "Выгрузка отменена"));
}

// The single way out of a running export, for success, failure and cancelling; m_file must be set.
void TableExporter::finish(bool ok, const QString &message)
{
    // Raised first, so that a page or count still on its way finds another number and is ignored.
    ++m_generation;
    m_reader.cancel();
    m_pageRows = QJsonArray();
    m_rowParts.clear();
    m_carry.clear();
    QString text = message;
    // commit puts the finished file in place of the target. If that fails, the export counts as
    // failed and the temporary is dropped, even though all rows were written.
    if (ok && !m_file->commit()) {
        ok = false;
        text = fileMessage(
                   QCoreApplication::translate("TableExporter", "Не удалось записать файл %1: "), m_file->fileName())
            + m_file->errorString();
    }
    if (!ok)
        m_file->cancelWriting();
    if (ok) {
        text = QCoreApplication::translate("TableExporter", "Выгружено строк: %1").arg(m_rowsWritten);
        if (m_blobsLeftOut > 0)
            text += QCoreApplication::translate("TableExporter", " (BLOB без содержимого: %1)").arg(m_blobsLeftOut);
    }
    // Released before the signals, so that listeners see the exporter idle and a slot can start
    // the next export at once.
    m_file.reset();
    m_requester = nullptr;
    emit runningChanged();
    emit finished(ok, text);
}
