#include "gui/loading_window.h"

#include "catalog/catalog_load.h"
#include "catalog/resource_helper.h"
#include "catalog_generator.h"
#include "catalog_testing.h"
#include "core/ui_seam.h"
#include "downloads/format_bytes.h"
#include "scripted_dialogs.h"
#include "service/endpoints.h"
#include "net/http_session.h"
#include "stub_server.h"
#include "test_session.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace venquil::gui {
namespace {

const std::string kHierarchyPath = "/zxx/ndrs/tags/tch_material_tag.json";
const std::string kVersionPath = "/zxx/ndrs/resources/tch_material/version/data_version.json";

QWidget* visible_loading_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("loading_window") && widget->isVisible())
            return widget;
    return nullptr;
}

// Serves a generated catalog. While load() runs, the version document is held until the loading
// window has been seen on screen for five ticks of the UI thread's timer, showing the bytes of
// the tag document, which comes at once: a gate, so the load lasts as long as the test needs.
class LoadingWindowTest : public ::testing::Test {
protected:
    void serve(bool broken_book_list)
    {
        // Answers from documents_, which is filled once the port (part of the addresses) is known
        // and before any request is made.
        server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            if (request.path == kVersionPath) {
                std::unique_lock lock(gate_mutex_);
                // A window that never shows fails the test, not the suite's time.
                gate_changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !holding_version_; });
            }
            const auto found = documents_.find(request.path);
            if (found == documents_.end())
                response.status = 404;
            else
                // With a parameter, a type the stand-in does not compress on its own: brotli at
                // its default quality takes seconds for these documents, past the deadline.
                response.set_content(found->second, "application/json; charset=utf-8");
        });
        server.start();
        endpoints.file_host = server.host();

        const catalog::testing::generated_catalog generated = catalog::testing::generate_catalog(3000, 3);
        std::string urls;
        for (std::size_t i = 0; i < generated.book_lists.size(); ++i) {
            const std::string path = "/books/" + std::to_string(i) + ".json";
            documents_[path] = broken_book_list && i == 1 ? std::string("not json") : generated.book_lists[i];
            urls += (i ? "," : "") + server.url(path);
        }
        documents_[kHierarchyPath] = generated.tags;
        documents_[kVersionPath] = R"({"urls":")" + urls + R"("})";
    }

    // Runs the load while a timer on the UI thread watches the loading window; held: the
    // version document waits for the window as the class says.
    catalog::ResourceMap load(bool held = true)
    {
        set_holding(held);
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [this] {
            ++ticks;
            if (QWidget* window = visible_loading_window())
                last_bytes_text = window->findChild<QLabel*>(QStringLiteral("loading_bytes_label"))->text();
            ticks_with_window += visible_loading_window() != nullptr;
            if (ticks_with_window >= 5 && last_bytes_text != QStringLiteral("已接收 ") + downloads::format_bytes(0))
                set_holding(false);
        });
        watch.start();
        catalog::CatalogLoad load(session, endpoints, nullptr);
        catalog::ResourceMap catalog = load_catalog_with_window(ui, load, dialogs);
        set_holding(false);
        return catalog;
    }
    void set_holding(bool holding)
    {
        std::lock_guard lock(gate_mutex_);
        holding_version_ = holding;
        gate_changed_.notify_all();
    }

    std::mutex gate_mutex_;
    std::condition_variable gate_changed_;
    bool holding_version_ = false;  // under gate_mutex_

    std::map<std::string, std::string> documents_;
    test::StubServer server;  // after the documents: it stops before they go
    service::Endpoints endpoints;
    net::Session session{test::test_session_options()};
    core::UiSeam ui;
    test::ScriptedDialogs dialogs;
    int ticks = 0;
    int ticks_with_window = 0;
    QString last_bytes_text;
};

TEST_F(LoadingWindowTest, ShowsTheBytesWhileTheUiThreadRunsAndGoesWhenTheCatalogIsPlaced)
{
    serve(false);
    test::ScriptedDialogs quiet;
    const std::string expected = catalog::testing::render(catalog::load_resource_list(session, endpoints, quiet));

    const catalog::ResourceMap catalog = load();

    EXPECT_EQ(catalog::testing::render(catalog), expected);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(dialogs.boxes.empty());
    // The UI thread kept running its timers during the load, with the window on screen.
    EXPECT_GE(ticks_with_window, 5);
    EXPECT_EQ(ticks_with_window, ticks);
    EXPECT_EQ(visible_loading_window(), nullptr);
    // The tag document came at once, the rest after the window was seen: it showed its bytes.
    EXPECT_TRUE(last_bytes_text.startsWith(QStringLiteral("已接收 "))) << last_bytes_text.toStdString();
    EXPECT_NE(last_bytes_text, QStringLiteral("已接收 ") + downloads::format_bytes(0));
}

TEST_F(LoadingWindowTest, AFailedLoadWarnsAfterTheWindowHasGone)
{
    serve(true);
    bool window_during_box = true;
    dialogs.on_box = [&](const test::Box&) { window_during_box = visible_loading_window() != nullptr; };

    const catalog::ResourceMap catalog = load(false);

    EXPECT_TRUE(catalog.empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("警告"));
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("获取资源列表失败，请手动填写资源链接，或重新打开本程序"));
    EXPECT_FALSE(window_during_box);
}

}  // namespace
}  // namespace venquil::gui
