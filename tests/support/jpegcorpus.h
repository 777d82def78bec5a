/*
 * Builds named byte arrays for decoder tests, all from synthetic pictures, so no image files are
 * read. corpusPicture makes pixels from a size and a seed, the encoder helpers turn them into JPEG
 * bytes, intactJpegs gathers the results, and jpegCorpus derives damaged variants from them and
 * adds a few inputs that are no usable JPEG. The two KORDEX macros decide which encoders take
 * part, so the number of entries depends on the build. The functions share no state, and fixed
 * seeds make the pixels and the damage repeatable.
 */
#pragma once

// A corpus of real JPEG data for comparing the decoders: what Qt's writer, TurboJPEG's
// compressor and the plain libjpeg compressor produce (sampling factors, progressive and
// arithmetic coding, restart markers, grey, CMYK, YCCK, odd and tiny sizes), and the
// same images damaged the ways a network or a careless sender damages them.

#include "testframes.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>

#include <cstdio>
#include <cstdlib>

#if defined(KORDEX_HAVE_TURBOJPEG)
#include <turbojpeg.h>
#endif
#if defined(KORDEX_TEST_LIBJPEG)
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#endif

// The name tells a failing entry apart in test output. The bytes need not be a JPEG: jpegCorpus
// also stores an empty array and plain text here.
struct CorpusEntry
{
    QString name;
    QByteArray jpeg;
};

/// Smooth gradients under noise and a few hard edges: every coefficient gets used.
inline QImage corpusPicture(const QSize &size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random.bounded(64));
            // The sums wrap at 256 on purpose of the mask: in a 64 wide picture, x = 63 with noise
            // 10 gives 265, stored as 9, a sharp jump in the gradient. Blue repeats in steps of
            // 16, so x ^ y = 17 gives 272, stored as 16. qMax keeps a one pixel side from dividing
            // by zero.
            line[x] = qRgb((x * 255 / qMax(1, size.width() - 1) + noise) & 0xFF,
                (y * 255 / qMax(1, size.height() - 1) + noise / 2) & 0xFF, (x ^ y) * 16 & 0xFF);
        }
    }
    QPainter painter(&image);
    // The near-white block brings the hard edges. Its sides are at least one pixel, so in a 1x1
    // picture it covers everything and the seed no longer matters.
    painter.fillRect(size.width() / 3, size.height() / 3, qMax(1, size.width() / 4), qMax(1, size.height() / 4),
        QColor(250, 250, 250));
    return image;
}

inline QByteArray qtJpeg(const QImage &image, int quality, bool progressive = false, bool optimized = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a memory buffer has no file suffix to derive it from.
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.setOptimizedWrite(optimized);
    writer.write(image);
    return bytes;
}

#if defined(KORDEX_HAVE_TURBOJPEG)
// Compresses at quality 85 and returns an empty array when TurboJPEG reports an error. With cmyk
// set, the picture is first turned into four ink channels, which TurboJPEG stores as YCCK.
inline QByteArray turboJpeg(const QImage &image, int subsampling, int flags, bool cmyk = false)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QByteArray pixels;
    // On a little-endian machine a Format_RGB32 pixel lies in memory as blue, green, red and a
    // filler byte, which is what BGRX describes, so rgb can be passed without a copy.
    int format = TJPF_BGRX;
    if (cmyk) {
        // An ink picture that is plainly not grey, so that a wrong conversion shows.
        format = TJPF_CMYK;
        pixels.resize(rgb.width() * rgb.height() * 4);
        for (int y = 0; y < rgb.height(); ++y) {
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb p = rgb.pixel(x, y);
                char *c = pixels.data() + (y * rgb.width() + x) * 4;
                c[0] = char(255 - qRed(p));
                c[1] = char(255 - qGreen(p));
                c[2] = char(255 - qBlue(p));
                // Black follows the position rather than the picture, so a decoder that drops or
                // swaps this channel gives visibly other colours. Pixel (10, 5) gets 70 + 15 = 85.
                c[3] = char((x * 7 + y * 3) & 0xFF);
            }
        }
    }
    tjhandle handle = tjInitCompress();
    // A null pointer with length 0 lets TurboJPEG allocate the output. The bytes are copied into
    // the QByteArray before tjFree releases that buffer.
    unsigned char *out = nullptr;
    unsigned long length = 0;
    const unsigned char *source = cmyk ? reinterpret_cast<const unsigned char *>(pixels.constData()) : rgb.constBits();
    // The pitch must match the source: the ink buffer is packed at four bytes a pixel, while a
    // QImage states its own line length.
    const int pitch = cmyk ? rgb.width() * 4 : int(rgb.bytesPerLine());
    const int result
        = tjCompress2(handle, source, rgb.width(), pitch, rgb.height(), format, &out, &length, subsampling, 85, flags);
    QByteArray bytes;
    if (result == 0)
        bytes = QByteArray(reinterpret_cast<const char *>(out), qsizetype(length));
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

