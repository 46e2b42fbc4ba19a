// The download list's limits: what they hand on at the start and at every change, and that
// they are kept across restarts.
#include "gui/transfer_limits.h"

#include "widget_lookup.h"

#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace venquil::gui {
namespace {

// Records every value a limits bar hands on, in call order, so a test can check the number of
// calls as well as the values. The hooks capture this object's address, so it has to stay in place
// and outlive the bar; the tests declare it before the bar, which is therefore destroyed first.
struct Seen {
    std::vector<int> concurrent;
    std::vector<std::int64_t> speed;
    TransferLimitHooks hooks()
    {
        return {[this](int n) { concurrent.push_back(n); }, [this](std::int64_t b) { speed.push_back(b); }};
    }
};

TEST(TransferLimitsTest, LimitsApplyAtOnceAndAreKeptAcrossRestarts)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString ini = home.filePath(QStringLiteral("settings.ini"));
    {
        // Leaving this block destroys the bar and then the settings, whose destructor writes
        // pending values to the ini file. The second half therefore starts from what was kept.
        QSettings settings(ini, QSettings::IniFormat);
        Seen seen;
        TransferLimitsBar bar(&settings, seen.hooks());
        // The first start: 16 at once, no limit, handed on as the program starts.
        EXPECT_EQ(seen.concurrent, std::vector<int>{16});
        EXPECT_EQ(seen.speed, std::vector<std::int64_t>{0});
        auto* concurrent = test::named<QSpinBox>(bar, "concurrent_spin");
        auto* speed = test::named<QSpinBox>(bar, "speed_spin");
        auto* unit = test::named<QComboBox>(bar, "speed_unit");
        EXPECT_EQ(concurrent->minimum(), 1);
        EXPECT_EQ(concurrent->maximum(), 16);
        EXPECT_EQ(speed->text(), QStringLiteral("不限"));
        EXPECT_EQ(unit->count(), 2);
        EXPECT_EQ(unit->itemText(0), QStringLiteral("KB/s"));
        EXPECT_EQ(unit->itemText(1), QStringLiteral("MB/s"));

        concurrent->setValue(3);
        concurrent->setValue(40);  // beyond the range: 16
        // The number and the unit each hand on a new limit in bytes: 500 at KB/s gives 512000,
        // then the same 500 at MB/s gives 524288000.
        speed->setValue(500);
        unit->setCurrentIndex(1);
        EXPECT_EQ(seen.concurrent, (std::vector<int>{16, 3, 16}));
        EXPECT_EQ(seen.speed, (std::vector<std::int64_t>{0, 500 * 1024, 500 * 1024 * 1024LL}));
        unit->setCurrentIndex(0);
        concurrent->setValue(4);
        EXPECT_EQ(bar.speed_limit(), 500 * 1024);
    }
    // The next run starts with them.
    QSettings settings(ini, QSettings::IniFormat);
    Seen seen;
    TransferLimitsBar bar(&settings, seen.hooks());
    // A single entry per hook also shows that restoring the number and the unit hands on no
    // half-restored limit in between.
    EXPECT_EQ(seen.concurrent, std::vector<int>{4});
    EXPECT_EQ(seen.speed, std::vector<std::int64_t>{500 * 1024});
    EXPECT_EQ(test::named<QSpinBox>(bar, "speed_spin")->text(), QStringLiteral("500"));
    EXPECT_EQ(test::named<QComboBox>(bar, "speed_unit")->currentText(), QStringLiteral("KB/s"));

    // A limit lifted again reads 不限 and hands on 0.
    test::named<QSpinBox>(bar, "speed_spin")->setValue(0);
    EXPECT_EQ(seen.speed.back(), 0);
    EXPECT_EQ(test::named<QSpinBox>(bar, "speed_spin")->text(), QStringLiteral("不限"));
}

TEST(TransferLimitsTest, KeptValuesOutsideTheRangesAreBroughtInside)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QSettings settings(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // 0 is raised to the minimum of 1 and -5 to 0, which means no limit. Unit 7 lies past the two
    // entries, and a speed of 0 gives 0 bytes in either unit.
    settings.setValue(QStringLiteral("downloads/concurrent"), 0);
    settings.setValue(QStringLiteral("downloads/speed_limit"), -5);
    settings.setValue(QStringLiteral("downloads/speed_unit"), 7);
    Seen seen;
    TransferLimitsBar bar(&settings, seen.hooks());
    EXPECT_EQ(seen.concurrent, std::vector<int>{1});
    EXPECT_EQ(seen.speed, std::vector<std::int64_t>{0});
}

// A screen reader hears what each box sets, not only its value ("KB/s").
TEST(TransferLimitsTest, ScreenReadersHearWhatEachBoxSets)
{
    TransferLimitsBar bar(nullptr, {});
    bar.show();
    const struct {
        const char* name;
        const char* heard;
    } boxes[] = {{"concurrent_spin", "同时下载"}, {"speed_spin", "限速"}, {"speed_unit", "限速单位"}};
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.name);
        QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(test::named<QWidget>(bar, box.name));
        ASSERT_NE(heard, nullptr);
        // Its name, or (a combo box on Linux, whose name is its value) the label it has.
        QStringList names{heard->text(QAccessible::Name)};
        for (const auto& [label, relation] : heard->relations(QAccessible::Label))
            names << label->text(QAccessible::Name);
        EXPECT_TRUE(names.contains(QString::fromUtf8(box.heard))) << names.join(QLatin1Char('|')).toStdString();
    }
}

// A kept value that does not read as a number (empty, edited by hand) counts as none kept.
TEST(TransferLimitsTest, KeptValuesThatAreNoNumbersGiveTheDefaults)
{
    const char* const texts[] = {"", "abc", "3x", "\"\""};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString path = home.filePath(QStringLiteral("settings.ini"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("[downloads]\nconcurrent=") + text + "\nspeed_limit=" + text + "\nspeed_unit=" + text + "\n");
        }
        QSettings settings(path, QSettings::IniFormat);
        Seen seen;
        TransferLimitsBar bar(&settings, seen.hooks());
        EXPECT_EQ(seen.concurrent, std::vector<int>{16});
        EXPECT_EQ(seen.speed, std::vector<std::int64_t>{0});
        EXPECT_EQ(test::named<QComboBox>(bar, "speed_unit")->currentIndex(), 0);
    }
}

}  // namespace
}  // namespace venquil::gui
