#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

/// Checks and re-lays-out JSON held as cell text. It works on the characters, so strings,
/// member order and numbers stay exactly as typed.
class JsonText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit JsonText(QObject *parent = nullptr);

    /// True when the first non-whitespace character opens an object or an array.
    Q_INVOKABLE bool looksLikeJson(const QString &text) const;
    /// {"valid": true}, or {"valid": false, "error", "line", "column", "position"}.
    Q_INVOKABLE QVariantMap check(const QString &text) const;
    /// Two spaces per level when indented, otherwise one line without whitespace outside strings.
    Q_INVOKABLE QString reformat(const QString &text, bool indented) const;
};
