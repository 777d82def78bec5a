/*
 * Builds pictures in memory, encodes them as JPEG and packs them behind a frame header, so a test
 * can feed a receiver known pixels. The colour check at the end compares decoded pixels with a
 * tolerance, since JPEG does not return exact values.
 */
#pragma once

#include "framewire.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPoint>
#include <QRandomGenerator>
#include <QSize>

#include <cstdlib>

// Real JPEG data and frame messages for the session tests.

inline QByteArray encodeJpeg(const QImage &image, int quality = 100)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

inline QByteArray solidJpeg(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return encodeJpeg(image);
}

/// Noise does not compress, so the JPEG spans many UDP fragments.
inline QByteArray noiseJpeg(const QSize &size, quint32 seed)
{
    // The same seed and size give the same pixels, so a failing run can be repeated.
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // The OR sets the top byte, alpha, to 255 and leaves the random colour bits alone.
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate() | 0xFF000000u;
    }
    return encodeJpeg(image, 90);
}

/// A tile made of four solid quadrants (top-left, top-right, bottom-left, bottom-right),
/// so that tests can tell which part of a tile landed where.
inline QByteArray quadrantJpeg(
    const QSize &size, const QColor &tl, const QColor &tr, const QColor &bl, const QColor &br)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // Halves round down and the right and bottom quadrants take the remainder, so odd sizes are
    // covered too: a width of 15 splits into 7 and 8.
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, tl);
    painter.fillRect(w, 0, size.width() - w, h, tr);
    painter.fillRect(0, h, w, size.height() - h, bl);
    painter.fillRect(w, h, size.width() - w, size.height() - h, br);
    // Painting has to end before the image is encoded.
    painter.end();
    return encodeJpeg(image);
}

struct TestRect
{
    QPoint at;
    QByteArray jpeg;
};

// Builds one part of a frame: the header, then one record per rectangle in list order. The
// defaults make a frame of a single part; for several, call it once per part with the same
// frameId. Sizes and positions are cut to 16 bits, so they must lie within 0 to 65535.
inline QByteArray frameMessage(quint32 frameId, const QSize &screen, int cellSize, const QList<TestRect> &rects,
    quint16 partIndex = 0, quint16 partCount = 1)
{
    FrameHeader header;
    header.frameId = frameId;
    header.partIndex = partIndex;
    header.partCount = partCount;
    header.screenWidth = quint16(screen.width());
    header.screenHeight = quint16(screen.height());
    header.cellSize = quint16(cellSize);
    header.rectCount = quint16(rects.size());
    QByteArray message = buildFrameHeader(header);
    for (const TestRect &rect : rects)
        message += buildRectRecord(quint16(rect.at.x()), quint16(rect.at.y()), rect.jpeg);
    return message;
}

/// JPEG keeps solid colours within a few steps; anything further off is another colour.
inline bool looksLike(QRgb pixel, const QColor &expected, int tolerance = 12)
{
    // Each channel is checked on its own: with a tolerance of 12, an expected 200 accepts 188 to
    // 212.
    return std::abs(qRed(pixel) - expected.red()) <= tolerance
        && std::abs(qGreen(pixel) - expected.green()) <= tolerance
        && std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

inline QByteArray describePixel(QRgb pixel)
{
    return QByteArray::number(qRed(pixel)) + "," + QByteArray::number(qGreen(pixel)) + ","
        + QByteArray::number(qBlue(pixel));
}

// A macro, so that a failure is reported at the test's own line and QVERIFY2 returns from the test
// function. The image argument is evaluated again for the message, so it should have no side
// effects.
#define COMPARE_COLOR(image, x, y, color)                                                                              \
    QVERIFY2(looksLike((image).pixel((x), (y)), (color)),                                                              \
        QByteArray("pixel (" #x ", " #y ") is " + describePixel((image).pixel((x), (y))) + ", expected "               \
            + QColor(color).name().toLatin1())                                                                         \
            .constData())
