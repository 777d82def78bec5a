#include "framecompositor.h"

#include "framewire.h"
#include "pictureraster.h"

#include <QElapsedTimer>
#include <QPair>

#include <algorithm>
#include <utility>

void FrameCompositorThread::run()
{
    m_owner->workerLoop();
}

FrameCompositor::FrameCompositor(QObject *parent)
    : QObject(parent)
    , m_thread(this)
{
    m_decodePool.setThreads(DecodePool::defaultThreads());
    while (int(m_slots.size()) < m_decodePool.threads())
        m_slots.push_back(std::make_unique<DecodeSlot>(m_engine));
    m_thread.start();
}

FrameCompositor::~FrameCompositor()
{
    // Closing the window must not wait for a backlog: the batch in hand stops at its next
    // rectangle and the rest is dropped.
    m_queue.stop();
    m_thread.wait();
    // The worker's last step was to let go of the mutex; taking it orders everything the
    // worker did before the members go.
    m_queue.sync();
}

void FrameCompositor::workerLoop()
{
    std::unique_lock<std::mutex> lock = m_queue.lock();
    while (m_queue.waitForWork(lock)) {
        lock.unlock();
        process();
        lock.lock();
    }
}

bool FrameCompositor::enqueue(const QString &code, const QByteArray &message)
{
    return m_queue.enqueue(code, message);
}

qsizetype FrameCompositor::enqueueBatch(const Message *messages, qsizetype count, bool *queued)
{
    return m_queue.enqueueBatch(messages, count, queued);
}

void FrameCompositor::dropQueued(const QString &code)
{
    m_queue.dropQueued(code);
}

void FrameCompositor::detach(const QString &code)
{
    dropQueued(code);
    post({ code, QByteArray(), true, {} });
}

void FrameCompositor::setDecodeThreads(int threads)
{
    // On the worker, between batches: the helpers are never changed under a run.
    post({ QString(), QByteArray(), false, [this, threads] {
              m_decodePool.setThreads(threads);
              while (int(m_slots.size()) < m_decodePool.threads())
                  m_slots.push_back(std::make_unique<DecodeSlot>(m_engine));
          } });
}

void FrameCompositor::setJpegEngine(JpegDecoder::Engine engine)
{
    m_engine = engine;
    for (const std::unique_ptr<DecodeSlot> &slot : m_slots)
        slot->decoder.setEngine(engine);
}

void FrameCompositor::setMaxQueuedBytes(qint64 bytes)
{
    m_queue.setMaxQueuedBytes(bytes);
}

qint64 FrameCompositor::queuedBytes() const
{
    return m_queue.queuedBytes();
}

FrameCompositor::Counters FrameCompositor::counters() const
{
    return { m_rectsFed.load(), m_rectsDecoded.load(), m_rectsJoined.load(), m_pictures.wholeCopies(),
        m_pictures.pictureAllocations(), m_rectsSideBySide.load() };
}

FrameCompositor::PaintTimes FrameCompositor::takePaintTimes()
{
    std::lock_guard<std::mutex> locker(m_timesMutex);
    return std::exchange(m_paintTimes, PaintTimes());
}

