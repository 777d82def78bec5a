#pragma once

#include <QLocale>
#include <QStringList>

class QCoreApplication;

/// Whether the interface is Russian: the setting "ru" or "en" decides; "system" (or
/// anything else) follows the first of the system's interface languages.
bool russianInterface(const QString &setting, const QStringList &systemLanguages);

/// Installs the program's translations for the chosen language on app: in English the
/// program's own English texts (its source texts are Russian); in Russian Qt's own
/// Russian catalogues, so that texts Qt draws itself, such as the folder picker's
/// buttons, match the rest. Returns the catalogues installed; a missing one is left out
/// without complaint.
QStringList installTranslations(QCoreApplication *app, bool russian);

/// The locale that numbers inside the interface's texts are written in: that of the language
/// installTranslations last installed, Russian until then ("10 000" in Russian, "10,000" in
/// English).
QLocale interfaceLocale();
/// Sets the language interfaceLocale follows; installTranslations calls it.
void setInterfaceRussian(bool russian);

/// Qt's own Russian catalogues alone.
QStringList installQtTranslations(QCoreApplication *app);
