/*
 * Runs one single-file download after another against servers that send broken, misleading or
 * unusual HTTP answers byte for byte. For each row of the table the fixture's server supplies the
 * details document, directly or by redirect, and the raw TLS server the file it names. The batch
 * must end with one message box and either the new file or the untouched old one. The session is
 * shared by all cases, so a probe request after each one shows whether leftovers of an answer
 * reach the next.
 */
#include "download_fixture.h"
#include "raw_tls_server.h"

namespace venquil::test {
namespace {

using Ending = RawTlsServer::Ending;
using Answer = RawTlsServer::Answer;

const std::string kBody = "%PDF-1.7 hostile";  // 16 bytes
// Differs from kBody, so reading the target tells whether the download replaced it.
const QByteArray kOld = "OLD CONTENT";

// Sends all bytes as one piece without delay. The default ending closes TLS properly, so a case
// about a cut connection has to name another one.
Answer reply(std::string bytes, Ending ending = Ending::close_notify)
{
    return Answer{{std::move(bytes)}, std::chrono::milliseconds(0), ending};
}

// The fixed length 16 matches kBody. Each line in headers must bring its own line break, because
// the length follows directly.
std::string with_length(const std::string& status_line, const std::string& headers = {})
{
    return status_line + "\r\n" + headers + "Content-Length: 16\r\n\r\n" + kBody;
}

enum class Outcome {
    saved,       // the file replaces the old one, the summary is an information box
    failed,      // the old file stays, the summary names the file address
    unresolved,  // the details document fails: the link is named as one that cannot be resolved
};

// The fields after outcome can be left out of a row; an empty body or reason then means the
// default check.
struct Case {
    const char* name;
    Answer file;  // the answer to the file address
    Outcome outcome;
    // The details document is fetched through a redirect to this answer instead of directly.
    std::optional<Answer> details;
    // saved: the file's bytes when not kBody; failed: the reason named, when it matters.
    std::string body = {};
    QString reason = {};
};

// Each case as one single-file batch against a server that writes the answers of the table.
class HostileServerTest : public DownloadTest {
protected:
    RawTlsServer raw;
    RawTlsServer other;  // another origin, for redirects away from the file address's host
};

TEST_F(HostileServerTest, EveryAnswerEndsInOneOutcomeAndKeepsTheOldFile)
{
    // The chunk size is hexadecimal, so 10 announces the 16 bytes of kBody. The text stops after
    // the zero chunk, without the blank line that ends the message, so that cases can add
    // trailers.
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + kBody + "\r\n0\r\n";
    const std::string document = R"({"title":"t","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")"
        + raw.url("/file") + R"("]}]})";
    // 2 << 20 is 2097152 bytes, all in a single header value.
    std::string big_header(2 << 20, 'a');
    // A 401 from a host reached by redirect must count as a failed download and not open the token
    // window.
    other.answer("/denied", reply("HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}"));

    // One byte per piece with 300 ms of delay: the more than one hundred bytes need over thirty
    // seconds. Data keeps arriving, so a limit on silence alone would not end the request.
    Answer trickle{{}, std::chrono::milliseconds(300), Ending::close_notify};
    const std::string trickled = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n" + document;
    for (char c : trickled)
        trickle.pieces.emplace_back(1, c);

    const std::string login_page = "<!DOCTYPE html><html><head><title>登录</title></head><body>请先登录</body></html>";
    // The marker is five bytes long. After 1020 spaces it would end at 1025 bytes, one too many;
    // after 1019 line feeds it ends at exactly 1024 and the file is accepted.
    const std::string late_header = std::string(1020, ' ') + kBody;   // "%PDF-" from byte 1020 on
    const std::string early_header = std::string(1019, '\n') + kBody;  // ends at byte 1023
    const QString not_pdf = QStringLiteral("服务器返回的不是 PDF 文件");
    // The length is taken from the body, so these answers are correct HTTP and only their content
    // decides.
    const auto sized = [](const std::string& headers, const std::string& body) {
        return reply("HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    // Saved are answers that are odd but unambiguous: interim 1xx answers are passed over, and a
    // Content-Length in a trailer changes nothing. An answer fails when its end or its encoding is
    // in doubt, as with two lengths, a length of "+5", or a body that ends only with the
    // connection, even if TLS was closed properly. A 206 fails because the request named no range,
    // and its 16 bytes are part of 1000. Redirects to http, file or ftp are not followed.
    const Case cases[] = {
        {"a login page answered 200", sized("Content-Type: text/html; charset=utf-8\r\n", login_page), Outcome::failed,
         {}, {}, not_pdf},
        {"an empty 200", sized("", ""), Outcome::failed, {}, {}, not_pdf},
        {"the PDF header past the first 1024 bytes", sized("", late_header), Outcome::failed, {}, {}, not_pdf},
        {"the PDF header within the first 1024 bytes", sized("", early_header), Outcome::saved, {}, early_header},
        {"white-space-only trailer line", reply(chunked_head + "X-Trailer: 1\r\n   \r\n\r\n"), Outcome::saved, {}},
        {"white-space-only header line", reply("HTTP/1.1 200 OK\r\n \r\nContent-Length: 16\r\n\r\n" + kBody),
         Outcome::failed, {}},
        {"206 to a plain request",
         reply(with_length("HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-15/1000\r\n")), Outcome::failed, {}},
        {"gzip never asked for", reply(with_length("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n")),
         Outcome::failed, {}},
        {"Transfer-Encoding: chunked, gzip with an empty chunked body",
         reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"), Outcome::failed, {}},
        {"Transfer-Encoding: gzip, chunked",
         reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"), Outcome::failed, {}},
        {"close-delimited body cut without close_notify",
         reply("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kBody.substr(0, 8), Ending::tcp_close),
         Outcome::failed, {}},
        {"close-delimited body even with close_notify", reply("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kBody),
         Outcome::failed, {}},
        {"two different Content-Length values",
         reply("HTTP/1.1 200 OK\r\nContent-Length: 16\r\nContent-Length: 8\r\n\r\n" + kBody), Outcome::failed, {}},
        {"redirect to another host that answers 401",
         reply("HTTP/1.1 302 Found\r\nLocation: " + other.url("/denied") + "\r\nContent-Length: 0\r\n\r\n"),
         Outcome::failed, {}},
        {"trickling details document", reply(with_length("HTTP/1.1 200 OK")), Outcome::unresolved, trickle},
        {"connection reset in the header block", reply("HTTP/1.1 200 OK\r\nContent-Le", Ending::reset),
         Outcome::failed, {}},
        {"2 MB header line", reply("HTTP/1.1 200 OK\r\nX-Big: " + big_header + "\r\nContent-Length: 16\r\n\r\n" + kBody),
         Outcome::failed, {}},
        {"Content-Length -1", reply("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n" + kBody), Outcome::failed, {}},
        {"Content-Length 12abc", reply("HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n" + kBody), Outcome::failed, {}},
        {"Content-Length +5", reply("HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n" + kBody), Outcome::failed, {}},
        {"302 without Location", reply(with_length("HTTP/1.1 302 Found")), Outcome::failed, {}},
        {"redirect to http", reply("HTTP/1.1 302 Found\r\nLocation: http://" + raw.host() + "/x\r\nContent-Length: 0\r\n\r\n"),
         Outcome::failed, {}},
        {"redirect to file", reply("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n"),
         Outcome::failed, {}},
        {"redirect to ftp", reply("HTTP/1.1 302 Found\r\nLocation: ftp://" + raw.host() + "/x\r\nContent-Length: 0\r\n\r\n"),
         Outcome::failed, {}},
        {"1xx answers before the answer",
         reply("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + with_length("HTTP/1.1 200 OK")),
         Outcome::saved, {}},
        {"trailers that look like a length and a status line",
         reply(chunked_head + "Content-Length: 99\r\nX-Status: HTTP/1.1 500 Oops\r\n\r\n"), Outcome::saved, {}},
        {"trailers with lines that are no header",
         reply(chunked_head + "X-A: 1\r\nno colon here\r\n: no name\r\nHTTP/1.1 500 Oops\r\n\r\n"),
         Outcome::failed, {}},
        {"keep-alive answer followed by garbage",
         reply(with_length("HTTP/1.1 200 OK") + "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nGARBAGE", Ending::keep_alive),
         Outcome::saved, {}},
    };

    // Keeps the connection open, so that the session may use it again for the file request of the
    // next case.
    raw.answer("/probe", reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nprobe", Ending::keep_alive));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A number of its own gives each case separate paths for details and file, so no answer or
        // counted request belongs to two cases.
        const std::string id = "h" + std::to_string(++n);
        const std::string file_path = "/" + id + ".pdf";
        const std::string file_url = raw.url(file_path);
        raw.answer(file_path, c.file);
        const std::string details_path = "/zxx/ndrv2/resources/tch_material/details/" + id + ".json";
        // The id is also the book title, which the summary of a failed download has to repeat
        // after the address.
        const std::string own_document = R"({"title":")" + id + R"(","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")"
            + file_url + R"("]}]})";
        if (c.details) {
            Answer details = *c.details;
            raw.answer("/details-" + id, details);
            const std::string moved = raw.url("/details-" + id);
            // The handler stays registered after this pass of the loop, so it holds copies of the
            // strings, not references.
            handle(details_path, [moved](const httplib::Request&, httplib::Response& response) {
                response.set_redirect(moved);
            });
        } else {
            handle(details_path, [own_document](const httplib::Request&, httplib::Response& response) {
                response.set_content(own_document, "application/json");
            });
        }
        // The contentId leads the program to the details path registered above.
        const QString link = QString::fromStdString(
            "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=" + id);
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");
        // The old file has to exist before the batch starts; without it a failed case could not
        // show that nothing was overwritten.
        ASSERT_TRUE(write_file(target, kOld));
        // The dialogs and the view outlast a case, so their records are cleared here. The single
        // path queued is the answer to the save dialog.
        dialogs = ScriptedDialogs();
        dialogs.save_paths.push_back(target);
        view.button.clear();
        view.token_windows = 0;

        run_batch(link);

        const QString folder_text = QStringLiteral("文件已下载到：") + folder.path();
        // Stops the test if the count is wrong, because the first box is read right after.
        ASSERT_EQ(dialogs.boxes.size(), 1u) << "one summary or one warning, nothing else";
        const Box& box = dialogs.boxes[0];
        switch (c.outcome) {
        case Outcome::saved:
            EXPECT_EQ(read_all(target), QByteArray::fromStdString(c.body.empty() ? kBody : c.body));
            EXPECT_EQ(box.kind, "information");
            EXPECT_EQ(box.title, QStringLiteral("下载完成"));
            EXPECT_EQ(box.text, folder_text);
            break;
        // The title is the same as after a success; only the kind of the box and the list of
        // addresses show the failure.
        case Outcome::failed:
            EXPECT_EQ(read_all(target), kOld);
            EXPECT_EQ(box.kind, "warning");
            EXPECT_EQ(box.title, QStringLiteral("下载完成"));
            // The address, then the book and the reason.
            EXPECT_TRUE(box.text.startsWith(folder_text + "\n以下链接下载失败：\n" + QString::fromStdString(file_url)
                                            + "（" + QString::fromStdString(id) + "："))
                << qPrintable(box.text);
            EXPECT_TRUE(box.text.endsWith("）")) << qPrintable(box.text);
            if (!c.reason.isEmpty()) {
                EXPECT_TRUE(box.text.endsWith("：" + c.reason + "）")) << qPrintable(box.text);
                // Not retried, as no other answer that is not the file is.
                const std::vector<std::string> heads = raw.requests();
                // The list also holds other requests, such as the probes, so it is filtered by
                // path. The space after the path keeps a longer path with the same beginning from
                // being counted.
                EXPECT_EQ(std::count_if(heads.begin(), heads.end(),
                                        [&](const std::string& head) { return head.rfind("GET " + file_path + " ", 0) == 0; }),
                          1);
            }
            break;
        case Outcome::unresolved:
            EXPECT_EQ(read_all(target), kOld);
            EXPECT_EQ(box.kind, "warning");
            EXPECT_EQ(box.title, QStringLiteral("警告"));
            // The file address was never learned, so the message can only name the link that was
            // entered.
            EXPECT_EQ(box.text, QStringLiteral("以下“行”无法解析：\n") + link);
            break;
        }
        // This works only because each case removes its target at the end; otherwise files of
        // earlier cases would be listed as well.
        EXPECT_EQ(folder_entries(), QStringList(QString::fromStdString(id) + ".pdf")) << "no temporary file left";
        EXPECT_EQ(view.token_windows, 0);
        // back() on an empty list is undefined, so a missing entry has to stop the test here. The
        // last value recorded for the button must be true, whatever the outcome.
        ASSERT_FALSE(view.button.empty());
        EXPECT_TRUE(view.button.back());
        // Whatever the server wrote, the next request gets its own answer.
        EXPECT_EQ(session.fetch_document(raw.url("/probe")), "probe");
        QFile::remove(target);
    }
    // The token went to the file address's host only, never to the host redirected to.
    for (const std::string& head : other.requests())
        EXPECT_EQ(head.find("X-ND-AUTH"), std::string::npos);
    // Without any request to the other host the loop above would pass without checking anything.
    EXPECT_FALSE(other.requests().empty());
}

}  // namespace
}  // namespace venquil::test
