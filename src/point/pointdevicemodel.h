#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QQmlEngine>
#include <QString>

#include <map>

/// The point's devices as the point view lists them, updated in place: a presence inserts,
/// moves or changes one row, so a view keeps its scroll position and the row under the
/// pointer. Rows are in the order of the device list (names in the locale's order, node
/// ids between equal names). Devices that left stay known for the rest of the watch and
/// are shown only with showDeparted; a search text narrows the rows further.
class PointDeviceModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterChanged)
    Q_PROPERTY(bool showDeparted READ showDeparted WRITE setShowDeparted NOTIFY filterChanged)
    /// Rows shown now.
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    /// Rows that would be shown without the search text.
    Q_PROPERTY(int totalCount READ totalCount NOTIFY countChanged)

public:
    enum Role
    {
        NodeRole = Qt::UserRole + 1,
        NameRole,
        TypeRole,
        VersionRole,
        MasterRole,
        BusyRole,
        BusyTextRole,
        SeenRole, // "HH:mm" of the last presence
        DepartedRole,
        LeftRole, // "HH:mm" of the leave, empty while online
    };

    struct Entry
    {
        QString node;
        QString name;
        QString type;
        QString version;
        bool master = false;
        QString busyText;
        QDateTime seen;
        QDateTime left; // null while online
    };

    explicit PointDeviceModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString filterText() const { return m_filterText; }
    void setFilterText(const QString &text);
    bool showDeparted() const { return m_showDeparted; }
    void setShowDeparted(bool show);
    int count() const { return int(m_rows.size()); }
    int totalCount() const { return m_totalCount; }

    /// Inserts the device or replaces what is known of it (node is the key).
    void update(const Entry &entry);
    /// Marks a device as gone at the given time; it stays known, shown with showDeparted.
    /// Beyond MaxDeparted such devices, the one that left first is forgotten.
    void markLeft(const QString &node, const QDateTime &when);
    /// Devices that left kept at most: a broker that brings and clears ever new nodes
    /// cannot make the list grow without end.
    static constexpr int MaxDeparted = 1000;
    /// Sets the busy text of a known device.
    void setBusyText(const QString &node, const QString &busyText);
    /// Forgets the devices still online, keeping those that left (the connection dropped).
    void clearOnline();
    /// Forgets everything (a new watch or none).
    void clear();
    /// For tests: the row of a node, or -1 when it is not shown.
    Q_INVOKABLE int rowOf(const QString &node) const;

signals:
    void filterChanged();
    void countChanged();

private:
    static bool lessThan(const Entry *a, const Entry *b);
    bool passes(const Entry &entry) const;
    bool counted(const Entry &entry) const { return entry.left.isNull() || m_showDeparted; }
    // Where entry belongs among the rows, leaving out the row at skip (or none: -1).
    int insertionRow(const Entry *entry, int skip = -1) const;
    int currentRow(const Entry *entry) const;
    void place(Entry &entry, const Entry &before, bool known);
    void refilter();
    void forget(std::map<QString, Entry>::iterator it);
    void setTotalCount(int total);

    std::map<QString, Entry> m_entries; // stable addresses for the rows below
    QList<Entry *> m_rows;
    QString m_filterText;
    bool m_showDeparted = false;
    int m_totalCount = 0;
    int m_departed = 0;
};
