/*
 * Builds JSON input events by hand, passes them to PosScreen's applyEvent and checks the result
 * twice: in the getters and in the pixels of its image. An image check copies a region after one
 * update, applies the event, and compares the same region after another update. Updates get a
 * fixed time, so the drawn clock adds no difference of its own. Positions go through toWire first,
 * because events carry coordinates on a 0-65535 scale and not in pixels.
 */
#include "posscreen.h"

#include <QJsonObject>
#include <QtTest>

// The synthetic sales screen: how input-event objects change it, and that the
// change shows in its picture.
class TestPosScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wireMapping_data();
    void wireMapping();
    void buttons_data();
    void buttons();
    void typing_data();
    void typing();
    void wheelScrollsTheReceipt();
    void pointerIsDrawn();
    void clockTicksOncePerSecond();

private:
    // wire is already on the 0-65535 scale. button stays 1 whatever is passed, so the cases in
    // buttons() differ by type and by the buttons mask alone.
    static QJsonObject pointer(int type, QPoint wire, int buttons)
    {
        return { { "type", type }, { "x", wire.x() }, { "y", wire.y() }, { "button", 1 }, { "buttons", buttons },
            { "modifiers", 0 } };
    }
    static QJsonObject key(int type, int code, const QString &text)
    {
        return { { "type", type }, { "key", code }, { "text", text }, { "modifiers", 0 } };
    }
    // A whole second, so clockTicksOncePerSecond can add 500 ms and still be within the same
    // second.
    static const QDateTime &fixedTime()
    {
        static const QDateTime time(QDate(2026, 3, 1), QTime(12, 0, 0));
        return time;
    }
};

void TestPosScreen::wireMapping_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("wire");
    QTest::addColumn<QPoint>("pixel");

    QTest::addRow("origin") << QSize(1280, 800) << QPoint(0, 0) << QPoint(0, 0);
    QTest::addRow("far edge stays inside") << QSize(1280, 800) << QPoint(65535, 65535) << QPoint(1279, 799);
    // The expected pixels fit a rounded wire * (size - 1) / 65535: 32768 * 1279 / 65535 is about
    // 639.51, giving 640, and 32768 * 799 / 65535 is about 399.51, giving 400.
    QTest::addRow("middle") << QSize(1280, 800) << QPoint(32768, 32768) << QPoint(640, 400);
    // Each coordinate is clamped on its own: 90000 ends at the last column, 1279, and -5 at row 0.
    QTest::addRow("beyond the scale is pinned") << QSize(1280, 800) << QPoint(90000, -5) << QPoint(1279, 0);
    // 65535 / 3 is 21845, and 21845 * 332 / 65535 is about 110.67, so 111. 65535 / 2 is cut to
    // 32767, and 32767 * 221 / 65535 is about 110.498, so 110.
    QTest::addRow("odd size") << QSize(333, 222) << QPoint(65535 / 3, 65535 / 2) << QPoint(111, 110);
}

void TestPosScreen::wireMapping()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, wire);
    QFETCH(QPoint, pixel);
    const PosScreen screen(size);
    QCOMPARE(screen.fromWire(wire.x(), wire.y()), pixel);
    // And back to the same pixel.
    const QPoint back = screen.toWire(pixel);
    // Many wire values share one pixel, so toWire need not return the row's own value; it has to
    // return one that leads back to the same pixel.
    const QPoint again = screen.fromWire(back.x(), back.y());
    QCOMPARE(again, pixel);
}

void TestPosScreen::buttons_data()
{
    QTest::addColumn<QString>("label");
    QTest::addRow("payment") << QStringLiteral("Оплата");
    QTest::addRow("cancel") << QStringLiteral("Отмена");
    QTest::addRow("discount") << QStringLiteral("Скидка");
}

