#pragma once

#include <QtGlobal>

#include <cstring>

/// Copies rows of rowBytes bytes between two rasters of their own strides.
inline void copyRows(
    uchar *to, qsizetype toStride, const uchar *from, qsizetype fromStride, qsizetype rowBytes, int rows)
{
    for (int line = 0; line < rows; ++line)
        std::memcpy(to + line * toStride, from + line * fromStride, rowBytes);
}
