#include "framecompositor.h"

#include "framewire.h"

#include <QElapsedTimer>
#include <QPair>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Even a 4K screen with two-pixel cells stays below; the stamps and their bookkeeping
// then take at most about 60 MiB.
constexpr qint64 MaxCells = qint64(1) << 22;

void copyRows(uchar *to, qsizetype toStride, const uchar *from, qsizetype fromStride, qsizetype rowBytes, int rows)
{
    for (int line = 0; line < rows; ++line)
        std::memcpy(to + line * toStride, from + line * fromStride, rowBytes);
}

} // namespace

void FrameCompositorThread::run()
{
    m_owner->workerLoop();
}

FrameCompositor::FrameCompositor(QObject *parent)
    : QObject(parent)
    , m_thread(this)
{
    m_thread.start();
}

FrameCompositor::~FrameCompositor()
{
    // Closing the window must not wait for a backlog: the batch in hand stops at its next
    // rectangle and the rest is dropped.
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_stopping.store(true);
        m_queue.clear();
        m_queuedBytes = 0;
    }
    m_wake.notify_one();
    m_thread.wait();
    // The worker's last step was to let go of the mutex; taking it orders everything the
    // worker did before the members go.
    std::lock_guard<std::mutex> locker(m_mutex);
}

void FrameCompositor::workerLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_scheduled || m_stopping.load(); });
        if (m_stopping.load())
            return;
        lock.unlock();
        process();
        lock.lock();
    }
}

void FrameCompositor::post(Entry entry)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_queue.append(std::move(entry));
        wake = !m_scheduled;
        m_scheduled = true;
    }
    if (wake)
        m_wake.notify_one();
}

bool FrameCompositor::enqueue(const QString &code, const QByteArray &message)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_queuedBytes + message.size() > m_maxQueuedBytes)
            return false;
        m_queue.append({ code, message, false, {} });
        m_queuedBytes += message.size();
        m_appended.fetch_add(1, std::memory_order_relaxed);
        post = !m_scheduled;
        m_scheduled = true;
    }
    // A burst of messages wakes the worker once; it takes them all as one batch.
    if (post)
        m_wake.notify_one();
    return true;
}

void FrameCompositor::dropQueued(const QString &code)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_queue.removeIf([&](const Entry &entry) {
        if (entry.resetStamps || entry.task || entry.code != code)
            return false;
        m_queuedBytes -= entry.message.size();
        return true;
    });
    m_cancelledCodes.insert(code);
    m_cancelEpoch.fetch_add(1);
}

void FrameCompositor::detach(const QString &code)
{
    dropQueued(code);
    post({ code, QByteArray(), true, {} });
}

void FrameCompositor::setMaxQueuedBytes(qint64 bytes)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_maxQueuedBytes = bytes;
}

qint64 FrameCompositor::queuedBytes() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_queuedBytes;
}

FrameCompositor::Counters FrameCompositor::counters() const
{
    return { m_rectsFed.load(), m_rectsDecoded.load(), m_rectsJoined.load(), m_wholeCopies.load(),
        m_pictureAllocations.load() };
}

FrameCompositor::PaintTimes FrameCompositor::takePaintTimes()
{
    std::lock_guard<std::mutex> locker(m_timesMutex);
    return std::exchange(m_paintTimes, PaintTimes());
}

bool FrameCompositor::cancelled(const QString &code)
{
    if (m_stopping.load(std::memory_order_relaxed))
        return true;
    const quint64 epoch = m_cancelEpoch.load(std::memory_order_acquire);
    if (epoch != m_seenCancelEpoch) {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_seenCancelEpoch = m_cancelEpoch.load();
        m_batchCancelled.unite(m_cancelledCodes);
    }
    return m_batchCancelled.contains(code);
}

