#pragma once

#include <QString>

#include <cstdint>
#include <utility>

namespace venquil::downloads {

// Why a file did not arrive, kept as a value up to where it is shown: reason_text gives the
// words, the same in the download list, the summary and on the command line.
enum class Failure : std::uint8_t {
    none,
    // The link named no book.
    not_a_book_page,
    book_not_found,
    no_answer,  // the service did not answer the page's document
    status,     // the service answered with FailReason::status (the page's document or the file)
    // The file.
    disk_full,
    folder_unwritable,
    file_unwritable,
    not_a_regular_file,  // at the save path
    bad_save_path,
    existing_not_pdf,    // the file at the save path, which is then not replaced
    token_refused,
    not_whole,  // an answer that cannot be told to be the whole file
    not_pdf,
    incomplete,
    cannot_connect,
    timeout,
    connection_lost,
    bad_certificate,
    no_secure_connection,
    transfer_error,
    folder_not_made,  // FailReason::detail: the folder
    folder_blocked,   // a file where the folder FailReason::detail should be
    not_started,
    program_fault,
    // An earlier run's reason, read back as the words it was shown with (FailReason::detail).
    earlier,
};

struct FailReason {
    FailReason() = default;
    FailReason(Failure why, long status_code = 0, QString what = {})
        : kind(why), status(status_code), detail(std::move(what))
    {
    }

    Failure kind = Failure::none;
    long status = 0;  // Failure::status
    QString detail;   // a folder's name, or an earlier run's words

    bool operator==(const FailReason&) const = default;
    bool empty() const { return kind == Failure::none; }
};

// "服务器返回 404", "连接中断", ...; empty for none.
QString reason_text(const FailReason& reason);

}  // namespace venquil::downloads
