#include "downloads/part_file.h"

#include "downloads/file_names.h"
#include "platform/file_replace.h"
#include "platform/owned_file.h"

#include <QDir>
#include <QFileInfo>

namespace venquil::downloads {

namespace {

// Tries this many temporary names before giving up.
constexpr int kTemporaryNames = 100;

QString temporary_name(const QString& target, int attempt)
{
    const QFileInfo info(target);
    const QString suffix = attempt == 1 ? QStringLiteral(".part") : QStringLiteral(".%1.part").arg(attempt);
    // The target's own name may already use the whole length a name may have.
    const QString name = cut_utf8(info.fileName(), kMaxFileNameBytes - static_cast<int>(suffix.size())) + suffix;
    return info.dir().filePath(name);
}

}  // namespace

std::string platform_path(const QString& path)
{
#ifdef _WIN32
    return QDir::toNativeSeparators(path).toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

bool is_temporary_name_of(const QString& save_path, const QString& part_path)
{
    const QString wanted = QFileInfo(part_path).absoluteFilePath();
    for (int attempt = 1; attempt <= kTemporaryNames; ++attempt) {
        if (QFileInfo(temporary_name(save_path, attempt)).absoluteFilePath() == wanted)
            return true;
    }
    return false;
}

bool replace_file(const QString& from, const QString& to)
{
    return platform::replace_file(platform_path(from), platform_path(to));
}

PartFile::PartFile(QString target, std::function<void()> before_write)
    : target_(std::move(target)), before_write_(std::move(before_write))
{
}

PartFile::~PartFile()
{
    discard();
}

bool PartFile::open()
{
    for (int attempt = 1; attempt <= kTemporaryNames; ++attempt) {
        path_ = temporary_name(target_, attempt);
        file_.setFileName(path_);
        if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            created_ = true;
            return true;
        }
        // Only a name that is taken is worth another try; a folder we cannot write is not. A
        // symbolic link takes the name even when it points nowhere (exists() follows it), and
        // NewOnly never opens through it.
        const QFileInfo taken(file_.fileName());
        if (!taken.exists() && !taken.isSymLink())
            return false;
    }
    return false;
}

bool PartFile::adopt(const QString& part_path, bool in_place)
{
    if (!is_temporary_name_of(target_, part_path))
        return false;
    const QString wanted = QFileInfo(part_path).absoluteFilePath();
    const std::string native = platform_path(wanted);
    const int fd = in_place ? platform::open_owned_file_for_writing(native) : platform::open_owned_file_for_append(native);
    if (fd < 0)
        return false;
    const QIODevice::OpenMode mode = in_place ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::Append;
    if (!file_.open(fd, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        platform::close_file(fd);
        return false;
    }
    path_ = wanted;
    created_ = true;
    return true;
}

bool PartFile::restart()
{
    return file_.isOpen() && file_.resize(0);
}

void PartFile::keep()
{
    if (file_.isOpen())
        file_.close();
    created_ = false;
}

bool PartFile::write(const char* data, std::size_t size)
{
    if (!file_.isOpen())
        return false;
    if (before_write_)
        before_write_();
    // A write cut short (the disk filled up part way) says nothing of why; the write of the
    // rest fails with the reason (a full disk, say).
    qint64 done = 0;
    while (done < static_cast<qint64>(size)) {
        const qint64 wrote = file_.write(data + done, static_cast<qint64>(size) - done);
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

bool PartFile::write_at(std::uint64_t offset, const char* data, std::size_t size)
{
    return file_.isOpen() && file_.seek(static_cast<qint64>(offset)) && write(data, size);
}

bool PartFile::allocate(std::uint64_t size)
{
    return file_.isOpen() && file_.resize(static_cast<qint64>(size));
}

QByteArray PartFile::head(std::size_t size) const
{
    QFile reader(path_);
    if (!reader.open(QIODevice::ReadOnly))
        return {};
    return reader.read(static_cast<qint64>(size));
}

bool PartFile::commit()
{
    if (!file_.isOpen())
        return false;
    // The finished file gets the permissions of the one it replaces, or the usual ones of a
    // new document; only the unfinished file is private.
    const QFileInfo existing(target_);
    const QFileDevice::Permissions permissions = existing.exists()
        ? existing.permissions()
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QFile::setPermissions(path_, permissions);  // a file system without permissions is no reason to fail
    file_.unsetError();
    file_.close();
    if (file_.error() != QFileDevice::NoError || !replace_file(path_, target_)) {
        discard();
        return false;
    }
    created_ = false;
    return true;
}

void PartFile::discard()
{
    if (file_.isOpen())
        file_.close();
    if (created_) {
        QFile::remove(path_);
        created_ = false;
    }
}

}  // namespace venquil::downloads