void FrameCompositor::process()
{
    QList<Entry> batch = m_queue.takeBatch();
    m_batchBytes = 0;
    for (const Entry &entry : std::as_const(batch))
        m_batchBytes += entry.message.size();
    m_batchStartDecodes = m_rectsDecoded.load(std::memory_order_relaxed);
    QElapsedTimer batchTime;
    batchTime.start();
    m_freshFrom = 0;
    m_joins = 0;
    m_batchJoined = false;

    const QList<QPair<qsizetype, qsizetype>> ranges
        = m_planner.plan(batch, m_pending, m_setUpPending || !m_pictures.image().isNull(), m_currentCode);
    bool changed = false;
    for (qsizetype e = 0; e < batch.size(); ++e) {
        const Entry &entry = batch[e];
        if (m_queue.stopping())
            return;
        if (entry.task)
            continue; // run below, once the batch before it is announced
        if (entry.resetStamps) {
            if (entry.code == m_currentCode)
                m_stamps.restart();
            continue;
        }
        if (m_queue.cancelled(entry.code))
            continue; // dropped while the batch was in hand
        if (entry.code != m_currentCode) {
            m_currentCode = entry.code;
            dropPicture();
            // Changes to the previous code's picture went with it; announcing the new
            // code's still empty picture would count as a shown frame.
            changed = false;
        }
        qsizetype last = e;
        qsizetype rects = ranges[e].second;
        Geometry geometry;
        quint32 frameId = 0;
        int count = 0;
        if (CoverPlanner::acceptGeometry(entry.message, &geometry, &frameId, &count)) {
            // Messages that go on painting the same picture are walked as one, so that a
            // screen sent as many messages is painted side by side like one sent whole.
            while (last + 1 < batch.size() && continuesPicture(batch[last + 1], geometry)) {
                ++last;
                rects += ranges[last].second;
            }
        }
        if (applyMessage(batch, e, last, ranges[e].first, rects))
            changed = true;
        e = last;
        if (m_batchJoined)
            break;
    }
    m_planner.clear();
    const quint64 messages = quint64(std::count_if(batch.cbegin(), batch.cend(), [](const Entry &entry) {
        return !entry.task && !entry.resetStamps;
    })) + quint64(m_joined.size());
    m_joined.clear();
    const bool announce = changed && !m_queue.cancelled(m_currentCode);
    if (announce)
        m_pictures.finish();
    if (messages > 0) {
        const quint64 nanos = quint64(batchTime.nsecsElapsed());
        std::lock_guard<std::mutex> locker(m_timesMutex);
        m_paintTimes.messages += messages;
        m_paintTimes.nanos += nanos;
        // Rounded up, so that the worst is never below the mean of the same batches.
        m_paintTimes.worstNanos = std::max(m_paintTimes.worstNanos, (nanos + messages - 1) / messages);
    }
    if (announce)
        emit composed(m_currentCode, m_pictures.emitPicture());
    if (!batch.isEmpty() && batch.last().task)
        batch.last().task();
}

bool FrameCompositor::mayTakeNewer(const QList<Entry> &batch, qsizetype entry) const
{
    if (m_joins >= MaxJoins || m_queue.stopping() || m_queue.batchHasCancels())
        return false;
    if (!m_queue.appendedSinceSeen())
        return false; // nothing was queued since the batch was taken
    // Once a quarter of what the batch decodes is done, finishing it shows its newest
    // message sooner than starting over with a newer one would.
    const quint64 decoded = m_rectsDecoded.load(std::memory_order_relaxed) - m_batchStartDecodes;
    if (!m_alwaysJoin && qint64(decoded) * 4 >= m_planner.plannedDecodes())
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
        if (CoverPlanner::acceptGeometry(later.message, &geometry, &frameId, &count) && geometry != m_pending)
            return false;
    }
    return true;
}

bool FrameCompositor::takeNewer(qsizetype nextRect)
{
    // Takes the newer messages at the head of the queue that paint this picture, and
    // plans again: first the rectangles left undecoded so far under covers still to come,
    // then those still to come, then the new ones, and the plan decides afresh which of
    // them newer ones hide.
    qint64 bytes = 0;
    const QList<Entry> taken = m_queue.takeJoining(
        m_batchBytes,
        [this](const Entry &entry) {
            if (entry.task || entry.resetStamps || entry.code != m_currentCode)
                return false;
            Geometry geometry;
            quint32 frameId = 0;
            int rects = 0;
            return !CoverPlanner::acceptGeometry(entry.message, &geometry, &frameId, &rects) || geometry == m_pending;
        },
        &bytes);
    if (taken.isEmpty())
        return false;
    m_batchBytes += bytes;

    m_freshFrom = m_planner.restartFrom(nextRect);
    const qsizetype before = m_planner.size();
    for (const Entry &entry : taken) {
        Geometry geometry;
        quint32 frameId = 0;
        int count = 0;
        if (CoverPlanner::acceptGeometry(entry.message, &geometry, &frameId, &count))
            m_planner.appendRects(entry.message, geometry, frameId, count);
    }
    m_rectsJoined += quint64(m_planner.size() - before);
    m_joined.append(taken);
    m_planner.linkCovers(0, m_planner.size(), m_pending);
    m_planner.countPlannedDecodes();
    ++m_joins;
    m_batchJoined = true;
    return true;
}

