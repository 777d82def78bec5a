#include "jsontext.h"

namespace {

// JSON's own whitespace, not QChar::isSpace().
bool isJsonSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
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
    Q_UNUSED(text);
    return {};
}

QString JsonText::reformat(const QString &text, bool indented) const
{
    Q_UNUSED(text);
    Q_UNUSED(indented);
    return {};
}
