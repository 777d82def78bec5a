/*
 * Three independent jobs on JSON text: a quick guess whether a string holds a container, a strict
 * check through Qt's parser, and a change of layout. Only the check parses; its failure becomes a
 * translated reason plus a place counted in characters of the original text. The layout change is
 * a single pass over the characters that tracks bracket depth and whether it is inside a string,
 * so it also runs on text the parser would refuse. No state is kept between calls.
 */
#include "jsontext.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// JSON's own whitespace, not QChar::isSpace().
bool isJsonSpace(QChar c)
{
    // QChar::isSpace() also accepts characters such as the no-break space, which are not
    // whitespace in JSON; dropping them would hide an error in the text.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

QString errorText(QJsonParseError::ParseError error)
{
    switch (error) {
    case QJsonParseError::UnterminatedObject:
        return QCoreApplication::translate("JsonText", "объект не закрыт «}»");
    case QJsonParseError::MissingNameSeparator:
        return QCoreApplication::translate("JsonText", "нет «:» после имени поля");
    case QJsonParseError::UnterminatedArray:
        return QCoreApplication::translate("JsonText", "массив не закрыт «]»");
    case QJsonParseError::MissingValueSeparator:
        return QCoreApplication::translate("JsonText", "нет «,» между значениями");
    case QJsonParseError::IllegalValue:
        return QCoreApplication::translate("JsonText", "недопустимое значение");
    case QJsonParseError::TerminationByNumber:
        return QCoreApplication::translate("JsonText", "текст обрывается на числе");
    case QJsonParseError::IllegalNumber:
        return QCoreApplication::translate("JsonText", "неверное число");
    case QJsonParseError::IllegalEscapeSequence:
        return QCoreApplication::translate("JsonText", "неверная escape-последовательность");
    case QJsonParseError::IllegalUTF8String:
        return QCoreApplication::translate("JsonText", "неверный символ в строке");
    case QJsonParseError::UnterminatedString:
        return QCoreApplication::translate("JsonText", "строка не закрыта кавычкой");
    case QJsonParseError::MissingObject:
        return QCoreApplication::translate("JsonText", "ожидался объект или массив");
    case QJsonParseError::DeepNesting:
        return QCoreApplication::translate("JsonText", "слишком глубокая вложенность");
    case QJsonParseError::DocumentTooLarge:
        return QCoreApplication::translate("JsonText", "слишком большой документ");
    case QJsonParseError::GarbageAtEnd:
        return QCoreApplication::translate("JsonText", "лишний текст после JSON");
    default:
        return QCoreApplication::translate("JsonText", "ошибка разбора");
    }
}

void newLine(QString &out, int depth)
{
    out += u'\n';
    // Depth can fall below zero when the text has more closers than openers.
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
    // Empty or blank text ends here; a bare number or string was already refused at its first
    // character.
    return false;
}

QVariantMap JsonText::check(const QString &text) const
{
    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error;
    QJsonDocument::fromJson(utf8, &error);
    if (error.error == QJsonParseError::NoError)
        return { { QStringLiteral("valid"), true } };

    // The parser counts UTF-8 bytes, while the caller needs QString positions, so the bytes before
    // the error are decoded and measured: ["é", is 6 bytes but 5 characters.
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
            // The flag covers exactly one character: in "a\\" the second backslash clears it, so
            // the quote after it closes the string.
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
                // Jumps past the closer, so its own case never runs and depth, not raised here,
                // stays balanced.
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
            // Lowered before the line break so that the closer aligns with the line that opened
            // it: in [{"a":1}] the brace goes from depth 2 to 1 and is indented by two spaces.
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
