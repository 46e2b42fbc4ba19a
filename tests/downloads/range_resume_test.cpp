// Retries, resumed transfers and repeated batches against a file server that serves ranges
// and validators and breaks where a test tells it to.
#include "download_fixture.h"
#include "ranged_file.h"
#include "raw_tls_server.h"

#include "catalog/book_places.h"
#include "catalog_testing.h"
#include "downloads/resume_index.h"
#include "downloads/retry_policy.h"

#include <QDateTime>

#include <condition_variable>

#include <unistd.h>
#include <QFileInfo>

namespace venquil::test {
namespace {

using Ending = RawTlsServer::Ending;
using Fault = RangedFile::Fault;
using namespace std::chrono_literals;

// 2109497 bytes. The number is odd, so kSize / 2 rounds down to 1054748 and a transfer cut there
// has 1054749 bytes left to fetch.
constexpr std::uint64_t kSize = (std::uint64_t{2} << 20) + 12345;
const QString kTitle = QStringLiteral("语文 三年级");

// Adds to the download fixture a server that can break an answer at a chosen byte, and a way to
// hold that break until the client has stored what it was sent. The inherited mutex guards waits
// and between_attempts, which are used while a batch runs; progress_mutex serves only the waiting
// for progress.
class RangeResumeTest : public DownloadTest {
protected:
    RangeResumeTest()
    {
        // The empty lock closes a gap: the waiter tests its condition under progress_mutex and
        // then sleeps, so a notification sent without taking the mutex could fall between the two
        // and be lost.
        view.on_progress = [this] {
            { std::lock_guard lock(progress_mutex); }
            progress_changed.notify_all();
        };
    }

    // A fault that cuts the answer at cut and ends it only once the transfer has written every
    // byte sent: a reset must not take back bytes the client had no time to read.
    Fault cut_once_delivered(std::uint64_t cut, Ending ending)
    {
        // The fields are, in order, the byte to cut at, how the connection ends, a status line,
        // extra headers and a Content-Range value. Those left empty keep the server's normal
        // answer.
        Fault fault{cut, ending, {}, {}, {}};
        // The hook holds the cut by value because it runs long after this function has returned.
        fault.at_cut = [this, cut] {
            std::unique_lock lock(progress_mutex);
            // Every chunk is followed by a refresh of the display, which wakes this.
            const bool delivered = progress_changed.wait_for(lock, 30s, [&] {
                // Only the last record is looked at, so this helper suits a batch whose last file
                // is the one being cut.
                const std::vector<downloads::download_state> records = downloader->records();
                return !records.empty() && records.back().downloaded_size >= cut;
            });
            // After 30 s the hook returns all the same: the cut goes ahead and the test is marked
            // as failed instead of hanging.
            EXPECT_TRUE(delivered) << "the transfer never wrote the bytes before the cut";
        };
        return fault;
    }

    // A single-file batch of a book whose file lies on the ranged server.
    QString ranged_book(const std::string& id, RangedFile& file)
    {
        raw.respond("/files/" + id + ".pdf", file.responder());
        return book_at(id, "\"" + kTitle.toStdString() + "\"", {raw.url("/files/" + id + ".pdf")});
    }

    // One batch into target, as a user answering the save dialog with it.
    void run_single(const QString& link, const QString& target)
    {
        // Answers and boxes of an earlier batch must go, since summary_text expects exactly one
        // summary box. Progress and waits are emptied for the same reason: the checks after a
        // batch count what that batch alone produced.
        dialogs = ScriptedDialogs();
        dialogs.save_paths.push_back(target);
        view.progress.clear();
        {
            std::lock_guard lock(mutex);
            waits.clear();
        }
        run_batch(link);
    }

    std::vector<std::chrono::milliseconds> waits_seen()
    {
        // The copy is made under the lock, so callers can walk through it without holding the
        // mutex.
        std::lock_guard lock(mutex);
        return waits;
    }

    // The percentages shown before the reset: never above 100 (bytes of an attempt that started
    // over are not counted twice), and going back only as often as the transfer started over.
    void expect_progress(int restarts)
    {
        ASSERT_FALSE(view.progress.empty());
        int drops = 0;
        double last = 0;
        // The last entry is left out because it is the reset at the end of the batch. Shown values
        // of 20, 50, 0, 40, 100, 0 therefore count one drop, not two.
        for (std::size_t i = 0; i + 1 < view.progress.size(); ++i) {
            const double percent = view.progress[i].first;
            EXPECT_LE(percent, 100.0);
            if (percent < last)
                ++drops;
            last = percent;
        }
        // This is an upper bound, not an equality: refreshes are merged, so a restart can pass
        // without a lower figure ever being displayed.
        EXPECT_LE(drops, restarts);
    }

