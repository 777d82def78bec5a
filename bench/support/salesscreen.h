#pragma once

// What the compositor benchmarks decode: a busy sales screen, and the header of a frame
// message that covers the whole of it.

#include "framewire.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

/// Gradients, buttons and text in every cell, drawn anew per variant.
inline QImage salesScreen(int width, int height, int variant)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient background(0, 0, width, height);
    background.setColorAt(0, QColor::fromHsv(variant * 37 % 360, 60, 240));
    background.setColorAt(1, QColor::fromHsv((variant * 37 + 120) % 360, 80, 180));
    painter.fillRect(image.rect(), background);
    painter.setFont(QFont(QStringLiteral("Sans"), 14));
    for (int y = 0; y < height; y += 48) {
        for (int x = 0; x < width; x += 160) {
            painter.setPen(QColor::fromHsv((x + y + variant * 11) % 360, 200, 90));
            painter.drawRoundedRect(QRect(x + 4, y + 4, 150, 40), 6, 6);
            painter.drawText(QRect(x + 8, y + 8, 142, 32), Qt::AlignCenter,
                QStringLiteral("Товар %1 — %2 ₽")
                    .arg((x / 160 + y / 48 * 12 + variant) % 500)
                    .arg(variant + x % 97));
        }
    }
    painter.end();
    return image;
}

/// The header of a frame message in one part for a screen of that size; no rectangles yet.
inline FrameHeader screenHeader(quint32 frameId, int width, int height, int cellSize)
{
    FrameHeader header;
    header.frameId = frameId;
    header.partCount = 1;
    header.screenWidth = quint16(width);
    header.screenHeight = quint16(height);
    header.cellSize = quint16(cellSize);
    return header;
}
