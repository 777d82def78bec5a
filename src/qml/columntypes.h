#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

/// The table model's reading of declared SQL types, for the documents.
class ColumnTypes : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ColumnTypes(QObject *parent = nullptr);

    /// See isNumericType in sqltext.h.
    Q_INVOKABLE bool isNumeric(const QString &type) const;
};
