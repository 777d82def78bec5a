#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QQmlEngine>
#include <QString>

#include <deque>

/// The last messages on the watched point's topics and this receiver's reply topic,
/// newest first, for the operator to read and to hand to the terminal's developers.
/// Only topics and payloads are kept, never anything of the connection itself (the
/// broker's login and password); payloads are outside input, kept as text and bounded.
class PointTrafficLog : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    static constexpr int MaxMessages = 500;
    /// Payload bytes kept of one message; its full size is still shown.
    static constexpr int MaxKeptPayload = 2048;

    enum Role
    {
        TimeRole = Qt::UserRole + 1, // "HH:mm:ss.zzz"
        IncomingRole,
        TopicRole,
        SizeRole, // the whole payload's bytes
        PayloadRole, // as received, up to MaxKeptPayload bytes
        IndentedRole, // JSON indented when the kept payload parses, else as PayloadRole
        TruncatedRole,
    };

    explicit PointTrafficLog(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_messages.size()); }

    void record(bool incoming, const QString &topic, const QByteArray &payload);
    void clear();
    /// Every message kept, oldest first, one block each, as «Копировать» puts it on the clipboard.
    Q_INVOKABLE QString text(bool indented = false) const;

signals:
    void countChanged();

private:
    struct Message
    {
        QDateTime time;
        bool incoming = false;
        QString topic;
        qsizetype size = 0;
        QString payload;
        bool truncated = false;
    };

    static QString indented(const Message &message);

    std::deque<Message> m_messages; // newest first
};
