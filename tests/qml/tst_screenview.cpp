// The screen tab end to end: the real QML screen view over a real session with the
// simulator, remote control through the events channel, and the cashier marker.
#include "receiverfixture.h"
#include "services.h"
#include "simroom.h"
#include "testwait.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>

// Drives the real QML screen view over a live session with the simulator and checks both ends.
// Each test builds the whole stack with setUp(), joins a room with connectSession() and, where
// input must reach the terminal, calls setControlEnabled() directly or through takeControl().
// Mouse and key events go into the window; what arrived is read back from the simulator's log
// lines in m_log, which events() parses into JSON. The other direction is checked through item
// properties and window grabs. cleanup() tears the stack down again, so no test or data row
// inherits state from the one before.
Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

class TestScreenView : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void placeholderAndPicture();
    void remoteControlReachesTheTerminal();
    void cashierMarkerFollowsAndHides();
    // Qt Test pairs a test with its table by the _data suffix: the table function runs first, then
    // the test once for each row.
    void pictureOfAnyCode_data();
    void pictureOfAnyCode();
    void screenshotIsTheComposedPicture_data();
    void screenshotIsTheComposedPicture();
    void specialKeysReachTheTerminal_data();
    void specialKeysReachTheTerminal();
    void clipboardIsTyped_data();
    void clipboardIsTyped();
    void typingStops_data();
    void typingStops();
    void longClipboardAsksOrIsRefused();
    void clickMapsTheSameInEveryMode_data();
    void clickMapsTheSameInEveryMode();
    void zoomKeysAndPanning();
    void zoomKeysFollowThePointer_data();
    void zoomKeysFollowThePointer();
    void statisticsPanel();

private:
    // Returns false instead of asserting, since QVERIFY would only leave the helper itself;
    // callers wrap it in QVERIFY to stop the test.
    bool setUp(QSize screen, QSize view, const QString &transport = QStringLiteral("websocket"));
    // Searches the object tree below the view by objectName and gives null if there is no such
    // item. Objects that are not items have to be looked up with findChild<QObject *>.
    QQuickItem *child(const char *name) const { return m_view->findChild<QQuickItem *>(QLatin1String(name)); }
    // The rectangle the picture occupies, bands excluded. The view fills the window from its
    // origin, so the tests use these values directly as window coordinates for clicks.
    QRectF imageRect() const { return m_view->property("imageRect").toRectF(); }
    QList<QJsonObject> events() const;
    /// Waits until the terminal has logged an input event of that type; false after timeoutMs.
    bool waitForEvent(int type, int timeoutMs) const;
    bool connectSession(const QString &code = QStringLiteral("1234"));
    bool takeControl();
    QList<QJsonObject> keyEvents() const;
    static QString typedText(const QList<QJsonObject> &events);

    // Holds the simulator and the settings. The receiver and the engine are given raw pointers
    // into it, so it is created first and released last.
    std::unique_ptr<ReceiverFixture> m_fx;
    std::unique_ptr<VideoReceiver> m_receiver;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Owned by this class, not by the window: setParentItem() sets only the visual parent. That is
    // why cleanup() deletes it by hand.
    QQuickItem *m_view = nullptr;
    // The simulator's log lines since setUp(), in order of arrival. It is the only source for
    // events(), so whatever clears it also clears the event history.
    QStringList m_log;
};

// Builds the stack from the bottom up: simulator, receiver, engine, view, window. After a failure
// halfway the later members stay null, which cleanup() copes with.
bool TestScreenView::setUp(QSize screen, QSize view, const QString &transport)
{
    SimConfig config = ReceiverFixture::defaultConfig();
    config.screenSize = screen;
    config.transport = transport;
    m_fx = std::make_unique<ReceiverFixture>(config);
    if (!m_fx->started)
        return false;
    // Connected before any session exists, so no input event of the test can be missed.
    connect(m_fx->sim.get(), &SimServer::logLine, this, [this](const QString &line) { m_log << line; });
    m_receiver = std::make_unique<VideoReceiver>(m_fx->settings.get());
    m_engine = std::make_unique<QQmlEngine>();
    // Must come before the component is loaded, so that the services are there when the view's
    // bindings are first evaluated.
    publishServices(*m_engine, { m_fx->settings.get(), m_receiver.get() });

    QQmlComponent component(m_engine.get());
    component.loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/KordexReceiver/ScreenView.qml")));
    // create() hands the object to the caller, and the local component may go away afterwards. A
    // load error gives null here, and the component's error list is then the only hint at the
    // cause.
    m_view = qobject_cast<QQuickItem *>(component.create());
    if (!m_view) {
        qWarning() << component.errors();
        return false;
    }
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(view);
    m_view->setParentItem(m_window->contentItem());
    // Nothing resizes the view with the window, so it gets the same size explicitly. The expected
    // rectangles in the tests are worked out from this size.
    m_view->setSize(view);
    m_window->show();
    // Grabs and mouse events need a window that is really on screen, so setUp() succeeds only once
    // it has been exposed.
    return QTest::qWaitForWindowExposed(m_window.get());
}

// Qt Test calls this after every test function and every data row, also after a failed one.
// Objects go in the reverse order of setUp(): the view before its window and engine, then the
// receiver, and the simulator with the settings last. The log is cleared at the end, when nothing
// can append to it any more.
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