/// The same image recoded losslessly as progressive JPEG.
inline QByteArray turboProgressive(const QByteArray &jpeg)
{
    tjhandle handle = tjInitTransform();
    // Zero-initialised, the transform neither turns nor crops; only the progressive option is set.
    // The coefficients are carried over without being quantised again, and a failed transform
    // gives an empty array.
    tjtransform transform {};
    transform.options = TJXOPT_PROGRESSIVE;
    unsigned char *out = nullptr;
    unsigned long length = 0;
    QByteArray bytes;
    if (tjTransform(handle, reinterpret_cast<const unsigned char *>(jpeg.constData()), (unsigned long)jpeg.size(), 1,
            &out, &length, &transform, 0)
        == 0)
        bytes = QByteArray(reinterpret_cast<const char *>(out), qsizetype(length));
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}
#endif

#if defined(KORDEX_TEST_LIBJPEG)
struct LibjpegOptions
{
    J_COLOR_SPACE input = JCS_RGB; // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
    // The colour space inside the file, while input describes the rows handed to libjpeg. The pair
    // must be a conversion that libjpeg supports.
    J_COLOR_SPACE stored = JCS_YCbCr;
    // Sampling factors of the first component, and of the black channel if there is one. The
    // others stay at 1x1, so the default 2x2 means 4:2:0; storing RGB or CMYK without subsampling
    // needs 1x1.
    int lumaH = 2;
    int lumaV = 2;
    unsigned int restartMcus = 0;
    // Above 0, libjpeg works out the interval from the MCUs in a row and overrides restartMcus.
    int restartRows = 0;
    bool progressive = false;
    bool arithmetic = false;
};

// libjpeg requires that error_exit does not return. Aborting with the message stops the test
// program at once, so a failed encoding cannot slip into the corpus as an empty or partial entry.
extern "C" inline void corpusLibjpegError(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    std::fprintf(stderr, "test corpus: libjpeg failed to encode: %s\n", message);
    std::abort();
}

// The order of the set-up calls matters. jpeg_set_defaults needs the input colour space and resets
// most other settings, and jpeg_set_colorspace resets the sampling factors, so those, the restart
// values and the arithmetic flag come later. The progressive scan script depends on the stored
// components and comes last.
inline QByteArray libjpegJpeg(const QImage &image, const LibjpegOptions &options)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr error {};
    // The error handler must be in place before jpeg_create_compress, which can already report an
    // error.
    cinfo.err = jpeg_std_error(&error);
    error.error_exit = corpusLibjpegError;
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &out, &length);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.in_color_space = options.input;
    cinfo.input_components = options.input == JCS_GRAYSCALE ? 1 : (options.input == JCS_CMYK ? 4 : 3);
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, options.stored);
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.comp_info[0].h_samp_factor = options.lumaH;
    cinfo.comp_info[0].v_samp_factor = options.lumaV;
    // Component 3 is black. It gets the same factors as the first component, so it keeps full
    // resolution even when the two chroma channels are subsampled.
    if (cinfo.num_components == 4) {
        cinfo.comp_info[3].h_samp_factor = options.lumaH;
        cinfo.comp_info[3].v_samp_factor = options.lumaV;
    }
    cinfo.restart_interval = options.restartMcus;
    cinfo.restart_in_rows = options.restartRows;
    cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    QByteArray row(rgb.width() * cinfo.input_components, 0);
    // jpeg_write_scanlines advances next_scanline, which ends the loop. One row buffer is enough
    // because libjpeg has consumed the row when the call returns.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        auto *bytes = reinterpret_cast<unsigned char *>(row.data());
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            if (options.input == JCS_GRAYSCALE) {
                bytes[x] = JSAMPLE(qGray(p));
            } else if (options.input == JCS_CMYK) {
                bytes[x * 4] = JSAMPLE(qRed(p));
                bytes[x * 4 + 1] = JSAMPLE(qGreen(p));
                bytes[x * 4 + 2] = JSAMPLE(qBlue(p));
                // Black stays between 128 and 255: pixel (10, 5) gives 50 + 55 = 105, stored as
                // 150. The other channels take the colour values as they are, not inverted as in
                // turboJpeg.
                bytes[x * 4 + 3] = JSAMPLE(255 - ((x * 5 + y * 11) & 0x7F));
            } else {
                bytes[x * 3] = JSAMPLE(qRed(p));
                bytes[x * 3 + 1] = JSAMPLE(qGreen(p));
                bytes[x * 3 + 2] = JSAMPLE(qBlue(p));
            }
        }
        JSAMPROW rows[1] = { bytes };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The pointer and length are final only after jpeg_finish_compress. jpeg_destroy_compress
    // leaves the memory destination's buffer alone, so it is copied here and then freed by hand.
    QByteArray result(reinterpret_cast<const char *>(out), qsizetype(length));
    std::free(out);
    return result;
}
#endif

