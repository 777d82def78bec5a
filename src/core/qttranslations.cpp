#include "qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Set once at start-up, before any text is built; the language changes only with a restart.
bool interfaceIsRussian = true;

} // namespace

QLocale interfaceLocale()
{
    return interfaceIsRussian ? QLocale(QLocale::Russian) : QLocale(QLocale::English, QLocale::UnitedStates);
}

void setInterfaceRussian(bool russian)
{
    interfaceIsRussian = russian;
}

bool russianInterface(const QString &setting, const QStringList &systemLanguages)
{
    if (setting == QLatin1String("ru"))
        return true;
    if (setting == QLatin1String("en"))
        return false;
    // Only the first language counts: it is the one the operator reads the system in.
    return !systemLanguages.isEmpty() && QLocale(systemLanguages.constFirst()).language() == QLocale::Russian;
}

QStringList installTranslations(QCoreApplication *app, bool russian)
{
    setInterfaceRussian(russian);
    if (!russian) {
        // Qt's own texts are English already.
        auto *translator = new QTranslator(app);
        if (translator->load(QStringLiteral(":/i18n/kordex_en.qm")) && app->installTranslator(translator))
            return { QStringLiteral("kordex") };
        delete translator;
        return {};
    }
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    QStringList installed;
    // qtdeclarative holds the Quick dialogs' texts; not every installation ships it.
    for (const QString &catalogue : { QStringLiteral("qtbase"), QStringLiteral("qtdeclarative") }) {
        auto *translator = new QTranslator(app);
        if (translator->load(locale, catalogue, QStringLiteral("_"), folder) && app->installTranslator(translator))
            installed << catalogue;
        else
            delete translator;
    }
    return installed;
}

QStringList installQtTranslations(QCoreApplication *app)
{
    return installTranslations(app, true);
}
