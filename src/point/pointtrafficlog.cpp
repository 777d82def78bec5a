/*
 * Keeps a bounded list of messages, newest first, and serves it both as rows for a view and as one
 * text. record() cuts the payload to the kept size, drops the oldest message once the log is full
 * and puts the new one at row 0; data() and text() read from the same deque. Each change to the
 * deque stands between the model's begin and end calls, which keeps attached views in step with
 * it.
 */
#include "pointtrafficlog.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QStringList>

PointTrafficLog::PointTrafficLog(QObject *parent)
    : QAbstractListModel(parent)
{
}

int PointTrafficLog::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant PointTrafficLog::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= m_messages.size())
        return {};
    const Message &message = m_messages.at(size_t(index.row()));
    switch (role) {
    case TimeRole:
        return message.time.toString(QStringLiteral("HH:mm:ss.zzz"));
    case IncomingRole:
        return message.incoming;
    case TopicRole:
        return message.topic;
    case SizeRole:
        return qint64(message.size);
    case Qt::DisplayRole:
    case PayloadRole:
        return message.payload;
    case IndentedRole:
        return indented(message);
    case TruncatedRole:
        return message.truncated;
    default:
        return {};
    }
}

QHash<int, QByteArray> PointTrafficLog::roleNames() const
{
    return {
        { TimeRole, "time" },
        { IncomingRole, "incoming" },
        { TopicRole, "topic" },
        { SizeRole, "size" },
        { PayloadRole, "payload" },
        { IndentedRole, "indented" },
        { TruncatedRole, "truncated" },
    };
}

QString PointTrafficLog::indented(const Message &message)
{
    // A cut payload has lost its end, so it is shown as it is rather than parsed.
    if (message.truncated)
        return message.payload;
    const QJsonDocument document = QJsonDocument::fromJson(message.payload.toUtf8());
    if (document.isNull())
        return message.payload;
    // toJson() ends with a line break, which trimmed() takes off. QJsonObject sorts its keys, so
    // their order here can differ from the one received.
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented)).trimmed();
}

void PointTrafficLog::record(bool incoming, const QString &topic, const QByteArray &payload)
{
    Message message;
    message.time = QDateTime::currentDateTime();
    message.incoming = incoming;
    message.topic = topic;
    // Taken from the whole payload, not from the part kept below.
    message.size = payload.size();
    message.truncated = payload.size() > MaxKeptPayload;
    // Cut on a character boundary: a partial UTF-8 sequence would show as a stray mark.
    QByteArray kept = payload.left(MaxKeptPayload);
    if (message.truncated) {
        // Steps back over continuation bytes (10xxxxxx), three at most, to the byte that starts
        // the last character. If a two-byte letter starts at index 2047, lead stays there, one
        // byte of two is present, and the cut moves to 2047.
        qsizetype lead = kept.size() - 1;
        while (lead > 0 && kept.size() - lead < 4 && (uchar(kept.at(lead)) & 0xc0) == 0x80)
            --lead;
        const uchar first = uchar(kept.at(lead));
        const qsizetype length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 1;
        if (kept.size() - lead < length)
            kept.truncate(lead);
    }
    message.payload = QString::fromUtf8(kept);

    // The oldest message leaves as its own row operation before the insertion, so the row count
    // never passes MaxMessages.
    if (m_messages.size() >= size_t(MaxMessages)) {
        const int last = int(m_messages.size()) - 1;
        beginRemoveRows(QModelIndex(), last, last);
        m_messages.pop_back();
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, 0);
    m_messages.push_front(std::move(message));
    endInsertRows();
    emit countChanged();
}

void PointTrafficLog::clear()
{
    if (m_messages.empty())
        return;
    beginResetModel();
    m_messages.clear();
    endResetModel();
    emit countChanged();
}

QString PointTrafficLog::text(bool indentedPayloads) const
{
    QStringList blocks;
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
        // One arg() call with all the strings replaces the markers in a single pass, so a "%1"
        // inside a topic or payload stays plain text. Chained calls would substitute into it.
        QString block
            = QCoreApplication::translate("PointTrafficLog", "%1 %2 %3 (%4 байт%5)\n%6")
                  .arg(it->time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                      it->incoming ? QCoreApplication::translate("PointTrafficLog", "вх")
                                   : QCoreApplication::translate("PointTrafficLog", "исх"),
                      it->topic, QString::number(it->size),
                      it->truncated
                          ? QCoreApplication::translate("PointTrafficLog", ", показаны первые %1").arg(MaxKeptPayload)
                          : QString(),
                      indentedPayloads ? indented(*it) : it->payload);
        blocks.append(block);
    }
    return blocks.join(QStringLiteral("\n\n"));
}
