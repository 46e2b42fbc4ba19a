// 同时下载 lowered while files come: the files started last give way at once, keeping their
// bytes, and go on from them once the others leave room.
#include "download_fixture.h"
#include "ranged_file.h"
#include "raw_tls_server.h"

#include <condition_variable>
#include <csignal>

namespace venquil::test {
namespace {

using downloads::FileRow;
using downloads::FileState;
using namespace std::chrono_literals;

constexpr std::uint64_t kSize = (std::uint64_t{2} << 20) + 999;

class ConcurrencyTest : public DownloadTest {
protected:
    QString ranged_book(const std::string& id, const std::string& title, RangedFile& file)
    {
        raw.respond("/files/" + id + ".pdf", file.responder());
        return book_at(id, "\"" + title + "\"", {raw.url("/files/" + id + ".pdf")});
    }

    // Half the file, then the answer waits at the gate; once it opens, the answer breaks off
    // (the files that went on take the rest with a range, like the ones that gave way).
    RangedFile::Fault held_at_half()
    {
        RangedFile::Fault fault;
        fault.cut_at = kSize / 2;
        fault.at_cut = [this] {
            std::unique_lock lock(gate_mutex);
            EXPECT_TRUE(gate_changed.wait_for(lock, 30s, [this] { return gate_open; }));
        };
        return fault;
    }
    void open_gate()
    {
        {
            std::lock_guard lock(gate_mutex);
            gate_open = true;
        }
        gate_changed.notify_all();
    }

    std::vector<FileRow> rows() const { return downloader->snapshot().rows; }

    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool gate_open = false;
    RawTlsServer raw;
};

TEST_F(ConcurrencyTest, ALowerLimitStopsTheFilesStartedLastWhichGoOnLaterFromTheirBytes)
{
    std::signal(SIGPIPE, SIG_IGN);
    const char* titles[] = {"一", "二", "三", "四"};
    std::vector<std::unique_ptr<RangedFile>> files;
    QStringList links;
    for (int i = 0; i < 4; ++i) {
        files.push_back(std::make_unique<RangedFile>(pdf_bytes(kSize, 70 + i)));
        files.back()->add_fault(held_at_half());
        links.push_back(ranged_book("c" + std::to_string(i), titles[i], *files.back()));
    }
    dialogs.folders.push_back(folder.path());
    view.links = links.join(QLatin1Char('\n'));
    workers.spawn()([this] { downloader->download(downloads::link_lines(view.links)); });
    // All four come, each held at half.
    ASSERT_TRUE(wait_until([&] {
        const std::vector<FileRow> now = rows();
        return now.size() == 4 && std::all_of(now.begin(), now.end(), [](const FileRow& row) { return row.downloaded >= kSize / 2; });
    }));

    downloader->set_concurrent_transfers(2);

    // The two started last stop and wait; the two first go on, still held by the server.
    ASSERT_TRUE(wait_until([&] {
        const std::vector<FileRow> now = rows();
        return now[2].state == FileState::waiting && now[3].state == FileState::waiting;
    }));
    const std::vector<FileRow> during = rows();
    EXPECT_EQ(during[0].state, FileState::downloading);
    EXPECT_EQ(during[1].state, FileState::downloading);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(during[i].downloaded, kSize / 2) << "a file that gave way keeps its bytes on screen";
        EXPECT_EQ(files[i]->requests().size(), 1u) << "and asks for nothing while it waits";
    }

    open_gate();
    workers_done();

    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read_all(in_folder(QString::fromUtf8(titles[i]) + ".pdf")), QByteArray::fromStdString(files[i]->body()));
        const std::vector<std::string> requests = files[i]->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(RangedFile::header(requests[1], "Range"), "bytes=" + std::to_string(kSize / 2) + "-");
        EXPECT_EQ(files[i]->body_bytes_sent(), kSize) << "no byte came twice";
    }
    const std::vector<FileRow> after = rows();
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](const FileRow& row) { return row.state == FileState::finished; }));
    const std::vector<Box> summaries = dialogs.boxes_titled(QStringLiteral("下载完成"));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].text, QStringLiteral("文件已下载到：") + folder.path());
}

}  // namespace
}  // namespace venquil::test
