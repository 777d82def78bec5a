// The values cache of the grids against the real table model: what it reads, what a change
// of the model makes it read again, and what it keeps when a page is appended.
#include "checkedspy.h"
#include "gridvaluecache.h"
#include "remotedbmodel.h"

#include <QHash>
#include <QIdentityProxyModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

namespace {

/// Counts data() per role and passes everything else through.
class CountingProxy : public QIdentityProxyModel
{
public:
    // The count goes up by one for each role read, not for each cell, so a cell read in four roles
    // adds 4.
    QVariant data(const QModelIndex &index, int role) const override
    {
        ++calls;
        return QIdentityProxyModel::data(index, role);
    }
    // Mutable because data() is const and still has to count.
    mutable int calls = 0;
};

// Text that does not parse to an array gives an empty array, so a typing error in a test's JSON
// shows up as a model without rows.
QJsonArray rowsOf(const char *json)
{
    return QJsonDocument::fromJson(json).array();
}

} // namespace

class tst_GridValueCache : public QObject
{
    Q_OBJECT

private slots:
    // Builds a fresh chain for each test and each data row: the model, the counting proxy over it,
    // and the cache on the proxy. The cache never sees the model directly, so its reads are all
    // counted.
    void init()
    {
        m_model = std::make_unique<RemoteDbModel>();
        m_model->setEditable(true);
        // Row 1 holds a null name, which tells a null value apart from text; the tests rely on
        // these three rows and their order.
        m_model->resetData({ QStringLiteral("id"), QStringLiteral("name") },
            rowsOf(R"([[1, "apple"], [2, null], [3, "plum"]])"), { QStringLiteral("INTEGER"), QStringLiteral("TEXT") });
        m_proxy = std::make_unique<CountingProxy>();
        m_proxy->setSourceModel(m_model.get());
        m_cache = std::make_unique<GridValueCache>();
        m_cache->setModel(m_proxy.get());
    }

    // Goes from the cache back to the model, so that nothing outlives the object it reads from.
    void cleanup()
    {
        m_cache.reset();
        m_proxy.reset();
        m_model.reset();
    }

    void readsEachCellOnce()
    {
        QVariantMap values = m_cache->values(0, 1);
        QCOMPARE(values.value(QStringLiteral("display")).toString(), QStringLiteral("apple"));
        QCOMPARE(values.value(QStringLiteral("isNull")).toBool(), false);
        values = m_cache->values(1, 1);
        QCOMPARE(values.value(QStringLiteral("display")).toString(), QStringLiteral("NULL"));
        QCOMPARE(values.value(QStringLiteral("isNull")).toBool(), true);
        // Taken after both cells were read once. Reading them again below must leave the proxy's
        // counter at this number.
        const int calls = m_proxy->calls;
        QCOMPARE(calls, 8); // four roles of two cells
        m_cache->values(0, 1);
        m_cache->values(1, 1);
        QCOMPARE(m_proxy->calls, calls);
    }

    // What each change of the model makes the cache read again, and whether the cells
    // are told (generation).
    void changesReachTheCache_data()
    {
        // The change column names the branch taken in changesReachTheCache(). The display01 and
        // edited01 columns describe the cell at row 0, column 1 after it, and cachedRows the rows
        // still held before anything is read again.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("told");
        QTest::addColumn<QString>("display01");
        QTest::addColumn<bool>("edited01");
        QTest::addColumn<QString>("error02");
        QTest::addColumn<int>("cachedRows");

        // Both rows stay in the cache, yet the edited cell has to show its new text.
        QTest::newRow("edit") << "edit" << true << "apricot" << true << "" << 2;
        QTest::newRow("row error") << "error" << true << "apple" << false << "" << 2;
        QTest::newRow("editable flag only") << "editable" << false << "apple" << false << "" << 2;
        QTest::newRow("page appended") << "append" << false << "apple" << false << "" << 2;
        // Row 0 is removed, so the row with the null name moves up into its place and the display
        // becomes NULL. Row numbers have shifted, so no cached row may stay.
        QTest::newRow("row removed") << "remove" << true << "NULL" << false << "" << 0;
        QTest::newRow("reset") << "reset" << true << "x" << false << "" << 0;
    }

    void changesReachTheCache()
    {
        QFETCH(QString, change);
        QFETCH(bool, told);
        QFETCH(QString, display01);
        QFETCH(bool, edited01);
        QFETCH(int, cachedRows);

        // Two cells in different rows, 0 and 2, which makes the 2 cached rows that the table
        // expects after changes that keep them.
        m_cache->values(0, 1);
        m_cache->values(2, 0);
        // Created after the first reads, so it records only what the change causes.
        CheckedSpy generation(m_cache.get(), &GridValueCache::generationChanged);
        QVERIFY(generation.isValid());

        if (change == QLatin1String("edit"))
            QVERIFY(m_model->setCell(0, 1, QStringLiteral("apricot")));
        else if (change == QLatin1String("error"))
            m_model->setRowError(2, QStringLiteral("conflict"));
        else if (change == QLatin1String("editable"))
            m_model->setEditable(false);
        else if (change == QLatin1String("append"))
            m_model->appendRows(rowsOf(R"([[4, "fig"]])"));
        else if (change == QLatin1String("remove"))
            m_model->removeRow(0);
        else if (change == QLatin1String("reset"))
            m_model->resetData({ QStringLiteral("a"), QStringLiteral("b") }, rowsOf(R"([[9, "x"]])"), {});

        // Only whether there was a signal matters here, not how many a change sends.
        QCOMPARE(generation.size() > 0, told);
        if (change != QLatin1String("error"))
            QCOMPARE(m_cache->cachedRows(), cachedRows);
        // Read after the row count was checked, because values() fills the cache again: after a
        // reset, the count of 0 would already be 1.
        const QVariantMap values = m_cache->values(0, 1);
        QCOMPARE(values.value(QStringLiteral("display")).toString(), display01);
        QCOMPARE(values.value(QStringLiteral("isEdited")).toBool(), edited01);
        if (change == QLatin1String("error")) {
            // The error belongs to row 2 as a whole and is read through its column 0, while row 0
            // must stay without one.
            QCOMPARE(m_cache->values(2, 0).value(QStringLiteral("rowError")).toString(), QStringLiteral("conflict"));
            QCOMPARE(m_cache->values(0, 1).value(QStringLiteral("rowError")).toString(), QString());
        }
    }

