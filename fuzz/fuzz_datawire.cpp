// What a data-channel peer may send: any text frame through parsing and classification,
// and any binary frame through the chunk reader and the chunk decompressor.
#include "datawire.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // qUncompress reports damaged input as a warning; the outcome is checked below.
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonObject frame = parseDataFrame(bytes);
    const DataFrameKind kind = classifyDataFrame(frame);
    if (kind == DataFrameKind::Reply && !frame.contains(QStringLiteral("id")))
        __builtin_trap();

    // The same text made long enough to be walked rather than parsed whole (blanks after
    // an object change nothing): the walk never takes what the parser refuses, and keeps
    // the members the parser reads.
    QString longText = QString::fromUtf8(bytes);
    longText += QString(int(DataFrameBoundedFrom) + 1 - std::min<int>(int(longText.size()), int(DataFrameBoundedFrom)),
        QLatin1Char(' '));
    const QJsonObject walked = parseDataFrame(QStringView(longText));
    const QJsonObject whole = parseDataFrame(longText.toUtf8());
    if (!walked.isEmpty() && whole.isEmpty())
        __builtin_trap();
    for (auto it = walked.begin(); it != walked.end(); ++it) {
        if (it.key() != DataFrameTotalsKey && !whole.contains(it.key()))
            __builtin_trap();
    }

    // The same bytes as a chunk frame, and behind a valid header.
    for (const QByteArray &binary : { bytes, QByteArrayLiteral("DBC0\0\0\0\1\0\0\0\2") + bytes }) {
        ChunkFrame chunk;
        if (!parseChunkFrame(binary, &chunk))
            continue;
        const QByteArray content = uncompressChunk(chunk.content);
        if (content.size() > ChunkDataSize)
            __builtin_trap();
    }
    return 0;
}
