// The console's colouring, on a real text document and on a QML TextEdit's document.

#include "sqlhighlighter.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>

namespace {

/// "K0+6" for each coloured range of every block, K keyword, S string, N number, C comment,
/// Q quoted name; blocks separated by "|".
QString describe(const SqlHighlighter &highlighter, QTextDocument &document)
{
    QCoreApplication::processEvents(); // a newly set document is coloured on the next turn
    QStringList blocks;
    // Ranges come from each block's layout, so range.start counts from the start of that line, not
    // of the document.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QStringList ranges;
        for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
            const QColor color = range.format.foreground().color();
            // The kind is recovered from the colour alone, so the highlighter's five colours must
            // differ: with two alike, the first match in this chain wins. A colour outside the
            // five gives "?", which no expected text contains.
            const char kind = color == highlighter.keywordColor() ? 'K'
                : color == highlighter.stringColor()              ? 'S'
                : color == highlighter.numberColor()              ? 'N'
                : color == highlighter.commentColor()             ? 'C'
                : color == highlighter.quotedNameColor()          ? 'Q'
                                                                  : '?';
            ranges << QStringLiteral("%1%2+%3").arg(QLatin1Char(kind)).arg(range.start).arg(range.length);
        }
        // A line without colour still adds an empty entry, so the bars keep their count and a
        // plain one-line text gives "".
        blocks << ranges.join(QLatin1Char(' '));
    }
    return blocks.join(QLatin1Char('|'));
}

} // namespace

// Compares the ranges that describe() reads back with written-out lists. The table covers the
// colouring rules on a document that is set once; the other two tests cover what happens later,
// namely edits that reach the following lines and a colour changed after the text was coloured.
class TestSqlHighlighter : public QObject
{
    Q_OBJECT

private slots:
    void colours_data();
    void colours();
    void followsEditsAcrossLines();
    void attachesToQmlTextEdit();
};

void TestSqlHighlighter::colours_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::addRow("keywords any case") << "select id From goods"
                                       << "K0+6 K10+4";
    QTest::addRow("string with doubled quote") << "SELECT 'it''s'"
                                               << "K0+6 S7+7";
    // The dot belongs to the number in .5, which starts at 16, and 0x1F is one range of 4, not a 0
    // followed by a name.
    QTest::addRow("numbers") << "VALUES (1, 2.5, .5, 1e3, 0x1F)"
                             << "K0+6 N8+1 N11+3 N16+2 N20+3 N25+4";
    // The 1 stays uncoloured because letters run straight on from it.
    QTest::addRow("digits running into a name") << "SELECT 1st_day"
                                                << "K0+6";
    QTest::addRow("line comment ends at the line") << "SELECT 1 -- note\nFROM t"
                                                   << "K0+6 N7+1 C9+7|K0+4";
    QTest::addRow("keyword inside a comment or string") << "/* DELETE */ SELECT 'DROP'"
                                                        << "C0+12 K13+6 S20+6";
    // The open comment has to be carried from line to line: "two" has no comment mark of its own
    // and is still coloured whole, and the 1 at 9 shows that the closing mark ends it.
    QTest::addRow("block comment over lines") << "SELECT /* one\ntwo\nthree */ 1"
                                              << "K0+6 C7+6|C0+3|C0+8 N9+1";
    QTest::addRow("string over lines") << "SELECT 'a\nb' , 2"
                                       << "K0+6 S7+2|S0+2 N5+1";
    // Three quoting styles count as names, and a doubled quote does not end one: "a ""b""" runs
    // from 7 for 9 characters. The last name, "select", must not be taken for a keyword.
    QTest::addRow("quoted names") << "SELECT \"a \"\"b\"\"\", `c`, [d e] FROM \"select\""
                                  << "K0+6 Q7+9 Q18+3 Q23+5 K29+4 Q34+8";
    QTest::addRow("unclosed quoted name goes on") << "SELECT \"a\nb\" FROM t"
                                                  << "K0+6 Q7+2|Q0+2 K3+4";
    // Lengths count characters, not UTF-8 bytes: three letters and two quotes make 5.
    QTest::addRow("cyrillic in a string") << "SELECT 'Чек'"
                                          << "K0+6 S7+5";
    QTest::addRow("plain names stay plain") << "goods.price"
                                            << "";
}

void TestSqlHighlighter::colours()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Declared before the highlighter, so that the highlighter is destroyed first.
    QTextDocument document(text);
    SqlHighlighter highlighter;
    highlighter.setDocument(&document);
    QCOMPARE(describe(highlighter, document), expected);
}

void TestSqlHighlighter::followsEditsAcrossLines()
{
    // Opening a block comment on the first line recolours the lines below it, and closing
    // it gives them back.
    QTextDocument document(QStringLiteral("SELECT 1\nFROM t\nWHERE x = 2"));
    document.documentLayout(); // an editor's document has a layout, and edits are coloured through it
    SqlHighlighter highlighter;
    highlighter.setDocument(&document);
    QCOMPARE(describe(highlighter, document), QStringLiteral("K0+6 N7+1|K0+4|K0+5 N10+1"));
    QTextCursor cursor(&document);
    // "SELECT 1" is 8 long, so the inserted space lands at 8 and the comment starts at 9.
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral(" /*"));
    QCOMPARE(describe(highlighter, document), QStringLiteral("K0+6 N7+1 C9+2|C0+6|C0+11"));
    // The cursor stands behind the inserted text, still on the first line, so NextBlock takes it
    // to the start of "FROM t". The three characters inserted there move FROM to 3.
    cursor.movePosition(QTextCursor::NextBlock);
    cursor.insertText(QStringLiteral("*/ "));
    QCOMPARE(describe(highlighter, document), QStringLiteral("K0+6 N7+1 C9+2|C0+2 K3+4|K0+5 N10+1"));
}

void TestSqlHighlighter::attachesToQmlTextEdit()
{
    // The engine is declared first so that it outlives the component and the object made from it.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nTextEdit { text: \"SELECT 'x' -- y\" }", QUrl());
    std::unique_ptr<QObject> edit(component.create());
    QVERIFY2(edit, qPrintable(component.errorString()));
    auto *quickDocument = edit->property("textDocument").value<QQuickTextDocument *>();
    QVERIFY(quickDocument);
    SqlHighlighter highlighter;
    // Set by name through the property system, which takes the QML wrapper, while document() gives
    // the text document inside it. A value the property refused would show up in the next
    // comparison.
    highlighter.setProperty("document", QVariant::fromValue(quickDocument));
    QCOMPARE(highlighter.document(), quickDocument->textDocument());
    QCOMPARE(describe(highlighter, *quickDocument->textDocument()), QStringLiteral("K0+6 S7+3 C11+4"));
    // A new colour must reach text that is already coloured, and at once: no events are processed
    // before the next check.
    highlighter.setKeywordColor(QColor(Qt::red));
    QCOMPARE(quickDocument->textDocument()->begin().layout()->formats().first().format.foreground().color(),
        QColor(Qt::red));
}

QTEST_MAIN(TestSqlHighlighter)
#include "tst_sqlhighlighter.moc"
