// The point view's device model against a plain reference: random presences, leaves,
// renames, busy texts, searches and the departed toggle, with every signal the model sends
// checked by Qt's model tester and replayed on a copy of the rows, which must end equal to
// the reference's sorted, filtered list after each step.
#include "pointdevicemodel.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <map>

namespace {

// Holds what the model should contain after each step, computed the slow and obvious way: all
// entries stay in one map and the visible rows are rebuilt from scratch on demand. It forgets no
// departed node, so it can only stand in for the model while the number of nodes stays within
// MaxDeparted.
struct Reference
{
    std::map<QString, PointDeviceModel::Entry> entries;
    QString filter;
    bool showDeparted = false;

    // A null `left` marks a node that is online. Departed nodes are ruled out before the search is
    // looked at, so a matching name does not bring one back while they are hidden. The filter is
    // used as given, blanks included.
    bool passes(const PointDeviceModel::Entry &e) const
    {
        if (!e.left.isNull() && !showDeparted)
            return false;
        return filter.isEmpty() || e.name.contains(filter, Qt::CaseInsensitive)
            || e.node.contains(filter, Qt::CaseInsensitive) || e.type.contains(filter, Qt::CaseInsensitive)
            || e.version.contains(filter, Qt::CaseInsensitive);
    }
    QStringList rows() const
    {
        // The pointers refer into the map, which stays untouched during this call, so sorting
        // moves no entries.
        QList<const PointDeviceModel::Entry *> list;
        for (const auto &[node, e] : entries) {
            if (passes(e))
                list.append(&e);
        }
        // The device list's order: names by the locale, node ids between equal names.
        std::stable_sort(list.begin(), list.end(),
            [](auto *a, auto *b) { return QString::localeAwareCompare(a->name, b->name) < 0; });
        QStringList nodes;
        for (auto *e : list)
            nodes << e->node;
        return nodes;
    }
};

} // namespace

class TestPointDeviceModel : public QObject
{
    Q_OBJECT

private slots:
    void randomAgainstReference_data();
    void randomAgainstReference();
    void departedAreBounded();
    void searchIgnoresCase_data();
    void searchIgnoresCase();
};

void TestPointDeviceModel::randomAgainstReference_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("nodes");
    // With 8 nodes over 3000 steps the same node is hit hundreds of times, so renames, returns and
    // repeated leaves pile up; the 60-node rows exercise longer lists. The seed is in the row
    // name, so a failing sequence can be repeated.
    for (quint32 seed : { 1u, 2u, 3u, 17u, 4242u })
        QTest::addRow("seed %u, 8 nodes", seed) << seed << 8;
    for (quint32 seed : { 5u, 99u })
        QTest::addRow("seed %u, 60 nodes", seed) << seed << 60;
}

