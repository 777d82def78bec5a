#include "coverplanner.h"

#include "cellstamps.h"
#include "framewire.h"

#include <algorithm>
#include <utility>

namespace {

// Even a 4K screen with two-pixel cells stays below; the stamps and their bookkeeping
// then take at most about 60 MiB.
constexpr qint64 MaxCells = qint64(1) << 22;

} // namespace

bool CoverPlanner::acceptGeometry(const QByteArray &message, Geometry *geometry, quint32 *frameId, int *rectCount)
{
    FrameHeader header;
    if (!parseFrameHeader(message, &header))
        return false;
    if (header.screenWidth == 0 || header.screenHeight == 0 || header.cellSize == 0)
        return false;
    // No screen is that large: refuse it rather than allocate gigabytes for the pictures
    // or their cell stamps, and keep the current picture.
    const qint64 columns = (header.screenWidth + header.cellSize - 1) / header.cellSize;
    const qint64 rows = (header.screenHeight + header.cellSize - 1) / header.cellSize;
    if (header.screenWidth > MaxPictureWidth || header.screenHeight > MaxPictureHeight || columns * rows > MaxCells)
        return false;
    *geometry = { header.screenWidth, header.screenHeight, header.cellSize };
    *frameId = header.frameId;
    *rectCount = header.rectCount;
    return true;
}

QList<QPair<qsizetype, qsizetype>> CoverPlanner::plan(
    const QList<CompositorQueue::Entry> &batch, const Geometry &pictureGeometry, bool havePicture, const QString &code)
{
    m_rects.clear();
    QList<QPair<qsizetype, qsizetype>> ranges;
    ranges.reserve(batch.size());
    Geometry geometry = pictureGeometry;
    QString current = code;
    qsizetype segmentStart = 0;
    auto closeSegment = [&]() {
        linkCovers(segmentStart, m_rects.size(), geometry);
        segmentStart = m_rects.size();
    };

    for (const CompositorQueue::Entry &entry : batch) {
        ranges.append({ m_rects.size(), 0 });
        if (entry.task)
            continue;
        if (entry.resetStamps) {
            closeSegment();
            continue;
        }
        if (entry.code != current) {
            closeSegment();
            current = entry.code;
            havePicture = false;
        }
        Geometry next;
        quint32 frameId = 0;
        int count = 0;
        if (!acceptGeometry(entry.message, &next, &frameId, &count))
            continue;
        if (!havePicture || next != geometry) {
            closeSegment();
            geometry = next;
            havePicture = true;
        }
        appendRects(entry.message, geometry, frameId, count);
        ranges.last().second = m_rects.size() - ranges.last().first;
    }
    closeSegment();
    countPlannedDecodes();
    return ranges;
}

qsizetype CoverPlanner::restartFrom(qsizetype nextRect)
{
    QList<int> hidden;
    for (qsizetype i = nextRect; i < m_rects.size(); ++i) {
        for (const int index : m_rects[i].covered)
            hidden.append(index);
    }
    for (qsizetype h = 0; h < hidden.size(); ++h) {
        const QVarLengthArray<int, 2> covered = m_rects[hidden[h]].covered;
        for (const int index : covered)
            hidden.append(index);
    }
    std::sort(hidden.begin(), hidden.end());

    QList<Rect> rects;
    rects.reserve(hidden.size() + m_rects.size() - nextRect);
    auto keep = [&](const Rect &rect) {
        Rect fresh = rect;
        fresh.next = -1;
        fresh.span = 0;
        fresh.covered.clear();
        rects.append(fresh);
    };
    for (const int index : std::as_const(hidden))
        keep(m_rects[index]);
    for (qsizetype i = nextRect; i < m_rects.size(); ++i)
        keep(m_rects[i]);
    m_rects = std::move(rects);
    return hidden.size();
}