    // A cache that has seen rows far apart keeps the rows around the one asked for.
    void prunesAroundTheRowAsked()
    {
        // 2000 rows leave room for a full cache both at the start and from row 1400 on, with a
        // wide gap between the two.
        QJsonArray rows;
        for (int i = 0; i < 2000; ++i)
            rows.append(QJsonArray { i, QStringLiteral("r%1").arg(i) });
        m_model->resetData({ QStringLiteral("id"), QStringLiteral("name") }, rows, {});
        for (int row = 0; row < GridValueCache::RowLimit; ++row)
            m_cache->values(row, 0);
        // A cache filled exactly to the limit is not pruned; the next new row is what sets it off.
        QCOMPARE(m_cache->cachedRows(), GridValueCache::RowLimit);
        // One row above the limit. The rows kept lie within a quarter of the limit, 128, around
        // row 1500, and none of the rows 0 to 511 do, so only the new row is left.
        m_cache->values(1500, 0);
        QCOMPARE(m_cache->cachedRows(), 1);
        // Row 1500 is already cached and lies inside this range, so the loop ends with exactly the
        // limit again.
        for (int row = 1400; row < 1400 + GridValueCache::RowLimit; ++row)
            m_cache->values(row, 0);
        QCOMPARE(m_cache->cachedRows(), GridValueCache::RowLimit);
        // Asks for row 1300 in another column; the limit counts rows, not cells. Rows 1400 to 1428
        // are 29 rows, and with row 1300 the cache holds 30.
        m_cache->values(1300, 1);
        // Rows 1400 to 1300 + 128 stay, and the new one.
        QCOMPARE(m_cache->cachedRows(), 1300 + GridValueCache::RowLimit / 4 - 1400 + 1 + 1);
        QCOMPARE(m_cache->values(1300, 1).value(QStringLiteral("display")).toString(), QStringLiteral("r1300"));
    }

    // Roles are found by name: a model whose roles have other numbers still fills every value.
    void rolesByName()
    {
        QStandardItemModel other(1, 1);
        constexpr int NullRole = Qt::UserRole + 40;
        constexpr int ErrorRole = Qt::UserRole + 41;
        // There is no isEdited role here, so the cache has to fall back to false for it, as
        // checked below.
        other.setItemRoleNames({ { Qt::DisplayRole, "display" }, { NullRole, "isNull" }, { ErrorRole, "rowError" } });
        auto *item = new QStandardItem(QStringLiteral("text"));
        item->setData(true, NullRole);
        item->setData(QStringLiteral("failed"), ErrorRole);
        // The model takes ownership of the item. The plain pointer stays usable for the changes
        // further down while the model lives.
        other.setItem(0, 0, item);
        GridValueCache cache;
        cache.setModel(&other);
        const QVariantMap values = cache.values(0, 0);
        QCOMPARE(values.value(QStringLiteral("display")).toString(), QStringLiteral("text"));
        QCOMPARE(values.value(QStringLiteral("isNull")).toBool(), true);
        QCOMPARE(values.value(QStringLiteral("isEdited")).toBool(), false);
        QCOMPARE(values.value(QStringLiteral("rowError")).toString(), QStringLiteral("failed"));

        // A change of a role the cells do not show leaves them alone.
        CheckedSpy generation(&cache, &GridValueCache::generationChanged);
        // This role has no name in the model, so it cannot be one of the values the cache hands
        // out.
        item->setData(1, Qt::UserRole + 99);
        QCOMPARE(generation.size(), 0);
        item->setData(false, NullRole);
        // The spy counts from its creation, so this is one signal for the two changes together,
        // caused by the second.
        QCOMPARE(generation.size(), 1);
        QCOMPARE(cache.values(0, 0).value(QStringLiteral("isNull")).toBool(), false);
    }

    // The proxy is destroyed while the cache still points to it and has a value stored. The stored
    // "apple" must not be served any more, and model() must turn null instead of dangling.
    void modelGoneGivesEmptyValues()
    {
        m_cache->values(0, 1);
        m_proxy.reset();
        const QVariantMap values = m_cache->values(0, 1);
        QCOMPARE(values.value(QStringLiteral("display")).toString(), QString());
        QCOMPARE(m_cache->model(), nullptr);
    }

private:
    // Declared in the order they build on each other; members are destroyed in reverse, so the
    // cache would go first even without cleanup().
    std::unique_ptr<RemoteDbModel> m_model;
    std::unique_ptr<CountingProxy> m_proxy;
    std::unique_ptr<GridValueCache> m_cache;
};

QTEST_MAIN(tst_GridValueCache)

#include "tst_gridvaluecache.moc"