// Connects and waits for two things in turn: the receiver's connected status, then the picture
// item reaching status 1, which is Image.Ready. Without the second wait a test could read the
// rectangle or grab the window before a frame is there.
bool TestScreenView::connectSession(const QString &code)
{
    m_receiver->connectVideo(code);
    return ReceiverFixture::waitForStatus(*m_receiver, QStringLiteral("Подключено"))
        && QTest::qWaitFor([&] { return child("picture")->property("status").toInt() == 1; }, TestWait::Timeout);
}

// Parses the whole log anew on each call, so a result is a snapshot and later events need another
// call. Only lines for code 1234 match; input sent to other rooms does not show up here.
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

// The wait runs the event loop, which lets new log lines arrive between checks. The search starts
// at the beginning of the log, so an event of that type from earlier in the same test satisfies it
// at once.
bool TestScreenView::waitForEvent(int type, int timeoutMs) const
{
    return QTest::qWaitFor(
        [&] {
            for (const QJsonObject &event : events()) {
                if (event.value(QStringLiteral("type")).toInt() == type)
                    return true;
            }
            return false;
        },
        timeoutMs);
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
    // The width limits the fit: 1000 / 1920 of 1080 is 562.5 high, and the remaining 437.5 is
    // split into two bands of 218.75.
    QCOMPARE(imageRect(), QRectF(0, 218.75, 1000, 562.5));
    // The input item must agree with the view about where the picture is, or clicks would be
    // mapped to the wrong terminal pixel.
    QCOMPARE(child("remoteView")->property("imageRect").toRectF(), imageRect());
    QVERIFY(child("picture")->property("source").toString().startsWith(QStringLiteral("image://remoteimage/1234/")));

    // The dark background shows in the letterbox bars.
    const QImage grabbed = m_window->grabWindow();
    // Row 100 is above the picture's top edge at 218.75, so this pixel belongs to the band.
    QCOMPARE(grabbed.pixelColor(500, 100), QColor(QStringLiteral("#202020")));

    m_receiver->disconnectFromServer();
    QVERIFY(QTest::qWaitFor([&] { return placeholder->isVisible(); }, TestWait::Timeout));
    QCOMPARE(placeholder->property("text").toString(), QStringLiteral("Нет подключения"));
    // The source must be emptied as well, or the last frame of the ended session would stay loaded
    // behind the placeholder.
    QCOMPARE(child("picture")->property("source").toString(), QString());
}

void TestScreenView::remoteControlReachesTheTerminal()
{
    // The fit scales by 1000 / 1280 = 0.78125 to 1000×625, leaving bands of 37.5 above and below.
    // The vertical offset makes sure the mapping subtracts the picture's origin.
    QVERIFY(setUp(QSize(1280, 800), QSize(1000, 700)));
    QVERIFY(connectSession());

    // Without control a click sends nothing.
    const QRectF rect = imageRect();
    const QPoint centre = rect.center().toPoint();
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    // An event that must not come cannot be waited for, so the test gives a wrongly sent one time
    // to reach the log.
    QTest::qWait(200);
    QVERIFY(events().isEmpty());

    m_receiver->setControlEnabled(true);
    // Control is not taken as granted when the call returns; clicking before the receiver reports
    // it could lose the click.
    QVERIFY(QTest::qWaitFor([&] { return m_receiver->controlEnabled(); }, TestWait::Timeout));
    QVERIFY(child("remoteView")->property("active").toBool());

    // Click the terminal's input field, then type into it.
    SimRoom *room = m_fx->sim->room(QStringLiteral("1234"));
    const QPoint fieldPixel = room->screen().inputRect().center();
    // Maps a terminal pixel into the window: scale it, then add the picture's origin. Pixel (640,
    // 400), for example, lands on (500, 350), because 37.5 + 400 × 0.78125 is 350.
    const QPoint target(qRound(rect.x() + fieldPixel.x() * rect.width() / 1280.0),
        qRound(rect.y() + fieldPixel.y() * rect.height() / 800.0));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, target);
    QTest::keyClick(m_window.get(), Qt::Key_4);
    QTest::keyClick(m_window.get(), Qt::Key_2);
    // Reads the simulated terminal's own input field, which proves that the click gave it the
    // focus and that the keys were applied, not just logged.
    QVERIFY(
        QTest::qWaitFor([&] { return room->screen().inputText().endsWith(QStringLiteral("42")); }, TestWait::Timeout));

    // Hover motion may come first as the pointer enters the window; buttons and keys follow in order.
    QList<QJsonObject> sent;
    QList<int> types;
    for (const QJsonObject &event : events()) {
        const int type = event.value(QStringLiteral("type")).toInt();
        // 5 is QEvent::MouseMove. How many moves come depends on the window system, so they are
        // left out of the exact sequence.
        if (type == 5)
            continue;
        sent << event;
        types << type;
    }
    // The numbers are QEvent types: 2 and 3 are mouse press and release, 6 and 7 key press and
    // release. One click and two typed digits give six events. A mismatch ends the test here,
    // which keeps the fixed indexes below within range.
    QCOMPARE(types, QList<int>({ 2, 3, 6, 7, 6, 7 }));
    const QJsonObject press = sent.at(0);
    // Positions travel as 0 to 65535 across the picture, with the fraction cut off. The expected
    // value starts from the target, not from the field's pixel, because rounding to a whole window
    // pixel has already shifted the point a little.
    const int expectedX = int((target.x() - rect.x()) * 65535 / rect.width());
    const int expectedY = int((target.y() - rect.y()) * 65535 / rect.height());
    QCOMPARE(press.value(QStringLiteral("x")).toInt(), expectedX);
    QCOMPARE(press.value(QStringLiteral("y")).toInt(), expectedY);
    QCOMPARE(press.value(QStringLiteral("button")).toInt(), 1);
    QCOMPARE(press.value(QStringLiteral("buttons")).toInt(), 1);
    // The buttons field holds the buttons still down after the event, so it is 0 on the release
    // although the press had 1.
    QCOMPARE(sent.at(1).value(QStringLiteral("buttons")).toInt(), 0);
    QCOMPARE(sent.at(2).value(QStringLiteral("text")).toString(), QStringLiteral("4"));
    QCOMPARE(sent.at(4).value(QStringLiteral("key")).toInt(), int(Qt::Key_2));

    // The zoom keys watch the pointer from above the input item: motion still reaches the terminal.
    auto motions = [&] {
        const QList<QJsonObject> all = events();
        return std::count_if(all.cbegin(), all.cend(),
            [](const QJsonObject &event) { return event.value(QStringLiteral("type")).toInt() == 5; });
    };
    // Moves from the earlier steps are already in the log, so only a growing count proves that
    // this one got through.
    const auto motionsBefore = motions();
    QTest::mouseMove(m_window.get(), centre + QPoint(40, 30));
    QVERIFY(QTest::qWaitFor([&] { return motions() > motionsBefore; }, TestWait::Timeout));

    // The terminal shows what the operator typed in the next frames.
    QVERIFY(room->screen().inputText().endsWith(QStringLiteral("42")));
}

