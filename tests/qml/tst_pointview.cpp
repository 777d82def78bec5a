// The "Точка" tab on the real QML engine: the point broker against a real mosquitto with
// the simulator's devices on it, and a session started from a device joining the screen
// session of the main window.
#include "loadmainwindow.h"
#include "mosquittobroker.h"
#include "mqttpeer.h"
#include "receiverfixture.h"
#include "simpointdevices.h"
#include "testwait.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtQml/QQmlExtensionPlugin>

// Exercises the tab that lists a point's devices, building a new broker, simulator, set of three
// devices and main window for each test run, so nothing carries over between tests. A test fills
// in the domain and point number and presses a button, then polls with a timeout, because
// presences and replies arrive through the event loop. What the operator sees is read from the
// visible list entries and labels, and is often compared with the point broker's own state. Some
// tests put further MQTT peers on the same topics to add devices. List entries can be rebuilt when
// the model changes, so they are looked up again after a wait.
Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

class TestPointView : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function, and around each data row of
    // those that have rows.
    void init();
    void cleanup();
    void startsIdle();
    void emptyPointIdAsksForIt();
    void enterWatchesAndTrimsTheDomain();
    void sessionFromADevice();
    void pendingCommandDisablesOnlyItsDevice();
    void buttonsWaitForTheBroker();
    void killedDeviceLeavesTheList();
    void everyControlHasAName();
    void listHoldsStill();
    void seenAndLeft_data();
    void seenAndLeft();
    void searchFiltersTheList_data();
    void searchFiltersTheList();
    void journalShowsTheTraffic();
    void recentPointsOffered();

private:
    // Looks below the given item, or in the whole window when none is given. A missing item gives
    // a warning with its name and null; most callers use the result at once, so that warning is
    // the clue when a test crashes.
    QQuickItem *item(const char *name, QQuickItem *under = nullptr) const
    {
        // The cast gives both branches one type, as an item and a window share no closer base that
        // converts by itself.
        QObject *root = under ? static_cast<QObject *>(under) : m_window;
        auto *found = root->findChild<QQuickItem *>(QLatin1String(name));
        if (!found)
            qWarning("no item %s", name);
        return found;
    }
    // The item must exist, since the result of item() is not checked.
    QString text(const char *name) const { return item(name)->property("text").toString(); }
    /// Visible items of that name in the window's visual tree (delegates and popups included).
    QList<QQuickItem *> visibleItems(const char *name) const
    {
        // Breadth first from the root content item. isVisible() takes hidden ancestors into
        // account. The result is in tree order, not screen order, so a caller that cares about
        // position sorts it.
        QList<QQuickItem *> found;
        QList<QQuickItem *> queue { m_window->contentItem() };
        while (!queue.isEmpty()) {
            QQuickItem *next = queue.takeFirst();
            if (next->objectName() == QLatin1String(name) && next->isVisible())
                found << next;
            queue << next->childItems();
        }
        return found;
    }
    /// The device entries now shown, in list order.
    QList<QQuickItem *> entries() const;
    QQuickItem *entry(const QString &name) const;
    // Device entries share the same button names, so the search has to start from one entry.
    QQuickItem *button(QQuickItem *entry, const char *name) const { return item(name, entry); }
    void click(QQuickItem *target);
    void showPointTab();
    void watch(const QString &domain, const QString &pointId);

    // Declared in the order they depend on each other: if cleanup() did not run, reverse
    // destruction would still take the window first and mosquitto last.
    std::unique_ptr<MosquittoBroker> m_mosquitto;
    std::unique_ptr<ReceiverFixture> m_fx;
    std::unique_ptr<SimPointDevices> m_devices;
    std::unique_ptr<MainWindowServices> m_app;
    QQuickWindow *m_window = nullptr;
    QStringList m_log;
};

