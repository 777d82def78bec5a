#pragma once

// This process's own memory as the kernel reports it, for tests that bound what a flood
// from a lying peer may cost.

#include <QByteArray>
#include <QFile>

namespace ProcessMemory {

// The address sanitizer keeps freed memory aside, so resident memory says nothing under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool Measurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Measurable = false;
#else
constexpr bool Measurable = true;
#endif
#else
constexpr bool Measurable = true;
#endif

/// A "Vm…:" field of /proc/self/status in KiB, or -1 where /proc is not there.
inline qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

/// Peak resident memory of this process in KiB, or -1 where /proc is not there.
inline qint64 peakRssKiB()
{
    return statusKiB(QByteArrayLiteral("VmHWM:"));
}

/// Resident memory of this process now, in KiB, or -1 where /proc is not there.
inline qint64 residentKiB()
{
    return statusKiB(QByteArrayLiteral("VmRSS:"));
}

} // namespace ProcessMemory