void TestScreenView::cashierMarkerFollowsAndHides()
{
    QVERIFY(setUp(QSize(1920, 1080), QSize(1000, 1000)));
    QVERIFY(connectSession());
    m_receiver->setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return m_receiver->controlEnabled(); }, TestWait::Timeout));

    QQuickItem *marker = child("cashierMarker");
    QVERIFY(!marker->isVisible());
    QElapsedTimer sinceLast;
    bool sawPressed = false;
    // Connected before the gesture starts, since the pressed phase may be over by the time a wait
    // returns. The timer restarts at each visible update, so in the end it measures from the last
    // one.
    connect(m_receiver.get(), &VideoReceiver::pointerChanged, this, [&] {
        if (m_receiver->pointerVisible()) {
            sinceLast.start();
            sawPressed = sawPressed || m_receiver->pointerPressed();
        }
    });
    QVERIFY(m_fx->sim->playCashierGesture(QStringLiteral("1234")));
    QVERIFY(QTest::qWaitFor([&] { return marker->isVisible(); }, TestWait::Timeout));
    // This log line marks the end of the simulator's gesture. Checking the pressed flag earlier
    // could miss a press still on its way.
    QVERIFY(
        QTest::qWaitFor([&] { return m_log.filter(QStringLiteral("gesture done")).size() == 1; }, TestWait::Timeout));
    QVERIFY(sawPressed);

    // After the release: the small amber marker, centred on the cashier's point.
    QTest::qWait(50);
    QVERIFY(!m_receiver->pointerPressed());
    QCOMPARE(marker->width(), 12.0);
    QCOMPARE(marker->property("color").value<QColor>(), QColor(QStringLiteral("#ffb300")));
    const QRectF rect = imageRect();
    const QPointF centre(marker->x() + marker->width() / 2, marker->y() + marker->height() / 2);
    // The receiver gives the pointer as a fraction of the picture. Scaling it by the picture's
    // rectangle and adding the origin must give the marker's centre, not its top left corner.
    QCOMPARE(centre,
        QPointF(
            rect.x() + m_receiver->pointer().x() * rect.width(), rect.y() + m_receiver->pointer().y() * rect.height()));

    QVERIFY(QTest::qWaitFor([&] { return !marker->isVisible(); }, TestWait::Timeout));
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(sinceLast.elapsed() >= 2800, qPrintable(QString::number(sinceLast.elapsed())));
}

void TestScreenView::pictureOfAnyCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("source"); // expected start of the image source

    QTest::addRow("digits as they always were") << "1234"
                                                << "image://remoteimage/1234/";
    // A bare slash would split the code into two path segments of the image address, so it has to
    // be encoded.
    QTest::addRow("slash") << "12/34"
                           << "image://remoteimage/12%2F34/";
    QTest::addRow("percent") << "50%"
                             << "image://remoteimage/50%25/";
    // The percent sign itself becomes %25, which turns a%2Fb into a%252Fb. If it were passed
    // through, decoding would give a/b, which is another code.
    QTest::addRow("looks encoded") << "a%2Fb"
                                   << "image://remoteimage/a%252Fb/";
}