void TestPointView::init()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0-19"));
    m_log.clear();
    // The broker starts first because its port goes into both the receiver's settings and the
    // devices' configuration.
    m_mosquitto = std::make_unique<MosquittoBroker>();
    QVERIFY(m_mosquitto->start());
    m_fx = std::make_unique<ReceiverFixture>();
    QVERIFY(m_fx->started);
    m_fx->settings->setMqttHost(QStringLiteral("127.0.0.1"));
    m_fx->settings->setMqttPort(m_mosquitto->port());

    // The devices need their own configuration with the broker's port and the point they announce
    // themselves on. Tests that want to see them watch "demo" and 5.
    SimConfig config = ReceiverFixture::defaultConfig();
    config.mqttPort = m_mosquitto->port();
    config.pointDomain = QStringLiteral("demo");
    config.pointId = 5;
    m_devices = std::make_unique<SimPointDevices>(m_fx->sim.get(), config);
    connect(m_devices.get(), &SimPointDevices::logLine, this, [this](const QString &line) { m_log << line; });
    connect(m_fx->sim.get(), &SimServer::logLine, this, [this](const QString &line) { m_log << line; });
    m_devices->start();
    // With the devices online before the window exists, a later watch() gets their retained
    // presences at once and a test can expect three entries.
    QVERIFY(QTest::qWaitFor([this] { return m_devices->allOnline(); }, TestWait::Timeout));

    m_app = std::make_unique<MainWindowServices>(m_fx->settings.get());
    m_window = m_app->load();
    QVERIFY(m_window);
    showPointTab();
}

void TestPointView::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << m_log.mid(qMax(0, int(m_log.size()) - 60)).join(QLatin1Char('\n'));
    // The window goes first, as its services use the fixture's settings; the devices hold a raw
    // pointer to the fixture's simulator, so they go before the fixture.
    m_app.reset();
    m_devices.reset();
    m_fx.reset();
    m_mosquitto.reset();
    // Cleared so that the next init() cannot leave a stale window behind if it fails before
    // loading a new one.
    m_window = nullptr;
}

// Returns the delegates that exist at this moment. A list view creates them for the visible part
// and a margin around it, so the size equals the number of devices just for a short list; use the
// model's count for a long one.
QList<QQuickItem *> TestPointView::entries() const
{
    QList<QQuickItem *> list;
    // Delegates hang under the view's inner content item. It can have other children, such as a
    // highlight, and the deviceName test sorts those out.
    auto *view = item("deviceList");
    auto *content = view->property("contentItem").value<QQuickItem *>();
    for (QQuickItem *child : content->childItems()) {
        if (child->findChild<QQuickItem *>(QStringLiteral("deviceName")) && child->isVisible())
            list << child;
    }
    // The child order reflects when delegates were created, not where they stand, so the vertical
    // position decides.
    std::sort(list.begin(), list.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return list;
}

QQuickItem *TestPointView::entry(const QString &name) const
{
    for (QQuickItem *candidate : entries()) {
        // Compares the beginning because the main till's label goes on after its name: "Касса 1"
        // finds "Касса 1 · главная касса". The topmost match wins, so a name such as "Касса 10"
        // would need care.
        if (item("deviceName", candidate)->property("text").toString().startsWith(name))
            return candidate;
    }
    return nullptr;
}

void TestPointView::click(QQuickItem *target)
{
    // Turns a missing target into a test failure before it is used. It leaves click() alone; the
    // calling test goes on to its next line.
    QVERIFY(target);
    // Scene coordinates are window coordinates here, so the click goes through the normal hit
    // testing and reaches whatever lies on top at that point.
    const QPointF center = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, {}, center.toPoint());
}

void TestPointView::showPointTab()
{
    // The tab is chosen by index. The wait makes sure that its button is laid out and can be
    // clicked.
    m_window->findChild<QObject *>(QStringLiteral("tabBar"))->setProperty("currentIndex", 2);
    QVERIFY(QTest::qWaitFor([this] { return item("showButton")->isVisible(); }, TestWait::Timeout));
}

void TestPointView::watch(const QString &domain, const QString &pointId)
{
    // The texts are set as properties, without key events; typing and the Enter key have their own
    // test.
    item("domainField")->setProperty("text", domain);
    item("pointIdField")->setProperty("text", pointId);
    click(item("showButton"));
}

void TestPointView::startsIdle()
{
    QCOMPARE(text("pointStatusLabel"), QString());
    QVERIFY(!item("stopButton")->isEnabled());
    QVERIFY(entries().isEmpty());
    QCOMPARE(item("domainField")->property("placeholderText").toString(), QStringLiteral("Домен"));
    QCOMPARE(item("pointIdField")->property("placeholderText").toString(), QStringLiteral("ID точки"));
    // Nothing is watched until asked, even with a last point stored.
    QTest::qWait(200);
    QVERIFY(!m_app->pointBroker.watching());
}

void TestPointView::emptyPointIdAsksForIt()
{
    // The button accepts the click, and the refusal shows in the status text while no watch is
    // started.
    watch(QStringLiteral("demo"), QString());
    QCOMPARE(text("pointStatusLabel"), QStringLiteral("Укажите домен и ID точки"));
    QVERIFY(!m_app->pointBroker.watching());
}

