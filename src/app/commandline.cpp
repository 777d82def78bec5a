/*
 * Turns a program start, or the line handed over by a second start, into a StartRequest. Both ways
 * meet in startRequestFrom(), which checks a code directly and a link through
 * sessionCodeFromLink(), so the same rules apply to either source. parseCommandLine() also stores
 * the unjudged input as a hand-over line, which startRequestFromHandOver() takes apart and judges
 * afresh.
 */
#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QUrl>

namespace {

const QString LinkScheme = QStringLiteral("kordex");
const QString LinkHost = QStringLiteral("session");
constexpr int MaxCodeLength = 64;
// Long enough for any code; keeps a hostile argument out of the message in full.
constexpr int MaxShownLength = 80;

// Makes outside text fit for a message. The loop runs over UTF-16 units, so a character stored as
// a surrogate pair becomes two question marks. A text of 100 characters is cut to 80 plus an
// ellipsis.
QString shown(const QString &text)
{
    QString simple;
    for (const QChar c : text)
        simple += c.isPrint() ? c : QChar(u'?');
    if (simple.size() > MaxShownLength)
        simple = simple.left(MaxShownLength) + QChar(0x2026);
    return simple;
}

QString notACodeText(const QString &code)
{
    return QCoreApplication::translate(
        "CommandLine", "«%1» — не код сеанса: код состоит из латинских букв, цифр, «-» и «_»")
        .arg(shown(code));
}

} // namespace

bool isPlainSessionCode(const QString &text)
{
    if (text.isEmpty() || text.size() > MaxCodeLength)
        return false;
    // Explicit ASCII ranges are used because QChar::isLetterOrNumber() would also accept Cyrillic
    // letters that look like Latin ones.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'-'
            || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

QString sessionCodeFromLink(const QString &link, QString *refusal)
{
    // Strict mode makes a malformed link invalid instead of having QUrl repair it.
    const QUrl url(link, QUrl::StrictMode);
    const QString notALink
        = QCoreApplication::translate("CommandLine", "Ссылка «%1» не открыта: ожидается kordex://session/<код>")
              .arg(shown(link));
    // port() is -1 when the link names none, so even an explicit port number refuses the link.
    if (!url.isValid() || url.scheme().compare(LinkScheme, Qt::CaseInsensitive) != 0
        || url.host().compare(LinkHost, Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty() || url.port() != -1
        || url.hasQuery() || url.hasFragment()) {
        *refusal = notALink;
        return {};
    }
    // Percent escapes are decoded before the code is checked, so an escaped slash is judged as a
    // slash and refused.
    QString path = url.path(QUrl::FullyDecoded);
    // "/AB12/" becomes "/AB12" and yields AB12. "/AB12//" keeps one slash, and the code test then
    // refuses "AB12/".
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Reached with an empty path, by a link with nothing after the host or with just a slash.
    if (!path.startsWith(QLatin1Char('/'))) {
        *refusal = notALink;
        return {};
    }
    const QString code = path.mid(1);
    if (!isPlainSessionCode(code)) {
        *refusal = code.isEmpty() ? notALink : notACodeText(code);
        return {};
    }
    // Clears what an earlier call may have left, so a returned code never comes with a refusal.
    refusal->clear();
    return code;
}

StartRequest startRequestFrom(const QString &code, bool codeGiven, const QStringList &positional)
{
    StartRequest request;
    // codeGiven counts as one even when the code is empty, so an empty "--code" value is refused
    // below instead of being taken for a plain start.
    if (int(codeGiven) + positional.size() > 1) {
        request.refusal = QCoreApplication::translate("CommandLine", "Укажите один код или одну ссылку");
        return request;
    }
    if (codeGiven) {
        if (isPlainSessionCode(code))
            request.code = code;
        else
            request.refusal = notACodeText(code);
    } else if (!positional.isEmpty()) {
        request.code = sessionCodeFromLink(positional.constFirst(), &request.refusal);
    }
    return request;
}

// Passes the text on unchecked. By the time "link" is built there is exactly one positional
// argument, so the join returns it unchanged.
QByteArray handOverLine(const QString &code, bool codeGiven, const QStringList &positional)
{
    if (int(codeGiven) + positional.size() > 1)
        return "many";
    if (codeGiven)
        return "code " + code.toUtf8();
    if (!positional.isEmpty())
        return "link " + positional.join(QLatin1Char(' ')).toUtf8();
    return "show";
}

StartRequest startRequestFromHandOver(const QByteArray &line)
{
    // Both "code " and "link " are 5 bytes long; the text is unused for other lines.
    const QString text = QString::fromUtf8(line.mid(5));
    if (line.startsWith("code "))
        return startRequestFrom(text, true, {});
    if (line.startsWith("link "))
        return startRequestFrom({}, false, { text });
    // Rebuilds a conflict from one code and one empty positional: 1 + 1 is over the limit, so the
    // usual refusal results.
    if (line == "many")
        return startRequestFrom({}, true, { QString() });
    return {};
}

StartRequest parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("CommandLine", "Просмотр и управление экраном кассового терминала."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption codeOption(QStringLiteral("code"),
        QCoreApplication::translate("CommandLine", "Подключиться к сеансу с этим кодом."),
        QCoreApplication::translate("CommandLine", "код"));
    const QCommandLineOption replayOption(QStringLiteral("replay"),
        QCoreApplication::translate("CommandLine", "Воспроизвести запись сеанса."),
        QCoreApplication::translate("CommandLine", "файл"));
    parser.addOption(codeOption);
    parser.addOption(replayOption);
    parser.addPositionalArgument(QCoreApplication::translate("CommandLine", "ссылка"),
        QCoreApplication::translate("CommandLine", "Ссылка kordex://session/<код>: подключиться к этому сеансу."));
    parser.process(arguments);

    StartRequest request
        = startRequestFrom(parser.value(codeOption), parser.isSet(codeOption), parser.positionalArguments());
    // Set independently of the code, so a request can carry both a recording and a code or
    // refusal.
    request.replayFile = parser.value(replayOption);
    // Built from the raw values even if they were refused above. The recording is not part of it:
    // a start with just "--replay" hands over "show".
    request.handOver = handOverLine(parser.value(codeOption), parser.isSet(codeOption), parser.positionalArguments());
    return request;
}