void TestScreenView::pictureOfAnyCode()
{
    QFETCH(QString, code);
    QFETCH(QString, source);
    QVERIFY(setUp(QSize(320, 200), QSize(320, 200)));
    // The tests use room 1234 without adding it; any other code needs its own room before the
    // receiver can join.
    if (code != QLatin1String("1234"))
        QVERIFY(m_fx->sim->addRoom(code));
    QVERIFY(connectSession(code));
    QVERIFY(!child("placeholder")->isVisible());
    // Only the start is compared, because the source goes on after the code.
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
    // Shortcuts go to the active window, so the key clicks below wait for the activation.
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

    // The terminal keeps drawing, so a new picture may come while a key is handled: what
    // was saved or copied must be one of the pictures the provider held around that key.
    RemoteImageProvider *provider = m_receiver->imageProvider();
    // Collects the provider's picture before the key, at each change while the key is handled, and
    // after it. The connection is cut before returning, because its lambda refers to the local
    // list.
    auto heldAround = [&](Qt::Key key) {
        QList<QImage> held { provider->image(QStringLiteral("1234")) };
        const QMetaObject::Connection c = connect(provider, &RemoteImageProvider::changeImage, this,
            [&] { held.append(provider->image(QStringLiteral("1234"))); });
        QTest::keyClick(m_window.get(), key, Qt::ControlModifier | Qt::ShiftModifier);
        disconnect(c);
        held.append(provider->image(QStringLiteral("1234")));
        return held;
    };
    // Both sides are converted to RGB32 first: an image read from a PNG or the clipboard may have
    // another pixel format, and QImage would then call equal pixels different.
    auto isOneOf = [](const QImage &image, const QList<QImage> &held) {
        const QImage shown = image.convertToFormat(QImage::Format_RGB32);
        return std::any_of(held.cbegin(), held.cend(),
            [&](const QImage &candidate) { return candidate.convertToFormat(QImage::Format_RGB32) == shown; });
    };
    // Each key gets its own list. A picture that was current for the save may be outdated by the
    // time of the copy.
    const QList<QImage> composed = heldAround(Qt::Key_S);
    const QList<QImage> copiedFrom = heldAround(Qt::Key_C);
    QCOMPARE(composed.first().size(), QSize(1280, 800));

    const QStringList saved = QDir(folder.path()).entryList({ QStringLiteral("*.png") }, QDir::Files, QDir::Name);
    // Two planted files plus one new one. A count of two would mean that nothing was saved or that
    // a planted file was overwritten.
    QCOMPARE(saved.size(), 3);
    QString newest;
    for (const QString &name : saved) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The planted files are known by their content, so the new one is found without assuming
        // its name.
        if (file.readAll() != "keep")
            newest = name;
    }
    // Either the taken second or, if the clock moved on, the next one without a number.
    QVERIFY2(newest == QStringLiteral("1234-%1-3.png").arg(stamp) || !newest.contains(stamp), qPrintable(newest));
    const QImage png(folder.filePath(newest), "PNG");
    QCOMPARE(png.size(), QSize(1280, 800));
    QVERIFY2(isOneOf(png, composed), "the saved file is the composed picture, pixel for pixel");
    QVERIFY2(isOneOf(QGuiApplication::clipboard()->image(), copiedFrom), "the clipboard holds the composed picture");
    QVERIFY(child("toolMessage")->isVisible());
}

// Waits first for the receiver to confirm control, then for the window to become active. Both are
// needed before a key click can reach the terminal.
bool TestScreenView::takeControl()
{
    m_receiver->setControlEnabled(true);
    if (!QTest::qWaitFor([&] { return m_receiver->controlEnabled(); }, TestWait::Timeout))
        return false;
    m_window->requestActivate();
    return QTest::qWaitForWindowActive(m_window.get());
}

// Keeps key presses (6) and releases (7) in log order, so tests can compare exact sequences
// without mouse moves in between.
QList<QJsonObject> TestScreenView::keyEvents() const
{
    QList<QJsonObject> keys;
    for (const QJsonObject &event : events()) {
        const int type = event.value(QStringLiteral("type")).toInt();
        if (type == 6 || type == 7)
            keys << event;
    }
    return keys;
}

// Joins the text of the presses only; a release may carry the same text, and counting it would
// double each character.
QString TestScreenView::typedText(const QList<QJsonObject> &events)
{
    QString text;
    for (const QJsonObject &event : events) {
        if (event.value(QStringLiteral("type")).toInt() == 6)
            text += event.value(QStringLiteral("text")).toString();
    }
    return text;
}

using KeyStep = QList<int>; // type, key, modifiers

