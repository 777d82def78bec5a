#include "jpegcorpus.h"
#include "jpegdecoder.h"

#include <QLoggingCategory>
#include <QtTest>

// Every engine the build has against Qt's own reader (QImage::fromData), which is what
// the picture looked like before TurboJPEG came in: same declared size, same verdict,
// same pixels, both into a picture's rows and into a picture of its own.
class TestJpegDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void corpusHoldsWhatItClaims();
    void matchesQtReader_data();
    void matchesQtReader();
    void turboDecodesWithoutQt_data();
    void turboDecodesWithoutQt();
    void declaredSizeComesBeforeDecoding_data();
    void declaredSizeComesBeforeDecoding();
    void scratchBufferIsReused();
};

namespace {

QList<JpegDecoder::Engine> engines()
{
    QList<JpegDecoder::Engine> list { JpegDecoder::Engine::Qt };
    if (JpegDecoder::hasTurbo())
        list.append(JpegDecoder::Engine::Turbo);
    return list;
}

const char *engineName(JpegDecoder::Engine engine)
{
    return engine == JpegDecoder::Engine::Turbo ? "turbo" : "qt";
}

QByteArray firstDifference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size() || actual.format() != expected.format())
        return "size or format differs";
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QByteArray("pixel (") + QByteArray::number(x) + ", " + QByteArray::number(y) + ") is "
                    + QByteArray::number(actual.pixel(x, y), 16) + ", expected "
                    + QByteArray::number(expected.pixel(x, y), 16);
        }
    }
    return "pixels equal";
}

/// A valid JPEG whose frame header claims another size.
QByteArray withDeclaredSize(const QByteArray &jpeg, int width, int height)
{
    QByteArray patched = jpeg;
    const qsizetype sof = patched.indexOf(QByteArray("\xff\xc0", 2));
    if (sof < 0)
        return QByteArray();
    patched[sof + 5] = char(height >> 8);
    patched[sof + 6] = char(height);
    patched[sof + 7] = char(width >> 8);
    patched[sof + 8] = char(width);
    return patched;
}

constexpr QRgb Untouched = 0xFF123456u;

} // namespace

void TestJpegDecoder::initTestCase()
{
    // Qt's reader complains about every damaged image fed here.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg=false"));
}

void TestJpegDecoder::corpusHoldsWhatItClaims()
{
    // The comparison below is only as good as the corpus: the generators must really
    // have produced decodable images of every kind.
    int progressive = 0;
    int restarts = 0;
    int adobe = 0;
    int arithmetic = 0;
    int grey = 0;
    for (const CorpusEntry &entry : intactJpegs()) {
        const QImage image = QImage::fromData(entry.jpeg, "JPEG");
        QVERIFY2(!image.isNull(), qPrintable(entry.name));
        progressive += entry.jpeg.contains(QByteArray("\xff\xc2", 2)) ? 1 : 0;
        restarts += entry.jpeg.contains(QByteArray("\xff\xdd", 2)) ? 1 : 0;
        adobe += entry.jpeg.contains(QByteArray("Adobe")) ? 1 : 0;
        arithmetic += entry.jpeg.contains(QByteArray("\xff\xc9", 2)) ? 1 : 0;
        grey += image.format() == QImage::Format_Grayscale8 ? 1 : 0;
    }
    int expectedAdobe = 0;
    QVERIFY(progressive >= 1);
    QVERIFY(grey >= 1);
    if (JpegDecoder::hasTurbo()) {
        QVERIFY(progressive >= 4);
        expectedAdobe += 2;
    }
#if defined(KORDEX_TEST_LIBJPEG)
    QVERIFY(restarts >= 4);
    QVERIFY(arithmetic >= 1);
    expectedAdobe += 2;
#else
    Q_UNUSED(restarts);
    Q_UNUSED(arithmetic);
#endif
    QVERIFY(adobe >= expectedAdobe);
}

void TestJpegDecoder::matchesQtReader_data()
{
    QTest::addColumn<JpegDecoder::Engine>("engine");
    QTest::addColumn<QByteArray>("jpeg");

    const QList<CorpusEntry> corpus = jpegCorpus();
    for (JpegDecoder::Engine engine : engines()) {
        for (const CorpusEntry &entry : corpus)
            QTest::addRow("%s: %s", engineName(engine), qPrintable(entry.name)) << engine << entry.jpeg;
    }
}