void TestPointView::enterWatchesAndTrimsTheDomain()
{
    item("domainField")->setProperty("text", QStringLiteral("  demo  "));
    QQuickItem *idField = item("pointIdField");
    idField->forceActiveFocus();
    // The letter comes before the digit, so a field that took it would read "x5" in the comparison
    // below.
    QTest::keyClick(m_window, Qt::Key_X); // refused by the validator
    QTest::keyClick(m_window, Qt::Key_5);
    QCOMPARE(idField->property("text").toString(), QStringLiteral("5"));
    QTest::keyClick(m_window, Qt::Key_Return);
    // Entries and readiness are awaited together because they come from different messages, and
    // the checks that follow need both.
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3 && m_app->pointBroker.ready(); }, TestWait::Timeout));
    QCOMPARE(text("domainField"), QStringLiteral("demo"));
    QCOMPARE(text("pointIdField"), QStringLiteral("5"));
    QVERIFY(item("stopButton")->isEnabled());
    QCOMPARE(text("pointStatusLabel"), QString());

    QStringList shown;
    // Name and detail are joined per row, so one comparison checks the texts, their pairing and
    // the order of the list.
    for (QQuickItem *row : entries())
        shown << item("deviceName", row)->property("text").toString() + QStringLiteral(" | ")
                + item("deviceDetail", row)->property("text").toString();
    QCOMPARE(shown,
        (QStringList { QStringLiteral("Касса 1 · главная касса | pos, версия 4.12.0"),
            QStringLiteral("Касса 2 | pos, версия 4.12.1"),
            QStringLiteral("Киоск самообслуживания 1 | kiosk, версия 4.12.2") }));

    // Stopping empties the list even though the devices are still online and their presences stay
    // on the broker.
    click(item("stopButton"));
    QVERIFY(QTest::qWaitFor([this] { return entries().isEmpty(); }, TestWait::Timeout));
    QVERIFY(!item("stopButton")->isEnabled());
    QCOMPARE(text("pointStatusLabel"), QString());
}

void TestPointView::sessionFromADevice()
{
    // A session is running; the device's code replaces it on the "Экран" tab.
    QVERIFY(ReceiverFixture::startSession(m_app->receiver));
    // Clicks are aimed at window coordinates, so this tab must be in front before watch() presses
    // its button.
    showPointTab();
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3 && m_app->pointBroker.ready(); }, TestWait::Timeout));
    QStringList statuses;
    // Connected after the first session is up, so the first entry recorded belongs to the change
    // of sessions.
    connect(&m_app->receiver, &VideoReceiver::statusChanged, this, [&] { statuses << m_app->receiver.status(); });

    QQuickItem *kassa2 = entry(QStringLiteral("Касса 2"));
    QVERIFY(kassa2);
    click(button(kassa2, "remoteButton"));
    // The code may be empty for a moment between the sessions, so a value that is merely different
    // from the old one is not enough.
    QVERIFY(QTest::qWaitFor(
        [this] { return m_app->receiver.code() != QStringLiteral("1234") && !m_app->receiver.code().isEmpty(); },
        TestWait::Timeout));
    const QString code = m_app->receiver.code();
    // The simulator must know the code as a room; this shows that it came from the device's reply
    // and not from the window.
    QVERIFY(m_fx->sim->roomCodes().contains(code));
    // value(0) gives an empty string if no status was recorded, so the comparison fails cleanly
    // where an index would assert. "Отключено" coming first shows that the running session was
    // ended before the new one began.
    QCOMPARE(statuses.value(0), QStringLiteral("Отключено"));
    QCOMPARE(m_window->findChild<QObject *>(QStringLiteral("codeField"))->property("text").toString(), code);
    // Index 0 is the screen tab: the window has moved there by itself.
    QCOMPARE(m_window->findChild<QObject *>(QStringLiteral("tabBar"))->property("currentIndex").toInt(), 0);
    QCOMPARE(m_app->pointBroker.status(), QStringLiteral("«Касса 2»: сеанс начат"));
    QVERIFY(ReceiverFixture::waitForStatus(m_app->receiver, QStringLiteral("Подключено")));
}