void TestScreenView::specialKeysReachTheTerminal_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<KeyStep>>("expected");

    const int ctrl = Qt::ControlModifier;
    const int alt = Qt::AltModifier;
    // Keys go down in order and come up in reverse. The modifiers are the state after the event:
    // pressing Ctrl already carries ctrl, while releasing Alt carries only ctrl and the final
    // release of Ctrl carries 0.
    const QList<KeyStep> ctrlAltDel { { 6, Qt::Key_Control, ctrl }, { 6, Qt::Key_Alt, ctrl | alt },
        { 6, Qt::Key_Delete, ctrl | alt }, { 7, Qt::Key_Delete, ctrl | alt }, { 7, Qt::Key_Alt, ctrl },
        { 7, Qt::Key_Control, 0 } };
    QTest::addRow("Ctrl+Alt+Del, websocket") << "websocket"
                                             << "Ctrl+Alt+Del" << ctrlAltDel;
    QTest::addRow("Ctrl+Alt+Del, udp") << "udp"
                                       << "Ctrl+Alt+Del" << ctrlAltDel;
    QTest::addRow("Alt+Tab") << "websocket"
                             << "Alt+Tab"
                             << QList<KeyStep> { { 6, Qt::Key_Alt, alt }, { 6, Qt::Key_Tab, alt },
                                    { 7, Qt::Key_Tab, alt }, { 7, Qt::Key_Alt, 0 } };
    QTest::addRow("Alt+F4") << "udp"
                            << "Alt+F4"
                            << QList<KeyStep> { { 6, Qt::Key_Alt, alt }, { 6, Qt::Key_F4, alt }, { 7, Qt::Key_F4, alt },
                                   { 7, Qt::Key_Alt, 0 } };
    QTest::addRow("Win") << "websocket"
                         << "Win"
                         << QList<KeyStep> { { 6, Qt::Key_Meta, int(Qt::MetaModifier) }, { 7, Qt::Key_Meta, 0 } };
    QTest::addRow("Ctrl+Esc") << "websocket"
                              << "Ctrl+Esc"
                              << QList<KeyStep> { { 6, Qt::Key_Control, ctrl }, { 6, Qt::Key_Escape, ctrl },
                                     { 7, Qt::Key_Escape, ctrl }, { 7, Qt::Key_Control, 0 } };
    QTest::addRow("Print Screen") << "websocket"
                                  << "Print Screen"
                                  << QList<KeyStep> { { 6, Qt::Key_Print, 0 }, { 7, Qt::Key_Print, 0 } };
    QTest::addRow("F1") << "websocket"
                        << "F1" << QList<KeyStep> { { 6, Qt::Key_F1, 0 }, { 7, Qt::Key_F1, 0 } };
    QTest::addRow("F12") << "udp"
                         << "F12" << QList<KeyStep> { { 6, Qt::Key_F12, 0 }, { 7, Qt::Key_F12, 0 } };
}

void TestScreenView::specialKeysReachTheTerminal()
{
    QFETCH(QString, transport);
    QFETCH(QString, name);
    QFETCH(QList<KeyStep>, expected);
    QVERIFY(setUp(QSize(320, 200), QSize(320, 200), transport));
    QVERIFY(connectSession());

    // Without control nothing goes out.
    bool accepted = true;
    QVERIFY(
        QMetaObject::invokeMethod(child("remoteView"), "sendKeys", Q_RETURN_ARG(bool, accepted), Q_ARG(QString, name)));
    QVERIFY(!accepted);
    QVERIFY(takeControl());
    // This time through the view's own function, the way a control in the view would call it.
    // Functions written in QML take their arguments as QVariant.
    QVERIFY(QMetaObject::invokeMethod(m_view, "sendKeys", Q_ARG(QVariant, name)));
    // Waits for at least the expected number of events; the short pause after it lets surplus ones
    // arrive, so that the exact comparison can catch them.
    QVERIFY(QTest::qWaitFor([&] { return keyEvents().size() >= expected.size(); }, TestWait::Timeout));
    QTest::qWait(100);
    QList<KeyStep> got;
    for (const QJsonObject &event : keyEvents())
        got << KeyStep { event.value(QStringLiteral("type")).toInt(), event.value(QStringLiteral("key")).toInt(),
            event.value(QStringLiteral("modifiers")).toInt() };
    QCOMPARE(got, expected);
}

void TestScreenView::clipboardIsTyped_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("typed"); // the texts of the presses, in order

    QTest::addRow("licence key") << "websocket"
                                 << "AB12-cd34-EF56"
                                 << "AB12-cd34-EF56";
    QTest::addRow("cyrillic password, udp") << "udp"
                                            << "Пароль_Ёж!42"
                                            << "Пароль_Ёж!42";
    QTest::addRow("punctuation") << "websocket"
                                 << "a.b,c;d:e\"/'[]{}@#$%^&*()"
                                 << "a.b,c;d:e\"/'[]{}@#$%^&*()";
    // A CR LF pair counts as one line break and a lone LF as one too, so both arrive as a single
    // carriage return.
    QTest::addRow("newlines as Return, tab as Tab") << "websocket"
                                                    << "a\r\nb\nc\td"
                                                    << "a\rb\rc\td";
}

void TestScreenView::clipboardIsTyped()
{
    QFETCH(QString, transport);
    QFETCH(QString, clipboard);
    QFETCH(QString, typed);
    QVERIFY(setUp(QSize(320, 200), QSize(320, 200), transport));
    QVERIFY(connectSession());
    // Set before the first shortcut, so that an empty clipboard cannot be the reason why nothing
    // is typed without control.
    QGuiApplication::clipboard()->setText(clipboard);

    // With control off the shortcut types nothing.
    QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!child("remoteView")->property("typing").toBool());
    QVERIFY(takeControl());
    QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Typing must still be going on when the key click returns: the text is sent over time, not in
    // one blocking call.
    QVERIFY(child("remoteView")->property("typing").toBool());
    QVERIFY(QTest::qWaitFor([&] { return !child("remoteView")->property("typing").toBool(); }, TestWait::Timeout));
    // The typing flag only says that the sender is done. The last events may still be on their
    // way, so the terminal's side is waited for separately.
    QVERIFY(QTest::qWaitFor([&] { return typedText(keyEvents()) == typed; }, TestWait::Timeout));
    QTest::qWait(100);
    const QList<QJsonObject> keys = keyEvents();
    QCOMPARE(typedText(keys), typed);
    // Every press is followed by its release, and Return and Tab carry their own keys.
    QCOMPARE(keys.size(), 2 * typed.size());
    for (int i = 0; i < keys.size(); i += 2) {
        QCOMPARE(keys.at(i).value(QStringLiteral("type")).toInt(), 6);
        QCOMPARE(keys.at(i + 1).value(QStringLiteral("type")).toInt(), 7);
        QCOMPARE(keys.at(i + 1).value(QStringLiteral("key")), keys.at(i).value(QStringLiteral("key")));
        // Events come in pairs, so event i belongs to character i / 2.
        const QChar c = typed.at(i / 2);
        const int key = keys.at(i).value(QStringLiteral("key")).toInt();
        if (c == u'\r')
            QCOMPARE(key, int(Qt::Key_Return));
        else if (c == u'\t')
            QCOMPARE(key, int(Qt::Key_Tab));
        else
            QCOMPARE(key, int(c.toUpper().unicode()));
    }
}

