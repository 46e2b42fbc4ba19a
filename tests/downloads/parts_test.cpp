// A big file from a server that takes ranges comes in parts over several connections, spread
// over its addresses; a part that fails is fetched again, another version starts the file
// over, and the parts written are kept across runs.
#include "download_fixture.h"
#include "ranged_file.h"
#include "raw_tls_server.h"

#include "downloads/parted_fetch.h"
#include "downloads/resume_index.h"

#include <QFileInfo>

#include <condition_variable>

namespace venquil::test {
namespace {

using Ending = RawTlsServer::Ending;
using Fault = RangedFile::Fault;
using downloads::kPartSize;
using namespace std::chrono_literals;

// Past the size from which files come in parts, and the tests also need it above six parts: they
// hold or fail parts picked by position, and the restart test expects the bytes from 6 * kPartSize
// up to kSize on disk.
constexpr std::uint64_t kSize = downloads::kPartsFrom + 12345;
// Rounds up so that a short last part counts: kPartSize bytes make 1 part, kPartSize + 1 bytes
// make 2.
constexpr std::size_t kParts = (kSize + kPartSize - 1) / kPartSize;

// Half-open, so a length is end - first and neighbouring parts share a number. Test end, not
// first, to tell a request without a Range: the first part starts at 0 as well.
struct Range {
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // past the last byte; 0: no Range
};

Range range_of(const std::string& head)
{
    // HTTP counts the last byte in, so "bytes=100-199" becomes {100, 200}. An open "bytes=100-"
    // ends at kSize whatever size is being served, so a test with another size must not rely on
    // that end. std::stoull throws if a number is missing.
    const std::string range = RangedFile::header(head, "Range");
    if (range.rfind("bytes=", 0) != 0)
        return {};
    const std::size_t dash = range.find('-');
    const std::string last = range.substr(dash + 1);
    return {std::stoull(range.substr(6, dash - 6)), last.empty() ? kSize : std::stoull(last) + 1};
}

std::vector<Range> ranges_asked(const RangedFile& file)
{
    std::vector<Range> out;
    for (const std::string& head : file.requests()) {
        if (const Range r = range_of(head); r.end > 0)
            out.push_back(r);
    }
    return out;
}

std::uint64_t bytes_asked(const std::vector<Range>& ranges)
{
    // A byte asked for twice counts twice, so a sum equal to the file's size, next to a correct
    // body, shows that nothing was fetched again.
    std::uint64_t sum = 0;
    for (const Range& r : ranges)
        sum += r.end - r.first;
    return sum;
}

// A 503 for every request of the part that starts at from, until cleared.
Fault failing_part(std::uint64_t from)
{
    Fault fault{{}, Ending::keep_alive, "HTTP/1.1 503 Service Unavailable", {}, {}};
    // Tied to the start of the range, so the request for the whole file and the other parts get
    // through. With stays set the fault also meets the retries; otherwise a second try could
    // succeed.
    fault.range_from = from;
    fault.stays = true;
    return fault;
}

// Two servers stand for two hosts of one book. They outlive the locals of a test body, and many
// responders here capture such locals by reference, so a download has to be over before its test
// returns.
class PartsTest : public DownloadTest {
protected:
    PartsTest() { tokens.set_access_token("token-1"); }

    QString book_at(const std::string& id, const std::vector<std::string>& addresses)
    {
        return DownloadTest::book_at(id, R"("数学")", addresses);
    }

    void run_single(const QString& link, const QString& target)
    {
        // Fresh dialogs drop the answers and boxes of an earlier run, so the path pushed next is
        // the one this run takes.
        dialogs = ScriptedDialogs();
        dialogs.save_paths.push_back(target);
        run_batch(link);
    }

    downloads::download_state only_record()
    {
        // The list is expected to cover the latest run alone: tests that run several downloads in
        // turn still want one record. An empty list fails the expectation and yields a default
        // record, because front() on an empty vector is undefined.
        const std::vector<downloads::download_state> records = downloader->records();
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? downloads::download_state{} : records.front();
    }

