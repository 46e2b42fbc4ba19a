// Saves the README's screenshots of the main window and of Qt's own dialogs in Chinese. Run by
// hand under Xvfb, not by CTest:
//   ux_screenshots main OUT.png            the main window, scaled as the program is (set
//                                          Xft.dpi with xrdb for a HiDPI screen)
//   ux_screenshots dialogs FOLDER.png BOX.png   the folder dialog and a summary box
//   ux_screenshots list OUT.png            the download list during a staged batch whose
//                                          figures move as a real one's do, with a paused
//                                          file and an earlier batch's rows (run on a
//                                          1366x768 screen: it is placed as the program
//                                          places it beside a main window)
//   ux_screenshots tree OUT.png            the same with 按目录分文件夹 on
#include "catalog/resource_helper.h"
#include "catalog/selection_cascade.h"
#include "catalog_testing.h"
#include "gui/download_list_window.h"
#include "gui/folder_tree_box.h"
#include "gui/fonts.h"
#include "core/ui_seam.h"
#include "gui/level_button.h"
#include "gui/main_window.h"
#include "gui/qt_dialogs.h"
#include "gui/search_box.h"
#include "gui/selectors_widget.h"
#include "gui/transfer_limits.h"
#include "gui/translations.h"
#include "service/endpoints.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QSpinBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

using namespace venquil;

namespace {

// The window on screen, frame included, in the screen's own pixels.
bool save_window(QWidget& window, const QString& out)
{
    QScreen* screen = window.screen();
    const QRect area = window.frameGeometry().adjusted(-4, -4, 4, 4);
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool saved = shot.save(out);
    std::printf("%s %s: %dx%d logical, %dx%d physical pixels, device pixel ratio %.2f\n",
                saved ? "saved" : "could not save", qPrintable(out), window.width(), window.height(),
                shot.width(), shot.height(), screen->devicePixelRatio());
    return saved;
}

// A batch of six books in every state a user meets, its running files gaining bytes each
// time the list looks.
class StagedBatch final : public downloads::BatchControl {
public:
    StagedBatch()
    {
        const auto add = [this](const char* title, downloads::FileState state, std::uint64_t done, std::uint64_t total) {
            downloads::FileRow row;
            row.title = QString::fromUtf8(title);
            row.page_link = QStringLiteral("https://portal.venquil.com/tchMaterial/detail?contentId=") + row.title;
            row.save_path = QDir::homePath() + QStringLiteral("/教材/") + row.title + QStringLiteral(".pdf");
            row.state = state;
            row.downloaded = done;
            row.total = total;
            batch_.rows.push_back(row);
        };
        constexpr std::uint64_t mb = 1 << 20;
        add("义务教育教科书 语文 一年级 上册", downloads::FileState::finished, 38 * mb, 38 * mb);
        add("义务教育教科书 数学 一年级 上册", downloads::FileState::downloading, 21 * mb, 64 * mb);
        add("义务教育教科书 英语 三年级 上册", downloads::FileState::downloading, 9 * mb, 52 * mb);
        add("义务教育教科书 道德与法治 二年级 下册", downloads::FileState::retrying, 4 * mb, 45 * mb);
        batch_.rows.back().attempt = 2;
        add("义务教育教科书 科学 四年级 上册", downloads::FileState::failed, 0, 0);
        batch_.rows.back().reason = {downloads::Failure::status, 404};
        add("义务教育教科书 音乐 五年级 下册", downloads::FileState::paused, 17 * mb, 40 * mb);
        add("义务教育教科书 美术 五年级 下册", downloads::FileState::waiting, 0, 0);
        batch_.batch = 1;
        batch_.running = true;
        // Last week's batch, below: one file still there, one the user has since deleted.
        std::vector<downloads::FileRow> earlier;
        std::swap(earlier, batch_.rows);
        add("普通高中教科书 物理 必修 第一册", downloads::FileState::finished, 51 * mb, 51 * mb);
        add("普通高中教科书 化学 必修 第一册", downloads::FileState::finished, 47 * mb, 47 * mb);
        add("普通高中教科书 生物学 必修 1", downloads::FileState::paused, 12 * mb, 44 * mb);
        // Two batches under their headings: last week's, and the one before, left paused.
        const qint64 last_week = QDateTime(QDate(2026, 12, 27), QTime(16, 42)).toMSecsSinceEpoch();
        for (std::size_t i = 0; i < batch_.rows.size(); ++i) {
            batch_.rows[i].batch = i < 2 ? 6 : 5;
            batch_.rows[i].finished_ms = i < 2 ? last_week + static_cast<qint64>(i) * 60000 : last_week - 86400000;
        }
        batch_.rows[2].save_path = QDir::homePath() + QStringLiteral("/高中/") + batch_.rows[2].title + QStringLiteral(".pdf");
        std::swap(earlier, batch_.rows);
        batch_.earlier = std::make_shared<const std::vector<downloads::FileRow>>(std::move(earlier));
    }
    downloads::BatchSnapshot snapshot() const override
    {
        batch_.rows[1].downloaded += 600 * 1024;
        batch_.rows[2].downloaded += 350 * 1024;
        return batch_;
    }
    void cancel(std::uint64_t, std::size_t) override {}
    void cancel_all(std::uint64_t) override {}
    void retry_failed(std::uint64_t) override {}
    void pause(std::uint64_t, std::size_t) override {}
    void pause_all(std::uint64_t) override {}
    void continue_row(std::uint64_t, std::size_t) override {}
    void continue_all(std::uint64_t) override {}
    void continue_earlier(const std::vector<downloads::FileRow>&) override {}
    void clear_finished() override {}

private:
    mutable downloads::BatchSnapshot batch_;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    gui::install_qt_translations(&application);
    gui::apply_points_to_pixels(1.0);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    if (mode == QLatin1String("main") && argc > 2) {
        const catalog::ResourceMap resource_list = catalog::testing::generated_tree(3000, 2);
        const service::Endpoints endpoints;
        gui::MainWindow root(1.0, QString::fromStdString(endpoints.portal_host));
        root.setWindowTitle(QStringLiteral("Venquil 资源下载工具 v3.0"));
        core::UiSeam ui;
        gui::QtDialogs dialogs(&root);
        std::unique_ptr<catalog::SelectionCascade> selectors;
        gui::MainWindowHooks hooks;
        hooks.build_selectors = [&](QFrame* frame, QGridLayout* grid) {
            selectors = std::make_unique<catalog::SelectionCascade>(
                resource_list, endpoints, [&root](const std::string& link) { root.append_link(QString::fromStdString(link)); });
            gui::build_selectors(*selectors, frame, grid, 1.0);
        };
        // The window as the program builds it: the level button and the search field under the
        // selectors.
        const auto add = [&](const std::vector<catalog::CatalogPath>& books) { gui::add_books(*selectors, root, dialogs, books); };
        hooks.build_level_button = [&](QWidget* parent) { return new gui::LevelButton(*selectors, add, parent); };
        hooks.build_search = [&](QWidget* parent) {
            auto* search = new gui::SearchBox([&](const auto& path) { selectors->choose_path(path); }, add, parent);
            gui::build_search_index(search, resource_list, ui);
            return search;
        };
        root.build(std::move(hooks));
        root.move(10, 10);
        root.show();
        const QString out = QString::fromLocal8Bit(argv[2]);
        QTimer::singleShot(300, [&] {
            // The keyboard focus on the first selector shows its frame.
            root.activateWindow();
            root.findChild<QWidget*>(QStringLiteral("drops_0"))->setFocus(Qt::TabFocusReason);
        });
        QTimer::singleShot(1000, [&] { application.exit(save_window(root, out) ? 0 : 1); });
        return application.exec();
    }

