#include "jsontext.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// JSON's own whitespace, not QChar::isSpace().
bool isJsonSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

QString errorText(QJsonParseError::ParseError error)
{
    switch (error) {
    case QJsonParseError::UnterminatedObject:
        return QStringLiteral("объект не закрыт «}»");
    case QJsonParseError::MissingNameSeparator:
        return QStringLiteral("нет «:» после имени поля");
    case QJsonParseError::UnterminatedArray:
        return QStringLiteral("массив не закрыт «]»");
    case QJsonParseError::MissingValueSeparator:
        return QStringLiteral("нет «,» между значениями");
    case QJsonParseError::IllegalValue:
        return QStringLiteral("недопустимое значение");
    case QJsonParseError::TerminationByNumber:
        return QStringLiteral("текст обрывается на числе");
    case QJsonParseError::IllegalNumber:
        return QStringLiteral("неверное число");
    case QJsonParseError::IllegalEscapeSequence:
        return QStringLiteral("неверная escape-последовательность");
    case QJsonParseError::IllegalUTF8String:
        return QStringLiteral("неверный символ в строке");
    case QJsonParseError::UnterminatedString:
        return QStringLiteral("строка не закрыта кавычкой");
    case QJsonParseError::MissingObject:
        return QStringLiteral("ожидался объект или массив");
    case QJsonParseError::DeepNesting:
        return QStringLiteral("слишком глубокая вложенность");
    case QJsonParseError::DocumentTooLarge:
        return QStringLiteral("слишком большой документ");
    case QJsonParseError::GarbageAtEnd:
        return QStringLiteral("лишний текст после JSON");
    default:
        return QStringLiteral("ошибка разбора");
    }
}

void newLine(QString &out, int depth)
{
    out += u'\n';
    if (depth > 0)
        out += QString(2 * depth, u' ');
}

} // namespace

JsonText::JsonText(QObject *parent)
    : QObject(parent)
{
}

bool JsonText::looksLikeJson(const QString &text) const
{
    for (const QChar c : text) {
        if (!isJsonSpace(c))
            return c == u'{' || c == u'[';
    }
    return false;
}

QVariantMap JsonText::check(const QString &text) const
{
    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error;
    QJsonDocument::fromJson(utf8, &error);
    if (error.error == QJsonParseError::NoError)
        return { { QStringLiteral("valid"), true } };

    const QString prefix = QString::fromUtf8(utf8.left(qBound(0, error.offset, int(utf8.size()))));
    const int length = int(prefix.size());
    return {
        { QStringLiteral("valid"), false },
        { QStringLiteral("error"), errorText(error.error) },
        { QStringLiteral("line"), int(prefix.count(u'\n')) + 1 },
        { QStringLiteral("column"), length - int(prefix.lastIndexOf(u'\n')) },
        { QStringLiteral("position"), length },
    };
}

QString JsonText::reformat(const QString &text, bool indented) const
{
    QString out;
    out.reserve(indented ? text.size() + text.size() / 2 : text.size());
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (inString) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (isJsonSpace(c))
            continue;
        switch (c.unicode()) {
        case u'"':
            out += c;
            inString = true;
            break;
        case u',':
            out += c;
            if (indented)
                newLine(out, depth);
            break;
        case u':':
            out += c;
            if (indented)
                out += u' ';
            break;
        case u'{':
        case u'[': {
            out += c;
            const QChar closer = c == u'{' ? u'}' : u']';
            qsizetype next = i + 1;
            while (next < size && isJsonSpace(text.at(next)))
                ++next;
            if (next < size && text.at(next) == closer) {
                // Empty containers stay on one line.
                out += closer;
                i = next;
            } else {
                ++depth;
                if (indented)
                    newLine(out, depth);
            }
            break;
        }
        case u'}':
        case u']':
            --depth;
            if (indented)
                newLine(out, depth);
            out += c;
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}