void FrameCompositor::dropPicture()
{
    m_pictures.drop();
    m_geometry = {};
    m_pending = {};
    m_setUpPending = false;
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
        return !m_pictures.image().isNull();
    m_setUpPending = false;
    const Geometry geometry = m_pending;
    const QSize size(geometry.width, geometry.height);
    if (!m_pictures.setUp(size, geometry.cellSize)) {
        m_geometry = {};
        return false;
    }
    m_geometry = geometry;
    m_stamps.setUp(size, geometry.cellSize);
    return true;
}

bool FrameCompositor::continuesPicture(const Entry &entry, const Geometry &geometry) const
{
    if (entry.task || entry.resetStamps || entry.code != m_currentCode)
        return false;
    Geometry next;
    quint32 frameId = 0;
    int count = 0;
    return !CoverPlanner::acceptGeometry(entry.message, &next, &frameId, &count) || next == geometry;
}

bool FrameCompositor::applyMessage(
    const QList<Entry> &batch, qsizetype entry, qsizetype lastEntry, qsizetype firstRect, qsizetype rectCount)
{
    Geometry geometry;
    quint32 frameId = 0;
    int count = 0;
    if (!CoverPlanner::acceptGeometry(batch[entry].message, &geometry, &frameId, &count))
        return false;
    const bool havePicture = m_setUpPending || !m_pictures.image().isNull();
    if (!havePicture || geometry != m_pending)
        setUp(geometry);
    bool changed = false;
    qsizetype end = firstRect + rectCount;
    for (qsizetype i = firstRect; i < end;) {
        if (m_queue.cancelled(m_currentCode))
            return changed;
        qsizetype next = i + 1;
        // The test hook looks at the worker after every rectangle: one at a time then.
        if (m_decodePool.threads() > 1 && !m_afterRect) {
            next = paintRun(i, end, &changed);
        } else {
            if (i >= m_freshFrom)
                ++m_rectsFed;
            if (handleRect(int(i)))
                changed = true;
            if (m_afterRect)
                m_afterRect();
        }
        if (mayTakeNewer(batch, lastEntry) && takeNewer(next)) {
            // The rest of the batch is in the new plan.
            next = 0;
            end = m_planner.size();
        }
        i = next;
    }
    return changed;
}

