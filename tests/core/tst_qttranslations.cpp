// Qt's own texts in the program's language: the folder picker and the standard dialog
// buttons read in Russian once start-up has installed Qt's catalogues.
#include "qttranslations.h"

#include <QCoreApplication>
#include <QTest>

class TestQtTranslations : public QObject
{
    Q_OBJECT

private slots:
    void qtTextsAreRussian_data();
    void qtTextsAreRussian();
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

QTEST_GUILESS_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
