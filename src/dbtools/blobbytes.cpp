/*
 * Recognises a few picture formats by their leading bytes, reads a picture's size and renders
 * bytes as a hex listing, keeping no state between calls. pictureSize relies on pictureKind and
 * gives up on bytes it does not recognise, so the two agree on what counts as a picture. hexDump
 * is independent of both and takes any content.
 */
#include "blobbytes.h"

#include <QBuffer>
#include <QImageReader>

namespace BlobInspect {

QString pictureKind(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("gif");
    // "BM" alone starts many texts; a bitmap also states its own file size right after it.
    if (bytes.size() >= 26 && bytes.startsWith("BM")) {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        // Little-endian: bytes 3A 00 01 00 at offset 2 give 0x0001003A, that is 65594.
        const quint32 declared = quint32(p[2]) | quint32(p[3]) << 8 | quint32(p[4]) << 16 | quint32(p[5]) << 24;
        if (declared == quint32(bytes.size()))
            return QStringLiteral("bmp");
    }
    return {};
}

QSize pictureSize(const QByteArray &bytes)
{
    const QString kind = pictureKind(bytes);
    if (kind.isEmpty())
        return {};
    // A GIF states its logical screen right after the signature; no decoder is needed for it.
    if (kind == QLatin1String("gif")) {
        if (bytes.size() < 10)
            return {};
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        // Both sides are little-endian 16-bit numbers: 40 01 gives 0x40 + 0x100 = 320.
        return QSize(p[6] | p[7] << 8, p[8] | p[9] << 8);
    }
    QByteArray copy = bytes; // shared, not copied
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, kind.toLatin1());
    return reader.size();
}

QString hexDump(const QByteArray &bytes, int maxBytes)
{
    // A negative maxBytes counts as zero, which leaves just the "…" line, or nothing for empty
    // input.
    const int shown = int(qMin<qsizetype>(bytes.size(), qMax(0, maxBytes)));
    QString out;
    out.reserve(shown / 16 * 78 + 80);
    for (int line = 0; line < shown; line += 16) {
        out += QStringLiteral("%1  ").arg(line, 8, 16, QLatin1Char('0'));
        QString ascii;
        for (int i = line; i < line + 16; ++i) {
            if (i < shown) {
                const auto byte = uchar(bytes.at(i));
                out += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0'));
                ascii += byte >= 0x20 && byte < 0x7f ? QChar(byte) : QLatin1Char('.');
            } else {
                // Pads a short last line so that its ASCII column stays aligned: 20 bytes give a
                // second line with 4 values and 12 blanks.
                out += QStringLiteral("   ");
            }
            if (i == line + 7)
                out += QLatin1Char(' ');
        }
        out += QStringLiteral(" |") + ascii + QStringLiteral("|\n");
    }
    if (bytes.size() > shown)
        out += QStringLiteral("…\n");
    return out;
}

} // namespace BlobInspect
