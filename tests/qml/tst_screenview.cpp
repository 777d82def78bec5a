// The screen tab end to end: the real QML screen view over a real session with the
// simulator, remote control through the events channel, and the cashier marker.
#include "receiverfixture.h"
#include "simroom.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

class TestScreenView : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void placeholderAndPicture();
    void remoteControlReachesTheTerminal();
    void cashierMarkerFollowsAndHides();
    void pictureOfAnyCode_data();
    void pictureOfAnyCode();
    void screenshotIsTheComposedPicture_data();
    void screenshotIsTheComposedPicture();

private:
    bool setUp(QSize screen, QSize view, const QString &transport = QStringLiteral("websocket"));
    QQuickItem *child(const char *name) const { return m_view->findChild<QQuickItem *>(QLatin1String(name)); }
    QRectF imageRect() const { return m_view->property("imageRect").toRectF(); }
    QList<QJsonObject> events() const;
    bool connectSession(const QString &code = QStringLiteral("1234"));

    std::unique_ptr<ReceiverFixture> m_fx;
    std::unique_ptr<VideoReceiver> m_receiver;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_view = nullptr;
    QStringList m_log;
};

bool TestScreenView::setUp(QSize screen, QSize view, const QString &transport)
{
    SimConfig config = ReceiverFixture::defaultConfig();
    config.screenSize = screen;
    config.transport = transport;
    m_fx = std::make_unique<ReceiverFixture>(config);
    if (!m_fx->started)
        return false;
    connect(m_fx->sim.get(), &SimServer::logLine, this, [this](const QString &line) { m_log << line; });
    m_receiver = std::make_unique<VideoReceiver>(m_fx->settings.get());
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->rootContext()->setContextProperty(QStringLiteral("receiver"), m_receiver.get());
    m_engine->rootContext()->setContextProperty(QStringLiteral("settings"), m_fx->settings.get());
    m_engine->addImageProvider(QStringLiteral("remoteimage"), m_receiver->releaseImageProvider());

    QQmlComponent component(m_engine.get());
    component.loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/KordexReceiver/ScreenView.qml")));
    m_view = qobject_cast<QQuickItem *>(component.create());
    if (!m_view) {
        qWarning() << component.errors();
        return false;
    }
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(view);
    m_view->setParentItem(m_window->contentItem());
    m_view->setSize(view);
    m_window->show();
    return QTest::qWaitForWindowExposed(m_window.get());
}

void TestScreenView::cleanup()
{
    delete m_view;
    m_view = nullptr;
    m_window.reset();
    m_engine.reset();
    m_receiver.reset();
    m_fx.reset();
    m_log.clear();
}

bool TestScreenView::connectSession(const QString &code)
{
    m_receiver->connectVideo(code);
    return ReceiverFixture::waitForStatus(*m_receiver, QStringLiteral("Подключено"))
        && QTest::qWaitFor([&] { return child("picture")->property("status").toInt() == 1; }, TestTimeouts::Network);
}

QList<QJsonObject> TestScreenView::events() const
{
    static const QRegularExpression eventLine(QStringLiteral("^event code=1234 json=(.*)$"));
    QList<QJsonObject> result;
    for (const QString &line : m_log) {
        const QRegularExpressionMatch match = eventLine.match(line);
        if (match.hasMatch())
            result << QJsonDocument::fromJson(match.captured(1).toUtf8()).object();
    }
    return result;
}

void TestScreenView::placeholderAndPicture()
{
    QVERIFY(setUp(QSize(1920, 1080), QSize(1000, 1000)));
    QQuickItem *placeholder = child("placeholder");
    QVERIFY(placeholder->isVisible());
    QCOMPARE(placeholder->property("text").toString(), QStringLiteral("Нет подключения"));
    QCOMPARE(placeholder->property("color").value<QColor>(), QColor(QStringLiteral("#bdbdbd")));

    QVERIFY(connectSession());
    QVERIFY(!placeholder->isVisible());
    QCOMPARE(imageRect(), QRectF(0, 218.75, 1000, 562.5));
    QCOMPARE(child("remoteView")->property("imageRect").toRectF(), imageRect());
    QVERIFY(child("picture")->property("source").toString().startsWith(QStringLiteral("image://remoteimage/1234/")));

    // The dark background shows in the letterbox bars.
    const QImage grabbed = m_window->grabWindow();
    QCOMPARE(grabbed.pixelColor(500, 100), QColor(QStringLiteral("#202020")));

    m_receiver->disconnectFromServer();
    QVERIFY(QTest::qWaitFor([&] { return placeholder->isVisible(); }, 3000));
    QCOMPARE(placeholder->property("text").toString(), QStringLiteral("Нет подключения"));
    QCOMPARE(child("picture")->property("source").toString(), QString());
}

