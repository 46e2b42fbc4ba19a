/*
 * Drives one download through a real main window, from the click to the summary box. The click's
 * hook takes the links out of the text box and hands them to the downloader on a spawned worker,
 * and the downloader is given a window front built on that same window and the scripted dialogs.
 * The test samples the button by timer during the batch, and reads label and button once more when
 * the summary opens.
 */
#include "gui/main_window.h"
#include "download_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace venquil::test {
namespace {

// The real main window in front of the downloader.
class DownloadWindowTest : public DownloadTest {
protected:
    DownloadWindowTest() : window(1.0, QStringLiteral("portal.venquil.com"))
    {
        gui::MainWindowHooks hooks;
        // The capture reads the link text during the click itself, so the worker gets a finished
        // list and does not touch the text box. The hook looks up window_downloader only when it
        // runs, which is why it can be set before the downloader exists.
        hooks.on_download_button = [this] {
            workers.spawn()([this, links = downloads::link_lines(window.link_text())] { window_downloader->download(links); });
        };
        window.build(std::move(hooks));
        window.show();
        window_downloader = std::make_unique<downloads::Downloader>(session, endpoints, tokens, ui, window_front,
                                                                    "Linux", workers.spawn(), workers.tasks());
    }
    // Derived members are destroyed before the base class, so the workers must end here, while the
    // window, front and downloader still exist.
    ~DownloadWindowTest() override { workers_done(); }

    gui::MainWindow window;
    gui::WindowFront window_front{dialogs, window, false};
    std::unique_ptr<downloads::Downloader> window_downloader;
};

TEST_F(DownloadWindowTest, ButtonStartsABatchThatEndsWithTheDisplayReset)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::string bytes = pdf_bytes(700000, 7);
    serve_bytes("/files/w.pdf", bytes);
    const QString link = book("w", R"("窗口")", "/files/w.pdf");
    dialogs.save_paths.push_back(in_folder("w.pdf"));

    auto* box = window.findChild<QPlainTextEdit*>("url_text");
    auto* button = window.findChild<QPushButton*>("download_btn");
    auto* bar = window.findChild<QProgressBar*>("download_progress_bar");
    auto* label = window.findChild<QLabel*>("progress_label");
    ASSERT_TRUE(box && button && bar && label);

    // Watches the window while the batch runs: the button goes grey; when the summary opens,
    // the display is already reset and the button back.
    bool button_disabled = false;
    QString label_at_summary;
    bool button_at_summary = false;
    dialogs.on_box = [&](const Box&) {
        label_at_summary = label->text();
        button_at_summary = button->isEnabled();
    };
    QTimer watch;
    // The flag only ever goes from false to true, so one grey sample is enough, even though the
    // button is enabled again by the end.
    QObject::connect(&watch, &QTimer::timeout, [&] { button_disabled = button_disabled || !button->isEnabled(); });
    watch.start(1);

    QTest::keyClicks(box, "  " + link + "  ");
    QTest::mouseClick(button, Qt::LeftButton);
    // The summary box alone does not end the wait: the worker count must also reach zero before
    // the results are read.
    ASSERT_TRUE(wait_until([&] { return !dialogs.boxes_titled(QStringLiteral("下载完成")).empty() && workers.running() == 0; }));
    watch.stop();

    EXPECT_EQ(read_all(in_folder("w.pdf")), QByteArray::fromStdString(bytes));
    // The title given to the book carries its own double quotes; the suggested file name comes
    // without them.
    EXPECT_EQ(dialogs.save_questions.at(0).initial_name, QStringLiteral("窗口.pdf"));
    EXPECT_TRUE(button_disabled);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(label->text(), QStringLiteral("等待下载"));
    EXPECT_EQ(label_at_summary, QStringLiteral("等待下载"));
    EXPECT_TRUE(button_at_summary);
}

}  // namespace
}  // namespace venquil::test
