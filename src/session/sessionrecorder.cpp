#include "sessionrecorder.h"

#include "framewire.h"
#include "recordingformat.h"
#include "safefilename.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>

namespace {

constexpr int DiskCheckIntervalMs = 1000;
constexpr int MaxNameAttempts = 100;

const QString NoSessionText = QStringLiteral("Нет сеанса для записи");
const QString NoFolderText = QStringLiteral("Папка для записей не выбрана");
const QString StartFailedText = QStringLiteral("Не удалось начать запись: %1");
const QString RecordingText = QStringLiteral("Идёт запись: %1");
const QString SavedText = QStringLiteral("Запись сохранена: %1");
const QString LowSpaceText = QStringLiteral("Запись остановлена: на диске осталось меньше 200 МБ. Сохранено: %1");
const QString SlowDiskText = QStringLiteral("Запись остановлена: диск не успевает записывать. Сохранено: %1");
const QString WriteFailedText = QStringLiteral("Запись остановлена: ошибка записи (%1). Сохранено: %2");

} // namespace

SessionRecorder::SessionRecorder(QObject *parent)
    : QObject(parent)
{
    m_diskTimer.setInterval(DiskCheckIntervalMs);
    connect(&m_diskTimer, &QTimer::timeout, this, &SessionRecorder::checkDisk);
}

SessionRecorder::~SessionRecorder()
{
    if (m_file.isOpen())
        m_file.close();
}

void SessionRecorder::setVideoReceiver(VideoReceiver *receiver)
{
    if (receiver == m_videoReceiver)
        return;
    stop();
    m_videoReceiver = receiver;
    emit videoReceiverChanged();
}

bool SessionRecorder::start(const QUrl &folder)
{
    if (m_file.isOpen())
        return false;
    RemoteImageProvider *provider = m_videoReceiver ? m_videoReceiver->imageProvider() : nullptr;
    if (!provider || m_videoReceiver->code().isEmpty()) {
        setMessage(NoSessionText, true);
        return false;
    }
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (path.isEmpty()) {
        setMessage(NoFolderText, true);
        return false;
    }
    const QDir dir(path);
    if (!dir.exists()) {
        setMessage(
            StartFailedText.arg(QStringLiteral("папка %1 не найдена").arg(QDir::toNativeSeparators(path))), true);
        return false;
    }
    if (QStorageInfo(path).bytesAvailable() < m_minFreeBytes) {
        setMessage(StartFailedText.arg(QStringLiteral("на диске меньше 200 МБ")), true);
        return false;
    }

    m_code = m_videoReceiver->code();
    const QDateTime now = QDateTime::currentDateTime();
    const QString stem = SafeFileName::cleanedPart(m_code) + u'-' + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QStringList taken = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (int attempt = 0; attempt < MaxNameAttempts && !m_file.isOpen(); ++attempt) {
        const QString name = SafeFileName::firstFree(stem, QStringLiteral(".kdxrec"), taken);
        m_file.setFileName(dir.filePath(name));
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            if (!QFile::exists(m_file.fileName())) {
                setMessage(StartFailedText.arg(m_file.errorString()), true);
                return false;
            }
            taken << name;
        }
    }
    if (!m_file.isOpen()) {
        setMessage(StartFailedText.arg(QStringLiteral("нет свободного имени файла")), true);
        return false;
    }
    const QByteArray header = RecordingFormat::encodeHeader(m_code, now.toMSecsSinceEpoch());
    if (header.isNull() || m_file.write(header) != header.size()) {
        const QString error = m_file.errorString();
        m_file.close();
        m_file.remove();
        setMessage(StartFailedText.arg(error), true);
        return false;
    }
    m_since.start();
    m_started = false;
    m_messageConnection = connect(provider, &RemoteImageProvider::messageReceived, this, &SessionRecorder::onMessage);
    m_pointerConnection = connect(m_videoReceiver, &VideoReceiver::pointerChanged, this, &SessionRecorder::onPointer);
    // The recording belongs to one session: another code, or none, ends it.
    m_codeConnection = connect(m_videoReceiver, &VideoReceiver::codeChanged, this, &SessionRecorder::stop);
    m_diskTimer.start();
    setMessage(RecordingText.arg(QDir::toNativeSeparators(m_file.fileName())), false);
    emit recordingChanged();
    return true;
}

