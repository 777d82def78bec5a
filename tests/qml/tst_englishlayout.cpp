// The main window in English at its own size, 1200 x 800: English texts are longer than
// the Russian ones in places, and a text that no longer fits its control is cut off or
// runs over its neighbours. Each state leaves a screenshot beside the test for review.
#include "loadmainwindow.h"
#include "qttranslations.h"
#include "receiverfixture.h"

#include <QDir>
#include <QQuickItem>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

class TestEnglishLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void textsFit_data();
    void textsFit();

private:
    QObject *child(const char *name) const { return windowChild(m_window, name); }
    bool enterState(const QString &state);
    QStringList overflowing(const QString &scope) const;

    std::unique_ptr<ReceiverFixture> m_fx;
    std::unique_ptr<MainWindowServices> m_app;
    QQuickWindow *m_window = nullptr;
};

void TestEnglishLayout::initTestCase()
{
    // Before the services, as at start-up: their first status texts are set as they are built.
    QCOMPARE(installTranslations(QCoreApplication::instance(), false), QStringList { QStringLiteral("kordex") });
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0-19"));
    m_fx = std::make_unique<ReceiverFixture>();
    QVERIFY(m_fx->started);
    m_app = std::make_unique<MainWindowServices>(m_fx->settings.get());
    m_window = m_app->load();
    QVERIFY(m_window);
    QCOMPARE(m_window->size(), QSize(1200, 800));
    QCOMPARE(child("connectButton")->property("text").toString(), QStringLiteral("Connect"));
}

void TestEnglishLayout::cleanupTestCase()
{
    m_app.reset(); // deletes the image provider before the receiver, as at exit
    m_fx.reset();
}

void TestEnglishLayout::textsFit_data()
{
    // In this order: each state builds on the one before.
    QTest::addColumn<QString>("state");
    // The item whose texts are measured; empty: the whole window.
    QTest::addColumn<QString>("scope");
    for (const char *state : { "screen", "point", "database", "logs", "table", "filter" })
        QTest::addRow("%s", state) << QString::fromLatin1(state) << QString();
    // The card narrows the table pane, whose hints then elide in any language, as meant.
    QTest::addRow("card") << QStringLiteral("card") << QStringLiteral("recordPanel");
    QTest::addRow("console") << QStringLiteral("console") << QString();
    QTest::addRow("settings") << QStringLiteral("settings") << QStringLiteral("settingsDialog");
}

bool TestEnglishLayout::enterState(const QString &state)
{
    QObject *tabBar = child("tabBar");
    if (state == QLatin1String("screen")) {
        m_app->receiver.connectVideo(QStringLiteral("1234"));
        return QTest::qWaitFor([&] { return m_app->receiver.isConnected(); }, TestWait::Timeout);
    }
    if (state == QLatin1String("point")) {
        tabBar->setProperty("currentIndex", 2);
        return true;
    }
    if (state == QLatin1String("database")) {
        tabBar->setProperty("currentIndex", 1);
        return QTest::qWaitFor(
            [&] { return m_app->remoteDb.ready() && !m_app->remoteDb.tables().isEmpty(); }, TestWait::Timeout);
    }
    if (state == QLatin1String("logs")) {
        m_app->remoteDb.setDb(QStringLiteral("logs"));
        return QTest::qWaitFor([&] { return child("dbBox")->property("currentIndex").toInt() == 1; }, 3000);
    }
    if (state == QLatin1String("table")) {
        // A table with an unsaved edit in write mode: the edits bar with its buttons shows too.
        m_app->remoteDb.setDb(QStringLiteral("point"));
        const auto listsGoods = [&] {
            for (const QVariant &table : m_app->remoteDb.tables()) {
                if (table.toString() == QLatin1String("goods")
                    || table.toMap().value(QStringLiteral("name")).toString() == QLatin1String("goods"))
                    return true;
            }
            return false;
        };
        if (!QTest::qWaitFor(listsGoods, TestWait::Timeout))
            return false;
        return m_app->editGoodsName();
    }
    if (state == QLatin1String("filter")) {
        // Two condition rows with their boxes, the all/any box, and the SQL condition field.
        QMetaObject::invokeMethod(child("addConditionButton"), "clicked");
        QMetaObject::invokeMethod(child("addConditionButton"), "clicked");
        QMetaObject::invokeMethod(child("sqlButton"), "toggle");
        return QTest::qWaitFor([&] { return child("matchBox")->property("visible").toBool(); }, 3000);
    }
    if (state == QLatin1String("card")) {
        QMetaObject::invokeMethod(child("cardButton"), "toggle");
        if (!QTest::qWaitFor([&] { return child("recordPanel")->property("visible").toBool(); }, 3000))
            return false;
        // A row of the grid, so that the card lists its fields.
        QQuickItem *grid = qobject_cast<QQuickItem *>(child("grid"));
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier,
            grid->mapToScene(QPointF(grid->width() / 2, grid->height() / 3)).toPoint());
        return QTest::qWaitFor([&] { return child("recordPanel")->property("row").toInt() >= 0; }, 3000);
    }
    if (state == QLatin1String("console")) {
        QMetaObject::invokeMethod(child("cardButton"), "toggle");
        QMetaObject::invokeMethod(child("consoleButton"), "toggle");
        return QTest::qWaitFor([&] { return child("consolePanel")->property("visible").toBool(); }, 3000);
    }
    if (state == QLatin1String("settings")) {
        QObject *dialog = child("settingsDialog");
        QMetaObject::invokeMethod(dialog, "open");
        return QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 3000);
    }
    return false;
}

