// A file whose details document names several hosts: the next one is asked at once when one
// fails, the bytes already written go on where the next host's answer allows, and the retries
// go through the hosts in rounds.
#include "download_fixture.h"
#include "ranged_file.h"
#include "raw_tls_server.h"

#include "downloads/retry_policy.h"

#include <QFileInfo>

#include <condition_variable>
#include <memory>

namespace venquil::test {
namespace {

using Ending = RawTlsServer::Ending;
using Fault = RangedFile::Fault;
using namespace std::chrono_literals;

constexpr std::uint64_t kSize = (std::uint64_t{1} << 20) + 4321;
const QString kTitle = QStringLiteral("数学 四年级");

Fault status(std::string line)
{
    return Fault{{}, Ending::keep_alive, std::move(line), {}, {}};
}

// Two hosts of one file, each with its own copy, and a third address where nothing listens.
class AddressesTest : public DownloadTest {
protected:
    AddressesTest()
    {
        tokens.set_access_token("token-1");
        view.on_progress = [this] {
            { std::lock_guard lock(progress_mutex); }
            progress_changed.notify_all();
        };
    }

    // Cuts the answer at cut once the transfer has written every byte sent before it.
    Fault cut_once_delivered(std::uint64_t cut)
    {
        Fault fault{cut, Ending::reset, {}, {}, {}};
        fault.at_cut = [this, cut] {
            std::unique_lock lock(progress_mutex);
            const bool delivered = progress_changed.wait_for(lock, 30s, [&] {
                const std::vector<downloads::download_state> records = downloader->records();
                return !records.empty() && records.back().downloaded_size >= cut;
            });
            EXPECT_TRUE(delivered) << "the transfer never wrote the bytes before the cut";
        };
        return fault;
    }

    // A single-file batch of a book whose pdf item lists addresses in this order.
    QString book_at(const std::string& id, const std::vector<std::string>& addresses)
    {
        return DownloadTest::book_at(id, "\"" + kTitle.toStdString() + "\"", addresses);
    }