void TestPosScreen::buttons()
{
    QFETCH(QString, label);
    PosScreen screen;
    screen.update(fixedTime());
    const QRect rect = screen.buttonRect(label);
    QVERIFY(!rect.isEmpty());
    const QImage before = screen.image().copy(rect);
    const QPoint wire = screen.toWire(rect.center());

    QVERIFY(screen.applyEvent(pointer(2, wire, 1)));
    QCOMPARE(screen.pressedButton(), label);
    QCOMPARE(screen.statusText(), QStringLiteral("Нажата кнопка «%1»").arg(label));
    // The time has not moved since the first update, so true can come from the press alone.
    QVERIFY(screen.update(fixedTime()));
    QVERIFY2(screen.image().copy(rect) != before, "the pressed button is highlighted");

    QVERIFY(screen.applyEvent(pointer(3, wire, 0)));
    QVERIFY(screen.pressedButton().isEmpty());
    QCOMPARE(screen.statusText(), QStringLiteral("Нажата кнопка «%1»").arg(label));
    // One press and release switches the discount on; the other two buttons leave it off.
    QCOMPARE(screen.discountOn(), label == QStringLiteral("Скидка"));

    // A press elsewhere, a double click and a right button do not press buttons.
    QVERIFY(!screen.applyEvent(pointer(4, wire, 1)));
    // The event is taken although no button goes down, so the result of applyEvent does not tell
    // whether a button was hit; pressedButton does.
    QVERIFY(screen.applyEvent(pointer(2, wire, 2)));
    QVERIFY(screen.pressedButton().isEmpty());
}

void TestPosScreen::typing_data()
{
    QTest::addColumn<QList<QJsonObject>>("keys");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("status");

    const QString idle = QStringLiteral("Касса готова к работе");
    // The release of 4 sits between the two presses and must not add a second 4.
    QTest::addRow("letters and digits") << QList<QJsonObject> { key(6, 0x34, "4"), key(7, 0x34, "4"),
        key(6, 0x46, "ф") } << QStringLiteral("4ф")
                                        << idle;
    QTest::addRow("backspace deletes") << QList<QJsonObject> { key(6, 0x31, "1"), key(6, 0x32, "2"),
        key(6, 0x01000003, QString()) } << QStringLiteral("1")
                                       << idle;
    QTest::addRow("backspace on empty") << QList<QJsonObject> { key(6, 0x01000003, QString()) } << QString() << idle;
    // Enter moves the text into the status and empties the field, so typing() expects the field to
    // look as it did at the start.
    QTest::addRow("enter takes the input") << QList<QJsonObject> { key(6, 0x37, "7"), key(6, 0x01000004, "\r") }
                                           << QString() << QStringLiteral("Введено: «7»");
    QTest::addRow("escape clears") << QList<QJsonObject> { key(6, 0x37, "7"), key(6, 0x01000000, QString(QChar(27))) }
                                   << QString() << idle;
    QTest::addRow("control text is dropped")
        << QList<QJsonObject> { key(6, 0x41, QStringLiteral("\t\x01")) } << QString() << idle;
    QTest::addRow("releases type nothing") << QList<QJsonObject> { key(7, 0x41, "a") } << QString() << idle;
    // One event may carry a long text: of 100 letters the first 32 are kept.
    QTest::addRow("input is bounded") << QList<QJsonObject> { key(6, 0x41, QString(100, 'a')) } << QString(32, 'a')
                                      << idle;
}

void TestPosScreen::typing()
{
    QFETCH(QList<QJsonObject>, keys);
    QFETCH(QString, input);
    QFETCH(QString, status);
    PosScreen screen;
    screen.update(fixedTime());
    const QImage before = screen.image().copy(screen.inputRect());
    // Events that leave the text alone, such as a release or Backspace on an empty field, must be
    // accepted as well.
    for (const QJsonObject &object : keys)
        QVERIFY(screen.applyEvent(object));
    QCOMPARE(screen.inputText(), input);
    QCOMPARE(screen.statusText(), status);
    screen.update(fixedTime());
    // The field must look different exactly when text is left in it; rows that end empty have to
    // come back to the same pixels.
    QCOMPARE(screen.image().copy(screen.inputRect()) != before, !input.isEmpty());
}