void TestPointDeviceModel::randomAgainstReference()
{
    QFETCH(quint32, seed);
    QFETCH(int, nodes);

    PointDeviceModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The rows as a view that follows the signals sees them.
    QStringList mirror;
    // The signal arrives once the rows are in the model, so their ids can be read here. Going
    // upwards puts each id at its final index: for rows 2 to 3, row 2 must be in place before 3 is
    // a valid position.
    connect(&model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            mirror.insert(row, model.index(row).data(PointDeviceModel::NodeRole).toString());
    });
    connect(&model, &QAbstractItemModel::rowsRemoved, this,
        [&](const QModelIndex &, int first, int last) { mirror.remove(first, last - first + 1); });
    // Qt gives the destination as it was before the move. Moving row 1 in front of row 4 reports
    // 4, but taking row 1 out shifts the rest up, so the id goes in at 3. Moving row 4 up to 1
    // needs no correction. Only one row is replayed per signal; a block move would make the mirror
    // differ.
    connect(&model, &QAbstractItemModel::rowsMoved, this,
        [&](const QModelIndex &, int first, int, const QModelIndex &, int destination) {
            const QString node = mirror.takeAt(first);
            mirror.insert(destination > first ? destination - 1 : destination, node);
        });
    int resets = 0;
    connect(&model, &QAbstractItemModel::modelReset, this, [&] {
        ++resets;
        mirror.clear();
    });

    Reference reference;
    QRandomGenerator random(seed);
    // Few names, so that equal names, renames across the list and Cyrillic all occur.
    const QStringList names { "Касса 1", "касса 2", "Касса 10", "Kiosk", "киоск", "Ёлка", "Aпельсин", "Zeta", "" };
    const QStringList filters { "", "касс", "KI", "pos", "1", "ё", "n3" };
    const QDateTime seen = QDateTime::fromString("2026-12-20T14:02:00", Qt::ISODate);
    for (int step = 0; step < 3000; ++step) {
        const QString node = QStringLiteral("n%1").arg(random.bounded(nodes));
        const int action = random.bounded(100);
        if (action < 55) {
            // A fresh entry has a null `left` and no busy text, so a presence brings a departed
            // node back and ends its busy state. The reference replaces the whole entry to match.
            PointDeviceModel::Entry e;
            e.node = node;
            e.name = names.at(random.bounded(int(names.size())));
            // The empty name in the list stands for a node without one, which is listed under its
            // id.
            if (e.name.isEmpty())
                e.name = node;
            e.type = random.bounded(2) ? "pos" : "kiosk";
            e.version = QString::number(random.bounded(3));
            e.master = random.bounded(5) == 0;
            e.seen = seen.addSecs(step);
            model.update(e);
            reference.entries[node] = e;
        } else if (action < 75) {
            model.markLeft(node, seen.addSecs(step));
            auto it = reference.entries.find(node);
            // Only the first leave counts: a repeated one keeps the earlier time, and an unknown
            // node adds nothing. Leaving also drops the busy text.
            if (it != reference.entries.end() && it->second.left.isNull()) {
                it->second.left = seen.addSecs(step);
                it->second.busyText.clear();
            }
        } else if (action < 85) {
            const QString busy = random.bounded(2) ? QStringLiteral("Запуск сеанса…") : QString();
            model.setBusyText(node, busy);
            auto it = reference.entries.find(node);
            if (it != reference.entries.end())
                it->second.busyText = busy;
        } else if (action < 92) {
            reference.filter = filters.at(random.bounded(int(filters.size())));
            model.setFilterText(reference.filter);
        } else if (action < 98) {
            reference.showDeparted = !reference.showDeparted;
            model.setShowDeparted(reference.showDeparted);
        } else {
            model.clearOnline();
            // Departed entries survive this; only the online ones go. Erasing returns the next
            // iterator, so the loop must not advance again after it.
            for (auto it = reference.entries.begin(); it != reference.entries.end();)
                it = it->second.left.isNull() ? reference.entries.erase(it) : std::next(it);
        }

        const QStringList expected = reference.rows();
        // The mirror is built from signals alone, so this fails if the model's rows are right but
        // a signal was missing or carried wrong indexes.
        QCOMPARE(mirror, expected);
        QCOMPARE(model.count(), int(expected.size()));
        // The total leaves out the search but respects the departed toggle, while count() is what
        // remains after both.
        int total = 0;
        for (const auto &[n, e] : reference.entries)
            total += e.left.isNull() || reference.showDeparted ? 1 : 0;
        QCOMPARE(model.totalCount(), total);
        // Picking a random row needs at least one. The seen time advances a second per step, so
        // the displayed minute changes during the run: step 59 still gives 14:02, step 60 gives
        // 14:03.
        if (!expected.isEmpty()) {
            const int row = random.bounded(int(expected.size()));
            const auto &e = reference.entries.at(expected.at(row));
            const QModelIndex index = model.index(row);
            QCOMPARE(index.data(PointDeviceModel::NameRole).toString(), e.name);
            QCOMPARE(index.data(PointDeviceModel::BusyRole).toBool(), !e.busyText.isEmpty());
            QCOMPARE(index.data(PointDeviceModel::DepartedRole).toBool(), !e.left.isNull());
            QCOMPARE(index.data(PointDeviceModel::SeenRole).toString(), e.seen.toString("HH:mm"));
            QCOMPARE(model.rowOf(e.node), row);
        }
    }
    // Every change went row by row: a reset would send a view back to the top.
    QCOMPARE(resets, 0);
}

