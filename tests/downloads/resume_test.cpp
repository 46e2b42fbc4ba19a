// Retries, resumed transfers and repeated batches against a file server that serves ranges
// and validators and breaks where a test tells it to.
#include "download_fixture.h"
#include "ranged_file.h"
#include "raw_tls_server.h"

#include "downloads/resume_index.h"
#include "downloads/retry_policy.h"

#include <QDateTime>
#include <QFileInfo>

namespace venquil::test {
namespace {

using Ending = RawTlsServer::Ending;
using Fault = RangedFile::Fault;
using namespace std::chrono_literals;

// 2109497 bytes. The odd size makes kSize / 2 round down to 1054748, the point where the first
// answer of each case breaks off.
constexpr std::uint64_t kSize = (std::uint64_t{2} << 20) + 12345;
const QString kTitle = QStringLiteral("语文 三年级");

// Returns 0 when there is no byte range, so a request for "bytes=0-" looks the same as one without
// a Range header. stoull stops at the dash: "bytes=1054748-" gives 1054748.
std::uint64_t range_start(const std::string& head)
{
    const std::string range = RangedFile::header(head, "Range");
    if (range.rfind("bytes=", 0) != 0)
        return 0;
    return std::stoull(range.substr(6));
}

class ResumeTest : public DownloadTest {
protected:
    // A single-file batch of a book whose file lies on the ranged server.
    QString ranged_book(const std::string& id, RangedFile& file)
    {
        raw.respond("/files/" + id + ".pdf", file.responder());
        const std::string document = R"({"title":")" + kTitle.toStdString()
            + R"(","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")" + raw.url("/files/" + id + ".pdf") + R"("]}]})";
        // The handler holds its own copy of the document, because it answers requests after this
        // function has returned and the local string is gone.
        handle("/zxx/ndrv2/resources/tch_material/details/" + id + ".json",
               [document](const httplib::Request&, httplib::Response& response) {
                   response.set_content(document, "application/json");
               });
        return QString::fromStdString(
            "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=" + id);
    }

    // One batch into target, as a user answering the save dialog with it.
    void run_single(const QString& link, const QString& target)
    {
        // Dialog answers, progress and waits are cleared first, because the tests run several
        // batches in one fixture and check each on its own. The lock ends with the inner block and
        // is not held while the batch runs.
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
        // The last entry is the reset and stays out, as it would count as a drop. Percentages 0,
        // 50, 0, 100 and then the reset give one drop.
        for (std::size_t i = 0; i + 1 < view.progress.size(); ++i) {
            const double percent = view.progress[i].first;
            EXPECT_LE(percent, 100.0);
            if (percent < last)
                ++drops;
            last = percent;
        }
        // An upper bound, since a transfer that starts over before the display has moved shows no
        // drop.
        EXPECT_LE(drops, restarts);
    }

    // With no summary or several, the text returned tells their number, so that a failed
    // comparison shows what happened instead of reading a box that isn't there.
    QString summary_text() const
    {
        const std::vector<Box> boxes = dialogs.boxes_titled(QStringLiteral("下载完成"));
        return boxes.size() == 1 ? boxes[0].text : QStringLiteral("<%1 summaries>").arg(boxes.size());
    }