void TestScreenView::typingStops_data()
{
    QTest::addColumn<bool>("byEscape"); // else by switching control off
    QTest::addRow("Esc") << true;
    QTest::addRow("control off") << false;
}

void TestScreenView::typingStops()
{
    QFETCH(bool, byEscape);
    QVERIFY(setUp(QSize(320, 200), QSize(320, 200)));
    QVERIFY(connectSession());
    QVERIFY(takeControl());
    // Long enough that typing is still going on when it is stopped; in full it would give 400 key
    // events.
    const QString text = QString(200, u'x');
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Typing must have visibly started, or the stop would have nothing to interrupt.
    QVERIFY(QTest::qWaitFor([&] { return keyEvents().size() >= 10; }, TestWait::Timeout));
    if (byEscape)
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
    else
        m_receiver->setControlEnabled(false);
    // Checked without waiting, because both ways must stop the typing at once.
    QVERIFY(!child("remoteView")->property("typing").toBool());
    // Leaves time for events already sent, and for any that would wrongly follow, to reach the log
    // before they are counted.
    QTest::qWait(300);
    const QList<QJsonObject> keys = keyEvents();
    QVERIFY2(keys.size() < 2 * text.size(), qPrintable(QString::number(keys.size())));
    int presses = 0;
    for (const QJsonObject &event : keys) {
        // The Esc that stops the typing is used up by the view; forwarded, it could cancel
        // something on the terminal.
        QVERIFY(event.value(QStringLiteral("key")).toInt() != Qt::Key_Escape);
        presses += event.value(QStringLiteral("type")).toInt() == 6 ? 1 : 0;
    }
    // Nothing is left held on the terminal.
    QCOMPARE(keys.size(), 2 * presses);
    // At least ten events are known to be there, so the last one exists. It must be a release,
    // even if control went away between a press and its release.
    QCOMPARE(keys.constLast().value(QStringLiteral("type")).toInt(), 7);
}

void TestScreenView::longClipboardAsksOrIsRefused()
{
    QVERIFY(setUp(QSize(320, 200), QSize(320, 200)));
    QVERIFY(connectSession());
    QVERIFY(takeControl());
    // Looked up as a plain QObject because child() finds only items.
    QObject *confirm = m_view->findChild<QObject *>(QStringLiteral("typingConfirm"));
    QVERIFY(confirm);

    // One character over the limit: the text is refused with a message and no question is asked.
    QGuiApplication::clipboard()->setText(QString(4097, u'7'));
    QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!confirm->property("visible").toBool());
    QVERIFY(child("toolMessage")->isVisible());
    QCOMPARE(
        child("toolMessage")->property("text").toString(), QStringLiteral("Текст длиннее 4096 символов не вводится"));

    // Within the limit but long enough to need a confirmation, and nothing may be typed until the
    // answer.
    QGuiApplication::clipboard()->setText(QString(257, u'7'));
    QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(QTest::qWaitFor([&] { return confirm->property("opened").toBool(); }, TestWait::Timeout));
    QVERIFY(!child("remoteView")->property("typing").toBool());
    QCOMPARE(
        confirm->property("message").toString(), QStringLiteral("Ввести на терминале 257 символов из буфера обмена?"));
    QTest::qWait(200);
    // The refused text left no key events either, so the log is still empty at this point.
    QVERIFY(keyEvents().isEmpty());
    QVERIFY(QMetaObject::invokeMethod(confirm, "accept"));
    QVERIFY(child("remoteView")->property("typing").toBool());
    QVERIFY(QTest::qWaitFor([&] { return keyEvents().size() >= 20; }, TestWait::Timeout));
    // Presses and releases alternate, so 20 events hold at least ten typed characters. The rest of
    // the text need not be waited for.
    QCOMPARE(typedText(keyEvents()).left(10), QString(10, u'7'));
}

void TestScreenView::clickMapsTheSameInEveryMode_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("mode"); // a function of the view
    QTest::addColumn<double>("scale");

    QTest::addRow("fit") << "websocket"
                         << "fitToWindow" << 0.5;
    QTest::addRow("1:1") << "websocket"
                         << "actualSize" << 1.0;
    // An empty mode name means that the test calls zoomAt() with this scale, as there is no
    // separate function for it.
    QTest::addRow("250 %") << "websocket"
                           << "" << 2.5;
    QTest::addRow("250 %, udp") << "udp"
                                << "" << 2.5;
}