void SessionRecorder::stop()
{
    if (m_file.isOpen())
        finish(SavedText.arg(QDir::toNativeSeparators(m_file.fileName())), false);
}

void SessionRecorder::onMessage(const QString &code, const QByteArray &message)
{
    if (code != m_code)
        return;
    if (!m_started) {
        m_started = true;
        writeFullScreen(message);
    }
    write(RecordingFormat::encodeRecord(RecordingFormat::Kind::FrameMessage, quint32(m_since.elapsed()), message));
}

void SessionRecorder::writeFullScreen(const QByteArray &firstMessage)
{
    // A recording begun during a session would start from a black picture with only the
    // changed cells on it. The picture shown before the first recorded message goes first,
    // as one rectangle numbered just below that message so that everything after it wins.
    RemoteImageProvider *provider = m_videoReceiver ? m_videoReceiver->imageProvider() : nullptr;
    FrameHeader first;
    if (!provider || !parseFrameHeader(firstMessage, &first))
        return;
    const QImage picture = provider->image(m_code);
    if (picture.isNull() || picture.size() != QSize(first.screenWidth, first.screenHeight))
        return;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPEG", 95))
        return;
    FrameHeader header = first;
    header.frameId = first.frameId - 1;
    header.partIndex = 0;
    header.partCount = 1;
    header.rectCount = 1;
    write(RecordingFormat::encodeRecord(RecordingFormat::Kind::FullScreen, quint32(m_since.elapsed()),
        buildFrameHeader(header) + buildRectRecord(0, 0, jpeg)));
}

void SessionRecorder::onPointer()
{
    // The hide timer's change carries no event of the cashier.
    if (!m_videoReceiver || !m_videoReceiver->pointerVisible())
        return;
    const QPointF pointer = m_videoReceiver->pointer();
    const QJsonObject event { { QLatin1String("type"), 5 }, { QLatin1String("x"), qRound(pointer.x() * 65535) },
        { QLatin1String("y"), qRound(pointer.y() * 65535) },
        { QLatin1String("buttons"), m_videoReceiver->pointerPressed() ? 1 : 0 } };
    write(RecordingFormat::encodeRecord(RecordingFormat::Kind::CashierPointer, quint32(m_since.elapsed()),
        QJsonDocument(event).toJson(QJsonDocument::Compact)));
}

void SessionRecorder::write(const QByteArray &record)
{
    if (!m_file.isOpen() || record.isNull())
        return;
    QElapsedTimer timer;
    timer.start();
    const qint64 written = m_file.write(record);
    if (written != record.size()) {
        finish(WriteFailedText.arg(m_file.errorString(), QDir::toNativeSeparators(m_file.fileName())), true);
        return;
    }
    if (timer.elapsed() > SlowWriteMs)
        finish(SlowDiskText.arg(QDir::toNativeSeparators(m_file.fileName())), true);
}

void SessionRecorder::checkDisk()
{
    if (m_file.isOpen() && QStorageInfo(QFileInfo(m_file.fileName()).absolutePath()).bytesAvailable() < m_minFreeBytes)
        finish(LowSpaceText.arg(QDir::toNativeSeparators(m_file.fileName())), true);
}

void SessionRecorder::finish(const QString &text, bool isError)
{
    disconnect(m_messageConnection);
    disconnect(m_pointerConnection);
    disconnect(m_codeConnection);
    m_diskTimer.stop();
    m_file.close();
    setMessage(text, isError);
    emit recordingChanged();
}

void SessionRecorder::setMessage(const QString &text, bool isError)
{
    m_message = text;
    m_messageIsError = isError;
    emit messageChanged();
}
