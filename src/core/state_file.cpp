#include "core/state_file.h"

#include "platform/file_replace.h"

#include <QFile>
#include <QTemporaryFile>

namespace venquil::core {

bool write_state_file(const QString& path, std::initializer_list<std::string_view> parts)
{
    // QTemporaryFile opens with O_CREAT | O_EXCL (no link is followed, no file reused) and 0600.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open())
        return false;
    bool wrote = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const std::string_view part : parts)
        wrote = wrote && file.write(part.data(), static_cast<qint64>(part.size())) == static_cast<qint64>(part.size());
    file.close();
    // rename() replaces the directory entry at path, whatever it is: a link there is not followed.
    wrote = wrote && file.error() == QFileDevice::NoError
            && platform::replace_file(QFile::encodeName(file.fileName()).toStdString(),
                                      QFile::encodeName(path).toStdString());
    if (!wrote)
        QFile::remove(file.fileName());
    return wrote;
}

}  // namespace venquil::core