void TestPointView::pendingCommandDisablesOnlyItsDevice()
{
    // Without an answer the command stays pending, which keeps the in-between state on screen long
    // enough to be checked.
    m_devices->setAnswer(QStringLiteral("never"));
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3 && m_app->pointBroker.ready(); }, TestWait::Timeout));
    QQuickItem *kiosk = entry(QStringLiteral("Киоск"));
    QVERIFY(button(kiosk, "dbButton")->isEnabled());
    click(button(kiosk, "dbButton"));
    // The entry is fetched anew in each try, because the status change may have replaced the
    // delegate the earlier pointer referred to.
    QVERIFY(QTest::qWaitFor(
        [&] {
            kiosk = entry(QStringLiteral("Киоск"));
            return kiosk && item("deviceDetail", kiosk)->property("text").toString() == QStringLiteral("Выгрузка БД…");
        },
        TestWait::Timeout));
    // One pending command blocks both buttons of its device, not just the one that was pressed.
    QVERIFY(!button(kiosk, "dbButton")->isEnabled());
    QVERIFY(!button(kiosk, "remoteButton")->isEnabled());
    QCOMPARE(text("pointStatusLabel"), QStringLiteral("«Киоск самообслуживания 1»: выгрузка БД на сервер…"));
    for (const QString &other : { QStringLiteral("Касса 1"), QStringLiteral("Касса 2") }) {
        QVERIFY(button(entry(other), "dbButton")->isEnabled());
        QVERIFY(button(entry(other), "remoteButton")->isEnabled());
    }

    // A second command is sent while the kiosk's is still unanswered. Pending commands are thus
    // kept per device, and the status line follows the latest one.
    click(button(entry(QStringLiteral("Касса 1")), "remoteButton"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return item("deviceDetail", entry(QStringLiteral("Касса 1")))->property("text").toString()
                == QStringLiteral("Запуск сеанса…");
        },
        TestWait::Timeout));
    QCOMPARE(text("pointStatusLabel"), QStringLiteral("«Касса 1»: запуск сеанса…"));
}

void TestPointView::buttonsWaitForTheBroker()
{
    // A broker that takes the connection and never answers: the receiver stays
    // connecting, and a presence shows the entry.
    QTcpServer silent;
    // The system completes the TCP connection for a listening socket, but no MQTT acknowledgement
    // follows, so the client cannot become ready.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // The window is already loaded at this point, so the test relies on the port being read when
    // the watch starts.
    m_fx->settings->setMqttPort(silent.serverPort());
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QCOMPARE(text("pointStatusLabel"), QStringLiteral("Подключение к брокеру…"));
    // Handed straight to the point broker, since nothing can arrive through a connection that was
    // not completed. Topic and payload carry the same device id.
    m_app->pointBroker.deliverMessage(R"({"uuid":"pos-1","name":"Касса 9","type":"pos","version_code":"1"})",
        QStringLiteral("demo/point/5/presence/pos-1"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 1; }, TestWait::Timeout));
    QCOMPARE(text("pointStatusLabel"), QStringLiteral("Подключение к брокеру…"));
    QVERIFY(!m_app->pointBroker.ready());
    // The entry is there but cannot be used: the buttons depend on the broker being ready, not
    // just on a device being known.
    QVERIFY(!button(entries().at(0), "remoteButton")->isEnabled());
    QVERIFY(!button(entries().at(0), "dbButton")->isEnabled());
}

void TestPointView::killedDeviceLeavesTheList()
{
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3; }, TestWait::Timeout));
    // The first node is the main till. It says no goodbye, so its entry has to disappear through
    // the will that the broker publishes for it.
    QVERIFY(m_devices->kill(m_devices->nodes().at(0)));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 2; }, TestWait::Timeout));
    QVERIFY(!entry(QStringLiteral("Касса 1")));
}

