#include "qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QStringList installQtTranslations(QCoreApplication *app)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QStringList installed;
    // qtdeclarative holds the Quick dialogs' texts; not every installation ships it.
    for (const QString &catalogue : { QStringLiteral("qtbase"), QStringLiteral("qtdeclarative") }) {
        auto *translator = new QTranslator(app);
        if (translator->load(russian, catalogue, QStringLiteral("_"), folder) && app->installTranslator(translator))
            installed << catalogue;
        else
            delete translator;
    }
    return installed;
}
