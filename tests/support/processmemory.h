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

/// Peak resident memory of this process in KiB, or -1 where /proc is not there.
inline qint64 peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace ProcessMemory
