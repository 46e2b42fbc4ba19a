/*
 * Sets the default locale, then tries Qt's translations folder and the one beside the program in
 * turn, keeping the first catalogue that both loads and installs. The locale stays Chinese even
 * when neither does.
 */
#include "gui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace venquil::gui {

QTranslator* install_qt_translations(QObject* owner)
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto* translator = new QTranslator(owner);
    const QString folders[] = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                               QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    for (const QString& folder : folders) {
        if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator))
            return translator;
    }
    // Deleted here rather than left to owner, which would otherwise hold an unused translator.
    delete translator;
    return nullptr;
}

}  // namespace venquil::gui
