#pragma once

#include <QByteArray>

/// Compares a presented credential with the expected one in time that does not
/// depend on where they differ (only the length leaks).
inline bool simSameSecret(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}