void TestScreenView::remoteControlReachesTheTerminal()
{
    QVERIFY(setUp(QSize(1280, 800), QSize(1000, 700)));
    QVERIFY(connectSession());

    // Without control a click sends nothing.
    const QRectF rect = imageRect();
    const QPoint centre = rect.center().toPoint();
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::qWait(200);
    QVERIFY(events().isEmpty());

    m_receiver->setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return m_receiver->controlEnabled(); }, TestTimeouts::Network));
    QVERIFY(child("remoteView")->property("active").toBool());

    // Click the terminal's input field, then type into it.
    SimRoom *room = m_fx->sim->room(QStringLiteral("1234"));
    const QPoint fieldPixel = room->screen().inputRect().center();
    const QPoint target(qRound(rect.x() + fieldPixel.x() * rect.width() / 1280.0),
        qRound(rect.y() + fieldPixel.y() * rect.height() / 800.0));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, target);
    QTest::keyClick(m_window.get(), Qt::Key_4);
    QTest::keyClick(m_window.get(), Qt::Key_2);
    QVERIFY(QTest::qWaitFor([&] { return room->screen().inputText().endsWith(QStringLiteral("42")); }, 3000));

    // Hover motion may come first as the pointer enters the window; buttons and keys follow in order.
    QList<QJsonObject> sent;
    QList<int> types;
    for (const QJsonObject &event : events()) {
        const int type = event.value(QStringLiteral("type")).toInt();
        if (type == 5)
            continue;
        sent << event;
        types << type;
    }
    QCOMPARE(types, QList<int>({ 2, 3, 6, 7, 6, 7 }));
    const QJsonObject press = sent.at(0);
    const int expectedX = int((target.x() - rect.x()) * 65535 / rect.width());
    const int expectedY = int((target.y() - rect.y()) * 65535 / rect.height());
    QCOMPARE(press.value(QStringLiteral("x")).toInt(), expectedX);
    QCOMPARE(press.value(QStringLiteral("y")).toInt(), expectedY);
    QCOMPARE(press.value(QStringLiteral("button")).toInt(), 1);
    QCOMPARE(press.value(QStringLiteral("buttons")).toInt(), 1);
    QCOMPARE(sent.at(1).value(QStringLiteral("buttons")).toInt(), 0);
    QCOMPARE(sent.at(2).value(QStringLiteral("text")).toString(), QStringLiteral("4"));
    QCOMPARE(sent.at(4).value(QStringLiteral("key")).toInt(), int(Qt::Key_2));

    // The terminal shows what the operator typed in the next frames.
    QVERIFY(room->screen().inputText().endsWith(QStringLiteral("42")));
}

void TestScreenView::cashierMarkerFollowsAndHides()
{
    QVERIFY(setUp(QSize(1920, 1080), QSize(1000, 1000)));
    QVERIFY(connectSession());
    m_receiver->setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return m_receiver->controlEnabled(); }, TestTimeouts::Network));

    QQuickItem *marker = child("cashierMarker");
    QVERIFY(!marker->isVisible());
    QElapsedTimer sinceLast;
    bool sawPressed = false;
    connect(m_receiver.get(), &VideoReceiver::pointerChanged, this, [&] {
        if (m_receiver->pointerVisible()) {
            sinceLast.start();
            sawPressed = sawPressed || m_receiver->pointerPressed();
        }
    });
    QVERIFY(m_fx->sim->playCashierGesture(QStringLiteral("1234")));
    QVERIFY(QTest::qWaitFor([&] { return marker->isVisible(); }, 3000));
    QVERIFY(QTest::qWaitFor([&] { return m_log.filter(QStringLiteral("gesture done")).size() == 1; }, 5000));
    QVERIFY(sawPressed);

    // After the release: the small amber marker, centred on the cashier's point.
    QTest::qWait(50);
    QVERIFY(!m_receiver->pointerPressed());
    QCOMPARE(marker->width(), 12.0);
    QCOMPARE(marker->property("color").value<QColor>(), QColor(QStringLiteral("#ffb300")));
    const QRectF rect = imageRect();
    const QPointF centre(marker->x() + marker->width() / 2, marker->y() + marker->height() / 2);
    QCOMPARE(centre,
        QPointF(
            rect.x() + m_receiver->pointer().x() * rect.width(), rect.y() + m_receiver->pointer().y() * rect.height()));

    QVERIFY(QTest::qWaitFor([&] { return !marker->isVisible(); }, 5000));
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(sinceLast.elapsed() >= 2800, qPrintable(QString::number(sinceLast.elapsed())));
}