void FrameCompositor::process()
{
    QList<Entry> batch;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // A task ends the batch, so that what was queued before it is painted and
        // announced before it runs.
        qsizetype take = 0;
        while (take < m_queue.size() && !m_queue[take].task)
            ++take;
        take = qMin(take + 1, m_queue.size());
        if (take == m_queue.size()) {
            batch.swap(m_queue);
            m_queuedBytes = 0;
            m_scheduled = false;
        } else {
            batch = m_queue.mid(0, take);
            m_queue.remove(0, take);
            for (const Entry &entry : std::as_const(batch))
                m_queuedBytes -= entry.message.size();
        }
        // Codes dropped before this point have nothing left in the batch.
        m_cancelledCodes.clear();
        m_seenCancelEpoch = m_cancelEpoch.load();
        m_seenAppended = m_appended.load();
    }
    m_batchCancelled.clear();
    m_batchBytes = 0;
    for (const Entry &entry : std::as_const(batch))
        m_batchBytes += entry.message.size();
    m_batchStartDecodes = m_rectsDecoded.load(std::memory_order_relaxed);
    QElapsedTimer batchTime;
    batchTime.start();
    m_freshFrom = 0;
    m_joins = 0;
    m_batchJoined = false;

    const QList<QPair<qsizetype, qsizetype>> ranges = plan(batch);
    bool changed = false;
    for (qsizetype e = 0; e < batch.size(); ++e) {
        const Entry &entry = batch[e];
        if (m_stopping.load(std::memory_order_relaxed))
            return;
        if (entry.task)
            continue; // run below, once the batch before it is announced
        if (entry.resetStamps) {
            if (entry.code == m_currentCode)
                resetStamps();
            continue;
        }
        if (cancelled(entry.code))
            continue; // dropped while the batch was in hand
        if (entry.code != m_currentCode) {
            m_currentCode = entry.code;
            dropPicture();
            // Changes to the previous code's picture went with it; announcing the new
            // code's still empty picture would count as a shown frame.
            changed = false;
        }
        if (applyMessage(batch, e, ranges[e].first, ranges[e].second))
            changed = true;
        if (m_batchJoined)
            break;
    }
    m_rects.clear();
    const quint64 messages = quint64(std::count_if(batch.cbegin(), batch.cend(), [](const Entry &entry) {
        return !entry.task && !entry.resetStamps;
    })) + quint64(m_joined.size());
    m_joined.clear();
    const bool announce = changed && !cancelled(m_currentCode);
    if (announce)
        finishPicture();
    if (messages > 0) {
        const quint64 nanos = quint64(batchTime.nsecsElapsed());
        std::lock_guard<std::mutex> locker(m_timesMutex);
        m_paintTimes.messages += messages;
        m_paintTimes.nanos += nanos;
        // Rounded up, so that the worst is never below the mean of the same batches.
        m_paintTimes.worstNanos = std::max(m_paintTimes.worstNanos, (nanos + messages - 1) / messages);
    }
    if (announce)
        emit composed(m_currentCode, emitPicture());
    if (!batch.isEmpty() && batch.last().task)
        batch.last().task();
}

bool FrameCompositor::acceptGeometry(
    const QByteArray &message, Geometry *geometry, quint32 *frameId, int *rectCount) const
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

