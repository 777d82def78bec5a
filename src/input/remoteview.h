#pragma once
#include <QQuickItem>
class RemoteView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
public:
    RemoteView() = default;
};
