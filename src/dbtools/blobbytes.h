#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

/// What a BLOB holds, read from its first bytes only.
namespace BlobInspect {

/// "png", "jpeg", "gif", "bmp", or empty for anything else.
QString pictureKind(const QByteArray &bytes);
/// The picture's pixel size from its header (nothing is decoded); invalid when unreadable.
QSize pictureSize(const QByteArray &bytes);
/// Offset, sixteen bytes in hex and their ASCII column per line, for at most maxBytes bytes;
/// a last line "…" says that more follow.
QString hexDump(const QByteArray &bytes, int maxBytes);

} // namespace BlobInspect