void TestPosScreen::wheelScrollsTheReceipt()
{
    PosScreen screen;
    QVERIFY(screen.maxScrollRow() > 0);
    const QPoint wire = screen.toWire(screen.listRect().center());
    const auto wheel = [&](int angle) {
        return QJsonObject { { "type", 31 }, { "angle_x", 0 }, { "angle_y", angle }, { "delta_x", 0 }, { "delta_y", 0 },
            { "phase", 0 }, { "inverted", false }, { "x", wire.x() }, { "y", wire.y() } };
    };
    screen.update(fixedTime());
    const QImage before = screen.image().copy(screen.listRect());
    QVERIFY(screen.applyEvent(wheel(-120))); // towards the user: further down the receipt
    // An angle of 120 moves 3 rows, which makes 40 units a row.
    QCOMPARE(screen.scrollRow(), 3);
    screen.update(fixedTime());
    QVERIFY(screen.image().copy(screen.listRect()) != before);
    QVERIFY(screen.applyEvent(wheel(120)));
    QCOMPARE(screen.scrollRow(), 0);
    // Already at the top: the event is accepted, but the row does not go below 0.
    QVERIFY(screen.applyEvent(wheel(120)));
    QCOMPARE(screen.scrollRow(), 0);
    // Small touchpad steps add up.
    for (int i = 0; i < 4; ++i)
        screen.applyEvent(wheel(-10));
    // Four steps of -10 make -40, one row. No single step is enough, so the remainder has to be
    // kept between events.
    QCOMPARE(screen.scrollRow(), 1);
    // -12000 units would be 300 rows; the position stops at the last allowed one.
    QVERIFY(screen.applyEvent(wheel(-120 * 100)));
    QCOMPARE(screen.scrollRow(), screen.maxScrollRow());
}

void TestPosScreen::pointerIsDrawn()
{
    PosScreen screen;
    screen.update(fixedTime());
    const QPoint pixel(300, 300);
    const QRect around(pixel, QSize(16, 24));
    const QImage before = screen.image().copy(around);
    QVERIFY(screen.applyEvent(pointer(5, screen.toWire(pixel), 0)));
    QVERIFY(screen.pointerShown());
    QCOMPARE(screen.pointerPos(), pixel);
    screen.update(fixedTime());
    QVERIFY(screen.image().copy(around) != before);

    // The cashier's own touches do not draw the operator's pointer.
    PosScreen cashier;
    // The second argument, false, marks the event as not coming from the operator.
    cashier.applyEvent(pointer(5, cashier.toWire(pixel), 0), false);
    QVERIFY(!cashier.pointerShown());
}

void TestPosScreen::clockTicksOncePerSecond()
{
    PosScreen screen;
    const QDateTime t = fixedTime();
    // The first update has the whole picture to draw and returns true; later ones return true when
    // something changed.
    QVERIFY(screen.update(t));
    const quint64 version = screen.version();
    QVERIFY(!screen.update(t.addMSecs(500)));
    QCOMPARE(screen.version(), version);
    const QImage before = screen.image();
    QVERIFY(screen.update(t.addSecs(1)));
    QVERIFY(screen.version() > version);
    // Only the header changed.
    const int header = screen.listRect().top() / 2;
    // The compared part starts halfway down to the receipt list and runs to the bottom, so a
    // redraw of the list or the buttons would fail here.
    QCOMPARE(screen.image().copy(0, header, 1280, 800 - header), before.copy(0, header, 1280, 800 - header));
    QVERIFY(screen.image() != before);
}

QTEST_MAIN(TestPosScreen)
#include "tst_posscreen.moc"