/// An orientation tag as cameras write it (rotate 90°): the image must not be turned.
inline QByteArray withExifOrientation(const QByteArray &jpeg)
{
    const QByteArray exif = QByteArray::fromHex("ffe10022" // APP1, 34 bytes
                                                "457869660000" // "Exif\0\0"
                                                "4d4d002a00000008" // big-endian TIFF, IFD at 8
                                                "0001" // one entry
                                                "011200030000000100060000" // orientation 6
                                                "00000000"); // no next IFD
    // The segment goes right behind the two SOI bytes, which must stay first. Its length of 34
    // counts the length field but not the marker, so the file grows by 36 bytes.
    return jpeg.left(2) + exif + jpeg.mid(2);
}

/// The undamaged part of the corpus.
inline QList<CorpusEntry> intactJpegs()
{
    QList<CorpusEntry> corpus;
    const QImage square = corpusPicture(QSize(64, 64), 1);
    // Neither side is a multiple of 8: 61 is 7 blocks and 5 pixels, 37 is 4 blocks and 5 pixels.
    // Decoders must therefore crop partial blocks at the right and bottom edges, which the 64x64
    // picture never asks for.
    const QImage odd = corpusPicture(QSize(61, 37), 2);
    corpus.append({ QStringLiteral("Qt baseline 64x64"), qtJpeg(square, 80) });
    corpus.append({ QStringLiteral("Qt quality 100"), qtJpeg(square, 100) });
    corpus.append({ QStringLiteral("Qt quality 5"), qtJpeg(square, 5) });
    corpus.append({ QStringLiteral("Qt progressive"), qtJpeg(odd, 80, true) });
    corpus.append({ QStringLiteral("Qt optimised Huffman"), qtJpeg(odd, 80, false, true) });
    corpus.append({ QStringLiteral("Qt greyscale 33x17"),
        qtJpeg(corpusPicture(QSize(33, 17), 3).convertToFormat(QImage::Format_Grayscale8), 80) });
    corpus.append({ QStringLiteral("Qt 1x1"), qtJpeg(corpusPicture(QSize(1, 1), 4), 80) });
    corpus.append({ QStringLiteral("Qt 127x3"), qtJpeg(corpusPicture(QSize(127, 3), 5), 80) });
    corpus.append({ QStringLiteral("Qt 3x127"), qtJpeg(corpusPicture(QSize(3, 127), 6), 80) });
    corpus.append({ QStringLiteral("Qt 63x65"), qtJpeg(corpusPicture(QSize(63, 65), 7), 80) });
    corpus.append({ QStringLiteral("EXIF orientation"), withExifOrientation(qtJpeg(odd, 80)) });
#if defined(KORDEX_HAVE_TURBOJPEG)
    const struct
    {
        const char *name;
        int subsampling;
    } samplings[] = { { "4:4:4", TJSAMP_444 }, { "4:2:2", TJSAMP_422 }, { "4:2:0", TJSAMP_420 },
        { "4:4:0", TJSAMP_440 }, { "4:1:1", TJSAMP_411 }, { "grey", TJSAMP_GRAY } };
    // The picture and flags stay the same, so these entries differ in their sampling alone.
    for (const auto &sampling : samplings) {
        corpus.append({ QStringLiteral("TurboJPEG %1 61x37").arg(QLatin1String(sampling.name)),
            turboJpeg(odd, sampling.subsampling, TJFLAG_ACCURATEDCT) });
    }
    corpus.append({ QStringLiteral("TurboJPEG progressive 4:2:0"),
        turboJpeg(odd, TJSAMP_420, TJFLAG_ACCURATEDCT | TJFLAG_PROGRESSIVE) });
    corpus.append({ QStringLiteral("TurboJPEG progressive 1x1"),
        turboJpeg(corpusPicture(QSize(1, 1), 8), TJSAMP_420, TJFLAG_PROGRESSIVE) });
    corpus.append({ QStringLiteral("transformed to progressive"), turboProgressive(qtJpeg(square, 80)) });
    const QByteArray ycck = turboJpeg(odd, TJSAMP_420, 0, true);
    corpus.append({ QStringLiteral("TurboJPEG YCCK"), ycck });
    // The Adobe marker's transform byte says how the four channels are stored; 0 is
    // plain CMYK, so the same data read as CMYK is a valid CMYK image with other inks.
    QByteArray cmyk = ycck;
    // The length is given because the pattern contains a zero byte. The literal is split because
    // the A and d of Adobe are hex digits and would otherwise be read as part of the \x0e escape.
    const qsizetype adobe = cmyk.indexOf(QByteArray("\xff\xee\x00\x0e"
                                                    "Adobe",
        9));
    // The transform byte is the last of the 16 byte segment: marker 2, length 2, name 5, version 2
    // and two flag fields of 2 each put it at offset 15. Writing to cmyk detaches it, so the YCCK
    // entry keeps its bytes.
    if (adobe >= 0)
        cmyk[adobe + 15] = 0;
    corpus.append({ QStringLiteral("CMYK from an Adobe transform byte"), cmyk });
#endif
#if defined(KORDEX_TEST_LIBJPEG)
    // With 2x2 luma an MCU covers 16x16 pixels, so 61x37 takes 4 x 3 = 12 MCUs and a marker stands
    // between each two neighbours, 11 in all.
    LibjpegOptions restart;
    restart.restartMcus = 1;
    corpus.append({ QStringLiteral("restart every MCU"), libjpegJpeg(odd, restart) });
    // The 64x64 picture has 4 MCUs in a row, so the interval becomes 4.
    restart.restartMcus = 0;
    restart.restartRows = 1;
    corpus.append({ QStringLiteral("restart every MCU row"), libjpegJpeg(square, restart) });
    LibjpegOptions progressiveRestart;
    progressiveRestart.progressive = true;
    progressiveRestart.restartMcus = 3;
    corpus.append({ QStringLiteral("progressive with restarts"), libjpegJpeg(odd, progressiveRestart) });
    LibjpegOptions arithmetic;
    arithmetic.arithmetic = true;
    corpus.append({ QStringLiteral("arithmetic coding"), libjpegJpeg(odd, arithmetic) });
    LibjpegOptions cmykPlain;
    cmykPlain.input = JCS_CMYK;
    cmykPlain.stored = JCS_CMYK;
    cmykPlain.lumaH = cmykPlain.lumaV = 1;
    corpus.append({ QStringLiteral("libjpeg CMYK"), libjpegJpeg(odd, cmykPlain) });
    LibjpegOptions ycckPlain = cmykPlain;
    ycckPlain.stored = JCS_YCCK;
    ycckPlain.restartMcus = 2;
    corpus.append({ QStringLiteral("libjpeg YCCK with restarts"), libjpegJpeg(odd, ycckPlain) });
    LibjpegOptions rgbStored;
    rgbStored.stored = JCS_RGB;
    rgbStored.lumaH = rgbStored.lumaV = 1;
    corpus.append({ QStringLiteral("stored as RGB"), libjpegJpeg(odd, rgbStored) });
    // In a scan of one component an MCU is a single block, whatever the sampling factors. 61x37
    // gives 8 x 5 = 40 blocks, so an interval of 5 restarts at each block row.
    LibjpegOptions greyRestart;
    greyRestart.input = JCS_GRAYSCALE;
    greyRestart.stored = JCS_GRAYSCALE;
    greyRestart.restartMcus = 5;
    corpus.append({ QStringLiteral("grey with restarts"), libjpegJpeg(odd, greyRestart) });
    // An MCU is 24x8 pixels here, a ratio that none of the TurboJPEG samplings above has.
    LibjpegOptions oddSampling;
    oddSampling.lumaH = 3;
    oddSampling.lumaV = 1;
    corpus.append({ QStringLiteral("sampling 3x1"), libjpegJpeg(odd, oddSampling) });
#endif
    return corpus;
}

