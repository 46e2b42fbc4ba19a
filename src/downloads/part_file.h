#pragma once

#include <QFile>
#include <QString>

#include <cstddef>

namespace venquil::downloads {

// A download's file while it arrives: written under a temporary name beside the target
// ("<name>.part", created exclusively, readable by the owner only) and moved over the target
// only once it is complete, so that a failed or interrupted transfer never damages a file
// that is already there. Not committed, the temporary file is removed.
class PartFile {
public:
    explicit PartFile(QString target);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the temporary file. A name left over by an earlier run, or held by a symbolic
    // link (dangling or not), is not reused: the next free one ("<name>.2.part", ...) is
    // taken instead.
    bool open();
    bool write(const char* data, std::size_t size);
    // Closes the file and moves it over the target; on failure the temporary file is removed.
    bool commit();
    // Closes and removes the temporary file.
    void discard();

    bool is_open() const { return file_.isOpen(); }
    QString temporary_path() const { return file_.fileName(); }

private:
    QString target_;
    QFile file_;
    bool created_ = false;
};

// Moves from over to, replacing a file that is already there, in one step.
bool replace_file(const QString& from, const QString& to);

}  // namespace venquil::downloads