void TestScreenView::clickMapsTheSameInEveryMode()
{
    QFETCH(QString, transport);
    QFETCH(QString, mode);
    QFETCH(double, scale);
    // At fit the picture is shown at exactly half its size, so every mode can hit the
    // same picture pixel with a whole view pixel.
    QVERIFY(setUp(QSize(1280, 800), QSize(640, 400), transport));
    QVERIFY(connectSession());
    // zoomAt() takes the scale and the view point to zoom around, here the middle of the 640×400
    // view.
    if (mode.isEmpty())
        QVERIFY(QMetaObject::invokeMethod(
            m_view, "zoomAt", Q_ARG(QVariant, scale), Q_ARG(QVariant, 320), Q_ARG(QVariant, 200)));
    else
        QVERIFY(QMetaObject::invokeMethod(m_view, qPrintable(mode)));
    const QPoint pixel(1000, 150);
    QVERIFY(QMetaObject::invokeMethod(m_view, "centreOn", Q_ARG(QVariant, pixel.x()), Q_ARG(QVariant, pixel.y())));
    // Read after centreOn(), since the picture may be unable to move far enough to centre the
    // pixel. At fit it stays at (0, 0) and the pixel is found at (500, 75).
    const QRectF rect = imageRect();
    QCOMPARE(rect.width(), 1280 * scale);
    const QPointF target(rect.x() + pixel.x() * scale, rect.y() + pixel.y() * scale);
    // The target must be a whole view pixel; otherwise toPoint() would move the click and the
    // expected coordinates would no longer hold.
    QCOMPARE(target, QPointF(target.toPoint()));
    QVERIFY(QRectF(0, 0, 640, 400).contains(target));

    QVERIFY(takeControl());
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, target.toPoint());
    // The release is sent after the press, so once it is logged the press is in the log too.
    QVERIFY(waitForEvent(QEvent::MouseButtonRelease, 3000));
    QJsonObject press;
    for (const QJsonObject &event : events()) {
        if (event.value(QStringLiteral("type")).toInt() == 2)
            press = event;
    }
    // The same terminal coordinate in every mode: pixel 1000 of 1280 and 150 of 800.
    QCOMPARE(press.value(QStringLiteral("x")).toInt(), 51199);
    QCOMPARE(press.value(QStringLiteral("y")).toInt(), 12287);
}