void CoverPlanner::appendRects(const QByteArray &message, const Geometry &geometry, quint32 frameId, int count)
{
    qsizetype pos = FrameHeaderSize;
    RectRecord record;
    const QRect picture(0, 0, geometry.width, geometry.height);
    for (int i = 0; i < count && parseRectRecord(message, pos, &record); ++i) {
        pos += RectHeaderSize + qsizetype(record.length);
        Rect rect;
        rect.data = record.data;
        rect.length = record.length;
        rect.frameId = frameId;
        rect.at = QPoint(record.x, record.y);
        int width = 0;
        int height = 0;
        if (readJpegSize(record.data, record.length, &width, &height)) {
            rect.declared = QSize(width, height);
            rect.oversized = width > geometry.width || height > geometry.height;
            rect.clipped = QRect(rect.at, rect.declared) & picture;
        }
        m_rects.append(rect);
    }
}

void CoverPlanner::linkCovers(qsizetype from, qsizetype to, const Geometry &geometry)
{
    if (from >= to || geometry.cellSize <= 0)
        return;
    const int columns = (geometry.width + geometry.cellSize - 1) / geometry.cellSize;
    const qsizetype cells = qsizetype(columns) * ((geometry.height + geometry.cellSize - 1) / geometry.cellSize);
    if (m_lastToucher.size() < cells) {
        m_lastToucher.resize(cells);
        m_lastToucherMark.resize(cells);
    }
    ++m_mark;
    for (qsizetype i = to - 1; i >= from; --i) {
        Rect &rect = m_rects[i];
        if (rect.declared.isEmpty()) {
            ++m_mark; // it might paint anywhere: nothing before it may count on a cover
            continue;
        }
        if (rect.oversized || rect.clipped.isEmpty())
            continue; // never paints
        int next = -2;
        CellStamps::forEachCell(rect.clipped, geometry.cellSize, columns, [&](int index, int, int) {
            const int later = m_lastToucherMark[index] == m_mark ? m_lastToucher[index] : -1;
            next = next == -2 ? later : (next == later ? next : -1);
            m_lastToucher[index] = int(i);
            m_lastToucherMark[index] = m_mark;
        });
        rect.next = next < 0 ? -1 : next;
    }
}

void CoverPlanner::countPlannedDecodes()
{
    m_plannedDecodes = 0;
    for (const Rect &rect : std::as_const(m_rects)) {
        if (rect.next < 0 && !rect.declared.isEmpty() && !rect.oversized && !rect.clipped.isEmpty())
            ++m_plannedDecodes;
    }
}

bool CoverPlanner::canDefer(int index, const CellStamps *stamps) const
{
    // The cover must paint every cell of this rectangle whatever this one (and what it
    // covers in turn) would have left there: its frame must be accepted over each of
    // those frames and over the stamp the cell has now. Then this rectangle's pixels and
    // stamps are gone once the cover is painted, and if the cover fails to decode, this
    // one is painted at the cover's place, which nothing between them has touched.
    const Rect &rect = m_rects[index];
    if (rect.next < 0)
        return false;
    const Rect &cover = m_rects[rect.next];
    if (cover.declared.isEmpty() || cover.oversized || !cover.clipped.contains(rect.clipped))
        return false;
    const qint64 distance = serialDiff(cover.frameId, rect.frameId);
    if (distance < 0 || distance + rect.span >= (qint64(1) << 31))
        return false;
    if (!stamps)
        return true; // every stamp is still -1
    bool accepts = true;
    stamps->forEachCell(
        rect.clipped, [&](int cell, int, int) { accepts = accepts && stamps->accepts(cell, cover.frameId); });
    return accepts;
}

void CoverPlanner::defer(int index)
{
    Rect &rect = m_rects[index];
    Rect &cover = m_rects[rect.next];
    cover.span = qMax(cover.span, qint64(serialDiff(cover.frameId, rect.frameId)) + rect.span);
    cover.covered.append(index);
}
