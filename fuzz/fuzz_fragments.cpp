// UDP video fragments as a network might deliver them: any bytes, split into datagrams,
// through reassembly and part tracking into the compositor's queue.
#include "remoteimageprovider.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstdint>

namespace {

// Never destroyed: libFuzzer leaves through exit(), after Qt's own globals are gone.
QGuiApplication *app = nullptr;
RemoteImageProvider *provider = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QGuiApplication(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg=false\ndefault.warning=false"));
    provider = new RemoteImageProvider;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Each datagram: one length byte, then that many bytes; "IMG0" is put in front of
    // datagrams whose length byte is odd, so that most of them get past the magic.
    size_t pos = 0;
    while (pos < size) {
        const size_t length = qMin<size_t>(data[pos], size - pos - 1);
        ++pos;
        QByteArray datagram;
        if (length % 2)
            datagram = QByteArrayLiteral("IMG0");
        datagram.append(reinterpret_cast<const char *>(data + pos), qsizetype(length));
        pos += length;
        provider->handleFragment(QStringLiteral("F1"), datagram);
    }
    // Start each input afresh, as a new session would.
    provider->detach(QStringLiteral("F1"));
    return 0;
}