    if (mode == QLatin1String("dialogs") && argc > 3) {
        const QString folder_out = QString::fromLocal8Bit(argv[2]);
        const QString box_out = QString::fromLocal8Bit(argv[3]);
        const std::unique_ptr<QFileDialog> folder(gui::new_folder_dialog(nullptr));
        folder->setDirectory(QDir::homePath());
        folder->move(10, 10);
        folder->show();
        gui::QtDialogs dialogs;
        QTimer::singleShot(800, [&] {
            const bool folder_saved = save_window(*folder, folder_out);
            folder->hide();
            QTimer::singleShot(600, [&, folder_saved] {
                QWidget* box = QApplication::activeModalWidget();
                const bool box_saved = box != nullptr && save_window(*box, box_out);
                if (box != nullptr)
                    box->close();
                application.exit(folder_saved && box_saved ? 0 : 1);
            });
            // The box the batch ends with, as the program shows it.
            dialogs.summary(QStringLiteral("下载完成"), QStringLiteral("文件已下载到：") + QDir::homePath() + QStringLiteral("/教材"),
                            false, QDir::homePath() + QStringLiteral("/教材"));
        });
        return application.exec();
    }

    if ((mode == QLatin1String("list") || mode == QLatin1String("tree")) && argc > 2) {
        // The earlier batch's first file is on disk, the second is gone.
        QDir().mkpath(QDir::homePath() + QStringLiteral("/教材"));
        QFile kept(QDir::homePath() + QStringLiteral("/教材/普通高中教科书 物理 必修 第一册.pdf"));
        kept.open(QIODevice::WriteOnly);
        kept.close();
        StagedBatch batch;
        // Beside a main window of the program's size at the screen's top left.
        QWidget main;
        main.resize(680, 640);
        main.move(0, 0);
        main.show();
        gui::DownloadListWindow list(&main, batch);
        // The limits as a user may have set them.
        auto* limits = new gui::TransferLimitsBar(nullptr, {});
        limits->findChild<QSpinBox*>(QStringLiteral("concurrent_spin"))->setValue(4);
        limits->findChild<QSpinBox*>(QStringLiteral("speed_spin"))->setValue(2);
        limits->findChild<QComboBox*>(QStringLiteral("speed_unit"))->setCurrentIndex(1);
        list.place_limits(limits);
        auto* folder_tree = new gui::FolderTreeBox(nullptr, {});
        folder_tree->setChecked(mode == QLatin1String("tree"));
        list.place_limits(folder_tree);
        // Tall enough for the earlier batch's rows under the current one's.
        list.resize(gui::DownloadListWindow::kWanted.width(), 560);
        list.open(true);
        const QString out = QString::fromLocal8Bit(argv[2]);
        QTimer::singleShot(2500, [&] { application.exit(save_window(list, out) ? 0 : 1); });
        return application.exec();
    }

    std::fprintf(stderr, "usage: %s main OUT.png | dialogs FOLDER.png BOX.png | list OUT.png | tree OUT.png\n", argv[0]);
    return 2;
}
