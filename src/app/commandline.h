#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

/// What the program was asked to do when it was started: connect to a session, play a
/// recording, or just show its window. Built from the command line, or from what a second
/// start hands over; both are outside input.
struct StartRequest
{
    /// A plain session code to connect to, or empty.
    QString code;
    /// A session recording to play, or empty.
    QString replayFile;
    /// Set when a code or a link was given but refused; the code stays empty then.
    QString refusal;
    /// What a second start hands to the running receiver: the code or link as given, to be
    /// judged there again (see handOverLine()).
    QByteArray handOver;
};

/// The line a second start sends to the running one: "code <text>", "link <text>", "many"
/// (more than one of them) or "show".
QByteArray handOverLine(const QString &code, bool codeGiven, const QStringList &positional);
/// The request of a line made by handOverLine(); a line of another shape shows the window.
StartRequest startRequestFromHandOver(const QByteArray &line);

/// Whether text, as it is, is a session code that may come from outside: 1 to 64 ASCII
/// letters, digits, '-' or '_'. A code typed into the tool bar is trimmed by the session
/// client instead; one from a link or another program has nothing around it to trim, and
/// anything else in it would end up in the room lookup's path.
bool isPlainSessionCode(const QString &text);

/// The session code of a "kordex://session/<code>" link, with at most one trailing slash.
/// Anything else in the link (user, port, query, fragment, more path) refuses it, because
/// a link may only choose the session, never where or how to connect. Empty with *refusal
/// set when the link is refused.
QString sessionCodeFromLink(const QString &link, QString *refusal);

/// Turns the "--code" value and the positional arguments into a request; the refusal
/// names what was wrong in Russian, for the operator.
StartRequest startRequestFrom(const QString &code, bool codeGiven, const QStringList &positional);

/// Parses the program's arguments (QCoreApplication::arguments()). "--help" and
/// "--version" print and end the process, as do unknown options, which say so.
StartRequest parseCommandLine(const QStringList &arguments);