void TestPointDeviceModel::departedAreBounded()
{
    // Ever new nodes that come and go: the ones that left first are forgotten.
    PointDeviceModel model;
    // Departed nodes take up rows only when shown, and the checks below look them up by row.
    model.setShowDeparted(true);
    const QDateTime start = QDateTime::currentDateTime();
    const int nodes = PointDeviceModel::MaxDeparted + 50;
    for (int i = 0; i < nodes; ++i) {
        const QString node = QStringLiteral("n%1").arg(i);
        model.update({ node, node, "pos", "1", false, {}, start, {} });
        // Leave times one second apart give a clear order of departure. With 50 nodes over the
        // limit, n0 to n49 drop out and n50 is the oldest one kept.
        model.markLeft(node, start.addSecs(i));
    }
    model.update({ "live", "live", "pos", "1", false, {}, start, {} });
    QCOMPARE(model.count(), PointDeviceModel::MaxDeparted + 1);
    QCOMPARE(model.totalCount(), PointDeviceModel::MaxDeparted + 1);
    QCOMPARE(model.rowOf("n0"), -1);
    QCOMPARE(model.rowOf("n49"), -1);
    QVERIFY(model.rowOf("n50") >= 0);
    QVERIFY(model.rowOf(QStringLiteral("n%1").arg(nodes - 1)) >= 0);
    // One that comes back is no longer counted among those that left.
    model.update({ "n50", "n50", "pos", "1", false, {}, start, {} });
    // The return of n50 leaves MaxDeparted - 1 departed nodes, so "live" just fills the limit and
    // nobody is dropped. Were n50 still counted, this leave would exceed the limit by one and push
    // out an old node.
    model.markLeft("live", start.addSecs(nodes));
    QVERIFY(model.rowOf("n50") >= 0);
    QVERIFY(model.rowOf("n51") >= 0);
    QCOMPARE(model.count(), PointDeviceModel::MaxDeparted + 1);
}

void TestPointDeviceModel::searchIgnoresCase_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("Cyrillic, upper case typed") << "КАСС" << QStringList { "pos-1", "pos-2" };
    QTest::newRow("Cyrillic, lower case listed upper") << "киоск" << QStringList { "kiosk-1" };
    QTest::newRow("ё in the name") << "ЁЛ" << QStringList { "pos-3" };
    // The hyphen matters: the type "kiosk" has none, so only the node id can match.
    QTest::newRow("node id") << "KIOSK-" << QStringList { "kiosk-1" };
    QTest::newRow("type") << "POS" << QStringList { "pos-1", "pos-2", "pos-3" };
    QTest::newRow("version") << "4.12.1" << QStringList { "pos-2" };
    // The blanks must be stripped from the ends only; the one inside "касса 1" is part of the
    // match.
    QTest::newRow("blanks around") << "  касса 1 " << QStringList { "pos-1" };
    QTest::newRow("nothing") << "нет такого" << QStringList {};
}

void TestPointDeviceModel::searchIgnoresCase()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);

    PointDeviceModel model;
    const QDateTime now = QDateTime::currentDateTime();
    model.update({ "pos-1", "Касса 1", "pos", "4.12.0", true, {}, now, {} });
    model.update({ "pos-2", "касса 2", "pos", "4.12.1", false, {}, now, {} });
    model.update({ "pos-3", "Ёлочный", "pos", "4.12.2", false, {}, now, {} });
    model.update({ "kiosk-1", "Киоск самообслуживания 1", "kiosk", "4.12.3", false, {}, now, {} });
    model.setFilterText(filter);
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << model.index(row).data(PointDeviceModel::NodeRole).toString();
    // Row order is not the subject here, so the ids are sorted to compare with the expected lists,
    // which are written in sorted order.
    rows.sort();
    QCOMPARE(rows, shown);
    QCOMPARE(model.count(), int(shown.size()));
    // All four nodes are online, so the total stays 4 whatever the search hides, even when no row
    // is left.
    QCOMPARE(model.totalCount(), 4);
}

QTEST_GUILESS_MAIN(TestPointDeviceModel)
#include "tst_pointdevicemodel.moc"
