/*
 * Measures how a running session performs, once a second. Between samples, onChangeImage() notes
 * when a picture arrived and onFrameSwapped() turns that into a delay at the next window swap.
 * sample() then reads the counters of the provider and its compositor, works out rates against the
 * previous reading kept in m_baseline, takes percentiles of the recent delays and extends the
 * histories. Changing the receiver, the window or the running state goes through reconnect(),
 * which leaves the signals connected only while running.
 */
#include "sessionstats.h"

#include <algorithm>

namespace {

// The histories hold one entry per sample and are cut to HistorySeconds entries, so they span that
// many seconds only at 1000 ms.
constexpr int SampleIntervalMs = 1000;

// Takes a copy because nth_element reorders the values. For 10 values, 0.5 picks index 5, the
// sixth smallest, and 0.95 picks index 9, the largest; the cap keeps a fraction of 1 inside the
// list.
double percentile(QList<qint64> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    const qsizetype index = std::min<qsizetype>(values.size() - 1, qsizetype(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + index, values.end());
    return double(values.at(index));
}

} // namespace

SessionStats::SessionStats(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(SampleIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SessionStats::sample);
}

void SessionStats::setVideoReceiver(VideoReceiver *receiver)
{
    if (receiver == m_videoReceiver)
        return;
    m_videoReceiver = receiver;
    reconnect();
    emit videoReceiverChanged();
}

void SessionStats::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    m_window = window;
    reconnect();
    emit windowChanged();
}

void SessionStats::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    // The flag is set before this point because reconnect() reads it; the old baseline and delays
    // go before new signals can add to them.
    reset();
    reconnect();
    if (running) {
        m_timer.start();
        // Gives the first baseline at once, so rates can follow with the next sample.
        sample();
    } else {
        m_timer.stop();
    }
    emit runningChanged();
}

RemoteImageProvider *SessionStats::provider() const
{
    return m_videoReceiver ? m_videoReceiver->imageProvider() : nullptr;
}

void SessionStats::reconnect()
{
    // Dropping the old connections first keeps a repeated call from delivering a signal twice.
    disconnect(m_swapConnection);
    disconnect(m_imageConnection);
    m_provider = provider();
    if (!m_running)
        return;
    if (m_provider)
        m_imageConnection = connect(m_provider, &RemoteImageProvider::changeImage, this, &SessionStats::onChangeImage);
    // Swaps may come from the render thread; the queued hop adds far less than a frame.
    if (m_window)
        m_swapConnection = connect(m_window, &QQuickWindow::frameSwapped, this, &SessionStats::onFrameSwapped);
}

void SessionStats::reset()
{
    m_baseline = {};
    // A negative value means no picture is waiting for a swap.
    m_awaitingSwapArrival = -1;
    m_delays.clear();
    m_picturesHistory.clear();
    m_delayHistory.clear();
}

void SessionStats::onChangeImage()
{
    // A picture waiting for its swap keeps its own, earlier arrival.
    if (m_awaitingSwapArrival < 0 && m_provider)
        m_awaitingSwapArrival = m_provider->composedArrivalMs();
}

// Counts only the first swap after a picture. If pictures arrive at 100 and 110 and the swap comes
// at 116, one delay of 16 is recorded.
void SessionStats::onFrameSwapped()
{
    if (m_awaitingSwapArrival < 0 || !m_provider)
        return;
    const qint64 now = m_provider->clockMs();
    m_delays.append({ now, now - m_awaitingSwapArrival });
    m_awaitingSwapArrival = -1;
}

void SessionStats::sample()
{
    RemoteImageProvider *provider = m_provider.data();
    if (!provider || !m_videoReceiver)
        return;
    const qint64 now = provider->clockMs();
    const RemoteImageProvider::IntakeCounters intake = provider->intakeCounters();
    const FrameCompositor::Counters compositor = provider->compositor().counters();
    const FrameCompositor::PaintTimes paint = provider->compositor().takePaintTimes();
    const FragmentReassembler::Counters fragments = provider->fragmentCounters();

    // A rate needs an earlier reading and some time since it, which also rules out dividing by
    // zero. Going from 120 to 150 pictures between 5000 and 6000 ms gives 30 per second.
    if (m_baseline.atMs >= 0 && now > m_baseline.atMs) {
        const double seconds = double(now - m_baseline.atMs) / 1000.0;
        m_picturesPerSecond = double(intake.pictures - m_baseline.intake.pictures) / seconds;
        m_kilobytesPerSecond = double(intake.bytes - m_baseline.intake.bytes) / 1024.0 / seconds;
        // Paint times are used as returned, with no baseline subtracted: 30,000,000 ns over 10
        // messages is 3 ms.
        m_decodeMeanMs = paint.messages > 0 ? double(paint.nanos) / double(paint.messages) / 1e6 : 0;
        m_decodeWorstMs = double(paint.worstNanos) / 1e6;
    }
    // Replaced only after the rates are worked out, or every difference would be zero.
    m_baseline = { intake, compositor, now };

    // Delays are appended in time order, so the outdated ones are all at the front.
    while (!m_delays.isEmpty() && m_delays.constFirst().first < now - DelayWindowMs)
        m_delays.removeFirst();
    QList<qint64> delays;
    delays.reserve(m_delays.size());
    for (const auto &delay : std::as_const(m_delays))
        delays.append(delay.second);
    m_delayP50Ms = percentile(delays, 0.5);
    m_delayP95Ms = percentile(delays, 0.95);

    // From here on the counts are totals as read, not rates per second.
    m_skippedRects = qint64(compositor.rectsFed - compositor.rectsDecoded);
    m_reopenings = qint64(intake.overloads);
    m_fragments = qint64(fragments.fragments);
    m_lostMessages = qint64(fragments.lost);
    m_duplicates = qint64(fragments.duplicates);
    m_notAcknowledged = qint64(intake.notAcknowledged);
    // Any named transport other than "websocket" counts as UDP; an empty name does not.
    m_udp = !m_videoReceiver->transport().isEmpty() && m_videoReceiver->transport() != QLatin1String("websocket");
    m_screenSize = provider->image(m_videoReceiver->code()).size();

    m_picturesHistory.append(m_picturesPerSecond);
    m_delayHistory.append(m_delayP50Ms);
    while (m_picturesHistory.size() > HistorySeconds)
        m_picturesHistory.removeFirst();
    while (m_delayHistory.size() > HistorySeconds)
        m_delayHistory.removeFirst();
    emit updated();
}