void TestScreenView::pictureOfAnyCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("source"); // expected start of the image source

    QTest::addRow("digits as they always were") << "1234"
                                                << "image://remoteimage/1234/";
    QTest::addRow("slash") << "12/34"
                           << "image://remoteimage/12%2F34/";
    QTest::addRow("percent") << "50%"
                             << "image://remoteimage/50%25/";
    QTest::addRow("looks encoded") << "a%2Fb"
                                   << "image://remoteimage/a%252Fb/";
}

void TestScreenView::pictureOfAnyCode()
{
    QFETCH(QString, code);
    QFETCH(QString, source);
    QVERIFY(setUp(QSize(320, 200), QSize(320, 200)));
    if (code != QLatin1String("1234"))
        QVERIFY(m_fx->sim->addRoom(code));
    QVERIFY(connectSession(code));
    QVERIFY(!child("placeholder")->isVisible());
    QVERIFY2(child("picture")->property("source").toString().startsWith(source),
        qPrintable(child("picture")->property("source").toString()));
    // The frame shows: the top bar of the terminal's screen is not the background.
    QVERIFY(m_window->grabWindow().pixelColor(5, 5) != QColor(QStringLiteral("#202020")));
}

void TestScreenView::screenshotIsTheComposedPicture_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addRow("websocket") << "websocket";
    QTest::addRow("udp") << "udp";
}

void TestScreenView::screenshotIsTheComposedPicture()
{
    QFETCH(QString, transport);
    // The view is smaller than the screen, so a grab of the view could not pass for the picture.
    QVERIFY(setUp(QSize(1280, 800), QSize(640, 480), transport));
    QVERIFY(connectSession());
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTemporaryDir folder;
    m_fx->settings->setScreenshotFolder(QUrl::fromLocalFile(folder.path()).toString());
    // The same second's name is taken already: the save must not overwrite it.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (const QString &name :
        { QStringLiteral("1234-%1.png").arg(stamp), QStringLiteral("1234-%1-2.png").arg(stamp) }) {
        QFile taken(folder.filePath(name));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("keep");
    }

    // The shortcut saves synchronously, so the provider still holds the picture it saved.
    QTest::keyClick(m_window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    const QImage composed = m_receiver->imageProvider()->image(QStringLiteral("1234"));
    QTest::keyClick(m_window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QImage copiedFrom = m_receiver->imageProvider()->image(QStringLiteral("1234"));
    QCOMPARE(composed.size(), QSize(1280, 800));

    const QStringList saved = QDir(folder.path()).entryList({ QStringLiteral("*.png") }, QDir::Files, QDir::Name);
    QCOMPARE(saved.size(), 3);
    QString newest;
    for (const QString &name : saved) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (file.readAll() != "keep")
            newest = name;
    }
    // Either the taken second or, if the clock moved on, the next one without a number.
    QVERIFY2(newest == QStringLiteral("1234-%1-3.png").arg(stamp) || !newest.contains(stamp), qPrintable(newest));
    const QImage png(folder.filePath(newest), "PNG");
    QCOMPARE(png.convertToFormat(QImage::Format_RGB32), composed.convertToFormat(QImage::Format_RGB32));
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
        copiedFrom.convertToFormat(QImage::Format_RGB32));
    QVERIFY(child("toolMessage")->isVisible());
}

QTEST_MAIN(TestScreenView)
#include "tst_screenview.moc"
