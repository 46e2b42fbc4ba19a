#pragma once

// A scripted user, a recording main window and the HTTPS stand-in serving details documents
// and files, for end-to-end tests of download batches with real threads and the real UI seam.

#include "core/dialogs.h"
#include "core/main_view.h"
#include "core/ui_seam.h"
#include "downloads/downloader.h"
#include "event_wait.h"
#include "gui/window_front.h"
#include "recording_view.h"
#include "scripted_dialogs.h"
#include "service/endpoints.h"
#include "net/http_session.h"
#include "stub_server.h"
#include "test_files.h"
#include "test_session.h"
#include "token/token_store.h"
#include "workers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace venquil::test {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Serves one details document per book and whatever file handlers a test installs.
class DownloadTest : public ::testing::Test {
protected:
    DownloadTest()
    {
        server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                std::lock_guard lock(mutex);
                requested.push_back(request.path);
                auto it = handlers.find(request.path);
                if (it != handlers.end())
                    handler = it->second;
            }
            if (handler) {
                handler(request, response);
            } else {
                response.status = 404;
                response.set_content("<html>not found</html>", "text/html");
            }
        });
        server.start();
        endpoints.file_host = server.host();
        start_program();
        EXPECT_TRUE(folder.isValid());
        EXPECT_TRUE(state.isValid());
    }

    ~DownloadTest() override
    {
        // Workers first: they use everything else.
        workers_done();
    }

    // A new downloader, as a new run of the program has: only the resume index carries over.
    void start_program()
    {
        downloads::TransferOptions options;
        options.resume_index = index_path();
        options.history = state.filePath(QStringLiteral("download-history.json"));
        // Retries do not sleep: the waits asked for are recorded instead.
        options.wait = [this](std::chrono::milliseconds delay) {
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex);
                waits.push_back(delay);
                hook = between_attempts;
            }
            if (hook)
                hook();
            return true;
        };
        // The steady clock, moved on by what a test says has passed (a stalling stand-in).
        options.clock = [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(skipped_ms.load()); };
        // A disk that stalls when a test says so.
        options.before_write = [this] {
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex);
                hook = before_write;
            }
            if (hook)
                hook();
        };
        downloader = std::make_unique<downloads::Downloader>(session, endpoints, tokens, ui, front, "Linux",
                                                             workers.spawn(), workers.tasks(), std::move(options));
    }
    QString index_path() const { return state.filePath(QStringLiteral("resume-index.json")); }

    void workers_done() { EXPECT_TRUE(wait_until([this] { return workers.running() == 0; }, 30000)); }

    void handle(const std::string& path, Handler handler)
    {
        std::lock_guard lock(mutex);
        handlers[path] = std::move(handler);
    }

    // A book whose details document names the file at file_path; returns its page link.
    QString book(const std::string& id, const std::string& title_json, const std::string& file_path)
    {
        return book_at(id, title_json, {server.url(file_path)});
    }
    // The same with the file at any addresses (another stand-in's), in the pdf item's order.
    QString book_at(const std::string& id, const std::string& title_json, const std::vector<std::string>& file_urls)
    {
        std::string storages;
        for (const std::string& url : file_urls)
            storages += (storages.empty() ? "\"" : ",\"") + url + "\"";
        const std::string document = R"({"title":)" + title_json
            + R"(,"ti_items":[{"lc_ti_format":"pdf","ti_storages":[)" + storages + "]}]}";
        handle("/zxx/ndrv2/resources/tch_material/details/" + id + ".json",
               [document](const httplib::Request&, httplib::Response& response) {
                   response.set_content(document, "application/json");
               });
        return QString::fromStdString(
            "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=" + id);
    }

    void serve_bytes(const std::string& path, std::string bytes, int status = 200)
    {
        handle(path, [bytes = std::move(bytes), status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(bytes, status == 200 ? "application/pdf" : "text/html");
        });
    }

    int requests_of(const std::string& path)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(requested.begin(), requested.end(), path));
    }

    // Presses the button: runs one batch on a worker and waits until every worker has ended.
    void run_batch(const QString& links)
    {
        view.links = links;
        workers.spawn()([this] { downloader->download(downloads::link_lines(view.links)); });
        workers_done();
        QCoreApplication::processEvents();  // refreshes posted by the last chunks
    }

    QStringList folder_entries() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }
    QString in_folder(const QString& name) const { return folder.path() + "/" + name; }

    StubServer server;
    service::Endpoints endpoints;
    net::Session session{test_session_options()};
    token::TokenStore tokens{"Linux"};
    core::UiSeam ui;
    ScriptedDialogs dialogs;
    RecordingView view;
    // The window's boxes and texts over the scripted user and the recording window.
    gui::WindowFront front{dialogs, view, false};
    QTemporaryDir folder;
    QTemporaryDir state;  // the user's state folder, where the resume index lives
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;  // under mutex
    std::function<void()> between_attempts;        // under mutex; runs in each wait
    std::function<void()> before_write;            // under mutex; runs before each write to a file
    std::atomic<long long> skipped_ms{0};          // added to the transfers' clock
    std::map<std::string, Handler> handlers;
    std::vector<std::string> requested;
    Workers workers;  // destroyed before the downloader's services
    std::unique_ptr<downloads::Downloader> downloader;
};

}  // namespace venquil::test
