// Key objects made up for text and for the combinations the operator's desktop keeps.
#include "keystrokes.h"

#include <QTest>

// Checks what KeyStrokes makes of typed text and of key combinations it does not know. Qt Test
// runs typing() once for each row of typing_data(), which pairs a text with the strokes expected
// from it, and each stroke is then looked for as a press object followed by its release.
class TestKeyStrokes : public QObject
{
    Q_OBJECT

private slots:
    void typing_data();
    void typing();
    void unknownCombination();
};

using Stroke = QList<QVariant>; // key, modifiers, text

void TestKeyStrokes::typing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Stroke>>("strokes"); // one per character; each is a press and a release

    const int shift = Qt::ShiftModifier;
    QTest::addRow("small and capital latin")
        << "aZ" << QList<Stroke> { { int(Qt::Key_A), 0, "a" }, { int(Qt::Key_Z), shift, "Z" } };
    // The key is the code of the capital for either case: small ж gives 0x0416, which is Ж, and
    // Shift alone tells Ё apart.
    QTest::addRow("cyrillic") << "жЁ" << QList<Stroke> { { 0x0416, 0, "ж" }, { 0x0401, shift, "Ё" } };
    QTest::addRow("digits and punctuation") << "7!-"
                                            << QList<Stroke> { { int(Qt::Key_7), 0, "7" },
                                                   { int(Qt::Key_Exclam), 0, "!" }, { int(Qt::Key_Minus), 0, "-" } };
    // The pair \r\n counts as one newline, so these four characters give three strokes.
    QTest::addRow("every newline is one Return")
        << "\r\n\n\r"
        << QList<Stroke> { { int(Qt::Key_Return), 0, "\r" }, { int(Qt::Key_Return), 0, "\r" },
               { int(Qt::Key_Return), 0, "\r" } };
    QTest::addRow("tab") << "\t" << QList<Stroke> { { int(Qt::Key_Tab), 0, "\t" } };
    // The literal is split before b because a hex escape takes in every hex digit that follows it.
    QTest::addRow("other control characters are left out") << QString::fromUtf8(
        "a\x01\x1b\x7f"
        "b") << QList<Stroke> { { int(Qt::Key_A), 0, "a" }, { int(Qt::Key_B), 0, "b" } };
    // The four UTF-8 bytes become two UTF-16 units, yet one stroke with the whole code point is
    // expected.
    QTest::addRow("a character beyond 16 bits is one key") << QString::fromUtf8(
        "\xF0\x9F\x98\x80") << QList<Stroke> { { 0x1F600, 0, QString::fromUtf8("\xF0\x9F\x98\x80") } };
    QTest::addRow("a lone surrogate is left out") << QString(QChar(0xD800)) << QList<Stroke> {};
}

void TestKeyStrokes::typing()
{
    QFETCH(QString, text);
    QFETCH(QList<Stroke>, strokes);
    const QList<QJsonObject> objects = KeyStrokes::typing(text);
    QCOMPARE(KeyStrokes::typedLength(text), strokes.size());
    // Must hold before the loop indexes the list: three strokes need six objects, stroke i sitting
    // at 2i and 2i + 1.
    QCOMPARE(objects.size(), 2 * strokes.size());
    for (int i = 0; i < strokes.size(); ++i) {
        for (int half = 0; half < 2; ++half) {
            const QJsonObject &object = objects.at(2 * i + half);
            QCOMPARE(object.value(QStringLiteral("type")).toInt(), half == 0 ? 6 : 7);
            QCOMPARE(object.value(QStringLiteral("key")).toInt(), strokes.at(i).at(0).toInt());
            QCOMPARE(object.value(QStringLiteral("modifiers")).toInt(), strokes.at(i).at(1).toInt());
            QCOMPARE(object.value(QStringLiteral("text")).toString(), strokes.at(i).at(2).toString());
        }
    }
}

void TestKeyStrokes::unknownCombination()
{
    QVERIFY(KeyStrokes::combinationKeys(QStringLiteral("Ctrl+Alt+Backspace")).isEmpty());
    QVERIFY(KeyStrokes::combinationKeys(QStringLiteral("F13")).isEmpty());
}

QTEST_MAIN(TestKeyStrokes)
#include "tst_keystrokes.moc"
