#pragma once

#include <QString>
#include <QStringList>

/// The one rule for local file names made from outside text (a session code, a name a
/// terminal sends), shared by every feature that writes a file into a folder the
/// operator chose.
namespace SafeFileName {

/// Letters, digits, "-", "_" and "." stay; anything else (separators, drive colons,
/// control characters, wildcards) could steer the write elsewhere or fail on some file
/// system, and becomes "_".
QString cleanedPart(const QString &text);

/// Whether name coincides with one of taken as Windows sees names: without case and
/// without trailing dots.
bool isTaken(const QString &name, const QStringList &taken);

/// stem + extension when that is free, else stem + "-2" + extension, "-3"… the first
/// that is not taken.
QString firstFree(const QString &stem, const QString &extension, const QStringList &taken);

} // namespace SafeFileName
