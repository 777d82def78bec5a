#pragma once

#include <QJsonObject>
#include <QPointF>

// The frame-coordinate convention that both directions of the events channel share:
// integers 0…65535 across the painted frame. The input encoder writes it, the cashier
// pointer reads it; both libraries include this header, neither links the other for it.
namespace PointerCoordinates {

constexpr int Scale = 65535;

/// (value − origin) × scale / extent, truncated and clamped to 0…scale; 0 for an empty extent.
inline int normalize(double value, double origin, double extent, int scale = Scale)
{
    if (!(extent > 0.0))
        return 0;
    const double offset = value - origin;
    // Rounding in the product can leave the exact far edge a hair below the scale
    // (777.7 × 65535 / 777.7 < 65535); the edge itself always maps to the scale.
    if (offset >= extent)
        return scale;
    const double scaled = offset * scale / extent;
    if (!(scaled > 0.0)) // also catches NaN
        return 0;
    if (scaled >= scale)
        return scale;
    return int(scaled);
}

/// Fractions of the frame, not clamped; missing members read as 0.
inline QPointF fromJson(const QJsonObject &object)
{
    return { object.value(QLatin1String("x")).toDouble() / Scale, object.value(QLatin1String("y")).toDouble() / Scale };
}

} // namespace PointerCoordinates
