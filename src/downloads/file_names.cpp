#include "downloads/file_names.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace venquil::downloads {

namespace {

// Bidirectional controls reorder what the user sees: "invoice\u202efdp.exe.pdf" reads as a PDF.
bool is_bidi_control(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

bool is_forbidden(QChar c)
{
    const char16_t code = c.unicode();
    // C0, DEL and C1 control characters.
    if (code < 32 || (code >= 0x7F && code <= 0x9F))
        return true;
    return is_bidi_control(code) || QStringLiteral("\\/:*?\"<>|").contains(c);
}

bool is_device_name(const QString& name)
{
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    const QString upper = name.toUpper();
    if (plain.contains(upper))
        return true;
    // The size test comes first because upper[3] needs four characters; COM1 to COM9 match, COM0
    // and COM10 do not.
    return upper.size() == 4 && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT")))
        && upper[3] >= QLatin1Char('1') && upper[3] <= QLatin1Char('9');
}

void drop_trailing_dots_and_spaces(QString& text)
{
    while (!text.isEmpty() && (text.back() == QLatin1Char('.') || text.back() == QLatin1Char(' ')))
        text.chop(1);
}

}  // namespace

QString cut_utf8(const QString& text, int max_bytes)
{
    int bytes = 0;
    int end = 0;
    while (end < text.size()) {
        // An unpaired surrogate counts as one unit of three bytes, as wide as the replacement
        // character toUtf8 writes for it.
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(text[end], text[end + 1]) : text[end].unicode();
        const int width = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + width > max_bytes)
            break;
        bytes += width;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

QString base_name_for_title(const QString& title)
{
    QString base = title.isEmpty() ? QStringLiteral("download") : title;
    for (QChar& c : base) {
        if (is_forbidden(c))
            c = QLatin1Char('_');
    }
    return base;
}

QString fit_file_name(QString stem, const QString& tail, const QString& extension)
{
    // Windows drops trailing dots and spaces from names, so "Book." and "Book" would meet.
    drop_trailing_dots_and_spaces(stem);
    // A title such as "..." is not empty in base_name_for_title but is by now.
    if (stem.isEmpty())
        stem = QStringLiteral("download");
    // A leading dot hides the file on Linux and macOS.
    if (stem.front() == QLatin1Char('.'))
        stem.front() = QLatin1Char('_');
    // Windows opens the device, not a file, for CON, CON.txt and "CON .pdf", in any case.
    QString first_part = stem.section(QLatin1Char('.'), 0, 0);
    drop_trailing_dots_and_spaces(first_part);
    // first_part is a prefix of stem, so its trimmed size is where the underscore goes: "CON .x"
    // becomes "CON_ .x".
    if (is_device_name(first_part))
        stem.insert(first_part.size(), QLatin1Char('_'));

    // With ".pdf" alone 251 bytes remain for the stem, with " (2)" as well 247. A stem of
    // three-byte characters is then cut to 83 or 82 of them.
    const int room = kMaxFileNameBytes - static_cast<int>((tail + extension).toUtf8().size());
    if (static_cast<int>(stem.toUtf8().size()) > room) {
        stem = cut_utf8(stem, std::max(room, 1));
        // The cut can expose a dot or space that stood inside the stem.
        drop_trailing_dots_and_spaces(stem);
        if (stem.isEmpty())
            stem = QStringLiteral("_");
    }
    return stem + tail + extension;
}

QString file_name_for_title(const QString& title)
{
    return fit_file_name(base_name_for_title(title), QString(), QStringLiteral(".pdf"));
}

QString folder_name_for(const QString& name)
{
    QString folder = name.trimmed();
    if (folder.isEmpty())
        return QStringLiteral("_");
    folder = base_name_for_title(folder);
    // "." and ".." would name the folder itself or its parent.
    if (folder.front() == QLatin1Char('.'))
        folder.front() = QLatin1Char('_');
    return fit_file_name(folder, QString(), QString());
}

namespace {

QString name_key(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/')).toCaseFolded();
}

}  // namespace

void BatchFileNames::reserve(const QString& path)
{
    taken_.insert(name_key(path));
}

QString BatchFileNames::take(const QString& title, const QStringList& subfolders)
{
    const QString stem = base_name_for_title(title);
    const QString prefix = subfolders.isEmpty() ? QString() : subfolders.join(QLatin1Char('/')) + QLatin1Char('/');
    for (int copy = 1;; ++copy) {
        const QString tail = copy == 1 ? QString() : QStringLiteral(" (%1)").arg(copy);
        const QString name = fit_file_name(stem, tail, QStringLiteral(".pdf"));
        const QString key = name_key(prefix + name);
        if (!taken_.contains(key)) {
            taken_.insert(key);
            return name;
        }
    }
}

QString join_folder(const QString& folder, const QString& name, bool windows)
{
    const QChar separator = windows ? QLatin1Char('\\') : QLatin1Char('/');
    // Windows takes both slashes as separators; elsewhere a backslash is an ordinary character of
    // a folder's name.
    if (folder.endsWith(separator) || (windows && folder.endsWith(QLatin1Char('/'))))
        return folder + name;
    return folder + separator + name;
}

QString join_folders(QString folder, const QStringList& names, bool windows)
{
    for (const QString& name : names)
        folder = join_folder(folder, name, windows);
    return folder;
}

QString path_below(const QString& folder, const QString& path, bool windows)
{
    QString base = folder;
    QString full = path;
    if (windows) {
        base.replace(QLatin1Char('\\'), QLatin1Char('/'));
        full.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const Qt::CaseSensitivity cs = windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!base.isEmpty() && full.size() > base.size() && full.startsWith(base, cs))
        return full.mid(base.size());
    return full.mid(full.lastIndexOf(QLatin1Char('/')) + 1);
}

FailReason make_folders_below(const QString& folder, const QString& path, bool windows)
{
    QStringList names = path_below(folder, path, windows).split(QLatin1Char('/'));
    // A bare file name: the file lies in folder itself, or elsewhere.
    if (names.size() < 2)
        return {};
    names.removeLast();
    // A continued batch's folder (the one holding all its files) may be gone as a whole.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return {Failure::folder_not_made, 0, folder};
    QString at = folder;
    for (const QString& name : names) {
        at = join_folder(at, name, windows);
        const QFileInfo info(at);
        if (info.isDir())
            continue;
        // A file, or a link that leads nowhere, where the folder should be: never replaced.
        if (info.exists() || info.isSymLink())
            return {Failure::folder_blocked, 0, name};
        // Another transfer of the batch may make the same folder at the same moment.
        if (!QDir().mkdir(at) && !QFileInfo(at).isDir())
            return {Failure::folder_not_made, 0, name};
    }
    return {};
}

}  // namespace venquil::downloads
