// Qt's own texts in the program's language: the folder picker and the standard dialog
// buttons read in Russian once start-up has installed Qt's catalogues. The language
// chosen from the setting and the system, and the program's English catalogue.
#include "qttranslations.h"

#include <QCoreApplication>
#include <QTest>

class TestQtTranslations : public QObject
{
    Q_OBJECT

private slots:
    void qtTextsAreRussian_data();
    void qtTextsAreRussian();
    void languageChoice_data();
    void languageChoice();
    void englishCatalogueIsBuiltIn();
};

void TestQtTranslations::qtTextsAreRussian_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("expected");
    // The standard buttons of a platform dialog, as Qt names them.
    QTest::addRow("Cancel") << QByteArray("QPlatformTheme") << QByteArray("Cancel") << QStringLiteral("Отмена");
    QTest::addRow("Open") << QByteArray("QPlatformTheme") << QByteArray("Open") << QStringLiteral("Открыть");
    QTest::addRow("Save") << QByteArray("QPlatformTheme") << QByteArray("Save") << QStringLiteral("Сохранить");
}

void TestQtTranslations::qtTextsAreRussian()
{
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, source);
    QFETCH(QString, expected);
    static const QStringList installed = installQtTranslations(QCoreApplication::instance());
    QVERIFY2(installed.contains(QStringLiteral("qtbase")), "qtbase_ru must be installed (qt6-translations-l10n)");
    QCOMPARE(QCoreApplication::translate(context.constData(), source.constData()), expected);
}

void TestQtTranslations::languageChoice_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<bool>("russian");
    const QStringList russianSystem { QStringLiteral("ru-RU"), QStringLiteral("en-US") };
    const QStringList englishSystem { QStringLiteral("en-GB"), QStringLiteral("ru-RU") };
    QTest::addRow("system, Russian") << "system" << russianSystem << true;
    QTest::addRow("system, plain ru") << "system" << QStringList { QStringLiteral("ru") } << true;
    // Only the first language counts.
    QTest::addRow("system, English first") << "system" << englishSystem << false;
    QTest::addRow("system, German") << "system" << QStringList { QStringLiteral("de-DE") } << false;
    QTest::addRow("system, none known") << "system" << QStringList() << false;
    QTest::addRow("ru beats the system") << "ru" << englishSystem << true;
    QTest::addRow("en beats the system") << "en" << russianSystem << false;
    QTest::addRow("unknown setting follows the system") << "de" << russianSystem << true;
}

void TestQtTranslations::languageChoice()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, system);
    QFETCH(bool, russian);
    QCOMPARE(russianInterface(setting, system), russian);
}

void TestQtTranslations::englishCatalogueIsBuiltIn()
{
    QCOMPARE(installTranslations(QCoreApplication::instance(), false), QStringList { QStringLiteral("kordex") });
    // A status built in C++, one with an argument, and a text of the QML documents.
    QCOMPARE(QCoreApplication::translate("VideoReceiver", "Не подключено"), QStringLiteral("Not connected"));
    QCOMPARE(QCoreApplication::translate("VideoReceiver", "Нет видео %1 с").arg(5), QStringLiteral("No video for 5 s"));
    QCOMPARE(QCoreApplication::translate("Main", "Подключить"), QStringLiteral("Connect"));
    // Numbers in the texts follow the language installed, not a fixed Russian locale.
    QCOMPARE(interfaceLocale().toString(10000), QStringLiteral("10,000"));
}

QTEST_GUILESS_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
