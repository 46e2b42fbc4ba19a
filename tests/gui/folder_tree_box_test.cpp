// The download list's 按目录分文件夹: off at first, handed on at the start and at every change,
// kept across restarts, and there in the list before any batch.
#include "gui/download_list_window.h"
#include "gui/folder_tree_box.h"
#include "gui/transfer_limits.h"

#include "widget_lookup.h"

#include <QCheckBox>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace venquil::gui {
namespace {

// No batch yet: the list as Ctrl+J opens it at the program's start.
class NoBatch final : public downloads::BatchControl {
public:
    downloads::BatchSnapshot snapshot() const override { return {}; }
    void cancel(std::uint64_t, std::size_t) override {}
    void cancel_all(std::uint64_t) override {}
    void retry_failed(std::uint64_t) override {}
    void pause(std::uint64_t, std::size_t) override {}
    void pause_all(std::uint64_t) override {}
    void continue_row(std::uint64_t, std::size_t) override {}
    void continue_all(std::uint64_t) override {}
    void continue_earlier(const std::vector<downloads::FileRow>&) override {}
    void clear_finished() override {}
};

TEST(FolderTreeBoxTest, OffAtFirstHandedOnAndKeptAcrossRestarts)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString ini = home.filePath(QStringLiteral("settings.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        std::vector<bool> seen;
        FolderTreeBox box(&settings, [&seen](bool on) { seen.push_back(on); });
        EXPECT_EQ(box.text(), QStringLiteral("按目录分文件夹"));
        EXPECT_FALSE(box.isChecked());
        EXPECT_EQ(seen, std::vector<bool>{false});
        box.click();
        EXPECT_EQ(seen, (std::vector<bool>{false, true}));
        box.click();
        box.click();
        EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
    }
    {
        // The next start begins with it on, and says so at once.
        QSettings settings(ini, QSettings::IniFormat);
        std::vector<bool> seen;
        FolderTreeBox box(&settings, [&seen](bool on) { seen.push_back(on); });
        EXPECT_TRUE(box.isChecked());
        EXPECT_EQ(seen, std::vector<bool>{true});
        box.click();
    }
    QSettings settings(ini, QSettings::IniFormat);
    std::vector<bool> seen;
    const FolderTreeBox box(&settings, [&seen](bool on) { seen.push_back(on); });
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(seen, std::vector<bool>{false});
}

TEST(FolderTreeBoxTest, BesideTheLimitsInTheListBeforeAnyBatch)
{
    NoBatch batch;
    QWidget main;
    DownloadListWindow list(&main, batch);
    auto* limits = new TransferLimitsBar(nullptr, {});
    list.place_limits(limits);
    list.place_limits(new FolderTreeBox(nullptr, {}));
    list.open(true);
    auto* box = test::named<QCheckBox>(list, "folder_tree_box");
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    // On the batch's line, right of 限速.
    const QWidget* speed = test::named<QSpinBox>(list, "speed_spin");
    const QPoint box_at = box->mapTo(&list, QPoint(0, 0));
    const QPoint speed_at = speed->mapTo(&list, QPoint(0, 0));
    EXPECT_GT(box_at.x(), speed_at.x());
    EXPECT_LT(std::abs(box->mapTo(&list, box->rect().center()).y() - speed->mapTo(&list, speed->rect().center()).y()), 4);
}

}  // namespace
}  // namespace venquil::gui
