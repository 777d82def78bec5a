/*
 * Checks how pointer, key and wheel input becomes JSON and when EventManager lets it out through
 * newEvent. Work goes in two steps: a ...ToJson call builds the object, then mousePress(),
 * keyPress(), wheel() and their like queue or emit it. The first step is not free of state,
 * because mouseEventToJson() also stores the pointer position that later wheel objects carry. Most
 * timing tests drive a manual clock, so delays are exact and need no real waiting; the last one
 * uses the default time source. The clock is declared before the manager that holds its address.
 */
#include "checkedspy.h"
#include "eventmanager.h"
#include "manualmonotonicclock.h"
#include "testwait.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace {

struct Emitted
{
    // Absolute clock reading at the moment of the signal; pacing() subtracts its start time before
    // comparing.
    qint64 at;
    QJsonObject object;
};

// Pixel positions equal frame coordinates in this rectangle, which keeps scripts readable.
const QRectF identityRect(0, 0, 65535, 65535);

} // namespace

class TestEventManager : public QObject
{
    Q_OBJECT

private slots:
    void normalizeCoordinate_data();
    void normalizeCoordinate();
    void mouseObject();
    void emptyRectangle();
    void pointFromJson_data();
    void pointFromJson();
    void keyObject();
    void wheelObject();
    void wheelUsesLastPointerPosition();
    void wheelBeforeAnyPointer();
    void pacing_data();
    void pacing();
    void releaseAllKeys();
    void releaseAllButton();
    void destructionSendsNothing();
    void systemClockPacing();

private:
    // Starts a fresh recording. The lambda keeps a reference to the clock, which must therefore
    // live as long as the manager. The connection ends with the manager, so recordings of
    // different tests do not mix in m_emitted.
    void record(EventManager &manager, ManualMonotonicClock &clock)
    {
        m_emitted.clear();
        connect(&manager, &EventManager::newEvent, this, [this, &clock](const QJsonObject &object) {
            m_emitted.append({ clock.now(), object });
        });
    }

    QList<Emitted> m_emitted;
};

// The result is (value - origin) × 65535 / extent, cut to a whole number and held within 0 to
// 65535. For the centre row that is 400 × 65535 / 800 = 32767.5, which gives 32767.
void TestEventManager::normalizeCoordinate_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("origin");
    QTest::addColumn<double>("extent");
    QTest::addColumn<int>("expected");

    QTest::addRow("left edge") << 100.0 << 100.0 << 800.0 << 0;
    QTest::addRow("right edge") << 900.0 << 100.0 << 800.0 << 65535;
    QTest::addRow("10 px left of the rectangle") << 90.0 << 100.0 << 800.0 << 0;
    QTest::addRow("far right") << 50000.0 << 100.0 << 800.0 << 65535;
    QTest::addRow("centre truncates .5") << 500.0 << 100.0 << 800.0 << 32767;
    QTest::addRow("truncated, not rounded") << 4.0 << 0.0 << 7.0 << 37448; // 37448.57
    QTest::addRow("half a pixel inside") << 100.5 << 100.0 << 800.0 << 40; // 40.96
    // 110 × 65535 / (1870/3) is 11565 exactly; dividing first loses it to 11564.
    QTest::addRow("multiplication before division") << 110.0 << 0.0 << 1870.0 / 3 << 11565;
    // Multiplying first leaves 65534.99…; the edge still is the edge.
    QTest::addRow("right edge of a fractional width") << 777.7 << 0.0 << 777.7 << 65535;
    QTest::addRow("letterboxed bottom edge") << 781.25 << 218.75 << 562.5 << 65535;
    // Nothing can be scaled to an extent of zero or less, so the answer is 0 and no division takes
    // place.
    QTest::addRow("zero extent") << 50.0 << 0.0 << 0.0 << 0;
    QTest::addRow("negative extent") << 50.0 << 0.0 << -10.0 << 0;
    // NaN fails comparisons with both limits, so clamping alone might let it through, and
    // converting it to int is undefined in C++.
    QTest::addRow("not a number") << qQNaN() << 0.0 << 100.0 << 0;
}

