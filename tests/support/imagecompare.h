#pragma once

#include <QImage>
#include <QtGlobal>

// How much of a shown picture matches the one the simulated terminal painted, after JPEG.

/// Share of cell × cell grid cells whose mean channel difference stays within tolerance;
/// 0 for pictures of different sizes.
inline double matchingCellShare(const QImage &a, const QImage &b, int cell, int tolerance)
{
    if (a.size() != b.size())
        return 0.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int matching = 0;
    int total = 0;
    for (int top = 0; top < x.height(); top += cell) {
        for (int left = 0; left < x.width(); left += cell) {
            qint64 sum = 0;
            int count = 0;
            for (int row = top; row < qMin(top + cell, x.height()); ++row) {
                const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
                const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
                for (int col = left; col < qMin(left + cell, x.width()); ++col) {
                    sum += qAbs(qRed(p[col]) - qRed(q[col])) + qAbs(qGreen(p[col]) - qGreen(q[col]))
                        + qAbs(qBlue(p[col]) - qBlue(q[col]));
                    count += 3;
                }
            }
            ++total;
            if (sum <= qint64(tolerance) * count)
                ++matching;
        }
    }
    return total ? double(matching) / total : 0.0;
}