qsizetype FrameCompositor::paintRun(qsizetype first, qsizetype end, bool *changed)
{
    // Each rectangle of the run is handled as it would be in turn: whether it waits for
    // its cover, and which path paints it, depend only on the stamps of its own cells,
    // which no other rectangle of the run touches. A rectangle that would have to wait
    // for the outcome of an earlier one of the run ends the run.
    const int cell = m_pending.cellSize;
    const int columns = (m_pending.width + cell - 1) / cell;
    const qsizetype cells = qsizetype(columns) * ((m_pending.height + cell - 1) / cell);
    if (m_claimed.size() < cells)
        m_claimed.resize(cells);
    if (++m_run == 0) {
        m_claimed.fill(0);
        m_run = 1;
    }
    QList<qsizetype> jobs;
    // Runs stay short only while newer messages may still join the batch.
    const quint64 decoded = m_rectsDecoded.load(std::memory_order_relaxed) - m_batchStartDecodes;
    const bool joinable = m_alwaysJoin || (m_joins < MaxJoins && qint64(decoded) * 4 < m_planner.plannedDecodes());
    const qsizetype cap = joinable ? qsizetype(MaxRunPerThread) * m_decodePool.threads() : end - first;
    bool needsPicture = false;
    qsizetype k = first;
    for (; k < end && jobs.size() < cap; ++k) {
        const Rect &rect = std::as_const(m_planner)[k];
        if (rect.declared.isEmpty() || rect.oversized)
            continue; // never painted
        if (rect.clipped.isEmpty()) {
            needsPicture = true; // set up, though nothing of it shows
            continue;
        }
        bool free = true;
        CellStamps::forEachCell(
            rect.clipped, cell, columns, [&](int index, int, int) { free = free && m_claimed[index] != m_run; });
        if (!free)
            break;
        // What it leaves to its cover touches no cell of a later rectangle before the
        // cover, so only the rectangles painted here claim their cells.
        if (m_planner.canDefer(int(k), m_setUpPending ? nullptr : &m_stamps)) {
            m_planner.defer(int(k));
            continue;
        }
        needsPicture = true;
        CellStamps::forEachCell(rect.clipped, cell, columns, [&](int index, int, int) { m_claimed[index] = m_run; });
        jobs.append(k);
    }
    const qsizetype runEnd = k;
    for (qsizetype f = first; f < runEnd; ++f) {
        if (f >= m_freshFrom)
            ++m_rectsFed;
    }
    if (needsPicture && !materialize())
        return runEnd; // no picture to paint into, as for each of them in turn

    m_runSide.clear();
    m_runAfter.clear();
    for (const qsizetype job : std::as_const(jobs)) {
        const Rect &rect = std::as_const(m_planner)[job];
        bool all = true;
        bool any = false;
        m_stamps.forEachCell(rect.clipped, [&](int index, int, int) {
            const bool accepts = m_stamps.accepts(index, rect.frameId);
            all = all && accepts;
            any = any || accepts;
        });
        if (!any && rect.covered.isEmpty())
            continue; // every cell already shows a newer frame
        if (all && rect.clipped.size() == rect.declared)
            m_runSide.append(job);
        else
            m_runAfter.append(job); // decoded aside: rare, and it shares the scratch picture
    }
    if (!m_runSide.isEmpty() && !m_pictures.makeWritable()) {
        // No buffer to paint into: each in turn, as ever.
        for (const qsizetype job : std::as_const(jobs))
            *changed = resolve(int(job)) || *changed;
        return runEnd;
    }

    // Nothing else on the worker touches the stamps' storage meanwhile.
    m_stamps.detach();
    m_runDecoded.assign(size_t(m_runSide.size()), 0);
    const CoverPlanner &planner = m_planner;
    const QList<qsizetype> &side = m_runSide;
    if (side.size() > 1)
        m_rectsSideBySide += quint64(side.size());
    m_decodePool.run(int(side.size()),
        [&](int item, int slot) { m_runDecoded[size_t(item)] = paintInPlace(planner[side.at(item)], slot) ? 1 : 0; });
    for (qsizetype s = 0; s < side.size(); ++s) {
        if (m_runDecoded[size_t(s)]) {
            *changed = true;
            continue;
        }
        // What it covered shows after all, in its cells, which are the run's alone.
        const QVarLengthArray<int, 2> covered = m_planner[side[s]].covered;
        for (const int hidden : covered)
            *changed = resolve(hidden) || *changed;
    }
    for (const qsizetype job : std::as_const(m_runAfter))
        *changed = resolve(int(job)) || *changed;
    return runEnd;
}

bool FrameCompositor::handleRect(int index)
{
    if (m_planner.canDefer(index, m_setUpPending ? nullptr : &m_stamps)) {
        m_planner.defer(index);
        return false;
    }
    return resolve(index);
}

bool FrameCompositor::resolve(int index)
{
    bool decoded = false;
    bool changed = paintRect(m_planner[index], &decoded);
    if (!decoded) {
        // What it covered shows after all, as if nothing had been left out.
        const QVarLengthArray<int, 2> covered = m_planner[index].covered;
        for (const int hidden : covered)
            changed = resolve(hidden) || changed;
    }
    return changed;
}

void FrameCompositor::markPainted(int index, quint32 frameId)
{
    m_stamps.mark(index, frameId);
    m_pictures.markPainted(index);
}