namespace {
QString describe(const QQuickItem *item)
{
    QString name = item->objectName();
    for (const QQuickItem *up = item->parentItem(); name.isEmpty() && up; up = up->parentItem())
        name = up->objectName();
    return QStringLiteral("\"%1\" (%2 in %3: %4 wide, needs %5)")
        .arg(item->property("text").toString(), QString::fromLatin1(item->metaObject()->className()), name)
        .arg(item->width())
        .arg(std::max(item->implicitWidth(), item->property("contentWidth").toReal()));
}

void collect(const QQuickItem *item, const QRectF &window, QStringList *found)
{
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    // Delegates scrolled out of sight are not on the screen.
    const QRectF onWindow = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const bool shown = onWindow.intersects(window);
    if (shown && item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
        const bool wraps = item->property("wrapMode").toInt() != 0;
        const bool elides = item->property("elide").toInt() != Qt::ElideNone;
        if (item->property("truncated").toBool())
            found->append(describe(item));
        else if (!wraps && !elides && item->implicitWidth() > item->width() + 1)
            found->append(describe(item));
    }
    // A combo box that is not editable shows its choice in a text line, which cuts a long
    // text off silently.
    const QQuickItem *parent = item->parentItem();
    if (shown && item->inherits("QQuickTextInput") && parent && parent->inherits("QQuickComboBox")
        && !parent->property("editable").toBool() && item->property("contentWidth").toReal() > item->width() + 1)
        found->append(describe(item));
    for (const QQuickItem *child : item->childItems())
        collect(child, window, found);
}
} // namespace

QStringList TestEnglishLayout::overflowing(const QString &scope) const
{
    const QQuickItem *root = m_window->contentItem();
    if (!scope.isEmpty()) {
        QObject *object = m_window->findChild<QObject *>(scope);
        // A popup's items hang below its content item.
        if (QObject *content = object ? object->property("contentItem").value<QObject *>() : nullptr)
            object = content;
        root = qobject_cast<const QQuickItem *>(object);
        if (!root)
            return { QStringLiteral("no item %1").arg(scope) };
    }
    QStringList found;
    collect(root, QRectF(QPointF(0, 0), m_window->size()), &found);
    return found;
}

void TestEnglishLayout::textsFit()
{
    QFETCH(QString, state);
    QFETCH(QString, scope);
    QVERIFY2(enterState(state), qPrintable(state));
    // Let bindings, layouts and the dialog's opening settle before measuring.
    QTest::qWait(300);
    QVERIFY(m_window->grabWindow().save(QDir::current().filePath(QStringLiteral("english-%1.png").arg(state))));
    const QStringList found = overflowing(scope);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestEnglishLayout)
#include "tst_englishlayout.moc"