    QStringList temporary_files() const
    {
        return QDir(folder.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }

    RawTlsServer raw;
};

TEST_F(ResumeTest, ABrokenTransferResumesWhereItsTemporaryFileEnds)
{
    struct Case {
        const char* name;
        Ending ending;
        std::string etag;  // as the server sends it
        std::string if_range;
    };
    // If-Range needs a strong validator. A weak ETag doesn't promise identical bytes, so in the
    // last case the modification date must be sent in its place.
    const Case cases[] = {
        {"reset at half", Ending::reset, "\"v1\"", "\"v1\""},
        {"connection closed at half", Ending::tcp_close, "\"v1\"", "\"v1\""},
        {"weak ETag: the date names the bytes", Ending::reset, "W/\"v1\"", "Wed, 01 Jan 2025 08:00:00 GMT"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own id, and with it its own address, details document and target, as
        // server and folder are shared by the whole loop.
        const std::string id = "r" + std::to_string(++n);
        RangedFile file(random_bytes(kSize, n));
        file.set_etag(c.etag);
        file.add_fault(Fault{kSize / 2, c.ending, {}, {}, {}});
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");

        run_single(ranged_book(id, file), target);

        EXPECT_EQ(read_all(target), QByteArray::fromStdString(file.body()));
        EXPECT_EQ(summary_text(), QStringLiteral("文件已下载到：") + folder.path());
        const std::vector<std::string> requests = file.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(RangedFile::header(requests[0], "Range"), "");
        // The resumed range may start before the break, as bytes sent just before a reset can be
        // lost, but never after it. A start of 0 would mean that nothing was kept.
        const std::uint64_t from = range_start(requests[1]);
        EXPECT_GT(from, 0u);
        EXPECT_LE(from, kSize / 2);
        EXPECT_EQ(RangedFile::header(requests[1], "If-Range"), c.if_range);
        // At most one chunk may be sent twice. Starting over would cost 1054748 + 2109497 =
        // 3164245 bytes.
        EXPECT_LE(file.body_bytes_sent(), kSize + service::kChunkSize);
        // Two attempts have one wait between them, while the record's attempt below counts the
        // first try too and so ends at 2.
        EXPECT_EQ(waits_seen().size(), 1u);
        expect_progress(0);
        EXPECT_EQ(temporary_files(), QStringList()) << "the temporary file is gone";
        const std::vector<downloads::download_state> records = downloader->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0].finished && !records[0].failed);
        EXPECT_EQ(records[0].downloaded_size, kSize);
        EXPECT_EQ(records[0].attempt, 2);
        EXPECT_EQ(records[0].title, kTitle);
    }
}

TEST_F(ResumeTest, WhatCannotContinueTheTemporaryFileStartsOver)
{
    struct Case {
        const char* name;
        std::function<void(RangedFile&)> set_up;    // before the batch
        std::function<void(RangedFile&)> between;   // after the first attempt
        // Its length is also the number of requests expected.
        std::vector<bool> ranged;  // which requests asked for a range
        int restarts;              // times the display went back
    };
    // Queues a fault that doesn't cut the body but replaces the Content-Range. It is added after
    // the break at half, so it applies to the answer to the resumed request.
    const auto second_answer = [](std::string content_range) {
        return [content_range](RangedFile& file) { file.add_fault(Fault{{}, Ending::reset, {}, {}, content_range}); };
    };
    const std::string size = std::to_string(kSize);
    // A 200 to the range request brings the whole file and is used at once, so two requests are
    // enough. A 206 that doesn't fit can't be used at all, so a third request without a range
    // follows. With "Accept-Ranges: none" no range is asked for in the first place.
    const Case cases[] = {
        {"the file changed between attempts", {},
         [](RangedFile& file) { file.change(random_bytes(kSize + 1000, 99), "\"v2\"", "Thu, 02 Jan 2025 08:00:00 GMT"); },
         {false, true}, 1},
        {"Accept-Ranges: none", [](RangedFile& file) { file.set_ranges(false); }, {}, {false, false}, 1},
        {"ranges ignored: a 200 to a range request", [](RangedFile& file) { file.ignore_ranges(); }, {}, {false, true}, 1},
        {"206 starting elsewhere", {}, second_answer("bytes 0-" + std::to_string(kSize - 1) + "/" + size),
         {false, true, false}, 1},
        {"206 of a file of another size", {}, second_answer("bytes " + std::to_string(kSize / 2) + "-" + size + "/" +
                                                            std::to_string(kSize + 1)),
         {false, true, false}, 1},
        {"206 without a Content-Range", {}, second_answer("garbage"), {false, true, false}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "s" + std::to_string(++n);
        RangedFile file(random_bytes(kSize, 10 + n));
        if (c.set_up)
            c.set_up(file);
        // The first answer breaks off at half; the second is whatever the case says.
        file.add_fault(Fault{kSize / 2, Ending::reset, {}, {}, {}});
        if (c.between) {
            std::lock_guard lock(mutex);
            // Cases with three requests have two gaps, but the change must happen once. The flag
            // is shared, so copies of the function see the same one.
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
            // The function refers to file and c, which end with this round of the loop, so it must
            // be gone before then.
            between_attempts = nullptr;
        }

        // The body is read after the batch: where the file changed in between, the target must
        // hold the new one of 2110497 bytes, with nothing of the old half in it.
        EXPECT_EQ(read_all(target), QByteArray::fromStdString(file.body()));
        EXPECT_EQ(summary_text(), QStringLiteral("文件已下载到：") + folder.path());
        const std::vector<std::string> requests = file.requests();
        ASSERT_EQ(requests.size(), c.ranged.size());
        for (std::size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(range_start(requests[i]) > 0, c.ranged[i]) << "request " << i;
        expect_progress(c.restarts);
        EXPECT_EQ(temporary_files(), QStringList());
        const std::vector<downloads::download_state> records = downloader->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].downloaded_size, file.body().size());
    }
}

}  // namespace
}  // namespace venquil::test
