#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "remoteimageprovider.h"
#include "videoreceiver.h"

/// Screenshots of the session's picture: the composed frame at full resolution, never
/// the scaled view, to the clipboard or into a PNG file that never overwrites another.
class ScreenCapture : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(VideoReceiver *videoReceiver READ videoReceiver WRITE setVideoReceiver NOTIFY videoReceiverChanged)
    /// The outcome of the last copy or save, for the operator.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY messageChanged)

public:
    explicit ScreenCapture(QObject *parent = nullptr);

    VideoReceiver *videoReceiver() const { return m_videoReceiver; }
    void setVideoReceiver(VideoReceiver *receiver);
    QString message() const { return m_message; }
    bool messageIsError() const { return m_messageIsError; }

    /// The current picture of the session, null while there is none.
    QImage picture() const;

    Q_INVOKABLE bool copyToClipboard();
    /// Saves into folder (a local path or a file URL); returns the file's path, or an
    /// empty text when nothing was saved.
    Q_INVOKABLE QString saveTo(const QUrl &folder);

    /// "<code>-<yyyyMMdd-HHmmss>.png" made safe for a file name, with "-2", "-3"… when
    /// the folder already holds that name.
    static QString fileName(const QString &code, const QDateTime &time, const QStringList &taken);
    /// Writes image as PNG into folder under fileName(); never replaces a file, also one
    /// that appears meanwhile. Returns the path, or empty with *error set.
    static QString save(
        const QImage &image, const QString &folder, const QString &code, const QDateTime &time, QString *error);

signals:
    void videoReceiverChanged();
    void messageChanged();

private:
    void setMessage(const QString &text, bool isError);

    QPointer<VideoReceiver> m_videoReceiver;
    QString m_message;
    bool m_messageIsError = false;
};