    QString summary_text() const
    {
        const std::vector<Box> boxes = dialogs.boxes_titled(QStringLiteral("下载完成"));
        // With no box or several, the text returned holds their number, so a failed comparison
        // shows what went wrong.
        return boxes.size() == 1 ? boxes[0].text : QStringLiteral("<%1 summaries>").arg(boxes.size());
    }

    QStringList temporary_files() const
    {
        // Hidden files are included so that a temporary file with a leading dot is not overlooked.
        // Subfolders are not searched.
        return QDir(folder.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }

    std::mutex progress_mutex;
    std::condition_variable progress_changed;
    // Declared last and so destroyed first: the hooks its faults run use the mutex and the
    // condition variable above, which must outlive it.
    RawTlsServer raw;
};

// Each case breaks once at byte 1054748. The second request has to ask for exactly the other
// 1054749 bytes, so both answers together carry the file once, with nothing sent twice.
TEST_F(RangeResumeTest, ABrokenTransferResumesWhereItsTemporaryFileEnds)
{
    struct Case {
        const char* name;
        Ending ending;
        std::string etag;  // as the server sends it
        // HTTP allows only a strong validator in If-Range. An ETag marked W/ is weak, so the
        // Last-Modified date has to be sent in its place.
        std::string if_range;
    };
    const Case cases[] = {
        {"reset at half", Ending::reset, "\"v1\"", "\"v1\""},
        {"connection closed at half", Ending::tcp_close, "\"v1\"", "\"v1\""},
        {"weak ETag: the date names the bytes", Ending::reset, "W/\"v1\"", "Wed, 01 Jan 2025 08:00:00 GMT"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "r" + std::to_string(++n);
        RangedFile file(pdf_bytes(kSize, n));
        file.set_etag(c.etag);
        // A fault is used up by one answer, so the second request is served normally. Without the
        // gate the start of the resumed range could not be predicted, as a reset may discard bytes
        // not yet read.
        file.add_fault(cut_once_delivered(kSize / 2, c.ending));
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");

        run_single(ranged_book(id, file), target);

        EXPECT_EQ(read_all(target), QByteArray::fromStdString(file.body()));
        EXPECT_EQ(summary_text(), QStringLiteral("文件已下载到：") + folder.path());
        const std::vector<std::string> requests = file.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(RangedFile::header(requests[0], "Range"), "");
        EXPECT_EQ(RangedFile::range_start(requests[1]), kSize / 2) << "every byte sent was kept";
        EXPECT_EQ(RangedFile::header(requests[1], "If-Range"), c.if_range);
        EXPECT_EQ(file.body_bytes_sent(), kSize);
        // A retry is recorded as a wait even when its length is 0 ms, as it is after a break that
        // brought bytes.
        EXPECT_EQ(waits_seen().size(), 1u);
        expect_progress(0);
        EXPECT_EQ(temporary_files(), QStringList()) << "the temporary file is gone";
        const std::vector<downloads::download_state> records = downloader->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].state, downloads::RecordState::saved);
        EXPECT_EQ(records[0].downloaded_size, kSize);
        // Attempts count from 1, so one retry makes 2.
        EXPECT_EQ(records[0].attempt, 2);
        EXPECT_EQ(records[0].title, kTitle);
    }
}

// In each case the first half is on disk when the second request goes out, but the answer cannot
// be joined to it. The target must end up as the server's current file, never as a mix of two
// versions.
TEST_F(RangeResumeTest, WhatCannotContinueTheTemporaryFileStartsOver)
{
    struct Case {
        const char* name;
        std::function<void(RangedFile&)> set_up;    // before the batch
        std::function<void(RangedFile&)> between;   // after the first attempt
        // Its length is also the number of requests expected. {false, true} means the range
        // request was answered with the whole file, which is used as it comes; {false, true,
        // false} means a 206 was refused and the file asked for again from the start.
        std::vector<bool> ranged;  // which requests asked for a range
        int restarts;              // times the display went back
    };
    // Called between the attempts, when the first answer has already used its fault, so the new
    // one applies to the range request. No cut is given: only the Content-Range value is altered.
    const auto second_answer = [](std::string content_range) {
        return [content_range](RangedFile& file) { file.add_fault(Fault{{}, Ending::reset, {}, {}, content_range}); };
    };
    const std::string size = std::to_string(kSize);
    // The client asks for bytes from 1054748 on. "bytes 0-2109496/2109497" starts at the wrong
    // place; "bytes 1054748-2109497/2109498" starts at the right one but tells of a file one byte
    // longer than the first answer did.
    const Case cases[] = {
        {"the file changed between attempts", {},
         [](RangedFile& file) { file.change(pdf_bytes(kSize + 1000, 99), "\"v2\"", "Thu, 02 Jan 2025 08:00:00 GMT"); },
         {false, true}, 1},
        {"Accept-Ranges: none", [](RangedFile& file) { file.set_ranges(false); }, {}, {false, false}, 1},
        {"ranges ignored: a 200 to a range request", [](RangedFile& file) { file.ignore_ranges(); }, {}, {false, true}, 1},
        {"206 starting elsewhere", {}, second_answer("bytes 0-" + std::to_string(kSize - 1) + "/" + size),
         {false, true, false}, 1},
        {"206 of a file of another size", {}, second_answer("bytes " + std::to_string(kSize / 2) + "-" + size + "/" +
                                                            std::to_string(kSize + 1)),
         {false, true, false}, 1},
        {"206 without a Content-Range", {}, second_answer("garbage"), {false, true, false}, 1},
        // If-Range ignored: the rest of a new version of the same size, told by its validator.
        {"206 of another version (ETag)", [](RangedFile& file) { file.set_if_range(false); },
         [](RangedFile& file) { file.change(pdf_bytes(kSize, 97), "\"v2\"", "Wed, 01 Jan 2025 08:00:00 GMT"); },
         {false, true, false}, 1},
        {"206 of another version (Last-Modified, no ETag)",
         [](RangedFile& file) {
             // With the ETag gone as well, the date is the only thing left that can show the 206
             // belongs to another version.
             file.set_if_range(false);
             file.set_etag("");
         },
         [](RangedFile& file) { file.change(pdf_bytes(kSize, 96), "", "Thu, 02 Jan 2025 08:00:00 GMT"); },
         {false, true, false}, 1},
        // If-Range ignored, and the rest of a new version names none: nothing shows it is the same.
        {"206 without the validator of the first answer", [](RangedFile& file) { file.set_if_range(false); },
         [](RangedFile& file) { file.change(pdf_bytes(kSize, 95), "", ""); }, {false, true, false}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "s" + std::to_string(++n);
        RangedFile file(pdf_bytes(kSize, 10 + n));
        if (c.set_up)
            c.set_up(file);
        // The first answer breaks off at half; the second is whatever the case says.
        file.add_fault(cut_once_delivered(kSize / 2, Ending::reset));
        if (c.between) {
            std::lock_guard lock(mutex);
            // Cases with three requests pass here twice, but the change must be made once, or a
            // second fault would spoil the last answer. The flag is shared because the callable
            // may be copied, and a copy with its own flag would act again.
            between_attempts = [&file, &c, done = std::make_shared<bool>(false)] {
                if (!*done)
                    c.between(file);
                *done = true;
            };
        }
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");

        run_single(ranged_book(id, file), target);
        {
            std::lock_guard lock(mutex);
            // The hook refers to this round's file, so it is removed before that object goes out
            // of scope.
            between_attempts = nullptr;
        }

        EXPECT_EQ(read_all(target), QByteArray::fromStdString(file.body()));
        EXPECT_EQ(summary_text(), QStringLiteral("文件已下载到：") + folder.path());
        const std::vector<std::string> requests = file.requests();
        // The counts must agree before the loop below indexes c.ranged by request number.
        ASSERT_EQ(requests.size(), c.ranged.size());
        for (std::size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(RangedFile::range_start(requests[i]) > 0, c.ranged[i]) << "request " << i;
        expect_progress(c.restarts);
        EXPECT_EQ(temporary_files(), QStringList());
        const std::vector<downloads::download_state> records = downloader->records();
        ASSERT_EQ(records.size(), 1u);
        // Compared with the body and not with kSize, because the first case replaces the file with
        // one 1000 bytes longer.
        EXPECT_EQ(records[0].downloaded_size, file.body().size());
    }
}

TEST_F(RangeResumeTest, RetriesWaitAsTheServerAsksOrGiveUp)
{
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        // All requests, the first included, so a file tried to the end has one wait fewer than
        // requests.
        int requests;
        std::vector<std::chrono::milliseconds> waits;  // at least these; each at most a fifth more
        QString note;                                  // after the address; empty: the file was saved
    };
    // An answer with a status of its own on a connection that stays open: no body is cut, so what
    // the client does next depends on the status and headers alone.
    const auto status = [](std::string line, std::string headers = {}) {
        return Fault{{}, Ending::keep_alive, std::move(line), std::move(headers), {}};
    };
    // A break after bytes arrived: gated, so that the reset takes back none of them.
    const Fault break_after_bytes = cut_once_delivered(kSize / 2, Ending::reset);
    // The backoff doubles: 1000, 2000, 4000, 8000 ms. A Retry-After can lengthen a wait (7 s gives
    // 7000 ms) but not shorten it (0 s still gives 1000 ms), and 120 s ends the file after one
    // request. In the last case each cut is a position in the file, so a resumed answer starting
    // at 1054748 breaks there without a new byte.
    const Case cases[] = {
        {"429 with Retry-After", {status("HTTP/1.1 429 Too Many Requests", "Retry-After: 7\r\n")}, 2, {7000ms}, {}},
        {"503 with a short Retry-After waits the backoff",
         {status("HTTP/1.1 503 Service Unavailable", "Retry-After: 0\r\n")}, 2, {1000ms}, {}},
        {"Retry-After beyond a minute is not waited for",
         {status("HTTP/1.1 429 Too Many Requests", "Retry-After: 120\r\n")}, 1, {},
         QStringLiteral("（语文 三年级：服务器返回 429）")},
        {"404 is not retried", {status("HTTP/1.1 404 Not Found")}, 1, {}, QStringLiteral("（语文 三年级：服务器返回 404）")},
        {"403 is not retried", {status("HTTP/1.1 403 Forbidden")}, 1, {}, QStringLiteral("（语文 三年级：服务器返回 403）")},
        {"408, 500, 502, 504 are",
         {status("HTTP/1.1 408 Request Timeout"), status("HTTP/1.1 500 Oops"), status("HTTP/1.1 502 Bad Gateway"),
          status("HTTP/1.1 504 Gateway Timeout")},
         5, {1000ms, 2000ms, 4000ms, 8000ms}, {}},
        {"a break after bytes arrived is resumed at once", {break_after_bytes}, 2, {0ms}, {}},
        // The first break brings bytes, the next ones none: only those wait, ever longer.
        {"five breaks in a row",
         {break_after_bytes, Fault{kSize / 2, Ending::reset, {}, {}, {}},
          Fault{kSize / 2, Ending::reset, {}, {}, {}}, Fault{kSize / 2, Ending::reset, {}, {}, {}},
          Fault{kSize / 2, Ending::reset, {}, {}, {}}},
         5, {0ms, 1000ms, 2000ms, 4000ms}, QStringLiteral("（语文 三年级：连接中断，已重试 4 次）")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "w" + std::to_string(++n);
        RangedFile file(pdf_bytes(kSize, 20 + n));
        for (const Fault& fault : c.faults)
            file.add_fault(fault);
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");

        run_single(ranged_book(id, file), target);

        EXPECT_EQ(static_cast<int>(file.requests().size()), c.requests);
        const std::vector<std::chrono::milliseconds> waited = waits_seen();
        // The number of waits is checked first, as the loop reads both lists by the same index.
        ASSERT_EQ(waited.size(), c.waits.size());
        for (std::size_t i = 0; i < waited.size(); ++i) {
            EXPECT_GE(waited[i], c.waits[i]) << "wait " << i;
            // A wait of 1000 ms may be stretched to 1200 and one of 7000 to 8400, while 0 allows
            // no stretch at all: the resume has to be immediate.
            EXPECT_LE(waited[i], c.waits[i] * 6 / 5) << "wait " << i;
        }
        const QString folder_text = QStringLiteral("文件已下载到：") + folder.path();
        if (c.note.isEmpty()) {
            EXPECT_EQ(read_all(target), QByteArray::fromStdString(file.body()));
            EXPECT_EQ(summary_text(), folder_text);
        } else {
            // A file given up must not appear under its final name, not even in part.
            EXPECT_FALSE(QFileInfo::exists(target));
            EXPECT_EQ(summary_text(), folder_text + QStringLiteral("\n以下链接下载失败：\n")
                                          + QString::fromStdString(raw.url("/files/" + id + ".pdf")) + c.note);
        }
    }
}

// Half a body, then silence: each attempt would wait out the stall limit, but two minutes
// without a new byte in all end the file, however many attempts are left.
TEST_F(RangeResumeTest, TwoMinutesWithoutANewByteEndTheFileWhateverTheAttempts)
{
    RangedFile file(pdf_bytes(kSize, 60));
    const auto silent_for = [this](std::chrono::seconds quiet) {
        // The silence is added to a counter instead of slept through, so 61 s cost the test no
        // time.
        skipped_ms += std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count();
    };
    // Half the file, then 61 s of silence before the connection breaks.
    Fault first = cut_once_delivered(kSize / 2, Ending::reset);
    // The gate is copied into the new hook before it is replaced, and it runs first: the half file
    // must have been written before the quiet time is added, or its last bytes would arrive after
    // the silence and count as new.
    first.at_cut = [delivered = first.at_cut, silent_for] {
        delivered();
        silent_for(61s);
    };
    file.add_fault(first);
    // Each later answer starts where the file ends and falls silent at once.
    for (int i = 1; i < downloads::kMaxAttempts; ++i) {
        // There is a stall for each attempt left, so the attempts are not what runs out. After the
        // first break 61 s have passed and a retry is still allowed; after the second it is 122 s,
        // over the limit of 120, and the other stalls stay unused.
        Fault stall{kSize / 2, Ending::reset, {}, {}, {}};
        stall.at_cut = [silent_for] { silent_for(61s); };
        file.add_fault(stall);
    }
    const QString target = in_folder("silent.pdf");

    run_single(ranged_book("silent", file), target);

    EXPECT_EQ(file.requests().size(), 2u) << "61 s and 61 s: over two minutes after the second attempt";
    EXPECT_EQ(summary_text(), QStringLiteral("文件已下载到：") + folder.path() + QStringLiteral("\n以下链接下载失败：\n")
                                  + QString::fromStdString(raw.url("/files/silent.pdf"))
                                  + QStringLiteral("（语文 三年级：服务器无响应（超时），已重试 1 次）"));
    EXPECT_EQ(temporary_files(), QStringList("silent.pdf.part")) << "what came is kept to be resumed";
}

// The same batch again after it failed for good, or after the program was ended mid-transfer:
// what is on disk is kept and only the rest is fetched.
TEST_F(RangeResumeTest, ALaterBatchResumesWhatAnEarlierOneLeft)
{
    // Every attempt of the first batch is given a break, so that batch fails for good and leaves
    // its temporary file behind.
    RangedFile file(pdf_bytes(kSize, 30));
    for (int i = 0; i < downloads::kMaxAttempts; ++i)
        file.add_fault(Fault{kSize / 2, Ending::reset, {}, {}, {}});
    const QString link = ranged_book("later", file);
    const QString target = in_folder("later.pdf");

    run_single(link, target);

    ASSERT_EQ(temporary_files(), QStringList("later.pdf.part")) << "a resumable file is kept";
    // These breaks are not gated, so a reset may cost bytes the client had not read. What was kept
    // can be less than the 1054748 sent, and the test measures it on disk and works from that
    // figure.
    const qint64 kept = QFileInfo(in_folder("later.pdf.part")).size();
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, static_cast<qint64>(kSize / 2));
    // The index is read back from its file by a separate object, so it has to be written out
    // first.
    downloader->flush_state();
    const downloads::ResumeIndex index(index_path());
    const std::optional<downloads::ResumeEntry> entry = index.find(target, raw.url("/files/later.pdf"));
    ASSERT_TRUE(entry.has_value());
    EXPECT_FALSE(entry->complete);
    EXPECT_EQ(entry->total_size, kSize);
    // The recorded length must match the file on disk: a later run relies on it to decide whether
    // the temporary file can be continued.
    EXPECT_EQ(entry->bytes_on_disk, static_cast<std::uint64_t>(kept));
    EXPECT_EQ(entry->etag, "\"v1\"");

    // A new run begins here, so the resume can draw only on the index and the temporary file.
    start_program();
    // The server's count goes on over both batches; the difference from this figure is what the
    // second one fetched.
    const std::uint64_t sent_before = file.body_bytes_sent();
    run_single(link, target);

    EXPECT_EQ(read_all(target), QByteArray::fromStdString(file.body()));
    EXPECT_EQ(temporary_files(), QStringList());
    const std::vector<std::string> requests = file.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(downloads::kMaxAttempts) + 1);
    EXPECT_EQ(RangedFile::range_start(requests.back()), static_cast<std::uint64_t>(kept));
    EXPECT_EQ(RangedFile::header(requests.back(), "If-Range"), "\"v1\"");
    EXPECT_EQ(file.body_bytes_sent() - sent_before, kSize - static_cast<std::uint64_t>(kept));
    // The display starts from what was on disk.
    ASSERT_GE(view.progress.size(), 2u);
    // With a full half kept, the first figure shown must already be just under 50%. A display
    // starting from 0 would fail here.
    EXPECT_GE(view.progress.front().first, 100.0 * static_cast<double>(kept) / static_cast<double>(kSize));
    expect_progress(0);
}

// A book kept below folders after the catalog is resumed there by a later run.
TEST_F(RangeResumeTest, ABookInASubfolderResumesThereInALaterRun)
{
    catalog::ResourceMap tree;
    // The inner tag hangs below the outer one, which gives the book the folder path 小学/语文. No
    // place is entered for the other book of the batch.
    catalog::testing::add_book(catalog::testing::add_tag(catalog::testing::add_tag(tree, "p", "小学"), "c", "语文"), "sub",
                               kTitle.toStdString());
    const catalog::BookPlaces places(tree);
    // Run before each batch, since start_program comes between them and the settings are made on
    // the downloader. The lookup refers to places, which therefore has to live as long as batches
    // use it.
    const auto batch_after_the_catalog = [&] {
        downloader->set_book_places([&places](const QString& link) { return places.place_of_link(link.toStdString()); });
        downloader->set_folder_tree(true);
        dialogs = ScriptedDialogs();
        dialogs.folders.push_back(folder.path());
    };
    RangedFile file(pdf_bytes(kSize, 31));
    for (int i = 0; i < downloads::kMaxAttempts; ++i)
        file.add_fault(Fault{kSize / 2, Ending::reset, {}, {}, {}});
    // The second link turns this into a batch that asks for a folder instead of a file name. Its
    // book is not in the tree and so goes straight into the chosen folder, as the last check
    // shows.
    const QString links = ranged_book("sub", file) + "\n" + [this] {
        serve_bytes("/files/other.pdf", pdf_bytes(5000, 32));
        return book("other", "\"other\"", "/files/other.pdf");
    }();
    const QString subfolder = in_folder("小学/语文");
    const QString target = subfolder + "/" + kTitle + ".pdf";

    batch_after_the_catalog();
    run_batch(links);

    // The search is made in the subfolder itself, so a temporary file left in the chosen folder
    // would not be found and the test would fail.
    const QStringList parts = QDir(subfolder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(parts.size(), 1) << "a resumable file is kept beside its target";
    const qint64 kept = QFileInfo(subfolder + "/" + parts[0]).size();
    EXPECT_GT(kept, 0);
    EXPECT_FALSE(QFileInfo::exists(target));

    start_program();
    batch_after_the_catalog();
    const std::uint64_t sent_before = file.body_bytes_sent();
    run_batch(links);

    EXPECT_EQ(read_all(target), QByteArray::fromStdString(file.body()));
    EXPECT_EQ(QDir(subfolder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden), QStringList());
    const std::vector<std::string> requests = file.requests();
    ASSERT_FALSE(requests.empty());
    // The other book is not served by this object, so the last request recorded here is the second
    // run's resume.
    EXPECT_EQ(RangedFile::range_start(requests.back()), static_cast<std::uint64_t>(kept));
    EXPECT_EQ(file.body_bytes_sent() - sent_before, kSize - static_cast<std::uint64_t>(kept));
    EXPECT_EQ(read_all(in_folder("other.pdf")).size(), 5000);
}

// The first run saves the file and the second decides what to ask. A conditional request is right
// only while the disk still holds what was saved; if size or time differ, or the file is gone, it
// is fetched anew without conditions.
TEST_F(RangeResumeTest, ARepeatedBatchAsksWhetherEachFileIsStillCurrent)
{
    struct Case {
        const char* name;
        std::function<void(RangedFile&, const QString& target)> between_runs;
        bool conditional;  // the second request asks If-None-Match
        bool body;         // the second answer carries the file
    };
    const Case cases[] = {
        {"nothing changed", {}, true, false},
        {"a new version on the server",
         [](RangedFile& file, const QString&) { file.change(pdf_bytes(kSize, 77), "\"v2\"", "Fri, 03 Jan 2025 08:00:00 GMT"); },
         true, true},
        {"the file was changed on disk",
         [](RangedFile&, const QString& target) { ASSERT_TRUE(write_file(target, "EDITED BY THE USER")); }, false, true},
        {"the file was changed on disk to another size, its time kept",
         [](RangedFile&, const QString& target) {
             // The time is read before the write, which would replace it. Once it is put back,
             // only the size, 18 bytes instead of 2109497, gives the edit away.
             const QDateTime modified = QFileInfo(target).lastModified();
             ASSERT_TRUE(write_file(target, "EDITED BY THE USER"));
             QFile f(target);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
         },
         false, true},
        {"the file was touched on disk",
         [](RangedFile&, const QString& target) {
             QFile f(target);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // Content and size stay the same here and only the time moves back an hour, which is
             // enough to have the file fetched again.
             ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
         },
         false, true},
        {"the file was removed", [](RangedFile&, const QString& target) { QFile::remove(target); }, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "c" + std::to_string(++n);
        RangedFile file(pdf_bytes(kSize, 40 + n));
        const QString link = ranged_book(id, file);
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");
        run_single(link, target);
        ASSERT_EQ(read_all(target), QByteArray::fromStdString(file.body()));
        if (c.between_runs)
            c.between_runs(file, target);
        // Taken after the case's change and before the second run, so that a difference later can
        // come only from that run.
        const QDateTime modified = QFileInfo(target).lastModified();
        const std::uint64_t sent_before = file.body_bytes_sent();

        start_program();
        run_single(link, target);

        const std::vector<std::string> requests = file.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(RangedFile::header(requests[1], "If-None-Match"), c.conditional ? "\"v1\"" : "");
        EXPECT_EQ(RangedFile::header(requests[1], "If-Modified-Since"),
                  c.conditional ? "Wed, 01 Jan 2025 08:00:00 GMT" : "");
        // When the server confirms the file, not one body byte is sent. The new version has the
        // same length as the old one, so kSize holds for every case with a body.
        EXPECT_EQ(file.body_bytes_sent() - sent_before, c.body ? kSize : 0u);
        EXPECT_EQ(read_all(target), QByteArray::fromStdString(file.body()));
        if (!c.body) {
            EXPECT_EQ(QFileInfo(target).lastModified(), modified) << "the file was not touched";
        }
        EXPECT_EQ(summary_text(), QStringLiteral("文件已下载到：") + folder.path());
        const std::vector<downloads::download_state> records = downloader->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].state, c.body ? downloads::RecordState::saved : downloads::RecordState::up_to_date);
        // A file that was only confirmed still counts as fully downloaded, though nothing was
        // transferred for it in this run.
        EXPECT_EQ(records[0].downloaded_size, kSize);
        EXPECT_EQ(records[0].total_size, kSize);
        EXPECT_EQ(temporary_files(), QStringList());
    }
}

TEST_F(RangeResumeTest, AnIndexOrTemporaryFileThatCannotBeTrustedIsNotUsed)
{
    const QString target = in_folder("book.pdf");
    const std::string url_path = "/files/book.pdf";
    // Gives an index with one partial entry whose target, address, ETag and total size fit what
    // the server offers. The cases vary only the path of the temporary file and its recorded
    // length.
    const auto entry_json = [&](const QString& part, std::uint64_t on_disk) {
        return QStringLiteral(R"({"format":1,"entries":[{"save_path":"%1","url":"%2","etag":"\"v1\"",)"
                              R"("last_modified":"","total_size":%3,"state":"partial","part_path":"%4","bytes_on_disk":%5}]})")
            .arg(target, QString::fromStdString(raw.url(url_path)))
            .arg(kSize)
            .arg(part)
            .arg(on_disk)
            .toUtf8();
    };
    // How the entry's temporary file is made: the left-over file itself, or a link to it.
    enum class Part { itself, hard_link, symbolic_link, owned_by_another_user };
    struct Case {
        const char* name;
        // When empty, no index file is written at all.
        QByteArray index;
        QString leftover;   // a file left beside the target (or elsewhere), not ours to use
        Part part = Part::itself;
    };
    const QString part = in_folder("book.pdf.part");
    const QString elsewhere = state.filePath("a document.pdf");
    // Each left-over file is 5000 bytes long, so the entry that records 1000 describes a shorter
    // file than the one on disk.
    const Case cases[] = {
        {"not JSON", "\x01\x02 not json {{", in_folder("book.pdf.part")},
        {"another format", R"({"format":7,"entries":[]})", in_folder("book.pdf.part")},
        {"entries of the wrong kind", R"({"format":1,"entries":[1,"x",{"save_path":3}]})", in_folder("book.pdf.part")},
        {"no index, a temporary file beside the target", {}, in_folder("book.pdf.part")},
        {"a part that is larger than recorded", entry_json(in_folder("book.pdf.part"), 1000), in_folder("book.pdf.part")},
        {"a part that is not one of the target's names", entry_json(in_folder("other.pdf"), 0), in_folder("other.pdf")},
        // The entry and the name are right, but the file is another's document.
        {"a part hard-linked to a document elsewhere", entry_json(part, 0), elsewhere, Part::hard_link},
        {"a part that is a symbolic link to a document", entry_json(part, 0), elsewhere, Part::symbolic_link},
        {"a part owned by another user", entry_json(part, 0), part, Part::owned_by_another_user},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a file away.
        if (c.part == Part::owned_by_another_user && geteuid() != 0)
            continue;
        RangedFile file(pdf_bytes(kSize, 50 + ++n));
        const QString link = ranged_book("book", file);
        // The left-over is the true beginning of the file, so wrongly continuing it would still
        // give a correct target. Only the missing Range header and the untouched left-over show
        // that it was not used.
        const QByteArray leftover = QByteArray::fromStdString(file.body().substr(0, 5000));
        ASSERT_TRUE(write_file(c.leftover, leftover));
        // The system calls below take names in the file system's encoding, and these arrays must
        // live on while their pointers are in use.
        const QByteArray from = QFile::encodeName(c.leftover);
        const QByteArray to = QFile::encodeName(part);
        if (c.part == Part::hard_link) {
            // Both names now lead to the same data, so writing to or truncating the temporary file
            // would damage the document.
            ASSERT_EQ(::link(from.constData(), to.constData()), 0);
        } else if (c.part == Part::symbolic_link) {
            ASSERT_EQ(::symlink(from.constData(), to.constData()), 0);
        } else if (c.part == Part::owned_by_another_user) {
            ASSERT_EQ(::chown(to.constData(), 65534, 65534), 0);
        }
        // The previous round wrote an index that names this same target, and it must not carry
        // over, least of all into the case that has none.
        QFile::remove(index_path());
        if (!c.index.isEmpty()) {
            ASSERT_TRUE(write_file(index_path(), c.index));
        }
        start_program();

        run_single(link, target);

        EXPECT_EQ(read_all(target), QByteArray::fromStdString(file.body()));
        const std::vector<std::string> requests = file.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(RangedFile::header(requests[0], "Range"), "");
        // In several cases the left-over itself holds the name book.pdf.part, so the transfer has
        // to put its bytes under another name to pass.
        EXPECT_EQ(read_all(c.leftover), leftover) << "a file we cannot vouch for is left alone";
        EXPECT_EQ(summary_text(), QStringLiteral("文件已下载到：") + folder.path());
        downloader->flush_state();
        // The index is whole again and names the finished file.
        const std::optional<downloads::ResumeEntry> entry =
            downloads::ResumeIndex(index_path()).find(target, raw.url(url_path));
        ASSERT_TRUE(entry.has_value());
        EXPECT_TRUE(entry->complete);
        // Every round uses the same names. Removing a link takes away the name only, so the
        // document and the link to it are deleted separately; where both are one path, the second
        // call finds nothing.
        QFile::remove(c.leftover);
        QFile::remove(part);
        QFile::remove(target);
    }
}

}  // namespace
}  // namespace venquil::test

