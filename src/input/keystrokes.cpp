/*
 * Builds press and release objects for key combinations and typed text, with the same four members
 * that EventManager gives to real key events. Combinations come from a fixed table and are
 * expanded with a running modifier state. Typing and counting walk the text through the same
 * forEachTyped, so typedLength equals the number of press and release pairs that typing returns.
 * Nothing is sent or remembered here; the caller passes the objects on in order.
 */
#include "keystrokes.h"

#include <QEvent>

namespace {

struct Named
{
    const char *name;
    QList<int> keys;
};

const QList<Named> &combinations()
{
    static const QList<Named> list = [] {
        QList<Named> named {
            { "Ctrl+Alt+Del", { Qt::Key_Control, Qt::Key_Alt, Qt::Key_Delete } },
            { "Alt+Tab", { Qt::Key_Alt, Qt::Key_Tab } },
            { "Alt+F4", { Qt::Key_Alt, Qt::Key_F4 } },
            { "Win", { Qt::Key_Meta } },
            { "Ctrl+Esc", { Qt::Key_Control, Qt::Key_Escape } },
            { "Print Screen", { Qt::Key_Print } },
        };
        static const char *const functionKeys[]
            = { "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12" };
        // Qt numbers the function keys consecutively, so i = 0 gives Key_F1 and i = 11 gives
        // Key_F12.
        for (int i = 0; i < 12; ++i)
            named.append({ functionKeys[i], { Qt::Key_F1 + i } });
        return named;
    }();
    return list;
}

// Other keys give NoModifier, which is zero, so combination can set and clear the result for any
// key without a test.
Qt::KeyboardModifier modifierOf(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    case Qt::Key_Control:
        return Qt::ControlModifier;
    case Qt::Key_Alt:
        return Qt::AltModifier;
    case Qt::Key_Meta:
        return Qt::MetaModifier;
    default:
        return Qt::NoModifier;
    }
}

// What a desktop keyboard puts into "text" for the keys of the combinations.
QString textOf(int key)
{
    switch (key) {
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    case Qt::Key_Escape:
        return QStringLiteral("\x1b");
    case Qt::Key_Delete:
        return QStringLiteral("\x7f");
    default:
        return {};
    }
}

QJsonObject keyObject(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    return QJsonObject { { QLatin1String("type"), int(type) }, { QLatin1String("key"), key },
        { QLatin1String("modifiers"), int(modifiers.toInt()) }, { QLatin1String("text"), text } };
}

// Calls visit(key, text, modifiers) for every character that is typed.
template <typename Visit> void forEachTyped(const QString &text, Visit visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            // Skips the LF of a CR LF pair, which would otherwise type Return twice.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            visit(int(Qt::Key_Return), QStringLiteral("\r"), Qt::NoModifier);
            continue;
        }
        if (c == u'\t') {
            visit(int(Qt::Key_Tab), QStringLiteral("\t"), Qt::NoModifier);
            continue;
        }
        char32_t codePoint = c.unicode();
        QString characterText(c);
        // A character outside the basic plane takes two QChars but is visited once, with both as
        // its text; half a pair on its own is left out.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(c, text.at(i + 1));
            characterText = text.mid(i, 2);
            ++i;
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control) {
            continue;
        }
        // Qt names a letter's key by its capital, and a capital comes with Shift.
        const char32_t upper = QChar::toUpper(codePoint);
        // Shift needs a character that is its own capital and has a different small form: "A" gets
        // it, "a" does not, and neither does "1", whose two forms are equal.
        const Qt::KeyboardModifiers modifiers
            = upper == codePoint && QChar::toLower(codePoint) != codePoint ? Qt::ShiftModifier : Qt::NoModifier;
        visit(int(upper), characterText, modifiers);
    }
}

} // namespace

QStringList KeyStrokes::combinationNames()
{
    QStringList names;
    for (const Named &named : combinations())
        names << QLatin1String(named.name);
    return names;
}

QList<int> KeyStrokes::combinationKeys(const QString &name)
{
    for (const Named &named : combinations()) {
        // The match is exact, including case and spaces.
        if (name == QLatin1String(named.name))
            return named.keys;
    }
    return {};
}

QList<QJsonObject> KeyStrokes::combination(const QList<int> &keys)
{
    QList<QJsonObject> objects;
    Qt::KeyboardModifiers held;
    for (int key : keys) {
        // The modifier is added before the press is built and removed before the release is built.
        // For Ctrl+Alt+Del the presses carry Ctrl, Ctrl+Alt, Ctrl+Alt, and the releases of Del,
        // Alt and Ctrl carry Ctrl+Alt, Ctrl and none.
        held |= modifierOf(key);
        objects << keyObject(QEvent::KeyPress, key, held, textOf(key));
    }
    for (auto it = keys.crbegin(); it != keys.crend(); ++it) {
        held &= ~Qt::KeyboardModifiers(modifierOf(*it));
        objects << keyObject(QEvent::KeyRelease, *it, held, textOf(*it));
    }
    return objects;
}

QList<QJsonObject> KeyStrokes::typing(const QString &text)
{
    QList<QJsonObject> objects;
    forEachTyped(text, [&](int key, const QString &characterText, Qt::KeyboardModifiers modifiers) {
        // Release directly follows press, and RemoteView relies on that when it takes objects two
        // at a time. A capital only carries Shift in its modifiers; no separate Shift key is
        // pressed.
        objects << keyObject(QEvent::KeyPress, key, modifiers, characterText)
                << keyObject(QEvent::KeyRelease, key, modifiers, characterText);
    });
    return objects;
}

int KeyStrokes::typedLength(const QString &text)
{
    int count = 0;
    // "a", CR LF and a tab count as 3, although the text holds four QChars.
    forEachTyped(text, [&](int, const QString &, Qt::KeyboardModifiers) { ++count; });
    return count;
}