QList<QPair<qsizetype, qsizetype>> FrameCompositor::plan(const QList<Entry> &batch)
{
    // Newest wins per cell, so in a backlog a rectangle is invisible once a later one of
    // the same picture covers it. Here each rectangle learns the one later rectangle that
    // touches all of its cells next; whether it may be left undecoded is decided when it
    // comes up (handleRect), from the stamps as they are then.
    m_rects.clear();
    QList<QPair<qsizetype, qsizetype>> ranges;
    ranges.reserve(batch.size());
    Geometry geometry = m_pending;
    bool havePicture = m_setUpPending || !m_image.isNull();
    QString code = m_currentCode;
    qsizetype segmentStart = 0;
    auto closeSegment = [&]() {
        linkCovers(segmentStart, m_rects.size(), geometry);
        segmentStart = m_rects.size();
    };

    for (const Entry &entry : batch) {
        ranges.append({ m_rects.size(), 0 });
        if (entry.task)
            continue;
        if (entry.resetStamps) {
            closeSegment();
            continue;
        }
        if (entry.code != code) {
            closeSegment();
            code = entry.code;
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

void FrameCompositor::appendRects(const QByteArray &message, const Geometry &geometry, quint32 frameId, int count)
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

void FrameCompositor::linkCovers(qsizetype from, qsizetype to, const Geometry &geometry)
{
    // The rectangles from..to share one picture and one grid.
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
        forEachCell(rect.clipped, geometry.cellSize, columns, [&](int index, int, int) {
            const int later = m_lastToucherMark[index] == m_mark ? m_lastToucher[index] : -1;
            next = next == -2 ? later : (next == later ? next : -1);
            m_lastToucher[index] = int(i);
            m_lastToucherMark[index] = m_mark;
        });
        rect.next = next < 0 ? -1 : next;
    }
}

void FrameCompositor::countPlannedDecodes()
{
    m_plannedDecodes = 0;
    for (const Rect &rect : std::as_const(m_rects)) {
        if (rect.next < 0 && !rect.declared.isEmpty() && !rect.oversized && !rect.clipped.isEmpty())
            ++m_plannedDecodes;
    }
}

bool FrameCompositor::mayTakeNewer(const QList<Entry> &batch, qsizetype entry) const
{
    if (m_joins >= MaxJoins || m_stopping.load(std::memory_order_relaxed) || !m_batchCancelled.isEmpty())
        return false;
    if (m_appended.load(std::memory_order_relaxed) == m_seenAppended)
        return false; // nothing was queued since the batch was taken
    // Once a quarter of what the batch decodes is done, finishing it shows its newest
    // message sooner than starting over with a newer one would.
    const quint64 decoded = m_rectsDecoded.load(std::memory_order_relaxed) - m_batchStartDecodes;
    if (!m_alwaysJoin && qint64(decoded) * 4 >= m_plannedDecodes)
        return false;
    if (m_batchJoined)
        return true;
    // The rest of the batch must be plain messages for the picture being painted: a task
    // runs once what was queued before it is announced, and another code or geometry ends
    // the picture.
    for (qsizetype e = entry + 1; e < batch.size(); ++e) {
        const Entry &later = batch[e];
        if (later.task || later.resetStamps || later.code != m_currentCode)
            return false;
        Geometry geometry;
        quint32 frameId = 0;
        int count = 0;
        if (acceptGeometry(later.message, &geometry, &frameId, &count) && geometry != m_pending)
            return false;
    }
    return true;
}

bool FrameCompositor::takeNewer(qsizetype nextRect)
{
    // Takes the newer messages at the head of the queue that paint this picture, and
    // plans again: first the rectangles left undecoded so far under covers still to come,
    // in their order, then those still to come, then the new ones. Nothing between a
    // rectangle and its cover touches its cells, so the undecoded ones may go first, and
    // the plan decides afresh which of them newer ones hide.
    QList<Entry> taken;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_seenAppended = m_appended.load(std::memory_order_relaxed);
        if (!m_cancelledCodes.isEmpty())
            return false; // a drop is on its way to the batch: let it land first
        qsizetype count = 0;
        qint64 bytes = 0;
        while (count < m_queue.size()) {
            const Entry &entry = m_queue[count];
            if (entry.task || entry.resetStamps || entry.code != m_currentCode)
                break;
            // The worker never holds more than the queue's bound in one batch.
            if (m_batchBytes + bytes + entry.message.size() > m_maxQueuedBytes)
                break;
            Geometry geometry;
            quint32 frameId = 0;
            int rects = 0;
            if (acceptGeometry(entry.message, &geometry, &frameId, &rects) && geometry != m_pending)
                break;
            bytes += entry.message.size();
            ++count;
        }
        if (count == 0)
            return false;
        taken = m_queue.mid(0, count);
        m_queue.remove(0, count);
        m_queuedBytes -= bytes;
        m_batchBytes += bytes;
        if (m_queue.isEmpty())
            m_scheduled = false;
    }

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
    m_freshFrom = hidden.size();
    const qsizetype before = m_rects.size();
    for (const Entry &entry : std::as_const(taken)) {
        Geometry geometry;
        quint32 frameId = 0;
        int count = 0;
        if (acceptGeometry(entry.message, &geometry, &frameId, &count))
            appendRects(entry.message, geometry, frameId, count);
    }
    m_rectsJoined += quint64(m_rects.size() - before);
    m_joined.append(taken);
    linkCovers(0, m_rects.size(), m_pending);
    countPlannedDecodes();
    ++m_joins;
    m_batchJoined = true;
    return true;
}

void FrameCompositor::dropPicture()
{
    m_image = QImage();
    keepSpare(std::move(m_block));
    m_source.reset();
    m_justEmitted = false;
    for (Buffer &buffer : m_ring)
        keepSpare(std::move(buffer.block));
    m_ring.clear();
    m_geometry = {};
    m_pending = {};
    m_setUpPending = false;
}

void FrameCompositor::resetStamps()
{
    // A new session under the same code may number its frames from the start: the
    // pixels stay, but every cell takes the next frame whatever its number.
    m_cellStamps.fill(-1);
}

void FrameCompositor::setUp(const Geometry &geometry)
{
    // Only recorded here: a header costs nothing until a rectangle is painted into it,
    // so headers that flip the screen size allocate nothing.
    m_pending = geometry;
    m_setUpPending = true;
}

bool FrameCompositor::materialize()
{
    if (!m_setUpPending)
        return !m_image.isNull();
    m_setUpPending = false;
    const Geometry geometry = m_pending;
    const QSize size(geometry.width, geometry.height);
    // The buffers of the old picture hold nothing the new one needs; those nobody holds
    // are reused where they are large enough.
    m_source.reset();
    m_justEmitted = false;
    for (Buffer &buffer : m_ring)
        keepSpare(std::move(buffer.block));
    m_ring.clear();
    keepSpare(std::move(m_block));
    std::shared_ptr<PictureBlock> block = takeBlock(size);
    if (!block) {
        m_image = QImage();
        m_block.reset();
        m_geometry = {};
        return false;
    }
    usePicture(std::move(block));
    const quint32 black = 0xFF000000u;
    auto *first = reinterpret_cast<quint32 *>(m_block->memory.get());
    std::fill(first, first + m_block->pitch / 4 * size.height(), black);
    m_geometry = geometry;
    m_gridColumns = (geometry.width + geometry.cellSize - 1) / geometry.cellSize;
    const int rows = (geometry.height + geometry.cellSize - 1) / geometry.cellSize;
    const qsizetype cells = qsizetype(m_gridColumns) * rows;
    m_cellStamps = QList<qint64>(cells, -1);
    m_paintedEpoch = QList<quint32>(cells, m_epoch);
    m_stale = QList<bool>(cells, false);
    return true;
}

bool FrameCompositor::applyMessage(const QList<Entry> &batch, qsizetype entry, qsizetype firstRect, qsizetype rectCount)
{
    Geometry geometry;
    quint32 frameId = 0;
    int count = 0;
    if (!acceptGeometry(batch[entry].message, &geometry, &frameId, &count))
        return false;
    const bool havePicture = m_setUpPending || !m_image.isNull();
    if (!havePicture || geometry != m_pending)
        setUp(geometry);
    bool changed = false;
    qsizetype end = firstRect + rectCount;
    for (qsizetype i = firstRect; i < end; ++i) {
        if (cancelled(m_currentCode))
            return changed;
        if (i >= m_freshFrom)
            ++m_rectsFed;
        if (handleRect(int(i)))
            changed = true;
        if (m_afterRect)
            m_afterRect();
        if (mayTakeNewer(batch, entry) && takeNewer(i + 1)) {
            // The rest of the batch is in the new plan.
            i = -1;
            end = m_rects.size();
        }
    }
    return changed;
}

bool FrameCompositor::handleRect(int index)
{
    Rect &rect = m_rects[index];
    if (rect.next >= 0 && canDefer(rect, m_rects[rect.next])) {
        Rect &cover = m_rects[rect.next];
        cover.span = qMax(cover.span, qint64(serialDiff(cover.frameId, rect.frameId)) + rect.span);
        cover.covered.append(index);
        return false;
    }
    return resolve(index);
}

bool FrameCompositor::canDefer(const Rect &rect, const Rect &cover) const
{
    // The cover must paint every cell of this rectangle whatever this one (and what it
    // covers in turn) would have left there: its frame must be accepted over each of
    // those frames and over the stamp the cell has now. Then this rectangle's pixels and
    // stamps are gone once the cover is painted, and if the cover fails to decode, this
    // one is painted at the cover's place, which nothing between them has touched.
    if (cover.declared.isEmpty() || cover.oversized || !cover.clipped.contains(rect.clipped))
        return false;
    const qint64 distance = serialDiff(cover.frameId, rect.frameId);
    if (distance < 0 || distance + rect.span >= (qint64(1) << 31))
        return false;
    if (m_setUpPending)
        return true; // every stamp is still -1
    bool accepts = true;
    forEachCell(rect.clipped, [&](int index, int, int) { accepts = accepts && cellAccepts(index, cover.frameId); });
    return accepts;
}

bool FrameCompositor::resolve(int index)
{
    bool decoded = false;
    bool changed = paintRect(m_rects[index], &decoded);
    if (!decoded) {
        // What it covered shows after all, as if nothing had been left out.
        const QVarLengthArray<int, 2> covered = m_rects[index].covered;
        for (const int hidden : covered)
            changed = resolve(hidden) || changed;
    }
    return changed;
}

template <typename Visit> void FrameCompositor::forEachCell(const QRect &target, int cell, int columns, Visit visit)
{
    for (int row = target.top() / cell; row <= target.bottom() / cell; ++row) {
        for (int column = target.left() / cell; column <= target.right() / cell; ++column)
            visit(column + row * columns, column, row);
    }
}

template <typename Visit> void FrameCompositor::forEachCell(const QRect &target, Visit visit) const
{
    forEachCell(target, m_geometry.cellSize, m_gridColumns, visit);
}

QRect FrameCompositor::cellRect(int column, int row) const
{
    const int cell = m_geometry.cellSize;
    return QRect(column * cell, row * cell, cell, cell) & m_image.rect();
}

bool FrameCompositor::cellAccepts(int index, quint32 frameId) const
{
    // -1 marks a cell not painted since set-up; otherwise only a newer frame is refused.
    const qint64 stamp = m_cellStamps[index];
    return stamp < 0 || serialDiff(frameId, quint32(stamp)) >= 0;
}

void FrameCompositor::releasePicture(void *holder)
{
    // Runs in whichever thread lets go of the last copy of an emitted picture, after its
    // last read of the pixels: the release pairs with isFree().
    auto *block = static_cast<std::shared_ptr<PictureBlock> *>(holder);
    (*block)->out.fetch_sub(1, std::memory_order_release);
    delete block;
}

void FrameCompositor::keepSpare(std::shared_ptr<PictureBlock> block)
{
    if (!block)
        return;
    m_spares.prepend(std::move(block));
    // Spares and the ring together stay within the ring's size.
    while (!m_spares.isEmpty() && m_spares.size() + m_ring.size() > RingSize)
        m_spares.removeLast();
}

std::shared_ptr<FrameCompositor::PictureBlock> FrameCompositor::takeBlock(const QSize &size)
{
    const qsizetype pitch = qsizetype(size.width()) * 4;
    const qsizetype bytes = pitch * size.height();
    // A free earlier picture of that size first, then a free buffer of another size that
    // is large enough: no allocation.
    for (qsizetype i = 0; i < m_ring.size(); ++i) {
        if (m_ring[i].block->size == size && m_ring[i].block->isFree()) {
            std::shared_ptr<PictureBlock> block = std::move(m_ring[i].block);
            m_ring.removeAt(i);
            return block;
        }
    }
    for (qsizetype i = 0; i < m_spares.size(); ++i) {
        if (m_spares[i]->capacity >= bytes && m_spares[i]->isFree()) {
            std::shared_ptr<PictureBlock> block = std::move(m_spares[i]);
            m_spares.removeAt(i);
            block->size = size;
            block->pitch = pitch;
            return block;
        }
    }
    auto block = std::make_shared<PictureBlock>();
    block->size = size;
    block->pitch = pitch;
    block->memory.reset(new (std::nothrow) uchar[size_t(bytes)]);
    if (!block->memory)
        return {};
    block->capacity = bytes;
    ++m_pictureAllocations;
    return block;
}

void FrameCompositor::usePicture(std::shared_ptr<PictureBlock> block)
{
    m_block = std::move(block);
    m_image = QImage(
        m_block->memory.get(), m_block->size.width(), m_block->size.height(), m_block->pitch, QImage::Format_RGB32);
}

QImage FrameCompositor::emitPicture()
{
    // A read-only view: whoever holds it and writes gets a copy of their own, so the
    // emitted picture never changes.
    m_block->out.fetch_add(1, std::memory_order_relaxed);
    m_justEmitted = true;
    return QImage(static_cast<const uchar *>(m_block->memory.get()), m_block->size.width(), m_block->size.height(),
        m_block->pitch, QImage::Format_RGB32, &FrameCompositor::releasePicture,
        new std::shared_ptr<PictureBlock>(m_block));
}

bool FrameCompositor::makeWritable()
{
    if (!std::exchange(m_justEmitted, false))
        return true; // painting on since the last emission
    if (m_block->isFree())
        return true; // nobody kept the last picture: paint it in place
    // The picture just emitted is still held. An earlier one differs from it only in the
    // cells painted since it was emitted; if nobody holds that one any more, bring those
    // cells over instead of copying the whole picture.
    m_source = m_block;
    for (qsizetype i = 0; i < m_ring.size(); ++i) {
        if (m_ring[i].block->isFree()) {
            const quint32 epoch = m_ring[i].epoch;
            usePicture(std::move(m_ring[i].block));
            m_ring.removeAt(i);
            for (qsizetype c = 0; c < m_stale.size(); ++c)
                m_stale[c] = m_paintedEpoch[c] > epoch;
            return true;
        }
    }
    std::shared_ptr<PictureBlock> block = takeBlock(m_source->size);
    if (!block) {
        // No memory for another picture; the one just emitted must stay as it is, so
        // nothing is painted until one is free again.
        m_block = std::move(m_source);
        m_justEmitted = true;
        return false;
    }
    ++m_wholeCopies;
    usePicture(std::move(block));
    copyRows(m_block->memory.get(), m_block->pitch, m_source->memory.get(), m_source->pitch, m_source->pitch,
        m_source->size.height());
    m_stale.fill(false);
    return true;
}

void FrameCompositor::syncCell(int index)
{
    if (!m_stale[index])
        return;
    m_stale[index] = false;
    const QRect cell = cellRect(index % m_gridColumns, index / m_gridColumns);
    const qsizetype stride = m_block->pitch;
    const qsizetype offset = qsizetype(cell.top()) * stride + qsizetype(cell.left()) * 4;
    copyRows(m_block->memory.get() + offset, stride, m_source->memory.get() + offset, stride,
        qsizetype(cell.width()) * 4, cell.height());
}

void FrameCompositor::markPainted(int index, quint32 frameId)
{
    m_cellStamps[index] = frameId;
    m_stale[index] = false;
    m_paintedEpoch[index] = m_epoch + 1;
}

void FrameCompositor::finishPicture()
{
    for (qsizetype i = 0; i < m_stale.size(); ++i)
        syncCell(int(i));
    if (m_source) {
        m_ring.prepend({ std::move(m_source), m_epoch });
        m_source.reset();
        while (m_ring.size() > RingSize - 1)
            m_ring.removeLast(); // freed once its holders let go
        while (!m_spares.isEmpty() && m_spares.size() + m_ring.size() > RingSize - 1)
            m_spares.removeLast();
    }
    ++m_epoch;
}

bool FrameCompositor::decodeJpeg(const Rect &rect, uchar *dest, qsizetype pitch)
{
    // The one place where JPEG data becomes pixels. The declared size is read again by
    // the decoder itself; a decoder that sees another size has another idea of the
    // image, and the rectangle counts as undecodable.
    if (m_decoder.open(rect.data, qsizetype(rect.length)) != rect.declared)
        return false;
    if (m_decoder.decodesInPlace())
        return m_decoder.decodeInto(dest, pitch);
    QImage tile = m_decoder.decode();
    if (tile.size() != rect.declared)
        return false;
    if (tile.format() != QImage::Format_RGB32)
        tile = std::move(tile).convertToFormat(QImage::Format_RGB32);
    copyRows(dest, pitch, tile.constBits(), tile.bytesPerLine(), qsizetype(tile.width()) * 4, tile.height());
    return true;
}

bool FrameCompositor::decodeInto(const Rect &rect, uchar *dest, qsizetype pitch, bool keepOnFailure)
{
    ++m_rectsDecoded;
    const int width = rect.declared.width();
    const int height = rect.declared.height();
    const qsizetype rowBytes = qsizetype(width) * 4;
    // A decode that fails late may already have written rows, and an undecodable image
    // must leave the picture as it was.
    if (keepOnFailure) {
        m_backup.resize(rowBytes * height);
        copyRows(reinterpret_cast<uchar *>(m_backup.data()), rowBytes, dest, pitch, rowBytes, height);
    }
    if (decodeJpeg(rect, dest, pitch))
        return true;
    if (keepOnFailure)
        copyRows(dest, pitch, reinterpret_cast<const uchar *>(m_backup.constData()), rowBytes, rowBytes, height);
    return false;
}

bool FrameCompositor::paintRect(const Rect &rect, bool *decoded)
{
    *decoded = false;
    if (rect.declared.isEmpty() || rect.oversized)
        return false; // unreadable, or a size no screen rectangle has: never decoded
    if (!materialize())
        return false;
    const QRect target = rect.clipped;
    if (target.isEmpty()) {
        *decoded = true; // nothing of it would show, decodable or not
        return false;
    }
    bool all = true;
    bool any = false;
    forEachCell(target, [&](int index, int, int) {
        const bool accepts = cellAccepts(index, rect.frameId);
        all = all && accepts;
        any = any || accepts;
    });
    if (!any && rect.covered.isEmpty()) {
        *decoded = true; // every cell already shows a newer frame
        return false;
    }

    if (all && target.size() == rect.declared) {
        // The usual rectangle lies inside the screen over cells that all take it: the
        // decoder then writes straight into the picture.
        if (!makeWritable())
            return false;
        // Cells the target covers only in part must be current before the decoder writes.
        bool keepsContent = false;
        forEachCell(target, [&](int index, int column, int row) {
            if (m_stale[index] && !target.contains(cellRect(column, row)))
                syncCell(index);
            keepsContent = keepsContent || !m_stale[index];
        });
        const qsizetype stride = m_block->pitch;
        uchar *origin = m_block->memory.get() + qsizetype(target.top()) * stride + qsizetype(target.left()) * 4;
        // Stale cells are brought over later anyway, so only current ones need keeping.
        if (!decodeInto(rect, origin, stride, keepsContent))
            return false;
        *decoded = true;
        forEachCell(target, [&](int index, int, int) { markPainted(index, rect.frameId); });
        return true;
    }

    // Clipped, or some cells refuse it: decode aside, then copy the parts that count.
    if (m_scratch.size() != rect.declared)
        m_scratch = QImage(rect.declared, QImage::Format_RGB32);
    if (m_scratch.isNull() || !decodeInto(rect, m_scratch.bits(), m_scratch.bytesPerLine(), false))
        return false;
    *decoded = true;
    bool changed = false;
    forEachCell(target, [&](int index, int column, int row) {
        if (!cellAccepts(index, rect.frameId))
            return; // the cell already shows a newer frame
        if (!changed && !makeWritable())
            return;
        const QRect whole = cellRect(column, row);
        const QRect part = whole & target;
        if (part != whole)
            syncCell(index);
        const QRect source = part.translated(-rect.at);
        const qsizetype stride = m_block->pitch;
        copyRows(m_block->memory.get() + qsizetype(part.top()) * stride + qsizetype(part.left()) * 4, stride,
            m_scratch.constScanLine(source.top()) + qsizetype(source.left()) * 4, m_scratch.bytesPerLine(),
            qsizetype(part.width()) * 4, part.height());
        markPainted(index, rect.frameId);
        changed = true;
    });
    return changed;
}
