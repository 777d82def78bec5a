#pragma once

#include "compositorqueue.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVarLengthArray>

class CellStamps;

/// Plans a batch of frame messages before anything is decoded. Newest wins per cell, so
/// in a backlog a rectangle is invisible once a later one of the same picture covers it:
/// each rectangle learns the one later rectangle that touches all of its cells next, and
/// whether it may be left undecoded is decided when it comes up (canDefer), from the
/// stamps as they are then. Pure: no threads, no pixels.
class CoverPlanner
{
public:
    /// The largest screen any terminal has (8K UHD); larger headers are refused.
    static constexpr int MaxPictureWidth = 7680;
    static constexpr int MaxPictureHeight = 4320;

    /// How a message's geometry is judged; used alike by the plan and by painting.
    struct Geometry
    {
        int width = 0;
        int height = 0;
        int cellSize = 0;
        bool operator==(const Geometry &o) const
        {
            return width == o.width && height == o.height && cellSize == o.cellSize;
        }
        bool operator!=(const Geometry &o) const { return !(*this == o); }
    };

    /// One rectangle record of a batch as read before decoding.
    struct Rect
    {
        const char *data = nullptr;
        quint32 length = 0;
        quint32 frameId = 0;
        QPoint at;
        QSize declared; // empty when the JPEG's header could not be read
        QRect clipped; // declared target cut to the picture
        bool oversized = false; // larger than the picture: never decoded
        int next = -1; // the one later rectangle that touches every cell of this one, or -1
        qint64 span = 0; // largest frame distance from this one down its covered rectangles
        QVarLengthArray<int, 2> covered; // rectangles left undecoded because this one hides them
    };

    /// Reads a frame message's header; false when it paints nothing or names a screen no
    /// terminal has.
    static bool acceptGeometry(const QByteArray &message, Geometry *geometry, quint32 *frameId, int *rectCount);

    /// Plans a batch: per entry the first of its rectangles and their number. The picture
    /// in hand has geometry (when havePicture) and belongs to code.
    QList<QPair<qsizetype, qsizetype>> plan(
        const QList<CompositorQueue::Entry> &batch, const Geometry &geometry, bool havePicture, const QString &code);
    /// Plans again from nextRect on when newer messages join the batch: first the
    /// rectangles left undecoded so far under covers still to come, in their order, then
    /// those still to come. Nothing between a rectangle and its cover touches its cells,
    /// so the undecoded ones may go first. Returns how many undecoded ones went first.
    qsizetype restartFrom(qsizetype nextRect);
    /// Appends the records of a message after the rectangles planned so far.
    void appendRects(const QByteArray &message, const Geometry &geometry, quint32 frameId, int count);
    /// Links the rectangles from..to, which share one picture and one grid, to their covers.
    void linkCovers(qsizetype from, qsizetype to, const Geometry &geometry);
    /// Counts the rectangles of the plan that no later one covers.
    void countPlannedDecodes();
    void clear() { m_rects.clear(); }

    /// Whether the rectangle may wait for its cover: the cover paints every cell of it
    /// whatever it (and what it covers in turn) would have left there. stamps are the
    /// grid's as they are now, or null while every stamp is still -1.
    bool canDefer(int index, const CellStamps *stamps) const;
    /// Leaves the rectangle to its cover, which paints it after all if it fails to decode.
    void defer(int index);

    qsizetype size() const { return m_rects.size(); }
    Rect &operator[](qsizetype index) { return m_rects[index]; }
    const Rect &operator[](qsizetype index) const { return m_rects[index]; }
    qsizetype plannedDecodes() const { return m_plannedDecodes; }

private:
    QList<Rect> m_rects; // the rectangles of the batch in hand, in order
    qsizetype m_plannedDecodes = 0;
    QList<int> m_lastToucher; // per cell, during planning
    QList<quint32> m_lastToucherMark;
    quint32 m_mark = 0;
};
