#pragma once
#include <QObject>
#include <QQmlEngine>
class PointBroker : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    using QObject::QObject;
};