bool FrameCompositor::decodeJpeg(const Rect &rect, uchar *dest, qsizetype pitch, JpegDecoder &decoder)
{
    // The one place where JPEG data becomes pixels. The declared size is read again by
    // the decoder itself; a decoder that sees another size has another idea of the
    // image, and the rectangle counts as undecodable.
    if (decoder.open(rect.data, qsizetype(rect.length)) != rect.declared)
        return false;
    if (decoder.decodesInPlace())
        return decoder.decodeInto(dest, pitch);
    QImage tile = decoder.decode();
    if (tile.size() != rect.declared)
        return false;
    if (tile.format() != QImage::Format_RGB32)
        tile = std::move(tile).convertToFormat(QImage::Format_RGB32);
    copyRows(dest, pitch, tile.constBits(), tile.bytesPerLine(), qsizetype(tile.width()) * 4, tile.height());
    return true;
}

bool FrameCompositor::decodeInto(const Rect &rect, uchar *dest, qsizetype pitch, bool keepOnFailure, int slot)
{
    DecodeSlot &own = *m_slots[size_t(slot)];
    ++m_rectsDecoded;
    const int width = rect.declared.width();
    const int height = rect.declared.height();
    const qsizetype rowBytes = qsizetype(width) * 4;
    // A decode that fails late may already have written rows, and an undecodable image
    // must leave the picture as it was.
    if (keepOnFailure) {
        own.backup.resize(rowBytes * height);
        copyRows(reinterpret_cast<uchar *>(own.backup.data()), rowBytes, dest, pitch, rowBytes, height);
    }
    if (decodeJpeg(rect, dest, pitch, own.decoder))
        return true;
    if (keepOnFailure)
        copyRows(dest, pitch, reinterpret_cast<const uchar *>(own.backup.constData()), rowBytes, rowBytes, height);
    return false;
}

bool FrameCompositor::paintInPlace(const Rect &rect, int slot)
{
    // Cells the target covers only in part must be current before the decoder writes.
    const QRect target = rect.clipped;
    bool keepsContent = false;
    m_stamps.forEachCell(target, [&](int index, int column, int row) {
        if (m_pictures.isStale(index) && !target.contains(m_stamps.cellRect(column, row)))
            m_pictures.syncCell(index);
        keepsContent = keepsContent || !m_pictures.isStale(index);
    });
    const qsizetype stride = m_pictures.pitch();
    uchar *origin = m_pictures.bits() + qsizetype(target.top()) * stride + qsizetype(target.left()) * 4;
    // Stale cells are brought over later anyway, so only current ones need keeping.
    if (!decodeInto(rect, origin, stride, keepsContent, slot))
        return false;
    m_stamps.forEachCell(target, [&](int index, int, int) { markPainted(index, rect.frameId); });
    return true;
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
    m_stamps.forEachCell(target, [&](int index, int, int) {
        const bool accepts = m_stamps.accepts(index, rect.frameId);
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
        if (!m_pictures.makeWritable())
            return false;
        *decoded = paintInPlace(rect, 0);
        return *decoded;
    }

    // Clipped, or some cells refuse it: decode aside, then copy the parts that count.
    if (m_scratch.size() != rect.declared)
        m_scratch = QImage(rect.declared, QImage::Format_RGB32);
    if (m_scratch.isNull() || !decodeInto(rect, m_scratch.bits(), m_scratch.bytesPerLine(), false, 0))
        return false;
    *decoded = true;
    bool changed = false;
    m_stamps.forEachCell(target, [&](int index, int column, int row) {
        if (!m_stamps.accepts(index, rect.frameId))
            return; // the cell already shows a newer frame
        if (!changed && !m_pictures.makeWritable())
            return;
        const QRect whole = m_stamps.cellRect(column, row);
        const QRect part = whole & target;
        if (part != whole)
            m_pictures.syncCell(index);
        const QRect source = part.translated(-rect.at);
        const qsizetype stride = m_pictures.pitch();
        copyRows(m_pictures.bits() + qsizetype(part.top()) * stride + qsizetype(part.left()) * 4, stride,
            m_scratch.constScanLine(source.top()) + qsizetype(source.left()) * 4, m_scratch.bytesPerLine(),
            qsizetype(part.width()) * 4, part.height());
        markPainted(index, rect.frameId);
        changed = true;
    });
    return changed;
}
