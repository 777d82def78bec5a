#pragma once
#include <QObject>
#include <QQmlEngine>
class JsonText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    JsonText() = default;
    Q_INVOKABLE bool looksLikeJson(const QString &t) const { return t.startsWith('{'); }
};
