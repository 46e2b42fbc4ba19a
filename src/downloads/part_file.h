#pragma once

#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace venquil::downloads {

// A download's file while it arrives: written under a temporary name beside the target
// ("<name>.part", created exclusively, readable by the owner only) and moved over the target
// only once it is complete, so that a failed or interrupted transfer never damages a file
// that is already there. Not committed, the temporary file is removed. Its writes go to the
// page cache, on the network thread as the body arrives.
class PartFile {
public:
    // before_write: called before each write (a test's stalled disk); empty: nothing.
    explicit PartFile(QString target, std::function<void()> before_write = {});
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the temporary file. A name left over by an earlier run, or held by a symbolic
    // link (dangling or not), is not reused: the next free one ("<name>.2.part", ...) is
    // taken instead.
    bool open();
    // Reopens a temporary file of an earlier attempt or run to append to it. Only one of the
    // names open() would have chosen for this target is taken, and only a regular file with
    // one link, owned by the user, opened without following a link: never a document that a
    // hard or symbolic link at that name leads to.
    // in_place: opened to be written at any offset (a file fetched in parts), not appended to.
    bool adopt(const QString& part_path, bool in_place = false);
    bool write(const char* data, std::size_t size);
    // Writes at offset of the file; for a file fetched in parts. Not for two threads at once.
    bool write_at(std::uint64_t offset, const char* data, std::size_t size);
    // Gives the open file its full size, so that parts are written in place.
    bool allocate(std::uint64_t size);
    // The file's first bytes (at most size), read back.
    QByteArray head(std::size_t size) const;
    // Cuts the open file back to nothing, for a download that starts over.
    bool restart();
    // Closes the file and leaves it on disk, for a later attempt to resume.
    void keep();
    // The last write failed because the disk is full.
    bool disk_full() const { return file_.error() == QFileDevice::ResourceError; }
    qint64 size() const { return file_.size(); }
    // Closes the file and moves it over the target; on failure the temporary file is removed.
    bool commit();
    // Closes and removes the temporary file.
    void discard();

    bool is_open() const { return file_.isOpen(); }
    QString temporary_path() const { return path_; }

private:
    QString target_;
    QString path_;  // of the open temporary file
    QFile file_;
    bool created_ = false;
    const std::function<void()> before_write_;
};

// Whether part_path is one of the names PartFile::open chooses for save_path's temporary file
// ("<name>.part", "<name>.2.part", ...).
bool is_temporary_name_of(const QString& save_path, const QString& part_path);

// path as the platform's calls (platform/) take it: UTF-8 with native separators on Windows,
// the file system's encoding elsewhere.
std::string platform_path(const QString& path);

// Moves from over to, replacing a file that is already there, in one step.
bool replace_file(const QString& from, const QString& to);

}  // namespace venquil::downloads
