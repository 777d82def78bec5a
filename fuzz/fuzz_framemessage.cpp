// Frame messages as a sender might get them wrong: the header check, and the compositor's
// walk over the records with set-up, clipping, cell stamps and JPEG decoding. With
// TurboJPEG in the build, a second compositor decodes with Qt's reader and both must
// paint the same pictures; the input is also fed to both decoders as one JPEG.
#include "framecompositor.h"
#include "framecompositorprobe.h"
#include "framewire.h"
#include "jpegcorpus.h"
#include "jpegdecoder.h"
#include "testframes.h"

#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>

#include <cstdint>

namespace {

// Never destroyed: libFuzzer leaves through exit(), after Qt's own globals are gone.
QGuiApplication *app = nullptr;
FrameCompositor *compositor = nullptr;
FrameCompositorProbe *probe = nullptr;
FrameCompositor *qtCompositor = nullptr; // decodes with Qt's reader, for comparison
FrameCompositorProbe *qtProbe = nullptr;
JpegDecoder *turboDecoder = nullptr;
JpegDecoder *qtDecoder = nullptr;
QList<QByteArray> jpegs;

/// Paints one batch with the default decoder and, where that is TurboJPEG, with Qt's
/// reader too.
void apply(const QList<QByteArray> &batch)
{
    probe->apply(QStringLiteral("F1"), batch);
    if (!qtProbe)
        return;
    qtProbe->apply(QStringLiteral("F1"), batch);
    if (qtProbe->image() != probe->image() || qtProbe->stamps() != probe->stamps())
        __builtin_trap();
}

/// The input as one JPEG, to both decoders; kept small so that a claimed size costs nothing.
void decodeAsJpeg(const QByteArray &data)
{
    if (!qtDecoder)
        return;
    const QSize size = turboDecoder->open(data.constData(), data.size());
    if (qint64(size.width()) * size.height() > 512 * 512)
        return;
    qtDecoder->open(data.constData(), data.size());
    const QImage turbo = turboDecoder->decode().convertToFormat(QImage::Format_RGB32);
    const QImage qt = qtDecoder->decode().convertToFormat(QImage::Format_RGB32);
    if (turbo != qt)
        __builtin_trap();
}

/// Reads the input front to back; runs dry into zeros.
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    quint32 take(int bytes)
    {
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | (m_pos < m_size ? m_data[m_pos++] : 0);
        return value;
    }
    size_t left() const { return m_size - m_pos; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QGuiApplication(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg=false"));
    compositor = new FrameCompositor;
    probe = new FrameCompositorProbe(*compositor);
    if (JpegDecoder::hasTurbo()) {
        qtCompositor = new FrameCompositor;
        qtProbe = new FrameCompositorProbe(*qtCompositor);
        qtProbe->setJpegEngine(JpegDecoder::Engine::Qt);
        turboDecoder = new JpegDecoder(JpegDecoder::Engine::Turbo);
        qtDecoder = new JpegDecoder(JpegDecoder::Engine::Qt);
    }
    // Real JPEG data of a few sizes, colour and grey, for the structured half below.
    for (const QSize &size : { QSize(32, 32), QSize(64, 64), QSize(40, 24), QSize(7, 9) }) {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(200, 40, 90));
        painter.fillRect(0, 0, size.width() / 2, size.height() / 2, Qt::white);
        painter.end();
        jpegs.append(encodeJpeg(image, 80));
        jpegs.append(encodeJpeg(image.convertToFormat(QImage::Format_Grayscale8), 50));
    }
    // Progressive, other samplings, CMYK and YCCK, odd sizes.
    for (const CorpusEntry &entry : intactJpegs())
        jpegs.append(entry.jpeg);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    // The input as it stands: header check and a walk over whatever follows.
    FrameHeader header;
    if (parseFrameHeader(raw, &header)) {
        if (header.partIndex >= header.partCount)
            __builtin_trap();
    }
    const QByteArray rawMessage(raw);
    decodeAsJpeg(raw);

    // The input steering a well-formed message: small screens, real JPEG data with
    // some bytes changed, positions near and past the edges, frame numbers that wrap.
    Input in(data, size);
    FrameHeader steered;
    steered.frameId = in.take(4);
    steered.partCount = 1;
    steered.screenWidth = quint16(in.take(1) * 2 + 1);
    steered.screenHeight = quint16(in.take(1) * 2 + 1);
    steered.cellSize = quint16(in.take(1) % 80 + 1);
    const int records = int(in.take(1) % 6);
    steered.rectCount = quint16(records + in.take(1) % 2);
    QByteArray message = buildFrameHeader(steered);
    for (int r = 0; r < records && in.left() > 0; ++r) {
        const quint16 x = quint16(in.take(2) % 600);
        const quint16 y = quint16(in.take(2) % 600);
        QByteArray jpeg = jpegs[int(in.take(1) % jpegs.size())];
        for (int changes = int(in.take(1) % 4); changes > 0 && !jpeg.isEmpty(); --changes) {
            const qsizetype at = qsizetype(in.take(2)) % jpeg.size();
            jpeg[at] = char(in.take(1));
        }
        const int cut = int(in.take(1));
        if (cut > 200)
            jpeg.chop(qMin<qsizetype>(jpeg.size(), cut - 200));
        message += buildRectRecord(x, y, jpeg);
    }
    if (in.take(1) > 240)
        message.chop(qsizetype(in.take(1)) % qMax<qsizetype>(1, message.size()));
    // One batch, so that the second message can hide rectangles of the first.
    apply({ rawMessage, message, message.left(message.size() - int(in.take(1))) });
    return 0;
}
