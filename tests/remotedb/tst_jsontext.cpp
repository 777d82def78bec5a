/*
 * Checks a JSON helper at three tasks: guessing from the first character whether a text is JSON,
 * validating it with the place of the first error, and laying it out again indented or compact.
 * Each data function fills a table of rows, and the test of the same name runs once per row
 * against one shared object. Layout works on the characters and not on a parsed document, so
 * broken input is reformatted too. The last test reaches the same three functions through a QML
 * engine.
 */
#include "jsontext.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// Refers to the statically linked QML plugin so that the linker keeps it. Without this line the
// module import in singletonInQml() would not be resolved.
Q_IMPORT_QML_PLUGIN(KordexReceiverPlugin)

class TestJsonText : public QObject
{
    Q_OBJECT

private slots:
    void looksLikeJson_data();
    void looksLikeJson();
    void validDocuments_data();
    void validDocuments();
    void errorsWithPlace_data();
    void errorsWithPlace();
    void reformat_data();
    void reformat();
    void compactAfterIndentedIsCompactInput_data();
    void compactAfterIndentedIsCompactInput();
    void singletonInQml();

private:
    JsonText m_json;
};

// The first character that is not whitespace decides, and the rest is not examined: "\n[" counts
// as JSON although it is never closed, while a quoted brace does not, because the quote comes
// first.
void TestJsonText::looksLikeJson_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("spaces only") << "   " << false;
    QTest::newRow("quote first") << "\"{\"" << false;
    QTest::newRow("digit first") << "1" << false;
    QTest::newRow("object") << "{\"a\":1}" << true;
    QTest::newRow("line feed then array") << "\n[" << true;
    QTest::newRow("tab and carriage return then unclosed object") << "\t\r {" << true;
    // Only the four JSON whitespace characters are skipped.
    QTest::newRow("no-break space first") << QString::fromUtf8("\u00a0{") << false;
    QTest::newRow("form feed first") << "\f{" << false;
}

void TestJsonText::looksLikeJson()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(m_json.looksLikeJson(text), expected);
}

void TestJsonText::validDocuments_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("object") << "{\"a\": [1, 2, {\"b\": null}]}";
    QTest::newRow("array with whitespace") << " \n[ true , false ]\r\n";
    QTest::newRow("cyrillic") << QString::fromUtf8("{\"имя\": \"Чай\"}");
}

void TestJsonText::validDocuments()
{
    QFETCH(QString, text);
    const QVariantMap result = m_json.check(text);
    // The whole map is compared, so a valid text must yield the one key and no leftover error
    // fields.
    QCOMPARE(result, (QVariantMap { { "valid", true } }));
}

// Line and column count from 1, position from 0, and all three describe where the parser stopped,
// not where the mistake began. In {"a" 1} the missing colon is noticed after the 1 at index 5,
// which gives position 6 and column 7. On a later line the column is the distance from the last
// line feed: 19 - 11 = 8 in the three-line row. In the Cyrillic row the parser stops at byte 25,
// and ten two-byte letters bring that down to position 15.
void TestJsonText::errorsWithPlace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("position");

    QTest::newRow("empty text") << ""
                                << "недопустимое значение" << 1 << 1 << 0;
    QTest::newRow("a bare number") << "42"
                                   << "недопустимое значение" << 1 << 2 << 1;
    QTest::newRow("unclosed object") << "{"
                                     << "объект не закрыт «}»" << 1 << 2 << 1;
    QTest::newRow("missing colon") << "{\"a\" 1}"
                                   << "нет «:» после имени поля" << 1 << 7 << 6;
    QTest::newRow("missing comma") << "[1 2]"
                                   << "нет «,» между значениями" << 1 << 5 << 4;
    QTest::newRow("ends on a number") << "[1,2"
                                      << "текст обрывается на числе" << 1 << 5 << 4;
    QTest::newRow("bad number") << "[-]"
                                << "неверное число" << 1 << 3 << 2;
    QTest::newRow("unclosed string") << "[\"abc"
                                     << "строка не закрыта кавычкой" << 1 << 6 << 5;
    QTest::newRow("garbage at end") << "{\"a\":1}x"
                                    << "лишний текст после JSON" << 1 << 8 << 7;
    QTest::newRow("trailing comma") << "[1,]"
                                    << "ожидался объект или массив" << 1 << 5 << 4;
    // The parser stops after the 2 on the third line, 19 bytes in; the second line feed
    // is byte 11.
    QTest::newRow("error on the third line") << "{\n  \"a\": 1,\n  \"b\" 2\n}"
                                             << "нет «:» после имени поля" << 3 << 8 << 19;
    // Ten Cyrillic letters are twenty UTF-8 bytes but ten characters.
    QTest::newRow("cyrillic before the error")
        << QString::fromUtf8("[\"абвгдеёжзи\" 1]") << "нет «,» между значениями" << 1 << 16 << 15;
}

