/*
 * Plays a loaded recording by handing its records to the compositor as their times come due.
 * open() parses the file into memory and seeks to 0; play() starts a tick that works out the
 * position from a clock. Both the tick and seek() go through feedUpTo(), which feeds the records
 * from m_next up to the position. Pictures come back through onComposed(), which passes them on to
 * the image provider. Every restart raises m_generation and with it the code the compositor is
 * given, so pictures of an earlier start can be told apart and dropped.
 */
#include "sessionreplay.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Sets only how often the position is refreshed; how far it moves comes from the clock, so a late
// tick does not slow the replay.
constexpr int TickMs = 15;

QString NotARecordingText()
{
    return QCoreApplication::translate("SessionReplay", "Файл не является записью сеанса: %1");
}
QString OpenFailedText()
{
    return QCoreApplication::translate("SessionReplay", "Не удалось открыть запись: %1");
}
QString TooLargeText()
{
    return QCoreApplication::translate("SessionReplay", "Запись слишком велика для воспроизведения: %1");
}
QString TruncatedText()
{
    return QCoreApplication::translate("SessionReplay", "Запись обрывается; воспроизводится до последней целой записи");
}

} // namespace

SessionReplay::SessionReplay(QObject *parent)
    : QObject(parent)
{
    m_tick.setInterval(TickMs);
    connect(&m_tick, &QTimer::timeout, this, &SessionReplay::onTick);
    // Queued, so a picture can still arrive after a later seek or close; onComposed() checks its
    // code for that reason.
    connect(&m_compositor, &FrameCompositor::composed, this, &SessionReplay::onComposed, Qt::QueuedConnection);
}

void SessionReplay::setVideoReceiver(VideoReceiver *receiver)
{
    if (receiver == m_videoReceiver)
        return;
    m_videoReceiver = receiver;
    emit videoReceiverChanged();
}

int SessionReplay::duration() const
{
    return m_recording.records.isEmpty() ? 0 : int(m_recording.records.constLast().timeMs);
}

void SessionReplay::setSpeed(int speed)
{
    if (speed != 1 && speed != 2 && speed != 4)
        return;
    if (speed == m_speed)
        return;
    // The position reached so far stays; only what follows runs faster.
    m_clockBase = m_position;
    // Without a new base, going from speed 1 to 4 after 1000 ms of clock would jump the position
    // from 1000 to 4000.
    m_clock.restart();
    m_speed = speed;
    emit speedChanged();
}

bool SessionReplay::open(const QUrl &file)
{
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        setMessage(OpenFailedText().arg(input.errorString()));
        return false;
    }
    if (input.size() > MaxFileBytes) {
        setMessage(TooLargeText().arg(QFileInfo(path).fileName()));
        return false;
    }
    RecordingFormat::Recording recording;
    if (!RecordingFormat::parseRecording(input.readAll(), &recording)) {
        setMessage(NotARecordingText().arg(QFileInfo(path).fileName()));
        return false;
    }
    // The earlier recording is let go only now, so a file that fails to open or parse leaves it
    // loaded. This must precede the assignment, because close() needs the old session code to drop
    // what is queued.
    close();
    m_recording = std::move(recording);
    for (qsizetype i = 0; i < m_recording.records.size(); ++i) {
        if (m_recording.records.at(i).kind == RecordingFormat::Kind::FullScreen)
            m_fullScreens.append(i);
    }
    m_fileName = QFileInfo(path).fileName();
    m_loaded = true;
    emit loadedChanged();
    setMessage(m_recording.truncated ? TruncatedText() : QString());
    seek(0);
    return true;
}

void SessionReplay::close()
{
    if (!m_loaded)
        return;
    pause();
    // Goes before the recording is cleared and the generation raised, since the code is built from
    // both.
    m_compositor.dropQueued(compositorCode());
    m_recording = {};
    m_fullScreens.clear();
    m_loaded = false;
    m_picture = QImage();
    m_position = 0;
    m_next = 0;
    ++m_generation;
    m_pointerVisible = false;
    if (m_videoReceiver && m_videoReceiver->imageProvider())
        m_videoReceiver->imageProvider()->setReplayPicture(QImage());
    emit loadedChanged();
    emit positionChanged();
    emit pointerChanged();
}

void SessionReplay::play()
{
    if (!m_loaded || m_playing)
        return;
    if (m_position >= duration())
        seek(0);
    m_clockBase = m_position;
    m_clock.start();
    m_playing = true;
    m_tick.start();
    emit playingChanged();
}

void SessionReplay::pause()
{
    if (!m_playing)
        return;
    m_playing = false;
    m_tick.stop();
    emit playingChanged();
}

