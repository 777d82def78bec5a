// The "Точка" tab on the real QML engine: the point broker against a real mosquitto with
// the simulator's devices on it, and a session started from a device joining the screen
// session of the main window.
#include "mosquittobroker.h"
#include "pointbroker.h"
#include "receiverfixture.h"
#include "remotedb.h"
#include "simpointdevices.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

namespace {
constexpr int WaitMs = 8000;
}

class TestPointView : public QObject
{
    Q_OBJECT

private slots:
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

private:
    QQuickItem *item(const char *name, QQuickItem *under = nullptr) const
    {
        QObject *root = under ? static_cast<QObject *>(under) : m_window;
        auto *found = root->findChild<QQuickItem *>(QLatin1String(name));
        if (!found)
            qWarning("no item %s", name);
        return found;
    }
    QString text(const char *name) const { return item(name)->property("text").toString(); }
    /// The device entries now shown, in list order.
    QList<QQuickItem *> entries() const;
    QQuickItem *entry(const QString &name) const;
    QQuickItem *button(QQuickItem *entry, const char *name) const { return item(name, entry); }
    void click(QQuickItem *target);
    void showPointTab();
    void watch(const QString &domain, const QString &pointId);

    std::unique_ptr<MosquittoBroker> m_mosquitto;
    std::unique_ptr<ReceiverFixture> m_fx;
    std::unique_ptr<SimPointDevices> m_devices;
    std::unique_ptr<VideoReceiver> m_receiver;
    std::unique_ptr<RemoteDb> m_remoteDb;
    std::unique_ptr<PointBroker> m_pointBroker;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QStringList m_log;
};

void TestPointView::init()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0-19"));
    m_log.clear();
    m_mosquitto = std::make_unique<MosquittoBroker>();
    QVERIFY(m_mosquitto->start());
    m_fx = std::make_unique<ReceiverFixture>();
    QVERIFY(m_fx->started);
    m_fx->settings->setMqttHost(QStringLiteral("127.0.0.1"));
    m_fx->settings->setMqttPort(m_mosquitto->port());

    SimConfig config = ReceiverFixture::defaultConfig();
    config.mqttPort = m_mosquitto->port();
    config.pointDomain = QStringLiteral("demo");
    config.pointId = 5;
    m_devices = std::make_unique<SimPointDevices>(m_fx->sim.get(), config);
    connect(m_devices.get(), &SimPointDevices::logLine, this, [this](const QString &line) { m_log << line; });
    connect(m_fx->sim.get(), &SimServer::logLine, this, [this](const QString &line) { m_log << line; });
    m_devices->start();
    QVERIFY(QTest::qWaitFor([this] { return m_devices->allOnline(); }, WaitMs));

    m_receiver = std::make_unique<VideoReceiver>(m_fx->settings.get());
    m_remoteDb = std::make_unique<RemoteDb>(m_fx->settings.get());
    m_pointBroker = std::make_unique<PointBroker>(m_fx->settings.get());
    m_engine = std::make_unique<QQmlApplicationEngine>();
    QQmlContext *context = m_engine->rootContext();
    context->setContextProperty(QStringLiteral("settings"), m_fx->settings.get());
    context->setContextProperty(QStringLiteral("receiver"), m_receiver.get());
    context->setContextProperty(QStringLiteral("remoteDb"), m_remoteDb.get());
    context->setContextProperty(QStringLiteral("pointBroker"), m_pointBroker.get());
    m_engine->addImageProvider(QStringLiteral("remoteimage"), m_receiver->releaseImageProvider());
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/KordexReceiver/Main.qml")));
    QCOMPARE(m_engine->rootObjects().size(), 1);
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    showPointTab();
}

void TestPointView::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << m_log.mid(qMax(0, int(m_log.size()) - 60)).join(QLatin1Char('\n'));
    m_engine.reset();
    m_pointBroker.reset();
    m_remoteDb.reset();
    m_receiver.reset();
    m_devices.reset();
    m_fx.reset();
    m_mosquitto.reset();
    m_window = nullptr;
}

