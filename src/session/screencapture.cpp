/*
 * Takes the newest composed picture of the receiver's session and puts it on the clipboard or into
 * a new PNG file. Both actions fetch the picture through picture() and report their outcome
 * through setMessage(). Saving lists the folder, picks a name not in the list and lets the
 * exclusive open decide whether it is really free, trying again when it is not.
 */
#include "screencapture.h"

#include "safefilename.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

namespace {

// The texts are functions rather than constants so that each is translated when it is needed, by
// the translator installed then.
QString NoPictureText()
{
    return QCoreApplication::translate("ScreenCapture", "Нет изображения для снимка");
}
QString CopiedText()
{
    return QCoreApplication::translate("ScreenCapture", "Снимок экрана скопирован в буфер обмена");
}
QString SavedText()
{
    return QCoreApplication::translate("ScreenCapture", "Снимок экрана сохранён: %1");
}
QString SaveFailedText()
{
    return QCoreApplication::translate("ScreenCapture", "Не удалось сохранить снимок экрана: %1");
}
QString NoFolderText()
{
    return QCoreApplication::translate("ScreenCapture", "Папка для снимков не выбрана");
}

// A folder that keeps gaining names while we try would otherwise loop for ever.
constexpr int MaxSaveAttempts = 100;

} // namespace

ScreenCapture::ScreenCapture(QObject *parent)
    : QObject(parent)
{
}

void ScreenCapture::setVideoReceiver(VideoReceiver *receiver)
{
    if (receiver == m_videoReceiver)
        return;
    m_videoReceiver = receiver;
    emit videoReceiverChanged();
}

QImage ScreenCapture::picture() const
{
    if (!m_videoReceiver || !m_videoReceiver->imageProvider() || m_videoReceiver->code().isEmpty())
        return {};
    return m_videoReceiver->imageProvider()->image(m_videoReceiver->code());
}

bool ScreenCapture::copyToClipboard()
{
    const QImage image = picture();
    if (image.isNull()) {
        setMessage(NoPictureText(), true);
        return false;
    }
    QGuiApplication::clipboard()->setImage(image);
    setMessage(CopiedText(), false);
    return true;
}

QString ScreenCapture::saveTo(const QUrl &folder)
{
    // A path given without the file scheme is not a local-file URL, so its text is taken as it
    // stands.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (path.isEmpty()) {
        setMessage(NoFolderText(), true);
        return {};
    }
    const QImage image = picture();
    if (image.isNull()) {
        setMessage(NoPictureText(), true);
        return {};
    }
    QString error;
    // A non-null picture proves that the receiver exists and has a code, so it is used here
    // without another check.
    const QString saved = save(image, path, m_videoReceiver->code(), QDateTime::currentDateTime(), &error);
    if (saved.isEmpty())
        setMessage(SaveFailedText().arg(error), true);
    else
        setMessage(SavedText().arg(QDir::toNativeSeparators(saved)), false);
    return saved;
}

QString ScreenCapture::fileName(const QString &code, const QDateTime &time, const QStringList &taken)
{
    const QString stem = SafeFileName::cleanedPart(code) + u'-' + time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return SafeFileName::firstFree(stem, QStringLiteral(".png"), taken);
}

QString ScreenCapture::save(
    const QImage &image, const QString &folder, const QString &code, const QDateTime &time, QString *error)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        *error
            = QCoreApplication::translate("ScreenCapture", "папка %1 не найдена").arg(QDir::toNativeSeparators(folder));
        return {};
    }
    // Hidden and system entries, and folders too, occupy names just as visible files do.
    QStringList taken = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (int attempt = 0; attempt < MaxSaveAttempts; ++attempt) {
        const QString name = fileName(code, time, taken);
        const QString path = dir.filePath(name);
        QFile file(path);
        // NewOnly: a file of that name made since the listing is left alone, and the
        // next number is tried.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Tells a name collision, which is worth another attempt, from a failure such as a
            // missing permission, which ends the saving. Adding the name to the list makes
            // fileName() choose the next number.
            if (QFile::exists(path)) {
                taken << name;
                continue;
            }
            *error = file.errorString();
            return {};
        }
        // Buffered data may fail to reach the disk only at the flush, so success is reported after
        // it. On failure the partial file is removed.
        if (!image.save(&file, "PNG") || !file.flush()) {
            *error = file.errorString();
            file.close();
            QFile::remove(path);
            return {};
        }
        file.close();
        return path;
    }
    *error = QCoreApplication::translate("ScreenCapture", "нет свободного имени файла");
    return {};
}

// Both fields are set before the signal, since both properties notify through it.
void ScreenCapture::setMessage(const QString &text, bool isError)
{
    m_message = text;
    m_messageIsError = isError;
    emit messageChanged();
}
