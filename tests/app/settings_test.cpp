/*
 * Checks how a stored button size number becomes a size, a label and a scale factor, then how the
 * settings page shows and changes it. The number lives in QSettings under "watchButtonSize"; the
 * page tests compare that value with the row carrying the checkmark.
 */
#include <QQmlProperty>
#include <QSettings>
#include <QTest>

#include "app/watch_settings.h"
#include "app_fixture.h"

namespace kestrel::test {
namespace {

TEST(WatchButtonSizeTest, RawValuesLabelsAndFactors) {
    EXPECT_EQ(watchButtonSizeFromRaw(0), WatchButtonSize::small);
    EXPECT_EQ(watchButtonSizeFromRaw(1), WatchButtonSize::medium);
    EXPECT_EQ(watchButtonSizeFromRaw(2), WatchButtonSize::large);
    // Numbers outside 0 to 2 give no size at all.
    EXPECT_FALSE(watchButtonSizeFromRaw(3));
    EXPECT_FALSE(watchButtonSizeFromRaw(-1));
    EXPECT_EQ(watchButtonSizeLabel(WatchButtonSize::small), "Pequeño");
    EXPECT_EQ(watchButtonSizeLabel(WatchButtonSize::medium), "Mediano");
    EXPECT_EQ(watchButtonSizeLabel(WatchButtonSize::large), "Grande");
    // The factor, in contrast, needs some value to scale by: 5 and -3 fall back to 0.86, the same
    // as for 0.
    const std::pair<int, double> factors[] = {{0, 0.86}, {1, 1.0}, {2, 1.16}, {5, 0.86}, {-3, 0.86}};
    for (const auto& [raw, factor] : factors) EXPECT_DOUBLE_EQ(watchButtonSizeFactor(raw), factor) << raw;
}

using SettingsScreen = AppFixture;

// Returns the raw values of the checked rows in ascending order. A missing row is skipped like an
// unchecked one, and more than one checkmark would show as a longer list.
QStringList checkedRows(const AppFixture& fixture) {
    QStringList rows;
    for (int raw = 0; raw < 3; ++raw) {
        QQuickItem* row = fixture.item(QStringLiteral("size_%1").arg(raw));
        if (row && AppFixture::findItem(row, QStringLiteral("checkmark"))->isVisible()) rows << QString::number(raw);
    }
    return rows;
}

TEST_F(SettingsScreen, NoStoredSizeChecksPequenoAndATapStoresTheRow) {
    launch();
    QTest::mouseClick(window(), Qt::LeftButton, {},
                      item("settingsLink")->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(waitFor([&] { return shown("settingsPage"); }));
    // The ROM list page has a "title" item as well, so the search is limited to the settings page.
    EXPECT_EQ(QQmlProperty::read(findItem(item("settingsPage"), "title"), "text").toString(), "Settings");
    EXPECT_EQ(QQmlProperty::read(item("sectionHeader"), "text").toString(), "Button Size");
    // With nothing stored, the page behaves as if 0 were chosen.
    EXPECT_EQ(checkedRows(*this), QStringList{"0"});
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("settings.png")));

    QQuickItem* large = item("size_2");
    QTest::mouseClick(window(), Qt::LeftButton, {}, large->mapToScene(QPointF(20, 8)).toPoint());
    settle();
    // Read through a new QSettings object, so the tap must have stored the value and not just
    // moved the checkmark.
    EXPECT_EQ(QSettings().value("watchButtonSize").toInt(), 2);
    EXPECT_EQ(checkedRows(*this), QStringList{"2"});

    QTest::mouseClick(window(), Qt::LeftButton, {}, item("backButton")->mapToScene(QPointF(10, 10)).toPoint());
    // Waits until the settings page is gone from the item tree, not merely covered by the list.
    ASSERT_TRUE(waitFor([&] { return shown("romListPage") && !item("settingsPage"); }));
}

TEST_F(SettingsScreen, AStoredValueOutsideTheSizesChecksNoRow) {
    // Stored before launch(), so the app starts with it.
    QSettings().setValue("watchButtonSize", 5);
    launch();
    // 5 scales like the small size, yet the page doesn't claim that small was chosen.
    EXPECT_DOUBLE_EQ(app->environment().buttonSize()->factor(), 0.86);
    QTest::mouseClick(window(), Qt::LeftButton, {},
                      item("settingsLink")->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(waitFor([&] { return shown("settingsPage"); }));
    EXPECT_TRUE(checkedRows(*this).isEmpty());
    // Choosing a valid size replaces the stray number, and a row is checked again.
    app->environment().buttonSizes()->choose(2);
    settle();
    EXPECT_EQ(QSettings().value("watchButtonSize").toInt(), 2);
    EXPECT_EQ(checkedRows(*this), QStringList{"2"});
}

}  // namespace
}  // namespace kestrel::test
