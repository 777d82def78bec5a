#include "jpegdecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <climits>
#include <cstring>
#include <new>

#if defined(KORDEX_HAVE_TURBOJPEG)
#include <turbojpeg.h>
#endif

namespace {

// A clipped rectangle needs a picture of its own; one that large is not kept for the next.
constexpr qsizetype KeptScratchBytes = qsizetype(4) << 20;

#if defined(KORDEX_HAVE_TURBOJPEG)
// The byte order of Format_RGB32 in memory, opaque.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int RgbPixelFormat = TJPF_BGRX;
#else
constexpr int RgbPixelFormat = TJPF_XRGB;
#endif
#endif

} // namespace

bool JpegDecoder::hasTurbo()
{
#if defined(KORDEX_HAVE_TURBOJPEG)
    return true;
#else
    return false;
#endif
}

JpegDecoder::Engine JpegDecoder::defaultEngine()
{
    return hasTurbo() ? Engine::Turbo : Engine::Qt;
}

JpegDecoder::JpegDecoder(Engine engine)
{
    setEngine(engine);
}

JpegDecoder::~JpegDecoder()
{
    setEngine(Engine::Qt);
}

void JpegDecoder::setEngine(Engine engine)
{
    open(nullptr, 0);
#if defined(KORDEX_HAVE_TURBOJPEG)
    if (engine == Engine::Turbo && !m_turbo)
        m_turbo = tjInitDecompress();
    if (engine == Engine::Qt && m_turbo) {
        tjDestroy(m_turbo);
        m_turbo = nullptr;
    }
#endif
    m_engine = m_turbo ? Engine::Turbo : Engine::Qt;
}

QSize JpegDecoder::open(const char *data, qsizetype length)
{
    m_data = data;
    m_length = length;
    m_size = QSize();
    m_reader.reset();
    m_buffer.reset();
    if (m_scratchSize > KeptScratchBytes) {
        m_scratch.reset();
        m_scratchSize = 0;
    }
    m_viaQt = m_engine == Engine::Qt;
    if (!data)
        return m_size;
#if defined(KORDEX_HAVE_TURBOJPEG)
    if (!m_viaQt) {
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colorspace = 0;
        // tjDecompressHeader3 also fails on a warning and on sampling factors it has no name
        // for; Qt's reader decides about those.
        if (length > 0 && quint64(length) <= ULONG_MAX
            && tjDecompressHeader3(m_turbo, reinterpret_cast<const unsigned char *>(data), (unsigned long)length,
                   &width, &height, &subsampling, &colorspace)
                == 0
            && width > 0 && height > 0 && colorspace != TJCS_CMYK && colorspace != TJCS_YCCK) {
            m_size = QSize(width, height);
            return m_size;
        }
        m_viaQt = true;
    }
#endif
    openWithQt();
    return m_size;
}

bool JpegDecoder::openWithQt()
{
    m_buffer = std::make_unique<QBuffer>();
    m_buffer->setData(QByteArray::fromRawData(m_data, m_length));
    m_buffer->open(QIODevice::ReadOnly);
    m_reader = std::make_unique<QImageReader>(m_buffer.get(), "JPEG");
    const QSize size = m_reader->size();
    if (m_size.isEmpty())
        m_size = size;
    return !size.isEmpty() && size == m_size;
}

bool JpegDecoder::decodesInPlace() const
{
    if (m_size.isEmpty())
        return false;
    // Qt's reader gives greyscale (and, in newer Qt, CMYK) images a format of their own.
    return !m_viaQt || (m_reader && m_reader->imageFormat() == QImage::Format_RGB32);
}

bool JpegDecoder::decodeInto(uchar *rows, qsizetype pitch)
{
    if (m_size.isEmpty())
        return false;
#if defined(KORDEX_HAVE_TURBOJPEG)
    if (!m_viaQt) {
        switch (decodeWithTurbo(rows, pitch)) {
        case TurboResult::Decoded:
            return true;
        case TurboResult::Failed:
            return false;
        case TurboResult::AskQt:
            m_viaQt = true;
            if (!openWithQt())
                return false;
            break;
        }
    }
#endif
    return decodeIntoWithQt(rows, pitch);
}

QImage JpegDecoder::decode()
{
    if (m_size.isEmpty())
        return QImage();
#if defined(KORDEX_HAVE_TURBOJPEG)
    if (!m_viaQt) {
        const qsizetype pitch = qsizetype(m_size.width()) * 4;
        const qsizetype bytes = pitch * m_size.height();
        // Qt's reader refuses pictures past its allocation limit (counted in its own pixel
        // format, one byte for grey); it decides about those itself.
        const int limitMegabytes = QImageReader::allocationLimit();
        if (limitMegabytes <= 0 || bytes <= (qsizetype(limitMegabytes) << 20)) {
            if (m_scratchSize < bytes) {
                m_scratch.reset();
                m_scratch.reset(new (std::nothrow) uchar[size_t(bytes)]);
                m_scratchSize = m_scratch ? bytes : 0;
            }
            if (m_scratch) {
                switch (decodeWithTurbo(m_scratch.get(), pitch)) {
                case TurboResult::Decoded:
                    return QImage(m_scratch.get(), m_size.width(), m_size.height(), pitch, QImage::Format_RGB32);
                case TurboResult::Failed:
                    return QImage();
                case TurboResult::AskQt:
                    break;
                }
            }
        }
        m_viaQt = true;
        if (!openWithQt())
            return QImage();
    }
#endif
    return decodeWithQt();
}

#if defined(KORDEX_HAVE_TURBOJPEG)
JpegDecoder::TurboResult JpegDecoder::decodeWithTurbo(uchar *rows, qsizetype pitch)
{
    if (pitch > INT_MAX)
        return TurboResult::AskQt;
    const int result = tjDecompress2(m_turbo, reinterpret_cast<const unsigned char *>(m_data), (unsigned long)m_length,
        rows, m_size.width(), int(pitch), m_size.height(), RgbPixelFormat, TJFLAG_ACCURATEDCT);
    if (result == 0)
        return TurboResult::Decoded;
    // A warning alone (damaged or truncated data) still leaves the whole picture written,
    // which Qt's reader accepts; but TurboJPEG also calls a fatal error after a warning a
    // warning, and Qt's reader refuses that. Only Qt's reader can tell the two apart.
    return tjGetErrorCode(m_turbo) == TJERR_WARNING ? TurboResult::AskQt : TurboResult::Failed;
}
#endif

bool JpegDecoder::decodeIntoWithQt(uchar *rows, qsizetype pitch)
{
    if (!m_reader)
        return false;
    QImage view(rows, m_size.width(), m_size.height(), pitch, QImage::Format_RGB32);
    if (!m_reader->read(&view) || view.isNull() || view.size() != m_size)
        return false;
    if (view.constBits() == rows)
        return true;
    // The reader chose a picture of its own (grey, or CMYK in newer Qt): bring it over.
    const QImage converted = view.convertToFormat(QImage::Format_RGB32);
    if (converted.isNull())
        return false;
    const qsizetype rowBytes = qsizetype(m_size.width()) * 4;
    for (int line = 0; line < m_size.height(); ++line)
        std::memcpy(rows + line * pitch, converted.constScanLine(line), size_t(rowBytes));
    return true;
}

QImage JpegDecoder::decodeWithQt()
{
    QImage image;
    if (!m_reader || !m_reader->read(&image) || image.isNull())
        return QImage();
    return image;
}