void TestJpegDecoder::matchesQtReader()
{
    QFETCH(JpegDecoder::Engine, engine);
    QFETCH(QByteArray, jpeg);

    const QImage reference = QImage::fromData(jpeg, "JPEG");
    JpegDecoder decoder(engine);
    QCOMPARE(decoder.engine(), engine);
    const QSize size = decoder.open(jpeg.constData(), jpeg.size());

    if (reference.isNull()) {
        // Skipped either way: a declared size may exist, but no decode succeeds.
        if (!size.isEmpty()) {
            QImage canvas(size, QImage::Format_RGB32);
            QVERIFY(!decoder.decodeInto(canvas.bits(), canvas.bytesPerLine()));
        }
        decoder.open(jpeg.constData(), jpeg.size());
        QVERIFY(decoder.decode().isNull());
        return;
    }
    QCOMPARE(size, reference.size());
    const QImage expected = reference.convertToFormat(QImage::Format_RGB32);

    // Into a picture's rows, at a pitch wider than the image, with a frame around it that
    // must stay as it was.
    const int margin = 3;
    QImage canvas(size + QSize(2 * margin, 2 * margin), QImage::Format_RGB32);
    canvas.fill(Untouched);
    uchar *origin = canvas.bits() + margin * canvas.bytesPerLine() + margin * 4;
    QVERIFY(decoder.decodeInto(origin, canvas.bytesPerLine()));
    const QImage inPlace = canvas.copy(QRect(QPoint(margin, margin), size));
    QVERIFY2(inPlace == expected, firstDifference(inPlace, expected).constData());
    QImage frame = canvas;
    {
        QPainter painter(&frame);
        painter.fillRect(QRect(QPoint(margin, margin), size), QColor::fromRgb(Untouched));
    }
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            if (frame.pixel(x, y) != Untouched)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) outside the image was written").arg(x).arg(y)));
        }
    }

    // Into a picture of its own.
    QCOMPARE(decoder.open(jpeg.constData(), jpeg.size()), size);
    const QImage own = decoder.decode().convertToFormat(QImage::Format_RGB32);
    QVERIFY2(own == expected, firstDifference(own, expected).constData());
}

void TestJpegDecoder::turboDecodesWithoutQt_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<bool>("viaQt");

    if (!JpegDecoder::hasTurbo())
        return;
    // A comparison in which TurboJPEG handed everything to Qt's reader would prove nothing:
    // only CMYK, YCCK and sampling factors TurboJPEG has no name for go there intact.
    for (const CorpusEntry &entry : intactJpegs()) {
        const bool viaQt = entry.name.contains(QLatin1String("CMYK")) || entry.name.contains(QLatin1String("YCCK"))
            || entry.name == QLatin1String("sampling 3x1");
        QTest::addRow("%s", qPrintable(entry.name)) << entry.jpeg << viaQt;
    }
}

void TestJpegDecoder::turboDecodesWithoutQt()
{
    if (!JpegDecoder::hasTurbo())
        QSKIP("built without TurboJPEG");
    QFETCH(QByteArray, jpeg);
    QFETCH(bool, viaQt);

    JpegDecoder decoder(JpegDecoder::Engine::Turbo);
    const QSize size = decoder.open(jpeg.constData(), jpeg.size());
    QCOMPARE(decoder.usesQtReader(), viaQt);
    if (!viaQt)
        QVERIFY(decoder.decodesInPlace());
    QImage canvas(size, QImage::Format_RGB32);
    QVERIFY(decoder.decodeInto(canvas.bits(), canvas.bytesPerLine()));
    QCOMPARE(decoder.usesQtReader(), viaQt);
}

void TestJpegDecoder::declaredSizeComesBeforeDecoding_data()
{
    QTest::addColumn<JpegDecoder::Engine>("engine");
    for (JpegDecoder::Engine engine : engines())
        QTest::addRow("%s", engineName(engine)) << engine;
}

void TestJpegDecoder::declaredSizeComesBeforeDecoding()
{
    QFETCH(JpegDecoder::Engine, engine);

    // 16 × 16 pixels of data claiming 60000 × 50000: the caller learns the size without
    // anything being decoded or allocated, and a picture of its own is refused as Qt's
    // reader refuses it.
    const QByteArray bomb = withDeclaredSize(qtJpeg(corpusPicture(QSize(16, 16), 9), 80), 60000, 50000);
    QVERIFY(!bomb.isEmpty());
    JpegDecoder decoder(engine);
    QCOMPARE(decoder.open(bomb.constData(), bomb.size()), QSize(60000, 50000));
    QVERIFY(QImage::fromData(bomb, "JPEG").isNull());
    QVERIFY(decoder.decode().isNull());
}

void TestJpegDecoder::scratchBufferIsReused()
{
    if (!JpegDecoder::hasTurbo())
        QSKIP("built without TurboJPEG");
    const QByteArray first = qtJpeg(corpusPicture(QSize(64, 64), 10), 80);
    const QByteArray second = qtJpeg(corpusPicture(QSize(48, 40), 11), 80);
    JpegDecoder decoder(JpegDecoder::Engine::Turbo);
    decoder.open(first.constData(), first.size());
    const uchar *buffer = decoder.decode().constBits();
    decoder.open(second.constData(), second.size());
    const QImage tile = decoder.decode();
    QCOMPARE(tile.constBits(), buffer);
    QCOMPARE(tile, QImage::fromData(second, "JPEG"));
}

QTEST_MAIN(TestJpegDecoder)
#include "tst_jpegdecoder.moc"
