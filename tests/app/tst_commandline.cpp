// What a start of the program may be asked from outside: a session code given with
// "--code", or taken from a kordex:// link, and nothing else from the link.
#include "commandline.h"

#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void sessionCode_data();
    void sessionCode();
    void link_data();
    void link();
    void handOverRoundTrip_data();
    void handOverRoundTrip();
};

void TestCommandLine::sessionCode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("plain");
    QTest::addRow("digits") << "1234" << true;
    QTest::addRow("letters, dash, underscore") << "ab-CD_9" << true;
    QTest::addRow("64 characters") << QString(64, u'7') << true;
    QTest::addRow("65 characters") << QString(65, u'7') << false;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("blank around") << " 1234 " << false;
    QTest::addRow("blank inside") << "12 34" << false;
    QTest::addRow("slash") << "12/34" << false;
    QTest::addRow("dot segment") << ".." << false;
    QTest::addRow("query") << "1234?x=1" << false;
    QTest::addRow("percent") << "12%2F34" << false;
    QTest::addRow("newline") << "1234\nshow" << false;
    QTest::addRow("Cyrillic") << "код" << false;
    QTest::addRow("fullwidth digits") << "１２３４" << false;
}

void TestCommandLine::sessionCode()
{
    QFETCH(QString, text);
    QFETCH(bool, plain);
    QCOMPARE(isPlainSessionCode(text), plain);
    const StartRequest request = startRequestFrom(text, true, {});
    QCOMPARE(request.code, plain ? text : QString());
    QCOMPARE(request.refusal.isEmpty(), plain);
}

void TestCommandLine::link_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("code");
    QTest::addRow("plain") << "kordex://session/1234"
                           << "1234";
    QTest::addRow("trailing slash") << "kordex://session/1234/"
                                    << "1234";
    QTest::addRow("scheme and host in capitals") << "KORDEX://Session/ab12"
                                                 << "ab12";
    QTest::addRow("encoded letters") << "kordex://session/%31%32"
                                     << "12";
    QTest::addRow("no code") << "kordex://session/"
                             << "";
    QTest::addRow("no path") << "kordex://session"
                             << "";
    QTest::addRow("two slashes") << "kordex://session/1234//"
                                 << "";
    QTest::addRow("more path") << "kordex://session/1234/data"
                               << "";
    QTest::addRow("encoded slash") << "kordex://session/12%2F34"
                                   << "";
    QTest::addRow("encoded blank") << "kordex://session/12%2034"
                                   << "";
    QTest::addRow("dot segments") << "kordex://session/../rooms"
                                  << "";
    QTest::addRow("server in the query") << "kordex://session/1234?server=http://evil.test"
                                         << "";
    QTest::addRow("token in the fragment") << "kordex://session/1234#token=x"
                                           << "";
    QTest::addRow("user and password") << "kordex://op:secret@session/1234"
                                       << "";
    QTest::addRow("port") << "kordex://session:3000/1234"
                          << "";
    QTest::addRow("other host") << "kordex://evil.test/1234"
                                << "";
    QTest::addRow("other scheme") << "https://session/1234"
                                  << "";
    QTest::addRow("no authority") << "kordex:session/1234"
                                  << "";
    QTest::addRow("bare code") << "1234"
                               << "";
    QTest::addRow("empty") << ""
                           << "";
}

void TestCommandLine::link()
{
    QFETCH(QString, link);
    QFETCH(QString, code);
    QString refusal = QStringLiteral("left over");
    QCOMPARE(sessionCodeFromLink(link, &refusal), code);
    QCOMPARE(refusal.isEmpty(), !code.isEmpty());
    const StartRequest request = startRequestFrom({}, false, { link });
    QCOMPARE(request.code, code);
    QCOMPARE(request.refusal, refusal);
}

void TestCommandLine::handOverRoundTrip_data()
{
    QTest::addColumn<QString>("codeOption");
    QTest::addColumn<bool>("codeGiven");
    QTest::addColumn<QStringList>("positional");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("refused");
    QTest::addRow("nothing: the window shows") << "" << false << QStringList() << "" << false;
    QTest::addRow("code") << "1234" << true << QStringList() << "1234" << false;
    QTest::addRow("link") << "" << false << QStringList { "kordex://session/77" } << "77" << false;
    QTest::addRow("bad code") << "12 34" << true << QStringList() << "" << true;
    QTest::addRow("bad link") << "" << false << QStringList { "kordex://session/1?q" } << "" << true;
    QTest::addRow("code and link") << "1" << true << QStringList { "kordex://session/2" } << "" << true;
}

// The running receiver judges a handed-over request again, and reaches the same verdict as
// the start that handed it over.
void TestCommandLine::handOverRoundTrip()
{
    QFETCH(QString, codeOption);
    QFETCH(bool, codeGiven);
    QFETCH(QStringList, positional);
    QFETCH(QString, code);
    QFETCH(bool, refused);
    const StartRequest here = startRequestFrom(codeOption, codeGiven, positional);
    QCOMPARE(here.code, code);
    QCOMPARE(!here.refusal.isEmpty(), refused);
    const StartRequest there = startRequestFromHandOver(handOverLine(codeOption, codeGiven, positional));
    QCOMPARE(there.code, code);
    QCOMPARE(!there.refusal.isEmpty(), refused);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