    void run_single(const QString& link, const QString& target)
    {
        dialogs = ScriptedDialogs();
        dialogs.save_paths.push_back(target);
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

    downloads::download_state only_record()
    {
        const std::vector<downloads::download_state> records = downloader->records();
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? downloads::download_state{} : records.front();
    }

    std::string dead_address(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(unused_port()) + path;
    }

    std::mutex progress_mutex;
    std::condition_variable progress_changed;
    RawTlsServer first;
    RawTlsServer second;
};

TEST_F(AddressesTest, AFailureTheNextHostMayNotShareMovesToItAtOnce)
{
    struct Case {
        const char* name;
        std::function<void(RangedFile&)> first_fails;  // sets up the first host's fault
        bool first_listens = true;                     // false: nothing answers there
        std::uint64_t next_from = 0;                   // where the second host's answer starts
    };
    const Case cases[] = {
        {"503", [](RangedFile& file) { file.add_fault(status("HTTP/1.1 503 Service Unavailable")); }},
        {"500", [](RangedFile& file) { file.add_fault(status("HTTP/1.1 500 Oops")); }},
        {"404", [](RangedFile& file) { file.add_fault(status("HTTP/1.1 404 Not Found")); }},
        {"410", [](RangedFile& file) { file.add_fault(status("HTTP/1.1 410 Gone")); }},
        {"no connection", {}, false},
        {"a reset before any byte", [](RangedFile& file) { file.add_fault(Fault{0, Ending::reset, {}, {}, {}}); }},
        {"a reset at half keeps the half", [this](RangedFile& file) { file.add_fault(cut_once_delivered(kSize / 2)); },
         true, kSize / 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "a" + std::to_string(++n);
        const std::string path = "/files/" + id + ".pdf";
        const std::string body = pdf_bytes(kSize, 100 + n);
        RangedFile at_first(body);
        RangedFile at_second(body);
        if (c.first_fails)
            c.first_fails(at_first);
        first.respond(path, at_first.responder());
        second.respond(path, at_second.responder());
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");

        const std::string first_address = c.first_listens ? first.url(path) : dead_address(path);

        run_single(book_at(id, {first_address, second.url(path)}), target);

        EXPECT_EQ(read_all(target), QByteArray::fromStdString(body));
        EXPECT_EQ(waits_seen(), std::vector<std::chrono::milliseconds>()) << "no back-off before the next host";
        EXPECT_EQ(at_first.requests().size(), c.first_listens ? 1u : 0u);
        const std::vector<std::string> asked = at_second.requests();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(RangedFile::range_start(asked[0]), c.next_from);
        EXPECT_EQ(RangedFile::header(asked[0], "If-Range"), c.next_from > 0 ? "\"v1\"" : "");
        EXPECT_EQ(at_second.body_bytes_sent(), kSize - c.next_from) << "bytes already written are not fetched again";
        const downloads::download_state record = only_record();
        EXPECT_EQ(record.state, downloads::RecordState::saved);
        EXPECT_EQ(record.attempt, 2);
        EXPECT_EQ(record.download_url, first_address) << "the row names the file by its first address";
    }
}

TEST_F(AddressesTest, AnAnswerThatIsNoPdfMovesOnAndStartsOver)
{
    const std::string path = "/files/page.pdf";
    const std::string body = pdf_bytes(kSize, 7);
    first.answer(path, RawTlsServer::Answer{{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 22\r\n\r\n"
                                             "<html>login now</html>"},
                                            0ms, Ending::close_notify, nullptr});
    RangedFile at_second(body);
    second.respond(path, at_second.responder());
    const QString target = in_folder(QStringLiteral("page.pdf"));

    run_single(book_at("p1", {first.url(path), second.url(path)}), target);

    EXPECT_EQ(read_all(target), QByteArray::fromStdString(body));
    EXPECT_TRUE(waits_seen().empty());
    ASSERT_EQ(at_second.requests().size(), 1u);
    EXPECT_EQ(RangedFile::header(at_second.requests()[0], "Range"), "");
}

// The next host's copy goes on from the bytes written only when it names the same version at
// the same size; otherwise it is fetched whole from there.
TEST_F(AddressesTest, TheBytesWrittenAreKeptOnlyForTheSameVersionAtTheNextHost)
{
    struct Case {
        const char* name;
        std::string second_etag;
        std::string second_body;  // empty: the first host's
        bool kept;
        std::size_t asked;        // requests the second host gets
    };
    const std::string body = pdf_bytes(kSize, 40);
    const Case cases[] = {
        {"the same strong ETag and size", "\"v1\"", {}, true, 1},
        {"another ETag", "\"other\"", {}, false, 1},
        {"the same ETag, another size", "\"v1\"", pdf_bytes(kSize + 10, 41), false, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "v" + std::to_string(++n);
        const std::string path = "/files/" + id + ".pdf";
        const std::string served = c.second_body.empty() ? body : c.second_body;
        RangedFile at_first(body);
        RangedFile at_second(served);
        at_second.set_etag(c.second_etag);
        at_first.add_fault(cut_once_delivered(kSize / 2));
        first.respond(path, at_first.responder());
        second.respond(path, at_second.responder());
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");

        run_single(book_at(id, {first.url(path), second.url(path)}), target);

        EXPECT_EQ(read_all(target), QByteArray::fromStdString(served));
        EXPECT_TRUE(waits_seen().empty());
        const std::vector<std::string> asked = at_second.requests();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(RangedFile::range_start(asked[0]), kSize / 2) << "asked for the rest first";
        EXPECT_EQ(RangedFile::header(asked[0], "If-Range"), "\"v1\"");
        // Kept: the rest alone. Another ETag: If-Range brings the whole file at once. Another
        // size: the 206 is refused and the whole file asked for there.
        EXPECT_EQ(asked.size(), c.asked);
        if (c.asked == 2) {
            EXPECT_EQ(RangedFile::header(asked[1], "Range"), "");
        } else {
            EXPECT_EQ(at_second.body_bytes_sent(), c.kept ? kSize - kSize / 2 : served.size());
        }
        EXPECT_EQ(at_first.requests().size(), 1u);
        EXPECT_EQ(only_record().state, downloads::RecordState::saved);
    }
}

// Five attempts in all: a round asks every address without waiting, the rounds wait as retries
// do, and each round begins with the address that last served the file.
TEST_F(AddressesTest, RoundsGoThroughTheAddressesFromTheOneThatLastServed)
{
    const std::string path = "/files/r.pdf";
    RangedFile at_first(pdf_bytes(kSize, 50));
    for (int i = 0; i < downloads::kMaxAttempts; ++i)
        at_first.add_fault(status("HTTP/1.1 503 Service Unavailable"));
    first.respond(path, at_first.responder());
    const std::string dead = dead_address(path);
    const QString target = in_folder(QStringLiteral("r.pdf"));

    run_single(book_at("r1", {first.url(path), dead}), target);

    // first, dead | wait | first, dead | wait | first: the last address asked was the first.
    EXPECT_EQ(at_first.requests().size(), 3u);
    EXPECT_EQ(waits_seen().size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(target));
    const downloads::download_state record = only_record();
    EXPECT_EQ(record.state, downloads::RecordState::failed);
    EXPECT_EQ(record.attempt, downloads::kMaxAttempts);
    EXPECT_EQ(reason_text(record.reason), QStringLiteral("服务器返回 503"));
    EXPECT_EQ(record.download_url, first.url(path));

    // The second host served half before it broke, the first was down: the next round begins
    // at the second host, with the rest.
    const std::string path2 = "/files/r2.pdf";
    const std::string body = pdf_bytes(kSize, 51);
    RangedFile down(body);
    down.add_fault(status("HTTP/1.1 502 Bad Gateway"));
    down.add_fault(status("HTTP/1.1 502 Bad Gateway"));
    RangedFile half(body);
    half.add_fault(cut_once_delivered(kSize / 2));
    half.add_fault(status("HTTP/1.1 503 Service Unavailable"));
    first.respond(path2, down.responder());
    second.respond(path2, half.responder());
    const QString target2 = in_folder(QStringLiteral("r2.pdf"));

    run_single(book_at("r2", {first.url(path2), second.url(path2)}), target2);

    // first 502, second half | at once (bytes came) | second 503, first 502 | wait | second rest.
    EXPECT_EQ(read_all(target2), QByteArray::fromStdString(body));
    const std::vector<std::string> at_second = half.requests();
    ASSERT_EQ(at_second.size(), 3u);
    EXPECT_EQ(RangedFile::range_start(at_second[1]), kSize / 2) << "the new round began at the host that served";
    EXPECT_EQ(RangedFile::range_start(at_second[2]), kSize / 2);
    const std::vector<std::string> at_first2 = down.requests();
    ASSERT_EQ(at_first2.size(), 2u);
    EXPECT_EQ(RangedFile::range_start(at_first2[1]), kSize / 2) << "the other host is asked for the rest as well";
    const std::vector<std::chrono::milliseconds> waited = waits_seen();
    ASSERT_EQ(waited.size(), 2u);
    EXPECT_EQ(waited[0], 0ms) << "a round that brought bytes is followed at once";
    EXPECT_GE(waited[1], 1000ms);
    EXPECT_EQ(only_record().attempt, 5);

    // Bytes came in the round, though not in its last attempt: the next round follows at once.
    const std::string path3 = "/files/r3.pdf";
    const std::string body3 = pdf_bytes(kSize, 52);
    RangedFile serving(body3);
    serving.add_fault(cut_once_delivered(kSize / 2));
    RangedFile unavailable(body3);
    unavailable.add_fault(status("HTTP/1.1 503 Service Unavailable"));
    first.respond(path3, serving.responder());
    second.respond(path3, unavailable.responder());
    const QString target3 = in_folder(QStringLiteral("r3.pdf"));

    run_single(book_at("r3", {first.url(path3), second.url(path3)}), target3);

    EXPECT_EQ(read_all(target3), QByteArray::fromStdString(body3));
    EXPECT_EQ(waits_seen(), std::vector<std::chrono::milliseconds>{0ms});
    ASSERT_EQ(serving.requests().size(), 2u);
    EXPECT_EQ(RangedFile::range_start(serving.requests()[1]), kSize / 2);
}

TEST_F(AddressesTest, TheTokenGoesToEachAddressAndA401FromAnyIsTheTokensFailure)
{
    const std::string path = "/files/t.pdf";
    const std::string body = pdf_bytes(kSize, 60);
    RangedFile at_first(body);
    at_first.add_fault(status("HTTP/1.1 503 Service Unavailable"));
    RangedFile at_second(body);
    first.respond(path, at_first.responder());
    second.respond(path, at_second.responder());

    run_single(book_at("t1", {first.url(path), second.url(path)}), in_folder(QStringLiteral("t1.pdf")));

    ASSERT_EQ(at_first.requests().size(), 1u);
    ASSERT_EQ(at_second.requests().size(), 1u);
    const std::string token = tokens.headers().at("X-ND-AUTH");
    EXPECT_EQ(RangedFile::header(at_first.requests()[0], "X-ND-AUTH"), token);
    EXPECT_EQ(RangedFile::header(at_second.requests()[0], "X-ND-AUTH"), token);

    // A refusal of the token by the second host ends the file there: no further address, no
    // retry, one 授权失败.
    const std::string path2 = "/files/t2.pdf";
    RangedFile down(body);
    down.add_fault(status("HTTP/1.1 503 Service Unavailable"));
    RangedFile refusing(body);
    refusing.add_fault(status("HTTP/1.1 401 Unauthorized"));
    first.respond(path2, down.responder());
    second.respond(path2, refusing.responder());

    run_single(book_at("t2", {first.url(path2), second.url(path2)}), in_folder(QStringLiteral("t2.pdf")));

    EXPECT_EQ(down.requests().size(), 1u);
    EXPECT_EQ(refusing.requests().size(), 1u);
    EXPECT_TRUE(waits_seen().empty());
    EXPECT_EQ(dialogs.boxes_titled(QStringLiteral("授权失败")).size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(in_folder(QStringLiteral("t2.pdf"))));
}

}  // namespace
}  // namespace venquil::test