void TestScreenView::zoomKeysAndPanning()
{
    QVERIFY(setUp(QSize(1280, 800), QSize(640, 400)));
    QVERIFY(connectSession());
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QCOMPARE(imageRect(), QRectF(0, 0, 640, 400));
    QVERIFY(!child("horizontalBar")->isVisible());

    // Ctrl+= steps up from the fit's 50 %; Ctrl+1 is 1:1 with scroll bars; Ctrl+0 fits again.
    QTest::keyClick(m_window.get(), Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(imageRect().width(), 1280 * 0.75);
    QTest::keyClick(m_window.get(), Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(imageRect().width(), 1280 * 0.5);
    QTest::keyClick(m_window.get(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(imageRect().size(), QSizeF(1280, 800));
    QVERIFY(child("horizontalBar")->isVisible());
    QVERIFY(child("verticalBar")->isVisible());

    // The wheel pans while control is off, within the picture's edges.
    const QPointF before = imageRect().topLeft();
    // No pixel delta and an angle of -120, which is one notch of an ordinary wheel. The test
    // expects that notch to move the picture by 120 pixels.
    QWheelEvent wheel(QPointF(320, 200), m_window->mapToGlobal(QPointF(320, 200)), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(m_window.get(), &wheel);
    QCOMPARE(imageRect().topLeft(), before - QPointF(0, 120));
    // Twenty more notches would move 2400 pixels, three times the picture's height, so the
    // movement must end at the edge, with the picture's bottom on the view's bottom at 400.
    for (int i = 0; i < 20; ++i)
        QGuiApplication::sendEvent(m_window.get(), &wheel);
    QCOMPARE(imageRect().bottom(), 400.0);

    // Dragging with the middle button moves the picture with the pointer.
    const QPointF dragStart = imageRect().topLeft();
    QTest::mousePress(m_window.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(300, 200));
    QTest::mouseMove(m_window.get(), QPoint(350, 230));
    QTest::mouseRelease(m_window.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(350, 230));
    // The wheel left the picture's top at -400, so dragging down by 30 stays within the edges and
    // the full distance must show.
    QCOMPARE(imageRect().topLeft(), dragStart + QPointF(50, 30));

    // Ctrl+wheel zooms around the pointer: the picture pixel under it stays there.
    const QPointF pointer(200, 100);
    // The scale is 1 here, so the offset from the picture's corner is already the picture pixel;
    // the division mirrors the one by 1.25 below.
    const QPointF pixelUnder = (pointer - imageRect().topLeft()) / 1.0;
    QWheelEvent zoomIn(pointer, m_window->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
        Qt::ControlModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(m_window.get(), &zoomIn);
    QCOMPARE(imageRect().width(), 1280 * 1.25);
    const QPointF after = (pointer - imageRect().topLeft()) / 1.25;
    QVERIFY2(qAbs(after.x() - pixelUnder.x()) < 1 && qAbs(after.y() - pixelUnder.y()) < 1,
        qPrintable(QStringLiteral("%1,%2").arg(after.x()).arg(after.y())));

    // The mode is kept for the code: away to another code and back.
    QVERIFY(m_fx->sim->addRoom(QStringLiteral("5678")));
    m_receiver->disconnectFromServer();
    QVERIFY(connectSession(QStringLiteral("5678")));
    // A code not seen before starts at the fit; the zoom chosen for 1234 must not carry over.
    QCOMPARE(imageRect(), QRectF(0, 0, 640, 400));
    m_receiver->disconnectFromServer();
    QVERIFY(connectSession());
    QCOMPARE(imageRect().width(), 1280 * 1.25);

    QTest::keyClick(m_window.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(imageRect(), QRectF(0, 0, 640, 400));
}

void TestScreenView::zoomKeysFollowThePointer_data()
{
    QTest::addColumn<double>("startScale"); // 0 for the fit, which is 50 % here
    QTest::addColumn<QPoint>("pointer"); // (-1, -1): never over the view
    QTest::addColumn<int>("key");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("aroundPointer");

    // The 1280×800 picture fits the 640×480 view as 640×400 with a band of 40 above and below.
    QTest::addRow("in from the fit, over the picture") << 0.0 << QPoint(200, 150) << int(Qt::Key_Equal) << 0.75 << true;
    QTest::addRow("out from 200 %, over the picture") << 2.0 << QPoint(150, 300) << int(Qt::Key_Minus) << 1.5 << true;
    // Row 20 is in the upper band, which ends at 40. There is no picture pixel under the pointer,
    // so the zoom has to go around the middle of the view.
    QTest::addRow("in, over the band beside the picture")
        << 0.0 << QPoint(100, 20) << int(Qt::Key_Equal) << 0.75 << false;
    QTest::addRow("in, pointer never over the view") << 0.0 << QPoint(-1, -1) << int(Qt::Key_Equal) << 0.75 << false;
}

void TestScreenView::zoomKeysFollowThePointer()
{
    QFETCH(double, startScale);
    QFETCH(QPoint, pointer);
    QFETCH(int, key);
    QFETCH(double, scale);
    QFETCH(bool, aroundPointer);
    QVERIFY(setUp(QSize(1280, 800), QSize(640, 480)));
    QVERIFY(connectSession());
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    if (startScale > 0)
        QVERIFY(QMetaObject::invokeMethod(
            m_view, "zoomAt", Q_ARG(QVariant, startScale), Q_ARG(QVariant, 320), Q_ARG(QVariant, 240)));
    // For the row without a pointer no move is sent at all. The window is new for each row, so it
    // has not seen the pointer of the row before.
    if (pointer.x() >= 0)
        QTest::mouseMove(m_window.get(), pointer);

    // The point that must stay fixed: the pointer if it is over the picture, else the middle of
    // the 640×480 view.
    const QPointF anchor = aroundPointer ? QPointF(pointer) : QPointF(320, 240);
    // Measured instead of taken from the row, because a start scale of 0 stands for the fit.
    const double before = imageRect().width() / 1280;
    const QPointF pixelUnder = (anchor - imageRect().topLeft()) / before;
    QTest::keyClick(m_window.get(), Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(imageRect().width(), 1280 * scale);
    // The picture pixel under the anchor is still under it, to the rounding of the scroll.
    const QPointF after = (anchor - imageRect().topLeft()) / scale;
    // The tolerance is needed in the row from 200 %: with the picture centred, pixel 555 is under
    // x = 150, and at 150 % it lies 832.5 into the picture, which a whole-pixel scroll position
    // cannot match exactly.
    QVERIFY2(qAbs(after.x() - pixelUnder.x()) < 1 && qAbs(after.y() - pixelUnder.y()) < 1,
        qPrintable(QStringLiteral("%1,%2 became %3,%4")
                       .arg(pixelUnder.x())
                       .arg(pixelUnder.y())
                       .arg(after.x())
                       .arg(after.y())));
}

void TestScreenView::statisticsPanel()
{
    QVERIFY(setUp(QSize(1280, 800), QSize(640, 400)));
    QVERIFY(connectSession());
    // Control is needed for the click further down, and the active window for F12.
    QVERIFY(takeControl());
    QQuickItem *panel = child("statsPanel");
    // Not found through child(), which returns only items.
    QObject *stats = m_view->findChild<QObject *>(QStringLiteral("sessionStats"));
    QVERIFY(panel && stats);
    QVERIFY(!panel->isVisible());
    QTest::keyClick(m_window.get(), Qt::Key_F12);
    QVERIFY(panel->isVisible());
    // Measuring is tied to the panel: it starts when the panel is shown and must end when it is
    // hidden, as checked at the end.
    QVERIFY(stats->property("running").toBool());

    // The delay is timed to the window's swaps.
    QVERIFY(QTest::qWaitFor([&] { return stats->property("delayP50Ms").toDouble() > 0; }, TestWait::Timeout));
    QVERIFY(stats->property("delayP95Ms").toDouble() >= stats->property("delayP50Ms").toDouble());

    // A click on the panel reaches the terminal as a click on the picture beneath.
    const QPoint onPanel = panel->mapToScene(QPointF(panel->width() / 2, panel->height() / 2)).toPoint();
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, onPanel);
    // This is the only click of the test, so a release in the log can come only from it. It proves
    // that the panel does not swallow mouse input.
    QVERIFY(waitForEvent(QEvent::MouseButtonRelease, 3000));

    QTest::keyClick(m_window.get(), Qt::Key_F12);
    QVERIFY(!panel->isVisible());
    QVERIFY(!stats->property("running").toBool());
}

// Creates the application object before any test runs; the windows, the clipboard and the event
// loops inside the waits depend on it.
QTEST_MAIN(TestScreenView)
#include "tst_screenview.moc"
