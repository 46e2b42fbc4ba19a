#pragma once

#include "downloads/fail_reason.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace venquil::downloads {

// Longest file name, in UTF-8 bytes, that every supported file system takes (255 bytes on
// Linux and macOS; NTFS counts 255 UTF-16 units, never more than the UTF-8 bytes).
inline constexpr int kMaxFileNameBytes = 255;

// The base name of a textbook title: "download" for an empty title, and every character that
// a file name may not hold (separators, \ / : * ? " < > |, C0, DEL and C1 control characters,
// bidirectional controls) replaced by "_".
QString base_name_for_title(const QString& title);

// stem + tail + extension as a name that every system accepts: trailing dots and spaces of the
// stem dropped, a leading dot replaced by "_" (no hidden file), a Windows device name (CON, NUL, COM1, ...) made harmless, and the stem cut at a
// character boundary so that the whole name fits in kMaxFileNameBytes. tail and extension are
// kept whole. The stem must already hold only allowed characters.
QString fit_file_name(QString stem, const QString& tail, const QString& extension);

// The file name of one title, "title.pdf", made safe as above: no separator, no path. The
// single-file save dialog offers it.
QString file_name_for_title(const QString& title);

// A catalog level's name as the name of a folder: the file-name rules above (the same characters
// replaced, trailing dots and spaces dropped, a leading dot replaced, device names made harmless,
// at most kMaxFileNameBytes), trimmed, "_" when nothing is left. Never a path, never "." or "..".
QString folder_name_for(const QString& name);

// The names of the catalog's levels that hold the book of a page link, from the top level down
// (as the catalog names them); empty for a book the catalog does not place.
using BookPlaceOf = std::function<std::vector<std::string>(const QString& page_link)>;

// Names of one folder-mode batch: "title.pdf", then "title (2).pdf", ... for titles that give
// the same name in the same folder. Names differing only in case count as the same, as on
// Windows and macOS.
class BatchFileNames {
public:
    // subfolders: the folder names (already safe) between the batch's folder and the file.
    QString take(const QString& title, const QStringList& subfolders = {});
    // A path below the batch's folder ("name.pdf", "a/b/name.pdf") already used by an earlier
    // batch of the same books.
    void reserve(const QString& path);

private:
    QSet<QString> taken_;  // relative paths, "/"-separated, case-folded
};

// The folder and a file name joined by the system's separator, none added when the folder
// already ends with one.
QString join_folder(const QString& folder, const QString& name, bool windows);

// The folder joined with each of names in turn.
QString join_folders(QString folder, const QStringList& names, bool windows);

// The part of path below folder ("a/b/name.pdf" for "<folder>/a/b/name.pdf"), or its bare file
// name when it does not lie below folder.
QString path_below(const QString& folder, const QString& path, bool windows);

// Makes the folders between folder and the file at path that are missing; an existing folder
// (or a link to one) is used. Nothing is done for a path that does not lie in a subfolder of
// folder. Returns why it failed (a file where a folder should be), or none.
FailReason make_folders_below(const QString& folder, const QString& path, bool windows);

// text cut to at most max_bytes of UTF-8, at a character boundary.
QString cut_utf8(const QString& text, int max_bytes);

}  // namespace venquil::downloads
