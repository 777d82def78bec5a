#pragma once

#include <QStringList>

class QCoreApplication;

/// Installs Qt's own Russian translations on app (the interface is Russian throughout),
/// so that texts Qt draws itself, such as the folder picker's buttons, are Russian too.
/// Returns the catalogues installed; a missing one is left out without complaint.
QStringList installQtTranslations(QCoreApplication *app);