/// Where the entropy-coded data of the first scan begins (after the SOS header), or -1.
inline qsizetype firstScanData(const QByteArray &jpeg)
{
    const qsizetype sos = jpeg.indexOf(QByteArray("\xff\xda", 2));
    if (sos < 0 || sos + 4 > jpeg.size())
        return -1;
    // The two length bytes count themselves but not the marker, hence the 2. A scan of three
    // components has length 12, so its data begins 14 bytes after sos. The uchar casts keep bytes
    // from 0x80 up from turning negative.
    return sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]));
}

/// The whole corpus: every intact image, and a few of them truncated, bit-flipped and
/// followed by markers that fail only after the last row.
inline QList<CorpusEntry> jpegCorpus()
{
    QList<CorpusEntry> corpus = intactJpegs();
    // Collected apart because appending to corpus would upset the loop over it and would damage
    // the damaged entries again.
    QList<CorpusEntry> damaged;
    // One sequence serves all entries in turn, so adding or removing an entry moves the bit flips
    // of those after it.
    QRandomGenerator random(20261220);
    for (const CorpusEntry &entry : std::as_const(corpus)) {
        const QByteArray &jpeg = entry.jpeg;
        const qsizetype scan = firstScanData(jpeg);
        // Skips what has no scan to damage, such as the empty array of a failed TurboJPEG call.
        if (jpeg.size() < 8 || scan < 0)
            continue;
        for (int percent : { 5, 50, 90 }) {
            damaged.append(
                { entry.name + QStringLiteral(", cut at %1%").arg(percent), jpeg.left(jpeg.size() * percent / 100) });
        }
        // Drops the last three bytes of the scan header, the spectral range and bit positions,
        // while its length field still announces them.
        damaged.append({ entry.name + QStringLiteral(", cut in the scan header"), jpeg.left(scan - 3) });
        damaged.append({ entry.name + QStringLiteral(", cut after the scan header"), jpeg.left(scan) });
        damaged.append({ entry.name + QStringLiteral(", without EOI"), jpeg.left(jpeg.size() - 2) });
        for (int flip = 0; flip < 4; ++flip) {
            QByteArray bad = jpeg;
            // Flips in the headers and in the coded data.
            const qsizetype at
                = flip == 0 ? 2 + random.bounded(int(scan - 2)) : scan + random.bounded(int(jpeg.size() - scan));
            bad[at] = char(bad[at] ^ (1 << random.bounded(8)));
            damaged.append({ entry.name + QStringLiteral(", bit flipped at %1").arg(at), bad });
        }
        // The EOI gives way to a Huffman table segment too short to hold a table, followed by a
        // new EOI. All rows are intact, so only a decoder that reads on after the last one meets
        // the error.
        QByteArray lateFailure = jpeg.left(jpeg.size() - 2);
        lateFailure += QByteArray::fromHex("ffc4000300ffd9");
        damaged.append({ entry.name + QStringLiteral(", bogus table after the scan"), lateFailure });
    }
    corpus += damaged;
    // These come after the damage loop, so they get no damaged variants.
    corpus.append({ QStringLiteral("empty"), QByteArray() });
    corpus.append({ QStringLiteral("not a JPEG"), QByteArray(200, 'x') });
    corpus.append({ QStringLiteral("SOI only"), QByteArray("\xff\xd8", 2) });
    corpus.append({ QStringLiteral("PNG"), encodeJpeg(QImage()) + QByteArray::fromHex("89504e470d0a1a0a") });
    return corpus;
}