void TestEventManager::normalizeCoordinate()
{
    QFETCH(double, value);
    QFETCH(double, origin);
    QFETCH(double, extent);
    QFETCH(int, expected);
    QCOMPARE(EventManager::normalizeCoordinate(value, origin, extent, 65535), expected);
}

void TestEventManager::mouseObject()
{
    EventManager manager;
    const QJsonObject object = manager.mouseEventToJson(QEvent::MouseButtonPress, QPointF(500, 275), Qt::RightButton,
        Qt::RightButton | Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, QRectF(100, 50, 800, 450));
    // Types and flags are Qt's own enum values: buttons 3 is left 1 plus right 2, and the
    // modifiers are Control 0x04000000 plus Alt 0x08000000. Changing this mapping changes what the
    // receiving side reads.
    const QJsonObject expected {
        { "type", 2 },
        { "button", 2 },
        { "buttons", 3 },
        { "x", 32767 }, // 400 of 800
        { "y", 32767 }, // 225 of 450
        { "modifiers", 0x0C000000 },
    };
    QCOMPARE(object, expected);
}

void TestEventManager::emptyRectangle()
{
    EventManager manager;
    // The axes are scaled separately: with a width of 0 x stays 0 wherever the pointer is, while y
    // is still 50 of 100.
    for (const double x : { -100.0, 0.0, 0.5, 300.0, 1e9 }) {
        const QJsonObject object = manager.mouseEventToJson(
            QEvent::MouseMove, QPointF(x, 50), Qt::NoButton, Qt::NoButton, Qt::NoModifier, QRectF(0, 0, 0, 100));
        QCOMPARE(object.value("x").toInt(), 0);
        QCOMPARE(object.value("y").toInt(), 32767);
    }
}

void TestEventManager::pointFromJson_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QPointF>("expected");

    QTest::addRow("middle and bottom") << QJsonObject { { "x", 32767 }, { "y", 65535 } }
                                       << QPointF(32767.0 / 65535, 1.0);
    QTest::addRow("missing members") << QJsonObject { { "type", 5 } } << QPointF(0, 0);
    // The way back divides by 65535 and sets no limits, so 131070 becomes 2.0; a caller that needs
    // 0 to 1 has to check for itself.
    QTest::addRow("not clamped") << QJsonObject { { "x", 131070 }, { "y", -65535 } } << QPointF(2.0, -1.0);
}

void TestEventManager::pointFromJson()
{
    QFETCH(QJsonObject, object);
    QFETCH(QPointF, expected);
    QCOMPARE(EventManager::pointFromJson(object), expected);
}

void TestEventManager::keyObject()
{
    EventManager manager;
    const QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
    QCOMPARE(manager.keyEventToJson(press),
        (QJsonObject { { "type", 6 }, { "key", 65 }, { "modifiers", 0x02000000 }, { "text", "A" } }));
    // A key without text still carries the text member, as an empty string.
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_F5, Qt::KeypadModifier);
    QCOMPARE(manager.keyEventToJson(release),
        (QJsonObject { { "type", 7 }, { "key", 0x01000034 }, { "modifiers", 0x20000000 }, { "text", "" } }));
}

void TestEventManager::wheelObject()
{
    EventManager manager;
    // The pixel delta comes before the angle delta in this constructor. The event sits at (1, 1),
    // yet x and y are expected to be 0, since this manager has seen no pointer event.
    const QWheelEvent event(QPointF(1, 1), QPointF(1, 1), QPoint(3, -7), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::ScrollUpdate, true);
    const QJsonObject expected {
        { "type", 31 },
        { "angle_x", 0 },
        { "angle_y", -120 },
        { "inverted", true },
        { "delta_x", 3 },
        { "delta_y", -7 },
        { "phase", 2 },
        { "x", 0 },
        { "y", 0 },
    };
    QCOMPARE(manager.wheelEventToJson(event, QRectF(0, 0, 100, 100)), expected);
}