void TestPointView::everyControlHasAName()
{
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3; }, TestWait::Timeout));
    // Offscreen there is no assistive technology, so what is checked here is what the view
    // itself declares; every control and every text the operator reads must be among it.
    QQuickItem *view = item("pointView");
    QVERIFY(view);
    QStringList named;
    int controls = 0;
    // The visual tree: list delegates are not QObject children of the view.
    QList<QQuickItem *> items;
    // A queue in place of recursion; items also grows into a fixed snapshot, so asking for
    // accessibility interfaces below does not disturb the walk.
    QList<QQuickItem *> queue { view };
    while (!queue.isEmpty()) {
        QQuickItem *next = queue.takeFirst();
        items << next;
        queue << next->childItems();
    }
    for (QQuickItem *candidate : items) {
        if (!candidate->isVisible())
            continue;
        // An item that declares nothing for accessibility has no interface and is passed over. A
        // control that lost its declaration therefore shows up as missing from the expected list,
        // not here.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(candidate);
        if (!iface)
            continue;
        const QAccessible::Role role = iface->role();
        if (role != QAccessible::Button && role != QAccessible::CheckBox && role != QAccessible::EditableText
            && role != QAccessible::StaticText)
            continue;
        ++controls;
        // Static text is let through without a name. The object name is the failure message, to
        // tell which control it was.
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty() || role == QAccessible::StaticText,
            candidate->objectName().toLatin1().constData());
        // A control without an object name adds an empty string, so a newly added one breaks the
        // comparison until it is named and listed.
        named << candidate->objectName();
    }
    // Both lists are sorted, as the test is about which controls are present and not about their
    // order. Repeated names stay in, so their number counts too.
    named.sort();
    QStringList expected { QStringLiteral("domainField"), QStringLiteral("pointIdField"), QStringLiteral("showButton"),
        QStringLiteral("stopButton"), QStringLiteral("pointStatusLabel"), QStringLiteral("recentButton"),
        QStringLiteral("searchField"), QStringLiteral("deviceCountLabel"), QStringLiteral("showDepartedBox"),
        QStringLiteral("journalToggle") };
    // Five names for each of the three devices: 15, with the 10 above making 25.
    for (int i = 0; i < 3; ++i)
        expected << QStringLiteral("deviceName") << QStringLiteral("deviceDetail") << QStringLiteral("deviceSeen")
                 << QStringLiteral("remoteButton") << QStringLiteral("dbButton");
    expected.sort();
    // The comparison reports the first difference or the sizes, so the complete list is printed
    // for whoever has to update the expectation.
    if (named != expected)
        qInfo() << named;
    QCOMPARE(named, expected);
    QCOMPARE(controls, int(expected.size()));
}

namespace {

// Builds the payload a device would publish about itself. The node must equal the last level of
// the topic it is sent to. Changing the version is enough to make an update of a known device.
QByteArray presence(const QString &node, const QString &name, const QString &version = QStringLiteral("1"))
{
    return QJsonDocument(QJsonObject { { "uuid", node }, { "name", name }, { "type", "pos" },
                             { "version_code", version }, { "is_master", false } })
        .toJson(QJsonDocument::Compact);
}

} // namespace

void TestPointView::listHoldsStill()
{
    // Sixty more devices, so the list scrolls.
    MqttPeer peer(m_mosquitto->port(), QStringLiteral("more-devices"));
    QVERIFY(peer.connect());
    for (int i = 0; i < 60; ++i) {
        // Two digits with a leading zero, 00 to 59, so that sorting by text gives the numeric
        // order.
        const QString node = QStringLiteral("pos-m%1").arg(i, 2, 10, QLatin1Char('0'));
        // Retained, because the watch starts after these are published and would otherwise miss
        // them.
        QVERIFY(peer.publish(QStringLiteral("demo/point/5/presence/") + node,
            presence(node, QStringLiteral("Магазин %1").arg(i, 2, 10, QLatin1Char('0'))), true));
    }
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    PointDeviceModel *model = m_app->pointBroker.deviceModel();
    // Sixty from this peer and the simulator's three. The model is counted because most rows have
    // no delegate.
    QVERIFY(QTest::qWaitFor([&] { return model->count() == 63; }, TestWait::Timeout));

    // The operator scrolls down and points at a row in the middle.
    QQuickItem *list = item("deviceList");
    QVERIFY(QTest::qWaitFor([&] { return list->property("count").toInt() == 63; }, TestWait::Timeout));
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 30), Q_ARG(int, 0 /* Beginning */));
    QVERIFY(QTest::qWaitFor([&] { return list->property("contentY").toReal() > 100; }, TestWait::Timeout));
    // A fixed place in the window, a third across the list and halfway down. The test later asks
    // again what lies under this same point.
    const QPointF point = list->mapToScene(QPointF(list->width() / 3, list->height() / 2));
    // Returns the name of the row that covers the point, or an empty string when it falls between
    // rows or none is there.
    auto nameAt = [&] {
        for (QQuickItem *row : entries()) {
            const QRectF box = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
            if (box.contains(point))
                return item("deviceName", row)->property("text").toString();
        }
        return QString();
    };
    const QString pointed = nameAt();
    // An empty name before and after would compare equal and prove nothing.
    QVERIFY(!pointed.isEmpty());

    // Devices come before it, one above it changes, one above it leaves, one after it comes.
    QVERIFY(peer.publish("demo/point/5/presence/pos-a1", presence("pos-a1", "Аптечный киоск"), true));
    QVERIFY(peer.publish("demo/point/5/presence/pos-a2", presence("pos-a2", "Автомат"), true));
    QVERIFY(peer.publish("demo/point/5/presence/pos-m01", presence("pos-m01", "Магазин 01", "2"), true));
    // An empty retained payload clears the presence, so the broker forgets this device and the
    // list drops it.
    QVERIFY(peer.publish("demo/point/5/presence/pos-m02", QByteArray(), true));
    QVERIFY(peer.publish("demo/point/5/presence/pos-z", presence("pos-z", "Яблоко"), true));
    // 63 plus two, minus one, plus one gives 65, but the count is already 65 after the first two
    // arrivals. Waiting for pos-z as well, the last one sent, makes sure the change and the
    // departure have been handled.
    QVERIFY(QTest::qWaitFor([&] { return model->count() == 65 && model->rowOf("pos-z") >= 0; }, TestWait::Timeout));
    QTest::qWait(100); // a pass of painting and layout
    QCOMPARE(nameAt(), pointed);
    // A view reset to the top would fail here even if the name under the point happened to match.
    QVERIFY(list->property("contentY").toReal() > 100);
}

