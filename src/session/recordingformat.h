#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

/// The ".kdxrec" session recording (docs/recording.md): a header, then length-prefixed
/// records. Pure functions, so that the recorder, the tests and the fuzz target share them.
namespace RecordingFormat {

constexpr char Magic[] = "KDXREC";
constexpr int MagicSize = 6;
constexpr quint16 Version = 1;
/// A session code longer than this is not a session code.
constexpr int MaxCodeBytes = 256;
/// The largest frame message the compositor queues, plus the record's kind and time.
constexpr quint32 MaxRecordLength = 64u * 1024u * 1024u + 5u;

enum class Kind : quint8
{
    FrameMessage = 1, // a frame message as received (UDP: after reassembly)
    CashierPointer = 2, // the cashier's pointer event as compact JSON
    FullScreen = 3, // a frame message of the whole picture as it was shown: a place to start from
};

struct Header
{
    quint16 version = 0;
    QString code;
    qint64 startMs = 0; // milliseconds since 1970-01-01 UTC
};

struct Record
{
    Kind kind = Kind::FrameMessage;
    quint32 timeMs = 0; // since the start
    QByteArray payload;
};

struct Recording
{
    Header header;
    QList<Record> records;
    /// Bytes after the last whole record: a recording cut short, played up to there.
    bool truncated = false;
};

/// Null when code is longer than MaxCodeBytes in UTF-8.
QByteArray encodeHeader(const QString &code, qint64 startMs);
/// Null when payload is too long for a record.
QByteArray encodeRecord(Kind kind, quint32 timeMs, const QByteArray &payload);
/// False, with out untouched, when the header is not a version-1 header. Records are read
/// up to the last whole one; a record of an unknown kind or an impossible length ends
/// the reading as a truncation does.
bool parseRecording(const QByteArray &bytes, Recording *out);

} // namespace RecordingFormat