void TestEventManager::wheelUsesLastPointerPosition()
{
    EventManager manager;
    const QRectF rect(100, 50, 800, 450);
    // Called only for its side effect of storing the position. Taken from the wheel event itself,
    // (880, 60) would give 63896 and 1456 instead of the stored centre.
    manager.mouseEventToJson(QEvent::MouseMove, QPointF(500, 275), Qt::NoButton, Qt::NoButton, Qt::NoModifier, rect);
    const QWheelEvent event(QPointF(880, 60), QPointF(880, 60), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    const QJsonObject object = manager.wheelEventToJson(event, rect);
    QCOMPARE(object.value("x").toInt(), 32767);
    QCOMPARE(object.value("y").toInt(), 32767);
}

void TestEventManager::wheelBeforeAnyPointer()
{
    EventManager manager;
    const QWheelEvent event(QPointF(500, 275), QPointF(500, 275), QPoint(), QPoint(0, 120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    const QJsonObject object = manager.wheelEventToJson(event, QRectF(100, 50, 800, 450));
    QCOMPARE(object.value("x").toInt(), 0);
    QCOMPARE(object.value("y").toInt(), 0);
}

// A script is "<ms> <action> [x]" steps separated by ';' at absolute times; the expectation
// is "<ms> <type> [x]" per emitted object. Actions: press, release, move, wheel, key, keyup,
// releaseall. Presses and releases use the left button at x.
void TestEventManager::pacing_data()
{
    // The expected times follow from two intervals. Motions go out at least 33 ms apart, the
    // newest replacing one that waits. A button event keeps 100 ms from the motion or button event
    // before it, and motions and wheel turns keep 100 ms from the last button event. Keys have no
    // interval of their own but do not overtake what is queued.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    // The first motion leaves at once; the next nine overwrite each other, and only x = 10 is left
    // when 33 ms have passed.
    QTest::addRow("ten motions within 20 ms") << "0 move 1; 2 move 2; 4 move 3; 6 move 4; 8 move 5; 10 move 6;"
                                                 "12 move 7; 14 move 8; 16 move 9; 18 move 10"
                                              << "0 5 1; 33 5 10";
    QTest::addRow("motions more than 33 ms apart") << "0 move 1; 40 move 2"
                                                   << "0 5 1; 40 5 2";
    QTest::addRow("release 10 ms after press") << "0 press 7; 10 release 7"
                                               << "0 2 7; 100 3 7";
    // The motion has to wait until 150 + 100 = 250. The key could go at 190 but stays behind it,
    // so the order of input is kept.
    QTest::addRow("motion 30 ms after release, key behind it") << "0 press 1; 150 release 1; 180 move 2; 190 key 65"
                                                               << "0 2 1; 150 3 1; 250 5 2; 250 6";
    QTest::addRow("key alone does not wait") << "0 press 1; 10 key 65; 20 keyup 65"
                                             << "0 2 1; 10 6; 20 7";
    QTest::addRow("press waits for a motion") << "0 move 1; 50 press 2"
                                              << "0 5 1; 100 2 2";
    // The motion waits only for the 33 ms interval, so the press may push it out early at 20. The
    // press then counts its 100 ms from that motion and leaves at 120.
    QTest::addRow("press flushes the pending motion first") << "0 move 1; 10 move 2; 20 press 3"
                                                            << "0 5 1; 20 5 2; 120 2 3";
    // The release at 100 holds motions back until 200. The three that arrive meanwhile merge into
    // the last one.
    QTest::addRow("motions merge while waiting") << "0 press 1; 100 release 1; 110 move 1; 120 move 2; 150 move 3"
                                                 << "0 2 1; 100 3 1; 200 5 3";
    QTest::addRow("wheel waits for the last button") << "0 press 1; 50 wheel"
                                                     << "0 2 1; 100 31";
    QTest::addRow("wheel flushes the pending motion") << "0 move 1; 10 move 2; 20 wheel"
                                                      << "0 5 1; 20 5 2; 20 31";
    QTest::addRow("release of a key never pressed") << "0 keyup 66"
                                                    << "0 7";
    // The waiting motion goes out at 170 and the release 100 ms later, at x = 5 where the press
    // was, not at 7. That release in turn holds the motion of 300 back until 370.
    QTest::addRow("releaseAll flushes motion, then the paced release")
        << "0 press 5; 150 move 6; 160 move 7; 170 releaseall; 300 move 8"
        << "0 2 5; 150 5 6; 170 5 7; 270 3 5; 370 5 8";
}

void TestEventManager::pacing()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);

    ManualMonotonicClock clock;
    EventManager manager(&clock);
    record(manager, clock);
    const qint64 start = clock.now();

    for (const QString &step : script.split(';')) {
        const QStringList parts = step.simplified().split(' ');
        // A stray semicolon leaves an empty step, which has one part and fails here instead of
        // being read as time 0.
        QVERIFY2(parts.size() >= 2, qPrintable(step));
        const qint64 at = start + parts[0].toLongLong();
        QVERIFY2(at >= clock.now(), "script steps must be in time order");
        // Time moves before the action, so timers due on the way fire first. Their events must
        // carry the deadline as their time, such as 33 within the final jump that starts at 18.
        clock.advance(at - clock.now());
        const QString &action = parts[1];
        // A missing third part reads as 0, so wheel and releaseall need no argument. For keys the
        // same number is the key code.
        const int x = parts.value(2).toInt();
        if (action == "press" || action == "release" || action == "move") {
            const QEvent::Type type = action == "press" ? QEvent::MouseButtonPress
                : action == "release"                   ? QEvent::MouseButtonRelease
                                                        : QEvent::MouseMove;
            // A motion is caused by no button, though the left one is reported as held; a release
            // names its button but no longer lists it as held.
            const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
            const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            const QJsonObject object
                = manager.mouseEventToJson(type, QPointF(x, 0), button, buttons, Qt::NoModifier, identityRect);
            if (type == QEvent::MouseButtonPress)
                manager.mousePress(object);
            else if (type == QEvent::MouseButtonRelease)
                manager.mouseRelease(object);
            else
                manager.mouseMove(object);
        } else if (action == "wheel") {
            const QWheelEvent event(
                QPointF(), QPointF(), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            manager.wheel(manager.wheelEventToJson(event, identityRect));
        } else if (action == "key" || action == "keyup") {
            const QKeyEvent event(action == "key" ? QEvent::KeyPress : QEvent::KeyRelease, x, Qt::NoModifier);
            if (action == "key")
                manager.keyPress(manager.keyEventToJson(event));
            else
                manager.keyRelease(manager.keyEventToJson(event));
        } else if (action == "releaseall") {
            manager.releaseAll();
        } else {
            QFAIL(qPrintable("unknown action " + action));
        }
    }
    // Longer than the waits in these scripts, so whatever is still queued comes out before the
    // comparison.
    clock.advance(1000);
    QCOMPARE(clock.activeTimers(), 0); // both timers settle once the input stops

    QStringList actual;
    for (const Emitted &e : std::as_const(m_emitted)) {
        const int type = e.object.value("type").toInt();
        QString line = QString::number(e.at - start) + ' ' + QString::number(type);
        // Only press, release and motion lines show x; key and wheel lines end after the type, as
        // in "250 6".
        if (type == 2 || type == 3 || type == 5)
            line += ' ' + QString::number(e.object.value("x").toInt());
        actual.append(line);
    }
    QStringList wanted;
    for (const QString &line : expected.split(';'))
        wanted.append(line.simplified());
    QCOMPARE(actual, wanted);
}

void TestEventManager::releaseAllKeys()
{
    ManualMonotonicClock clock;
    EventManager manager(&clock);
    record(manager, clock);

    const QJsonObject shift = manager.keyEventToJson(QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier));
    const QJsonObject a
        = manager.keyEventToJson(QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A")));
    const QJsonObject b = manager.keyEventToJson(QKeyEvent(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b"));
    manager.keyPress(shift);
    manager.keyPress(a);
    manager.keyPress(b);
    manager.keyRelease(manager.keyEventToJson(QKeyEvent(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, "b")));
    // The clock has not moved, so these four events show that keys go out inside the call itself.
    QCOMPARE(m_emitted.size(), 4);
    m_emitted.clear();

    manager.releaseAll();
    QCOMPARE(m_emitted.size(), 2);
    // The order in which held keys are released is left open, so the checks below use contains().
    // B was released before and must not come again.
    QList<QJsonObject> released { m_emitted[0].object, m_emitted[1].object };
    QJsonObject shiftUp = shift;
    // A forced release is the stored press with only the type changed; modifiers and text stay as
    // they were.
    shiftUp["type"] = 7;
    QJsonObject aUp = a;
    aUp["type"] = 7;
    QVERIFY(released.contains(shiftUp));
    QVERIFY(released.contains(aUp));

    m_emitted.clear();
    // The first call emptied the set of held keys. Advancing the clock would bring out a release
    // that was merely delayed.
    manager.releaseAll();
    clock.advance(1000);
    QVERIFY(m_emitted.isEmpty());
}

void TestEventManager::releaseAllButton()
{
    ManualMonotonicClock clock;
    EventManager manager(&clock);
    record(manager, clock);
    const QRectF rect(100, 50, 800, 450);

    const QJsonObject press = manager.mouseEventToJson(
        QEvent::MouseButtonPress, QPointF(300, 200), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier, rect);
    manager.mousePress(press);
    // Goes past the 100 ms interval after the press, so the forced release does not have to wait.
    clock.advance(200);
    // The pointer has moved on since the press; the release still goes where the press was.
    manager.mouseEventToJson(QEvent::MouseMove, QPointF(600, 400), Qt::NoButton, Qt::LeftButton, Qt::NoModifier, rect);
    manager.releaseAll();
    manager.releaseAll();
    clock.advance(1000);

    QCOMPARE(m_emitted.size(), 2);
    // The expected release repeats the press, position and Shift included: x stays 16383, from 200
    // of 800, and y stays 21845, from 150 of 450. No button is held any more, so buttons becomes
    // 0.
    QJsonObject release = press;
    release["type"] = 3;
    release["buttons"] = 0;
    QCOMPARE(m_emitted[1].object, release);
    QCOMPARE(m_emitted[1].object.value("button").toInt(), 1);
}

void TestEventManager::destructionSendsNothing()
{
    ManualMonotonicClock clock;
    int emitted = 0;
    {
        EventManager manager(&clock);
        connect(&manager, &EventManager::newEvent, this, [&emitted] { ++emitted; });
        const QJsonObject press = manager.mouseEventToJson(
            QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, identityRect);
        manager.mousePress(press);
        // Only the number of signals matters here, so the press object serves as the release too.
        // It waits for the interval, which leaves one timer running when the manager is destroyed.
        manager.mouseRelease(press);
        QCOMPARE(emitted, 1);
        QCOMPARE(clock.activeTimers(), 1);
    }
    // The clock outlives the manager, so a timer left behind would fire here and either raise the
    // count or touch a destroyed object.
    clock.advance(1000);
    QCOMPARE(emitted, 1);
}

// The production time source: real QTimer pacing on the event loop.
void TestEventManager::systemClockPacing()
{
    EventManager manager;
    CheckedSpy spy(&manager, &EventManager::newEvent);
    QVERIFY(spy.isValid());

    QElapsedTimer wall;
    // Started before the press, so the measured time cannot be shorter than the real gap. Only the
    // lower limit is checked, since a busy machine may deliver the release late.
    wall.start();
    const QJsonObject press = manager.mouseEventToJson(
        QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, identityRect);
    manager.mousePress(press);
    manager.mouseRelease(manager.mouseEventToJson(
        QEvent::MouseButtonRelease, QPointF(1, 1), Qt::LeftButton, Qt::NoButton, Qt::NoModifier, identityRect));
    // The event loop has not run since the press, so the paced release cannot have left yet; the
    // next line runs the loop while it waits.
    QCOMPARE(spy.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, TestWait::Timeout);
    QVERIFY2(wall.elapsed() >= 100, qPrintable(QString::number(wall.elapsed())));
    QCOMPARE(spy[1][0].toJsonObject().value("type").toInt(), 3);
}

QTEST_MAIN(TestEventManager)
#include "tst_eventmanager.moc"