QList<QQuickItem *> TestPointView::entries() const
{
    QList<QQuickItem *> list;
    auto *view = item("deviceList");
    auto *content = view->property("contentItem").value<QQuickItem *>();
    for (QQuickItem *child : content->childItems()) {
        if (child->findChild<QQuickItem *>(QStringLiteral("deviceName")) && child->isVisible())
            list << child;
    }
    std::sort(list.begin(), list.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return list;
}

QQuickItem *TestPointView::entry(const QString &name) const
{
    for (QQuickItem *candidate : entries()) {
        if (item("deviceName", candidate)->property("text").toString().startsWith(name))
            return candidate;
    }
    return nullptr;
}

void TestPointView::click(QQuickItem *target)
{
    QVERIFY(target);
    const QPointF center = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, {}, center.toPoint());
}

void TestPointView::showPointTab()
{
    m_window->findChild<QObject *>(QStringLiteral("tabBar"))->setProperty("currentIndex", 2);
    QVERIFY(QTest::qWaitFor([this] { return item("showButton")->isVisible(); }, WaitMs));
}

void TestPointView::watch(const QString &domain, const QString &pointId)
{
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
    QVERIFY(!m_pointBroker->watching());
}

void TestPointView::emptyPointIdAsksForIt()
{
    watch(QStringLiteral("demo"), QString());
    QCOMPARE(text("pointStatusLabel"), QStringLiteral("Укажите домен и ID точки"));
    QVERIFY(!m_pointBroker->watching());
}

void TestPointView::enterWatchesAndTrimsTheDomain()
{
    item("domainField")->setProperty("text", QStringLiteral("  demo  "));
    QQuickItem *idField = item("pointIdField");
    idField->forceActiveFocus();
    QTest::keyClick(m_window, Qt::Key_X); // refused by the validator
    QTest::keyClick(m_window, Qt::Key_5);
    QCOMPARE(idField->property("text").toString(), QStringLiteral("5"));
    QTest::keyClick(m_window, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3 && m_pointBroker->ready(); }, WaitMs));
    QCOMPARE(text("domainField"), QStringLiteral("demo"));
    QCOMPARE(text("pointIdField"), QStringLiteral("5"));
    QVERIFY(item("stopButton")->isEnabled());
    QCOMPARE(text("pointStatusLabel"), QString());

    QStringList shown;
    for (QQuickItem *row : entries())
        shown << item("deviceName", row)->property("text").toString() + QStringLiteral(" | ")
                + item("deviceDetail", row)->property("text").toString();
    QCOMPARE(shown,
        (QStringList { QStringLiteral("Касса 1 · главная касса | pos, версия 4.12.0"),
            QStringLiteral("Касса 2 | pos, версия 4.12.1"),
            QStringLiteral("Киоск самообслуживания 1 | kiosk, версия 4.12.2") }));

    click(item("stopButton"));
    QVERIFY(QTest::qWaitFor([this] { return entries().isEmpty(); }, WaitMs));
    QVERIFY(!item("stopButton")->isEnabled());
    QCOMPARE(text("pointStatusLabel"), QString());
}

void TestPointView::sessionFromADevice()
{
    // A session is running; the device's code replaces it on the "Экран" tab.
    QVERIFY(ReceiverFixture::startSession(*m_receiver));
    showPointTab();
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3 && m_pointBroker->ready(); }, WaitMs));
    QStringList statuses;
    connect(m_receiver.get(), &VideoReceiver::statusChanged, this, [&] { statuses << m_receiver->status(); });

    QQuickItem *kassa2 = entry(QStringLiteral("Касса 2"));
    QVERIFY(kassa2);
    click(button(kassa2, "remoteButton"));
    QVERIFY(QTest::qWaitFor(
        [this] { return m_receiver->code() != QStringLiteral("1234") && !m_receiver->code().isEmpty(); }, WaitMs));
    const QString code = m_receiver->code();
    QVERIFY(m_fx->sim->roomCodes().contains(code));
    QCOMPARE(statuses.value(0), QStringLiteral("Отключено"));
    QCOMPARE(m_window->findChild<QObject *>(QStringLiteral("codeField"))->property("text").toString(), code);
    QCOMPARE(m_window->findChild<QObject *>(QStringLiteral("tabBar"))->property("currentIndex").toInt(), 0);
    QCOMPARE(m_pointBroker->status(), QStringLiteral("«Касса 2»: сеанс начат"));
    QVERIFY(ReceiverFixture::waitForStatus(*m_receiver, QStringLiteral("Подключено")));
}

