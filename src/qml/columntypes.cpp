/*
 * Passes the type to isNumericType() unchanged, so QML follows the same rule.
 */
#include "columntypes.h"

#include "remotedbmodel.h"

ColumnTypes::ColumnTypes(QObject *parent)
    : QObject(parent)
{
}

bool ColumnTypes::isNumeric(const QString &type) const
{
    return isNumericType(type);
}
