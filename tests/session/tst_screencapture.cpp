// Screenshot files: names made from an outside session code, and saves that never replace a file.
#include "screencapture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

class TestScreenCapture : public QObject
{
    Q_OBJECT

private slots:
    void fileName_data();
    void fileName();
    void saveNeverOverwrites();
    void saveIntoMissingFolderFails();
};

void TestScreenCapture::fileName_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");

    QTest::addRow("plain") << "1234" << QStringList() << "1234-20261220-193005.png";
    // The slashes, the colon and the backslash each become an underscore, while dots stay:
    // ../C:\x/y gives .._C__x_y.
    QTest::addRow("separators and drive") << "../C:\\x/y" << QStringList() << ".._C__x_y-20261220-193005.png";
    QTest::addRow("cyrillic stays") << "касса1" << QStringList() << "касса1-20261220-193005.png";
    QTest::addRow("taken") << "1234" << QStringList { "1234-20261220-193005.png" } << "1234-20261220-193005-2.png";
    // Names are compared without regard to case. The upper-case file takes the plain name and the
    // other one takes -2, so the first free number is 3.
    QTest::addRow("taken twice, other case")
        << "ab" << QStringList { "AB-20261220-193005.PNG", "ab-20261220-193005-2.png" } << "ab-20261220-193005-3.png";
    // Only a whole name counts as taken, not one that merely begins with it.
    QTest::addRow("other names do not count")
        << "1234" << QStringList { "1234-20261220-193005.png.txt" } << "1234-20261220-193005.png";
}

void TestScreenCapture::fileName()
{
    QFETCH(QString, code);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    const QDateTime time(QDate(2026, 12, 20), QTime(19, 30, 5));
    QCOMPARE(ScreenCapture::fileName(code, time, taken), expected);
}

void TestScreenCapture::saveNeverOverwrites()
{
    QTemporaryDir dir;
    const QDateTime time(QDate(2026, 12, 20), QTime(19, 30, 5));
    // PNG is lossless, so a pattern that differs from pixel to pixel can be compared exactly after
    // loading. The largest values, 32 * 7 = 224 and 16 * 13 = 208, fit a colour byte.
    QImage image(33, 17, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7, y * 13, (x * y) & 0xff));
    }
    // Takes the plain name, so the first save has to move on to -2.
    QFile existing(dir.filePath(QStringLiteral("1234-20261220-193005.png")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("an older screenshot");
    existing.close();

    QString error;
    const QString first = ScreenCapture::save(image, dir.path(), QStringLiteral("1234"), time, &error);
    // Same code and same time again: this call has to notice the file the first one has just
    // written.
    const QString second = ScreenCapture::save(image, dir.path(), QStringLiteral("1234"), time, &error);
    QCOMPARE(first, dir.filePath(QStringLiteral("1234-20261220-193005-2.png")));
    QCOMPARE(second, dir.filePath(QStringLiteral("1234-20261220-193005-3.png")));
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("an older screenshot"));
    // Brought to RGB32 because images of different formats never compare equal.
    QCOMPARE(QImage(first, "PNG").convertToFormat(QImage::Format_RGB32), image);
}

void TestScreenCapture::saveIntoMissingFolderFails()
{
    QTemporaryDir dir;
    QString error;
    const QString path = ScreenCapture::save(QImage(4, 4, QImage::Format_RGB32), dir.filePath(QStringLiteral("gone")),
        QStringLiteral("1234"), QDateTime::currentDateTime(), &error);
    QVERIFY(path.isEmpty());
    QVERIFY(!error.isEmpty());
    // The missing folder was not created on the way, and no stray file was left beside it.
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

QTEST_MAIN(TestScreenCapture)
#include "tst_screencapture.moc"