void TestPointView::pendingCommandDisablesOnlyItsDevice()
{
    m_devices->setAnswer(QStringLiteral("never"));
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3 && m_pointBroker->ready(); }, WaitMs));
    QQuickItem *kiosk = entry(QStringLiteral("Киоск"));
    QVERIFY(button(kiosk, "dbButton")->isEnabled());
    click(button(kiosk, "dbButton"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            kiosk = entry(QStringLiteral("Киоск"));
            return kiosk && item("deviceDetail", kiosk)->property("text").toString() == QStringLiteral("Выгрузка БД…");
        },
        WaitMs));
    QVERIFY(!button(kiosk, "dbButton")->isEnabled());
    QVERIFY(!button(kiosk, "remoteButton")->isEnabled());
    QCOMPARE(text("pointStatusLabel"), QStringLiteral("«Киоск самообслуживания 1»: выгрузка БД на сервер…"));
    for (const QString &other : { QStringLiteral("Касса 1"), QStringLiteral("Касса 2") }) {
        QVERIFY(button(entry(other), "dbButton")->isEnabled());
        QVERIFY(button(entry(other), "remoteButton")->isEnabled());
    }

    click(button(entry(QStringLiteral("Касса 1")), "remoteButton"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return item("deviceDetail", entry(QStringLiteral("Касса 1")))->property("text").toString()
                == QStringLiteral("Запуск сеанса…");
        },
        WaitMs));
    QCOMPARE(text("pointStatusLabel"), QStringLiteral("«Касса 1»: запуск сеанса…"));
}

void TestPointView::buttonsWaitForTheBroker()
{
    // A broker that takes the connection and never answers: the receiver stays
    // connecting, and a presence shows the entry.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    m_fx->settings->setMqttPort(silent.serverPort());
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QCOMPARE(text("pointStatusLabel"), QStringLiteral("Подключение к брокеру…"));
    m_pointBroker->deliverMessage(R"({"uuid":"pos-1","name":"Касса 9","type":"pos","version_code":"1"})",
        QStringLiteral("demo/point/5/presence/pos-1"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 1; }, WaitMs));
    QCOMPARE(text("pointStatusLabel"), QStringLiteral("Подключение к брокеру…"));
    QVERIFY(!m_pointBroker->ready());
    QVERIFY(!button(entries().at(0), "remoteButton")->isEnabled());
    QVERIFY(!button(entries().at(0), "dbButton")->isEnabled());
}

void TestPointView::killedDeviceLeavesTheList()
{
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3; }, WaitMs));
    QVERIFY(m_devices->kill(m_devices->nodes().at(0)));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 2; }, WaitMs));
    QVERIFY(!entry(QStringLiteral("Касса 1")));
}

void TestPointView::everyControlHasAName()
{
    watch(QStringLiteral("demo"), QStringLiteral("5"));
    QVERIFY(QTest::qWaitFor([this] { return entries().size() == 3; }, WaitMs));
    // Offscreen there is no assistive technology, so what is checked here is what the view
    // itself declares; every control and every text the operator reads must be among it.
    QQuickItem *view = item("pointView");
    QVERIFY(view);
    QStringList named;
    int controls = 0;
    // The visual tree: list delegates are not QObject children of the view.
    QList<QQuickItem *> items;
    QList<QQuickItem *> queue { view };
    while (!queue.isEmpty()) {
        QQuickItem *next = queue.takeFirst();
        items << next;
        queue << next->childItems();
    }
    for (QQuickItem *candidate : items) {
        if (!candidate->isVisible())
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(candidate);
        if (!iface)
            continue;
        const QAccessible::Role role = iface->role();
        if (role != QAccessible::Button && role != QAccessible::EditableText && role != QAccessible::StaticText)
            continue;
        ++controls;
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty() || role == QAccessible::StaticText,
            candidate->objectName().toLatin1().constData());
        named << candidate->objectName();
    }
    named.sort();
    QStringList expected { QStringLiteral("domainField"), QStringLiteral("pointIdField"), QStringLiteral("showButton"),
        QStringLiteral("stopButton"), QStringLiteral("pointStatusLabel") };
    for (int i = 0; i < 3; ++i)
        expected << QStringLiteral("deviceName") << QStringLiteral("deviceDetail") << QStringLiteral("remoteButton")
                 << QStringLiteral("dbButton");
    expected.sort();
    QCOMPARE(named, expected);
    QCOMPARE(controls, int(expected.size()));
}

QTEST_MAIN(TestPointView)
#include "tst_pointview.moc"
