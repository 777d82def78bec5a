#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

#include <memory>

class QBuffer;
class QImageReader;

/// Decodes the JPEG rectangles of frame messages, one at a time: open() reads the declared
/// size, then decodeInto() writes the image straight into a picture's rows or decode()
/// gives it a picture of its own. One decoder per thread; it keeps its decompressor and
/// scratch buffer from one rectangle to the next.
///
/// Two engines give the same results: libjpeg-turbo's TurboJPEG API where the build has
/// it, and Qt's image reader. Whatever TurboJPEG cannot settle the way Qt's reader would
/// (CMYK and YCCK images, headers it turns down, damaged data that makes it warn) is
/// handed to Qt's reader, whose verdict and pixels then count.
class JpegDecoder
{
public:
    enum class Engine
    {
        Qt,
        Turbo
    };

    /// Whether the program was built with TurboJPEG.
    static bool hasTurbo();
    /// Turbo where the build has it, else Qt.
    static Engine defaultEngine();

    explicit JpegDecoder(Engine engine = defaultEngine());
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    Engine engine() const { return m_engine; }
    /// Switches engines (Turbo stays Qt in a build without TurboJPEG); forgets the opened image.
    void setEngine(Engine engine);

    /// Reads the header of one JPEG and forgets the one before. The data must stay valid and
    /// unchanged until the next open(). Returns the declared size, empty when the data is
    /// not a JPEG that can be read; nothing is decoded yet.
    QSize open(const char *data, qsizetype length);
    QSize size() const { return m_size; }
    /// Whether the opened image is (or, after a decode, was) handed to Qt's reader.
    bool usesQtReader() const { return m_viaQt; }

    /// Whether decodeInto() needs no picture of its own for the opened image.
    bool decodesInPlace() const;

    /// Writes the opened image as Format_RGB32 pixels into size().height() rows of pitch bytes
    /// starting at rows. False when it cannot be decoded; the rows may then hold part of it.
    bool decodeInto(uchar *rows, qsizetype pitch);

    /// Decodes the opened image into a picture; null when it cannot be decoded. The picture
    /// may use the decoder's scratch buffer: it is valid until the next call on the decoder.
    QImage decode();

private:
    bool openWithQt();
    bool decodeIntoWithQt(uchar *rows, qsizetype pitch);
    QImage decodeWithQt();
#if defined(KORDEX_HAVE_TURBOJPEG)
    enum class TurboResult
    {
        Decoded,
        Failed,
        AskQt
    };
    TurboResult decodeWithTurbo(uchar *rows, qsizetype pitch);
#endif

    Engine m_engine = Engine::Qt;
    const char *m_data = nullptr;
    qsizetype m_length = 0;
    QSize m_size;
    bool m_viaQt = false; // the opened image goes to Qt's reader
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<QImageReader> m_reader;
    void *m_turbo = nullptr; // tjhandle
    std::unique_ptr<uchar[]> m_scratch;
    qsizetype m_scratchSize = 0;
};
