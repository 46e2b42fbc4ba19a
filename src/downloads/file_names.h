#pragma once

#include <QSet>
#include <QString>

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

// Names of one folder-mode batch: "title.pdf", then "title (2).pdf", ... for titles that give
// the same name. Names differing only in case count as the same, as on Windows and macOS.
class BatchFileNames {
public:
    QString take(const QString& title);
    // A name already used in the folder by an earlier batch of the same books.
    void reserve(const QString& name);

private:
    QSet<QString> taken_;  // case-folded
};

// The folder and a file name joined by the system's separator, none added when the folder
// already ends with one.
QString join_folder(const QString& folder, const QString& name, bool windows);

// text cut to at most max_bytes of UTF-8, at a character boundary.
QString cut_utf8(const QString& text, int max_bytes);

}  // namespace venquil::downloads