namespace venquil::test {
namespace {

using downloads::FileRow;
using downloads::FileState;

// The download list's rows as a batch of retried and failing files goes by.
TEST_F(RangeResumeTest, TheListShowsRetriesAndReasons)
{
    // One break and then a normal answer: this file finishes on its second attempt, while the next
    // one uses up all of its attempts.
    RangedFile recovers(pdf_bytes(kSize, 40));
    recovers.add_fault(Fault{kSize / 2, Ending::reset, {}, {}, {}});
    RangedFile broken(pdf_bytes(kSize, 41));
    for (int i = 0; i < downloads::kMaxAttempts; ++i)
        broken.add_fault(Fault{kSize / 4, Ending::reset, {}, {}, {}});
    const QString first = ranged_book("recovers", recovers);
    const QString second = ranged_book("broken", broken);
    std::vector<FileRow> while_waiting;
    {
        std::lock_guard lock(mutex);
        // Only the first wait is captured. Later ones would overwrite it with rows in which the
        // first file may already be finished.
        between_attempts = [&] {
            if (while_waiting.empty())
                while_waiting = downloader->snapshot().rows;
        };
    }
    dialogs.folders.push_back(folder.path());
    run_batch(first + "\n" + second + "\nnot-a-link");

    ASSERT_EQ(while_waiting.size(), 3u);
    // Two files are in progress and either may break first, so no particular row is expected. The
    // row already shows the number of the attempt it is waiting for.
    const bool one_retrying = std::any_of(while_waiting.begin(), while_waiting.end(), [](const FileRow& row) {
        return row.state == FileState::retrying && row.attempt == 2;
    });
    EXPECT_TRUE(one_retrying) << "a file waiting for its second attempt reads 重试中（第 2 次）";

    const std::vector<FileRow> rows = downloader->snapshot().rows;
    // Rows follow the order of the links, and the line that is not a link keeps a row of its own.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].state, FileState::finished);
    EXPECT_EQ(rows[0].attempt, 2);
    EXPECT_EQ(rows[0].downloaded, kSize);
    EXPECT_EQ(rows[1].state, FileState::failed);
    // The list gives the reason alone, without the count of retries that the summary box adds.
    EXPECT_EQ(downloads::state_text(rows[1]), QStringLiteral("失败：连接中断"));
    EXPECT_EQ(rows[1].attempt, downloads::kMaxAttempts);
    EXPECT_EQ(rows[2].state, FileState::unresolvable);
    EXPECT_EQ(read_all(in_folder(kTitle + ".pdf")), QByteArray::fromStdString(recovers.body()));
}

}  // namespace
}  // namespace venquil::test