void TestPointView::seenAndLeft_data()
{
    // Chooses between kill() and an orderly stop() of the same device.
    QTest::addColumn<bool>("killed");
    // The simulator's devices, like a real one, clear their presence with an empty retained
    // message both when they say goodbye and through their will: the two look the same.
    QTest::newRow("said goodbye") << false;
    QTest::newRow("connection lost") << true;
}

void TestPointView::seenAndLeft()
{
    QFETCH(bool, killed);

    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3; }, TestWait::Timeout));
    // Anchored at both ends, so nothing may follow the hours and minutes. The time itself is not
    // compared, as it depends on when the test runs.
    const QRegularExpression time(QStringLiteral("^ · в сети с \\d\\d:\\d\\d$"));
    for (QQuickItem *row : entries())
        QVERIFY2(time.match(item("deviceSeen", row)->property("text").toString()).hasMatch(),
            qPrintable(item("deviceSeen", row)->property("text").toString()));
    // Shown entries out of those that could be shown. Departed devices enter the second number
    // only while their box is checked: below it is 2 of 2, then 3 of 3.
    QCOMPARE(text("deviceCountLabel"), QStringLiteral("Устройств: 3 из 3"));

    const QString node = m_devices->nodes().at(0); // Касса 1
    if (killed)
        QVERIFY(m_devices->kill(node));
    else
        m_devices->device(node)->stop();
    // By default the list is the one of the plain view: the device is gone.
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 2; }, TestWait::Timeout));
    QVERIFY(!entry(QStringLiteral("Касса 1")));
    QCOMPARE(text("deviceCountLabel"), QStringLiteral("Устройств: 2 из 2"));
    // Checked beside the label, so the device has really left the broker's list and is not merely
    // hidden in the view.
    QCOMPARE(m_app->pointBroker.devices().size(), 2);

    click(item("showDepartedBox"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3; }, TestWait::Timeout));
    QQuickItem *gone = entry(QStringLiteral("Касса 1"));
    QVERIFY(gone);
    QVERIFY(QRegularExpression(QStringLiteral("^ · ушло в \\d\\d:\\d\\d$"))
                .match(item("deviceSeen", gone)->property("text").toString())
                .hasMatch());
    // Dimmed, which sets it apart from the live entries among which it stays in the list.
    QVERIFY(gone->opacity() < 1);
    QVERIFY(!button(gone, "remoteButton")->isEnabled());
    QVERIFY(!button(gone, "dbButton")->isEnabled());
    // The disabled buttons concern the departed device alone.
    QVERIFY(button(entry(QStringLiteral("Касса 2")), "remoteButton")->isEnabled());
    QCOMPARE(text("deviceCountLabel"), QStringLiteral("Устройств: 3 из 3"));
    // The broker's own list stays the one of online devices.
    QCOMPARE(m_app->pointBroker.devices().size(), 2);

    // Back online, the same row is live again.
    if (killed) {
        // The device returns under the same node, so its presence must revive the departed row.
        // The box is still checked, and a second row would be a fault that the lookup by name does
        // not notice, as it takes the topmost match.
        m_devices->device(node)->start();
        QVERIFY(QTest::qWaitFor(
            [&] {
                QQuickItem *back = entry(QStringLiteral("Касса 1"));
                return back && back->opacity() == 1
                    && item("deviceSeen", back)->property("text").toString().startsWith(" · в сети с ");
            },
            TestWait::Timeout));
    }
}