void SessionReplay::seek(int ms)
{
    if (!m_loaded)
        return;
    const int target = qBound(0, ms, duration());
    // With m_next at 40, a whole picture at index 100 means a restart from 100; one at index 30 is
    // already behind, so feeding simply goes on from 40.
    const qsizetype start = fullScreenAtOrBefore(target);
    if (target < m_position || m_next == 0 || start >= m_next) {
        // The picture is made of every message before the target: start it afresh from the
        // last whole picture at or before it, or from the beginning. Going forward past a
        // whole picture, starting from it decodes less than going on would.
        m_compositor.dropQueued(compositorCode());
        ++m_generation;
        m_next = std::max<qsizetype>(start, 0);
        // Zero is what makes feedUpTo() take the whole picture it starts at.
        m_fed = 0;
        m_pointerVisible = false;
    }
    m_position = target;
    m_clockBase = target;
    m_clock.restart();
    feedUpTo(target);
    emit positionChanged();
}

void SessionReplay::onTick()
{
    // From a base of 5000, 250 ms of clock at speed 2 gives 5500. The cap keeps the position from
    // passing the last record.
    const qint64 target = std::min<qint64>(m_clockBase + m_clock.elapsed() * m_speed, duration());
    m_position = int(target);
    feedUpTo(target);
    emit positionChanged();
    if (target >= duration())
        pause();
}

// Feeds records in file order, including those timed exactly at ms. m_next only moves forward
// here, so going back needs the restart in seek().
void SessionReplay::feedUpTo(qint64 ms)
{
    bool pointerMoved = false;
    while (m_next < m_recording.records.size() && m_recording.records.at(m_next).timeMs <= ms) {
        const RecordingFormat::Record &record = m_recording.records.at(m_next++);
        if (record.kind == RecordingFormat::Kind::FullScreen) {
            // Only a place to start from: played on, the picture already shows it.
            if (m_fed == 0) {
                m_compositor.enqueue(compositorCode(), record.payload);
                // Pointer records do not raise this count, so a whole picture that follows only
                // pointer records is still taken as the start.
                ++m_fed;
            }
        } else if (record.kind == RecordingFormat::Kind::FrameMessage) {
            m_compositor.enqueue(compositorCode(), record.payload);
            ++m_fed;
        } else {
            const QJsonObject event = QJsonDocument::fromJson(record.payload).object();
            // Coordinates of 0 to 65535 become fractions from 0 to 1; a missing value reads as 0.
            m_pointer = QPointF(event.value(QLatin1String("x")).toDouble() / 65535.0,
                event.value(QLatin1String("y")).toDouble() / 65535.0);
            m_pointerPressed = event.value(QLatin1String("buttons")).toInt() != 0;
            m_pointerAt = record.timeMs;
            pointerMoved = true;
        }
    }
    // As live, the marker goes once the cashier has been still for a while.
    const bool visible = pointerMoved || (m_pointerVisible && ms - m_pointerAt < PointerVisibleMs);
    // One signal covers all pointer records fed in this call, and the last of them sets the
    // marker.
    if (pointerMoved || visible != m_pointerVisible) {
        m_pointerVisible = visible;
        emit pointerChanged();
    }
}

// Returns an index into the records, or -1 if no whole picture is that early. With whole pictures
// at 0, 10000 and 20000 ms, 10000 finds the second and 9999 the first.
qsizetype SessionReplay::fullScreenAtOrBefore(int ms) const
{
    // Arrival times never decrease, so the whole pictures are in time order too.
    const auto after = std::upper_bound(m_fullScreens.cbegin(), m_fullScreens.cend(), quint32(ms),
        [this](quint32 time, qsizetype index) { return time < m_recording.records.at(index).timeMs; });
    return after == m_fullScreens.cbegin() ? -1 : *(after - 1);
}

void SessionReplay::onComposed(const QString &code, const QImage &image)
{
    if (!m_loaded || code != compositorCode())
        return;
    m_picture = image;
    // Together with an empty queue, this makes settled() true for the current start.
    m_composedGeneration = m_generation;
    if (m_videoReceiver && m_videoReceiver->imageProvider())
        m_videoReceiver->imageProvider()->setReplayPicture(image);
    ++m_frameNo;
    emit frameChanged();
}

QString SessionReplay::compositorCode() const
{
    // Session code "A1" in generation 3 gives "A1#3".
    return QStringLiteral("%1#%2").arg(m_recording.header.code).arg(m_generation);
}

void SessionReplay::setMessage(const QString &text)
{
    m_message = text;
    emit messageChanged();
}
