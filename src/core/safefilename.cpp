/*
 * Turns outside text into a local file name and picks a numbered variant when that name is taken.
 * Names are compared through comparableName, so a difference in case or trailing dots alone does
 * not make a name free.
 */
#include "safefilename.h"

namespace {

QString comparableName(const QString &name)
{
    qsizetype end = name.size();
    while (end > 0 && name.at(end - 1) == u'.')
        --end;
    return name.left(end).toLower();
}

} // namespace

namespace SafeFileName {

QString cleanedPart(const QString &text)
{
    QString cleaned = text;
    for (QChar &c : cleaned) {
        if (!c.isLetter() && !c.isDigit() && c != u'-' && c != u'_' && c != u'.')
            c = u'_';
    }
    return cleaned;
}

bool isTaken(const QString &name, const QStringList &taken)
{
    const QString key = comparableName(name);
    for (const QString &other : taken) {
        if (comparableName(other) == key)
            return true;
    }
    return false;
}

QString firstFree(const QString &stem, const QString &extension, const QStringList &taken)
{
    QString name = stem + extension;
    // With "a.txt" and "A-2.TXT" taken, stem "a" and extension ".txt" give "a-3.txt".
    for (int n = 2; isTaken(name, taken); ++n)
        name = stem + QStringLiteral("-%1").arg(n) + extension;
    return name;
}

} // namespace SafeFileName