void TestPointView::searchFiltersTheList_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("shown");

    // Upper case in the search, mixed case in the names: case folding has to work beyond ASCII.
    // The entry texts include the main till's addition.
    QTest::newRow("name, Cyrillic in another case") << "КАССА" << QStringList { "Касса 1 · главная касса", "Касса 2" };
    // The name is in Cyrillic, so this Latin word can match nothing but the type "kiosk", again in
    // another case.
    QTest::newRow("type") << "Kiosk" << QStringList { "Киоск самообслуживания 1" };
    // The three versions differ in the last digit, 4.12.0 to 4.12.2, so one device remains.
    QTest::newRow("version") << "4.12.1" << QStringList { "Касса 2" };
    QTest::newRow("nothing matches") << "нет такого" << QStringList {};
    // An empty search brings back the full list in its usual order.
    QTest::newRow("cleared") << "" << QStringList { "Касса 1 · главная касса", "Касса 2", "Киоск самообслуживания 1" };
}

void TestPointView::searchFiltersTheList()
{
    QFETCH(QString, search);
    QFETCH(QStringList, shown);

    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3; }, TestWait::Timeout));
    // Setting a property to the value it already has sends no change. Going through "x", which
    // matches none of the devices, makes the empty search of the last row a real change.
    item("searchField")->setProperty("text", QStringLiteral("x"));
    item("searchField")->setProperty("text", search);
    QVERIFY(QTest::qWaitFor([&] { return entries().size() == shown.size(); }, TestWait::Timeout));
    QStringList names;
    for (QQuickItem *row : entries())
        names << item("deviceName", row)->property("text").toString();
    QCOMPARE(names, shown);
    // The first number follows the search, the second stays at the three devices known.
    QCOMPARE(text("deviceCountLabel"), QStringLiteral("Устройств: %1 из 3").arg(shown.size()));
    // The search does not reach the broker's own list.
    QCOMPARE(m_app->pointBroker.devices().size(), 3);
}

void TestPointView::journalShowsTheTraffic()
{
    // The broker lets anyone in; the receiver still sends its login and password.
    const QString password = QStringLiteral("s3cret-Пароль");
    m_fx->settings->setMqttLogin(QStringLiteral("operator"));
    m_fx->settings->setMqttPassword(password);
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3 && m_app->pointBroker.ready(); }, TestWait::Timeout));
    // A device with markup in its name: shown as the characters it sent.
    MqttPeer liar(m_mosquitto->port(), QStringLiteral("liar"));
    QVERIFY(liar.connect());
    // Not retained, unlike the presences in the scrolling test. It arrives because the watch is
    // already running.
    QVERIFY(liar.publish("demo/point/5/presence/pos-b", presence("pos-b", "<b>Жирная</b> <img src=x>")));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 4; }, TestWait::Timeout));
    // The journal's view is not created until it is opened. The log behind it records from the
    // start, which is why the count below includes presences received before the click.
    QVERIFY(item("journalLoader")->property("active").toBool() == false);

    click(item("journalToggle"));
    QVERIFY(QTest::qWaitFor(
        [this] { return m_window->findChild<QQuickItem *>("journalList") != nullptr; }, TestWait::Timeout));
    click(button(entry(QStringLiteral("Касса 2")), "dbButton"));
    // The final status appears when the device's reply has been handled, so command and reply are
    // both in the log by now.
    QVERIFY(QTest::qWaitFor(
        [this] { return m_app->pointBroker.status() == QStringLiteral("«Касса 2»: БД отправлена на сервер"); },
        TestWait::Timeout));
    PointTrafficLog *log = m_app->pointBroker.trafficLog();
    QCOMPARE(log->count(), 6); // four presences, the command and its reply

    // Newest first: the reply, then the command.
    auto role = [&](int row, int r) { return log->index(row).data(r); };
    // The row above the command is the device's answer, recognised by the private reply topic.
    QCOMPARE(role(0, PointTrafficLog::TopicRole).toString(), m_app->pointBroker.replyTopic());
    QVERIFY(role(0, PointTrafficLog::IncomingRole).toBool());
    QCOMPARE(role(1, PointTrafficLog::TopicRole).toString(), QStringLiteral("demo/point/5"));
    QVERIFY(!role(1, PointTrafficLog::IncomingRole).toBool());
    QVERIFY(role(1, PointTrafficLog::PayloadRole).toString().contains("\"send-db\""));
    // The size is in bytes of UTF-8, not in characters; the two differ as soon as a payload holds
    // Cyrillic text.
    QCOMPARE(
        role(1, PointTrafficLog::SizeRole).toInt(), role(1, PointTrafficLog::PayloadRole).toString().toUtf8().size());

    // The view holds the rows that fit. The device with markup is third from the top, after the
    // reply and the command, so four visible payloads are sure to include it.
    QTRY_VERIFY_WITH_TIMEOUT(visibleItems("journalPayload").size() >= 4, TestWait::Timeout);
    bool markupShown = false;
    for (QQuickItem *payload : visibleItems("journalPayload")) {
        QCOMPARE(payload->property("textFormat").toInt(), 0 /* Text.PlainText */);
        // The flag is collected over the rows because one payload of several has the name; the
        // format check above applies to each of them.
        markupShown = markupShown || payload->property("text").toString().contains("<b>Жирная</b>");
    }
    QVERIFY(markupShown);
    // Indented by default, as received with the box cleared.
    QVERIFY(role(0, PointTrafficLog::IndentedRole).toString().contains('\n'));
    QVERIFY(!role(0, PointTrafficLog::PayloadRole).toString().contains('\n'));

    click(item("journalCopyButton"));
    const QString copied = QGuiApplication::clipboard()->text();
    // The copied lines begin with the direction, "вх" for incoming and "исх" for outgoing,
    // followed by the topic.
    QVERIFY2(copied.contains(QStringLiteral("вх demo/point/5/presence/pos-b")), qPrintable(copied.left(300)));
    // The space after the topic keeps longer topics, such as the presences below it, from
    // matching.
    QVERIFY(copied.contains(QStringLiteral("исх demo/point/5 ")));
    // Three texts are searched: what reached the clipboard and both forms that the log can
    // produce. Login and password belong to the connection, not to the messages, and must appear
    // in none of them.
    for (const QString &text : { copied, log->text(false), log->text(true) }) {
        QVERIFY(!text.contains(password));
        QVERIFY(!text.contains(QStringLiteral("operator")));
    }
}

