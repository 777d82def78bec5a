#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

/// Key-event objects that no Qt key event of the operator's desktop produces: the
/// combinations that desktop keeps for itself, and text typed as key presses.
class KeyStrokes
{
public:
    /// Names of the combinations offered to the operator, in menu order.
    static QStringList combinationNames();
    /// The Qt key codes of a named combination, in pressing order; empty for an unknown name.
    static QList<int> combinationKeys(const QString &name);
    /// Presses of keys in order, then releases in reverse order. Each object's
    /// "modifiers" is the modifier state after it, as a real keyboard reports it.
    static QList<QJsonObject> combination(const QList<int> &keys);
    /// A press and a release for every character: a newline (CR, LF or CR LF) is Return,
    /// a tab is Tab, other control characters are left out.
    static QList<QJsonObject> typing(const QString &text);
    /// The characters that typing(text) presses, counted as the operator reads them.
    static int typedLength(const QString &text);
};
