#pragma once

class QObject;
class QTranslator;

namespace venquil::gui {

// Installs Qt's own Chinese texts (qtbase_zh_CN: the standard buttons of message boxes, the file
// dialogs) whatever the system's locale, and makes Chinese the default locale. The translator
// belongs to owner; nullptr when the catalogue is found neither in Qt's translations folder nor
// in "translations" beside the program (where a Windows build ships it).
QTranslator* install_qt_translations(QObject* owner);

}  // namespace venquil::gui
