// A recording file is outside input: every length in it is bounded, and whatever it holds
// reads as a header and whole records or not at all.
#include "recordingformat.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    RecordingFormat::Recording recording;
    if (!RecordingFormat::parseRecording(bytes, &recording))
        return 0;
    // What was read encodes back to the bytes it came from.
    QByteArray again = RecordingFormat::encodeHeader(recording.header.code, recording.header.startMs);
    for (const RecordingFormat::Record &record : recording.records)
        again += RecordingFormat::encodeRecord(record.kind, record.timeMs, record.payload);
    if (!recording.truncated && recording.header.code.toUtf8() == bytes.mid(10, recording.header.code.toUtf8().size())
        && again != bytes)
        __builtin_trap();
    return 0;
}