void TestPointView::recentPointsOffered()
{
    // No device is on point 6. It is watched first so that it becomes the older of the two offers,
    // and readiness is awaited since there are no entries to wait for.
    watch(QStringLiteral("demo"), QStringLiteral("6"));
    QVERIFY(QTest::qWaitFor([this] { return m_app->pointBroker.ready(); }, TestWait::Timeout));
    // The spaces must be gone in the offer, which is expected to read "demo · 5".
    watch(QStringLiteral("  demo "), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3; }, TestWait::Timeout));
    click(item("recentButton"));
    QObject *menu = m_window->findChild<QObject *>(QStringLiteral("recentMenu"));
    QVERIFY(menu);
    QVERIFY(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, TestWait::Timeout));
    // Newest first, each once, laid out one below the other.
    QStringList texts;
    QQuickItem *older = nullptr;
    // The menu can report itself opened before its entries are laid out. The strict comparison of
    // positions fails while both still lie at the same height, so the click below cannot hit the
    // wrong one.
    QVERIFY(QTest::qWaitFor(
        [&] {
            QList<QQuickItem *> offered = visibleItems("recentPoint");
            std::sort(offered.begin(), offered.end(),
                [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
            texts.clear();
            for (QQuickItem *offer : offered)
                texts << offer->property("text").toString();
            // The second from the top, point 6. value(1) gives null while fewer than two exist,
            // and the wait then continues.
            older = offered.value(1);
            return offered.size() == 2 && offered.at(0)->mapToScene({}).y() < offered.at(1)->mapToScene({}).y();
        },
        TestWait::Timeout));
    QCOMPARE(texts, (QStringList { QStringLiteral("demo · 5"), QStringLiteral("demo · 6") }));
    click(older);
    // Choosing an offer starts the watch at once, without a press on the show button; the reply
    // topic reveals which point is being watched.
    QVERIFY(QTest::qWaitFor(
        [this] { return m_app->pointBroker.replyTopic().startsWith("demo/point/6/"); }, TestWait::Timeout));
    QCOMPARE(text("pointIdField"), QStringLiteral("6"));
    // The three entries of point 5 must be dropped on the change, as point 6 has none of its own
    // to replace them.
    QVERIFY(QTest::qWaitFor([this] { return entries().isEmpty(); }, TestWait::Timeout));
}

QTEST_MAIN(TestPointView)
#include "tst_pointview.moc"