void TestJsonText::errorsWithPlace()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, position);
    const QVariantMap result = m_json.check(text);
    QCOMPARE(result.value("valid").toBool(), false);
    QCOMPARE(result.value("error").toString(), error);
    QCOMPARE(result.value("line").toInt(), line);
    QCOMPARE(result.value("column").toInt(), column);
    QCOMPARE(result.value("position").toInt(), position);
    // Exactly the five keys read above, with no extra one.
    QCOMPARE(result.size(), 5);
}

void TestJsonText::reformat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("indented");
    QTest::addColumn<QString>("expected");

    const QString nested = "{ \"a\" : 1 ,\n \"b\": [1, 2] }";
    QTest::newRow("example indented") << nested << true << "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}";
    QTest::newRow("example compact") << nested << false << "{\"a\":1,\"b\":[1,2]}";
    QTest::newRow("strings untouched") << "{\"k, {x}: [y]\" : \" a\\\" , b \"}" << false
                                       << "{\"k, {x}: [y]\":\" a\\\" , b \"}";
    // The two backslashes form one escaped backslash, so the quote after them closes the string
    // and the space behind it is layout to be dropped. Taking the second backslash as an escape of
    // the quote would keep that space.
    QTest::newRow("escaped backslash ends before the quote") << "[\"a\\\\\" , 1]" << false << "[\"a\\\\\",1]";
    QTest::newRow("whitespace-only object") << "{ \n\t }" << true << "{}";
    QTest::newRow("empty array inside") << "{\"a\": [ ], \"b\": {}}" << true << "{\n  \"a\": [],\n  \"b\": {}\n}";
    // Numbers are copied character by character; a trip through a double would turn 1.50 into 1.5.
    QTest::newRow("numbers and words as typed") << "[1.50, -0, 1e+3, true,null]" << false << "[1.50,-0,1e+3,true,null]";
    QTest::newRow("mismatched closer is no empty container") << "[}" << false << "[}";
    // The depth keeps counting below zero. Two closers bring it to -2 and the opener to -1, so the
    // 1 gets a new line but no indentation; a depth held at zero would have indented it by two
    // spaces.
    QTest::newRow("unbalanced closers go below zero") << "]] [1]" << true << "\n]\n][\n1\n]";
    QTest::newRow("unclosed input") << "{\"a\": [1" << true << "{\n  \"a\": [\n    1";
    QTest::newRow("other whitespace is kept")
        << QString::fromUtf8("[1,\u00a02]") << false << QString::fromUtf8("[1,\u00a02]");
    QTest::newRow("empty") << "" << true << "";
}

void TestJsonText::reformat()
{
    QFETCH(QString, text);
    QFETCH(bool, indented);
    QFETCH(QString, expected);
    QCOMPARE(m_json.reformat(text, indented), expected);
}

void TestJsonText::compactAfterIndentedIsCompactInput_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("nested") << "{\"a\": {\"b\": [1, {\"c\": \"d e\"}]}, \"f\": []}";
    QTest::newRow("strings with layout characters") << "[\"{\\\"x\\\": [1, 2]}\", \"\\n\"]";
    QTest::newRow("unbalanced") << "[[1, 2], 3]]}";
}

void TestJsonText::compactAfterIndentedIsCompactInput()
{
    QFETCH(QString, text);
    // Indenting may only add whitespace outside strings, which compacting removes again. The
    // expected side is computed rather than written out, so the rule can be checked on unbalanced
    // input as well.
    QCOMPARE(m_json.reformat(m_json.reformat(text, true), false), m_json.reformat(text, false));
}

void TestJsonText::singletonInQml()
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml\nimport KordexReceiver\nQtObject {\n"
                      "    property var result: JsonText.check('[1 2]')\n"
                      "    property string layout: JsonText.reformat('{\"a\": 1}', false)\n"
                      "    property bool looks: JsonText.looksLikeJson(' [')\n"
                      "}\n",
        QUrl("qrc:/test.qml"));
    // The caller owns the created object. It is declared after the engine and the component and is
    // therefore destroyed before them. A failed import or a syntax error gives null here, and the
    // next line prints the reason.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    const QVariantMap result = object->property("result").toMap();
    QCOMPARE(result.value("valid").toBool(), false);
    QCOMPARE(result.value("column").toInt(), 5);
    QCOMPARE(object->property("layout").toString(), "{\"a\":1}");
    QCOMPARE(object->property("looks").toBool(), true);
}

QTEST_MAIN(TestJsonText)
#include "tst_jsontext.moc"