    RawTlsServer first;
    RawTlsServer second;
};

TEST_F(PartsTest, PartsOnlyWhenRangesAStrongETagAndTheSizeAllowThem)
{
    struct Case {
        const char* name;
        std::uint64_t size;
        std::function<void(RangedFile&)> setup;
        bool parts;
    };
    // Each row marked false breaks one condition and keeps the rest, so a failure points at one
    // rule. A weak ETag promises equivalent content, not equal bytes, and a date can miss two
    // changes within a second, so neither proves that parts fit together.
    const Case cases[] = {
        {"all three", kSize, {}, true},
        {"exactly the least size", downloads::kPartsFrom, {}, true},
        {"one byte smaller", downloads::kPartsFrom - 1, {}, false},
        {"no ranges", kSize, [](RangedFile& f) { f.set_ranges(false); }, false},
        {"no Accept-Ranges", kSize, [](RangedFile& f) { f.ignore_ranges(); }, false},
        {"a weak ETag", kSize, [](RangedFile& f) { f.set_etag("W/\"v1\""); }, false},
        {"only a date", kSize, [](RangedFile& f) { f.set_etag(""); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Server and folder stay the same through the loop, so each case needs a path and a target
        // of its own.
        const std::string id = "c" + std::to_string(++n);
        const std::string path = "/files/" + id + ".pdf";
        const std::string body = pdf_bytes(c.size, 10 + n);
        RangedFile file(body);
        // Calling an empty std::function throws, and an empty setup means the server keeps its
        // defaults.
        if (c.setup)
            c.setup(file);
        first.respond(path, file.responder());
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");

        run_single(book_at(id, {first.url(path)}), target);

        EXPECT_EQ(read_all(target), QByteArray::fromStdString(body));
        const std::vector<Range> ranges = ranges_asked(file);
        // Without parts the first answer has to bring the file itself: one request, and no Range
        // in it.
        if (!c.parts) {
            EXPECT_EQ(file.requests().size(), 1u);
            EXPECT_TRUE(ranges.empty());
            continue;
        }
        // The whole answer only tells; every byte comes in a part of its own request.
        const std::size_t parts = (c.size + kPartSize - 1) / kPartSize;
        EXPECT_EQ(file.requests().size(), 1 + parts);
        ASSERT_EQ(ranges.size(), parts);
        EXPECT_EQ(bytes_asked(ranges), c.size) << "no byte asked for twice";
        for (const std::string& head : file.requests())
            EXPECT_TRUE(range_of(head).end == 0 || RangedFile::header(head, "If-Range") == "\"v1\"");
        // One above the limit for parts, which leaves room for the connection of the whole-file
        // request.
        EXPECT_LE(first.most_connections(), downloads::kMaxPartConnections + 1);
        EXPECT_EQ(only_record().state, downloads::RecordState::saved);
        EXPECT_EQ(only_record().downloaded_size, c.size);
    }
}

// The second address gets parts too: the first host holds its parts back until the second has
// been asked for one.
TEST_F(PartsTest, PartsAreSpreadOverTheAddresses)
{
    const std::string path = "/files/s.pdf";
    const std::string body = pdf_bytes(kSize, 30);
    RangedFile at_first(body);
    RangedFile at_second(body);
    std::mutex gate;
    std::condition_variable asked;
    bool second_asked = false;
    const RawTlsServer::Responder first_answer = at_first.responder();
    const RawTlsServer::Responder second_answer = at_second.responder();
    first.respond(path, [&](const std::string& head) {
        // The whole-file request has to pass: parts are asked for after its answer, so holding it
        // as well would keep the second server from being reached and the wait would run out.
        if (range_of(head).end > 0) {
            std::unique_lock lock(gate);
            // The predicate covers a flag set before the wait began. After 30 s the expectation
            // fails but the answer still goes out, so the test ends with an error instead of
            // hanging.
            EXPECT_TRUE(asked.wait_for(lock, 30s, [&] { return second_asked; }));
        }
        return first_answer(head);
    });
    second.respond(path, [&](const std::string& head) {
        {
            // Set under the mutex the waiters use, so a waiter cannot check the flag, miss the
            // notify and sleep on. The block ends the lock first, so woken threads do not run into
            // it.
            std::lock_guard lock(gate);
            second_asked = true;
        }
        asked.notify_all();
        return second_answer(head);
    });
    const QString target = in_folder(QStringLiteral("s.pdf"));

    run_single(book_at("s1", {first.url(path), second.url(path)}), target);

    EXPECT_EQ(read_all(target), QByteArray::fromStdString(body));
    const std::vector<Range> from_first = ranges_asked(at_first);
    const std::vector<Range> from_second = ranges_asked(at_second);
    EXPECT_FALSE(from_first.empty());
    EXPECT_FALSE(from_second.empty());
    // The sum runs over both hosts, so a part asked for at both would push it above kSize.
    EXPECT_EQ(bytes_asked(from_first) + bytes_asked(from_second), kSize);
    // The record keeps the first address of the list even though bytes came from both.
    EXPECT_EQ(only_record().download_url, first.url(path));
}

// A part cut short is asked for again from where it stopped, and a part that one host keeps
// failing is taken by a connection to the other.
TEST_F(PartsTest, AFailedPartIsFetchedAgainOrTakenOver)
{
    const std::string path = "/files/f.pdf";
    const std::string body = pdf_bytes(kSize, 31);
    RangedFile file(body);
    // Counted from the start of the file, not of the part: one and a half parts in, the middle of
    // the part from kPartSize to 2 * kPartSize.
    const std::uint64_t cut = kPartSize + kPartSize / 2;
    Fault cut_part{cut, Ending::tcp_close, {}, {}, {}};
    cut_part.range_from = kPartSize;
    file.add_fault(cut_part);
    first.respond(path, file.responder());
    const QString target = in_folder(QStringLiteral("f.pdf"));

    run_single(book_at("f1", {first.url(path)}), target);

    EXPECT_EQ(read_all(target), QByteArray::fromStdString(body));
    const std::vector<Range> ranges = ranges_asked(file);
    bool rest_asked = false;
    for (const Range& r : ranges)
        rest_asked = rest_asked || (r.first == cut && r.end == 2 * kPartSize);
    EXPECT_TRUE(rest_asked) << "the rest of the cut part is asked for from the cut on";
    // The cut part is asked for once in full and once for its second half, so half a part comes on
    // top of kSize. Starting the part over from its beginning would add a whole kPartSize.
    EXPECT_EQ(bytes_asked(ranges), kSize + (2 * kPartSize - cut));

    // The first host fails one part every time; the other host serves it.
    const std::string path2 = "/files/f2.pdf";
    const std::string body2 = pdf_bytes(kSize, 32);
    // Both hosts serve the same bytes under the same default ETag, so parts from either fit into
    // one file.
    RangedFile failing(body2);
    failing.add_fault(failing_part(3 * kPartSize));
    RangedFile serving(body2);
    first.respond(path2, failing.responder());
    second.respond(path2, serving.responder());
    const QString target2 = in_folder(QStringLiteral("f2.pdf"));

    run_single(book_at("f2", {first.url(path2), second.url(path2)}), target2);

    EXPECT_EQ(read_all(target2), QByteArray::fromStdString(body2));
    bool taken_over = false;
    // Other parts may come from either host, depending on timing, so the check looks just for the
    // part the first host refuses.
    for (const Range& r : ranges_asked(serving))
        taken_over = taken_over || r.first == 3 * kPartSize;
    EXPECT_TRUE(taken_over);
    EXPECT_EQ(only_record().state, downloads::RecordState::saved);
}

// A part that names another version or size starts the whole file over; the file saved is
// the new one, whole.
TEST_F(PartsTest, AnotherVersionOrSizeMidFileStartsTheFileOver)
{
    struct Case {
        const char* name;
        std::string new_etag;
        std::uint64_t new_size;
        // Passed to set_if_range at the change. By HTTP, a server that honours If-Range answers a
        // validator that no longer matches with the whole file, so the first case meets a whole
        // answer where a part was asked for; the other two are about what the part itself says.
        bool if_range_honoured;
    };
    const Case cases[] = {
        {"another ETag", "\"v2\"", kSize, true},
        {"the same ETag, another size", "\"v1\"", kSize + kPartSize, false},
        {"a part without validators", "", kSize, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "v" + std::to_string(++n);
        const std::string path = "/files/" + id + ".pdf";
        const std::string old_body = pdf_bytes(kSize, 40 + n);
        const std::string new_body = pdf_bytes(c.new_size, 50 + n);
        RangedFile file(old_body);
        // Taken once, before the change, and used for the whole test, so it has to follow what
        // change() does to the file.
        const RawTlsServer::Responder answer = file.responder();
        std::atomic<bool> changed{false};
        // The server's file changes as the part at 4 MiB is asked for.
        first.respond(path, [&](const std::string& head) {
            // The start is compared first, so requests for other parts leave the flag alone.
            // exchange returns the old value, so the change happens once even if the part is asked
            // for again or on another thread. It comes before answer(head), so this same request
            // already meets the new file.
            if (range_of(head).first == 2 * kPartSize && !changed.exchange(true)) {
                file.change(new_body, c.new_etag, c.new_etag.empty() ? "" : "Thu, 02 Jan 2025 08:00:00 GMT");
                file.set_if_range(c.if_range_honoured);
            }
            return answer(head);
        });
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");

        run_single(book_at(id, {first.url(path)}), target);

        EXPECT_TRUE(changed);
        EXPECT_EQ(read_all(target), QByteArray::fromStdString(new_body));
        EXPECT_EQ(only_record().state, downloads::RecordState::saved);
        // One whole request opens the download and one opens it again after the change. A third
        // would mean a second restart.
        std::size_t whole = 0;
        for (const std::string& head : file.requests())
            whole += range_of(head).end == 0 ? 1 : 0;
        EXPECT_EQ(whole, 2u) << "asked whole again after the change";
    }
}

// A run that ends with one part missing leaves the others written; the next run of the
// program asks only for what is missing.
TEST_F(PartsTest, ThePartsWrittenAreKeptAcrossARestart)
{
    const std::string path = "/files/k.pdf";
    const std::string body = pdf_bytes(kSize, 60);
    RangedFile file(body);
    // A part in the middle, so the written bytes fall into two ranges with a hole between them.
    file.add_fault(failing_part(5 * kPartSize));
    first.respond(path, file.responder());
    const QString target = in_folder(QStringLiteral("k.pdf"));
    const QString link = book_at("k1", {first.url(path)});

    run_single(link, target);

    ASSERT_EQ(only_record().state, downloads::RecordState::failed);
    EXPECT_FALSE(QFileInfo::exists(target));
    // The index is read from disk below, so pending state has to be written out first.
    downloader->flush_state();
    const std::vector<downloads::ResumeEntry> kept =
        downloads::read_resume_entries(read_all(index_path()).toStdString());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].in_parts);
    // Neighbouring parts are joined into one range and ends are exclusive: parts 0 to 4 give {0, 5
    // * kPartSize}, and the hole is the sixth part.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> written = {{0, 5 * kPartSize},
                                                                          {6 * kPartSize, kSize}};
    EXPECT_EQ(kept[0].written, written);
    // The part file has its full length despite the hole, so its size says nothing about what is
    // missing; the written ranges do.
    EXPECT_EQ(QFileInfo(kept[0].part_path).size(), static_cast<qint64>(kSize));

    file.clear_faults();
    const std::size_t before = file.requests().size();
    // The old downloader goes before the new one starts, so the two do not work on the same saved
    // state. Link and target stay the same for the second run, so it can find the kept entry.
    downloader.reset();
    start_program();
    run_single(link, target);

    EXPECT_EQ(read_all(target), QByteArray::fromStdString(body));
    const std::vector<std::string> all = file.requests();
    std::uint64_t again = 0;
    for (std::size_t k = before; k < all.size(); ++k) {
        const Range r = range_of(all[k]);
        // This also rules out a new whole-file request, which range_of reads as starting at 0.
        EXPECT_EQ(r.first, 5 * kPartSize) << "only the missing part is asked for";
        again += r.end - r.first;
    }
    EXPECT_EQ(all.size(), before + 1);
    EXPECT_EQ(again, kPartSize);
    EXPECT_FALSE(QFileInfo::exists(kept[0].part_path));
}

// 暂停 while one part is held back by the server, then 继续: the parts written stay, and only
// the one that was coming is asked for again.
TEST_F(PartsTest, PauseAndContinueKeepThePartsWritten)
{
    // Pausing may close a connection the server still writes to, and SIGPIPE would then end the
    // test process. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    const std::string path = "/files/p.pdf";
    const std::string body = pdf_bytes(kSize, 70);
    RangedFile file(body);
    const RawTlsServer::Responder answer = file.responder();
    const std::uint64_t held = 4 * kPartSize;
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> held_asked{0};
    first.respond(path, [&](const std::string& head) {
        // The count goes up just for the held part, and the first such request alone waits. The
        // one sent after continuing passes at once.
        if (range_of(head).first == held && held_asked++ == 0) {
            std::unique_lock lock(gate);
            EXPECT_TRUE(opened.wait_for(lock, 30s, [&] { return open; }));
        }
        return answer(head);
    });
    const QString target = in_folder(QStringLiteral("p.pdf"));
    dialogs.save_paths.push_back(target);
    view.links = book_at("p1", {first.url(path)});
    // On a worker, not through run_single, because the test has to pause while the download is
    // under way.
    workers.spawn()([this] { downloader->download(downloads::link_lines(view.links)); });

    const auto row = [this] {
        const std::vector<downloads::FileRow> rows = downloader->snapshot().rows;
        return rows.empty() ? downloads::FileRow{} : rows.front();
    };
    // Everything but the held part, which is a full one, so nothing else is in flight when the
    // pause comes.
    ASSERT_TRUE(wait_until([&] { return row().downloaded == kSize - kPartSize; }, 30000));
    const std::uint64_t batch = downloader->snapshot().batch;
    downloader->pause(batch, 0);
    ASSERT_TRUE(wait_until([&] { return row().state == downloads::FileState::paused; }, 30000));
    {
        // Opened after the row shows paused; earlier, the held part could finish first and leave
        // nothing to continue.
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    EXPECT_EQ(row().downloaded, kSize - kPartSize) << "the parts' bytes stay on screen";
    // The held request is on the server's list once its answer is made.
    const std::size_t before = 1 + kParts;
    ASSERT_TRUE(wait_until([&] { return file.requests().size() == before; }, 30000));

    downloader->continue_row(batch, 0);
    workers_done();

    EXPECT_EQ(read_all(target), QByteArray::fromStdString(body));
    const std::vector<std::string> all = file.requests();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(range_of(all.back()).first, held);
    EXPECT_EQ(range_of(all.back()).end, held + kPartSize) << "nothing written is fetched twice";
    EXPECT_EQ(row().state, downloads::FileState::finished);
}

// A run may end at once (the window closed, Ctrl+C): what a part brought is recorded while it
// comes, every hundredth of the file, not only when the part ends.
TEST_F(PartsTest, APartIsRecordedWhileItComes)
{
    const std::string path = "/files/w.pdf";
    const std::string body = pdf_bytes(kSize, 80);
    RangedFile file(body);
    const std::uint64_t from = 3 * kPartSize;
    // An offset in the file, half a part past from, so the first half of the part arrives and the
    // second is still missing.
    const std::uint64_t cut = from + kPartSize / 2;
    Fault held{cut, Ending::tcp_close, {}, {}, {}};
    held.range_from = from;
    // Runs while the server is at the cut, so the part has not ended when the index is read. Half
    // a part is missing then, and the list has to show kSize less that half.
    held.at_cut = [&] {
        // Every other part and the first half of this one have come, and the list shows them.
        EXPECT_TRUE(wait_until(
            [&] {
                const std::vector<downloads::download_state> records = downloader->records();
                return !records.empty() && records.back().downloaded_size == kSize - (from + kPartSize - cut);
            },
            30000));
        downloader->flush_state();
        bool recorded = false;
        for (const downloads::ResumeEntry& e : downloads::read_resume_entries(read_all(index_path()).toStdString())) {
            // Ranges may have been joined with earlier parts, so begin can lie before from. The
            // end may trail the cut by up to a hundredth of the file, the step between two
            // records.
            for (const auto& [begin, end] : e.written)
                recorded = recorded || (begin <= from && end >= cut - kSize / 100);
        }
        EXPECT_TRUE(recorded) << "the half of the part that came is in the index";
    };
    file.add_fault(held);
    first.respond(path, file.responder());
    const QString target = in_folder(QStringLiteral("w.pdf"));

    run_single(book_at("w1", {first.url(path)}), target);

    EXPECT_EQ(read_all(target), QByteArray::fromStdString(body));
}

}  // namespace
}  // namespace venquil::test
