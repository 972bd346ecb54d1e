/*
 * Checks the ROM list at two levels: plain calls to the value functions that merge lists, compute
 * progress and build texts, then the running screen driven through AppFixture. A screen test first
 * shapes the fake link (reachable or not, published phone ROMs) and any local ROMs, mostly before
 * launch(), so the first drawing already has them. It then acts by mouse click or through the
 * controller or transfer manager, waits, and reads QML properties from items found by name.
 * Requests are judged by what the fake link recorded.
 */
#include <QDir>
#include <QLocale>
#include <QQmlProperty>
#include <QTest>

#include "app/watch_rom_list.h"
#include "app_fixture.h"

namespace kestrel::test {
namespace {

// Leaving out the size gives a ROM of unknown size, which the screen lists with an empty size
// text.
WatchROMInfo rom(const char* name, const char* md5, std::optional<qint64> size = std::nullopt) {
    return {QString::fromUtf8(name), QString::fromLatin1(md5), size};
}

// Builds the expected text with the default locale, so the tests don't depend on the machine's
// language. SI units count in thousands with one decimal: 1500 reads "1.5 kB" in an English
// locale.
QString sizeText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

TEST(ROMListValues, PhoneOnlyROMsAreThoseWhoseMD5IsNotOnTheWatch) {
    // "Two renamed" and "Two" share b2, so the phone's entry drops out although the names differ.
    // What remains, a1 and c3, keeps the phone's order.
    const QList<WatchROMInfo> phone{rom("One", "a1"), rom("Two renamed", "b2"), rom("Three", "c3")};
    const QList<WatchROMInfo> watch{rom("Two", "b2")};
    const QList<WatchROMInfo> only = phoneOnlyROMs(phone, watch);
    ASSERT_EQ(only.size(), 2);
    EXPECT_EQ(only[0].md5, "a1");
    EXPECT_EQ(only[1].md5, "c3");
}

TEST(ROMListValues, ProgressFractionIsClampedAndZeroWithoutATotal) {
    struct Case {
        std::optional<qint64> received, pending;
        double fraction;
    };
    // A missing, zero or negative total gives 0, so nothing is ever divided by it. Otherwise the
    // quotient is held within 0 to 1: 25/100 gives 0.25, 300/100 gives 1 and -5/100 gives 0.
    const Case cases[] = {
        {std::nullopt, 100, 0.0}, {50, std::nullopt, 0.0}, {50, 0, 0.0},   {50, -4, 0.0},
        {25, 100, 0.25},          {300, 100, 1.0},         {-5, 100, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(progressFraction(c.received, c.pending), c.fraction);
}

TEST(ROMListValues, SyncDetailShowsPercentAndSizesOnlyWithBothCounts) {
    // 1500/4000 is 0.375, a value where rounding would give 38%.
    const SyncDetail both = syncDetail(1500, 4000);
    EXPECT_EQ(both.percent, "37%");  // truncated, not rounded
    EXPECT_EQ(both.sizes, sizeText(1500) + "/" + sizeText(4000));

    // More bytes than the total, 125% here, still reads as 100%.
    const SyncDetail over = syncDetail(5000, 4000);
    EXPECT_EQ(over.percent, "100%");

    // With a zero total there is no percentage, and the sizes shrink to a single figure without
    // the slash.
    const SyncDetail zeroTotal = syncDetail(0, 0);
    EXPECT_EQ(zeroTotal.percent, "");
    EXPECT_EQ(zeroTotal.sizes, sizeText(0));

    // The total is still worth showing when the received count is unknown.
    const SyncDetail noReceived = syncDetail(std::nullopt, 4000);
    EXPECT_EQ(noReceived.percent, "");
    EXPECT_EQ(noReceived.sizes, sizeText(4000));

    // The reverse doesn't hold: a received count without a total gives no text at all.
    const SyncDetail nothing = syncDetail(10, std::nullopt);
    EXPECT_TRUE(nothing.percent.isEmpty());
    EXPECT_TRUE(nothing.sizes.isEmpty());
}

TEST(ROMListValues, AlertMessageQuotesTheNameOrThisROM) {
    EXPECT_EQ(openPhoneAppMessage(QStringLiteral("Zelda")),
              "Open the Kestrel app on your iPhone to download \"Zelda\".");
    // The fallback words go inside the same quotation marks as a real name.
    EXPECT_EQ(openPhoneAppMessage(std::nullopt), "Open the Kestrel app on your iPhone to download \"this ROM\".");
}

using ROMListScreen = AppFixture;

TEST_F(ROMListScreen, EmptyLibraryUnreachablePhoneShowsOnlyTheHint) {
    launch();
    EXPECT_TRUE(shown("emptyHint"));
    EXPECT_FALSE(shown("syncSection"));
    EXPECT_FALSE(shown("failureSection"));
    EXPECT_FALSE(shown("phoneHeader"));
    // The link is unreachable here too, but with no phone ROMs listed there are no rows for this
    // hint to explain.
    EXPECT_FALSE(shown("unreachableHint"));
    EXPECT_EQ(QQmlProperty::read(item("title"), "text").toString(), "Falcette");
    EXPECT_EQ(link.romListRequests(), 0);  // not reachable: nothing asked
}

TEST_F(ROMListScreen, AppearingAsksForTheListWhileReachable) {
    // The link is reachable before the page exists, so the page's appearance alone has to produce
    // the request.
    link.setReachable(true);
    settle();
    launch();
    EXPECT_EQ(link.romListRequests(), 1);
}

TEST_F(ROMListScreen, ReturningToTheListAsksAgain) {
    link.setReachable(true);
    settle();
    launch();
    ASSERT_EQ(link.romListRequests(), 1);
    QQuickItem* gear = item("settingsLink");
    // The click goes to the window, not the item, so a point just inside the item is converted to
    // scene coordinates first.
    QTest::mouseClick(window(), Qt::LeftButton, {}, gear->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(waitFor([&] { return shown("settingsPage"); }));
    QQuickItem* back = item("backButton");
    QTest::mouseClick(window(), Qt::LeftButton, {}, back->mapToScene(QPointF(10, 10)).toPoint());
    // The page change takes time; the count is read only once the list is back. One request came
    // from the launch, the second from the return.
    ASSERT_TRUE(waitFor([&] { return shown("romListPage"); }));
    EXPECT_EQ(link.romListRequests(), 2);
}

TEST_F(ROMListScreen, PhoneROMsOnTheWatchAreListedOnlyAmongTheWatchROMs) {
    addLocalROM("b2", "Two", "x");
    link.setReachable(true);
    link.publish({rom("One", "a1", 40960), rom("Two elsewhere", "b2")});
    settle();
    launch();
    EXPECT_FALSE(shown("emptyHint"));
    EXPECT_TRUE(shown("watchROM_b2"));
    EXPECT_TRUE(shown("phoneHeader"));
    EXPECT_TRUE(shown("phoneROM_a1"));
    // A null item means the row was never created, which is stricter than a hidden row.
    EXPECT_EQ(item("phoneROM_b2"), nullptr);
    EXPECT_FALSE(shown("unreachableHint"));
    QQuickItem* row = item("phoneROM_a1");
    EXPECT_TRUE(row->isEnabled());
    // Names such as sizeText repeat in each phone row, so the search starts from the row, not the
    // whole window.
    EXPECT_EQ(QQmlProperty::read(AppFixture::findItem(row, "sizeText"), "text").toString(), sizeText(40960));
    EXPECT_EQ(QQmlProperty::read(AppFixture::findItem(row, "indicator"), "symbol").toString(),
              "arrow.down.circle");
}

TEST_F(ROMListScreen, UnreachablePhoneDimsItsRowsAndShowsTheHint) {
    // The link is never made reachable, yet the published list is still shown; only the rows'
    // state changes.
    link.publish({rom("One", "a1")});
    settle();
    launch();
    EXPECT_TRUE(shown("unreachableHint"));
    QQuickItem* row = item("phoneROM_a1");
    // item() gives null for a row that doesn't exist, so the test stops here before using the
    // pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isEnabled());
    EXPECT_EQ(QQmlProperty::read(AppFixture::findItem(row, "indicator"), "symbol").toString(), "iphone.slash");
    EXPECT_EQ(QQmlProperty::read(AppFixture::findItem(row, "sizeText"), "text").toString(), "");
}

TEST_F(ROMListScreen, RequestingAROMShowsTheSyncingSectionAndAPendingSpinner) {
    link.setReachable(true);
    link.publish({rom("One", "a1", 4000), rom("Other", "c3")});
    settle();
    launch();
    // Index 0 is "One", the first phone ROM, as neither ROM is on the watch.
    app->environment().romList()->requestPhoneROM(0);
    ASSERT_TRUE(waitFor([&] { return shown("syncSection"); }));
    EXPECT_FALSE(shown("emptyHint"));  // hidden while a transfer is pending
    EXPECT_EQ(QQmlProperty::read(item("syncName"), "text").toString(), "One");
    EXPECT_EQ(QQmlProperty::read(item("syncStatus"), "text").toString(), "Syncing from iPhone…");
    // Zero of a known total still has a percentage, unlike a total that is itself zero.
    EXPECT_EQ(QQmlProperty::read(item("syncPercent"), "text").toString(), "0%");
    EXPECT_EQ(QQmlProperty::read(item("syncSizes"), "text").toString(), sizeText(0) + "/" + sizeText(4000));
    EXPECT_DOUBLE_EQ(QQmlProperty::read(item("syncProgress"), "value").toDouble(), 0.0);
    QQuickItem* pending = item("phoneROM_a1");
    EXPECT_TRUE(AppFixture::findItem(pending, "spinner")->isVisible());
    EXPECT_FALSE(AppFixture::findItem(pending, "indicator")->isVisible());
    // Every phone row is disabled while a transfer is pending.
    EXPECT_FALSE(pending->isEnabled());
    // The whole phone list is blocked, but the spinner marks only the requested row.
    EXPECT_FALSE(item("phoneROM_c3")->isEnabled());
    EXPECT_FALSE(AppFixture::findItem(item("phoneROM_c3"), "spinner")->isVisible());
}

TEST_F(ROMListScreen, SyncingWithoutASizeShowsNoDetailAndTheNameFallsBack) {
    link.setReachable(true);
    settle();
    launch();
    // Asks the manager directly, since the list has no row for this MD5. With no size there is no
    // total, so neither percentage nor sizes can be formed.
    ASSERT_TRUE(manager->requestROM(QStringLiteral("f00d"), QString(), std::nullopt));
    ASSERT_TRUE(waitFor([&] { return shown("syncSection"); }));
    EXPECT_FALSE(shown("syncPercent"));
    EXPECT_FALSE(shown("syncSizes"));
    // Pending for a ROM that is not in the phone's list: no phone section at all.
    EXPECT_FALSE(shown("phoneHeader"));
}

TEST_F(ROMListScreen, AFailedTransferShowsItsMessageInOrange) {
    link.setReachable(true);
    settle();
    launch();
    ASSERT_TRUE(manager->requestROM(QStringLiteral("a1"), QStringLiteral("One"), 10));
    settle();
    // The failure names the same MD5 as the request just made.
    manager->failTransfer(QStringLiteral("a1"), QStringLiteral("Transfer paused. Keep iPhone nearby and try again."));
    ASSERT_TRUE(waitFor([&] { return shown("failureSection"); }));
    QQuickItem* text = item("failureText");
    EXPECT_EQ(QQmlProperty::read(text, "text").toString(), "Transfer paused. Keep iPhone nearby and try again.");
    EXPECT_EQ(QQmlProperty::read(text, "maximumLineCount").toInt(), 3);
    // Compared as a colour value, so the QML may write the colour in another form.
    EXPECT_EQ(QQmlProperty::read(text, "color").value<QColor>(), QColor("#ff9f0a"));
}

TEST_F(ROMListScreen, ARefusedRequestShowsTheAlertUntilDismissed) {
    link.setReachable(true);
    link.publish({rom("One", "a1")});
    settle();
    launch();
    // The link drops between the redraw and the tap: the manager refuses.
    link.setReachable(false);
    WatchROMListController& list = *app->environment().romList();
    // The row is still drawn enabled until the manager hears of the change.
    list.requestPhoneROM(0);
    // Either sign will do: the alert item being visible, or its title existing in the item tree.
    ASSERT_TRUE(waitFor([&] { return shown("alert") || item("alertTitle") != nullptr; }));
    EXPECT_TRUE(list.alertVisible());
    EXPECT_EQ(QQmlProperty::read(item("alertTitle"), "text").toString(), "Open iPhone App");
    EXPECT_EQ(QQmlProperty::read(item("alertMessage"), "text").toString(),
              "Open the Kestrel app on your iPhone to download \"One\".");
    list.dismissAlert();
    settle();
    EXPECT_FALSE(list.alertVisible());
}

TEST_F(ROMListScreen, RefreshWhileUnreachableSendsNothing) {
    launch();
    app->environment().romList()->refresh();
    // Covers launch() as well as refresh(): neither sent a message of any kind.
    EXPECT_TRUE(link.messages.isEmpty());
    link.setReachable(true);
    app->environment().romList()->refresh();
    // The count is a running total, so 1 also shows that the earlier refresh was not kept and sent
    // later.
    EXPECT_EQ(link.romListRequests(), 1);
}

TEST_F(ROMListScreen, Screenshot) {
    // The scene mixes the cases: b2 is on both devices, a1 is being transferred and c3 is a
    // waiting phone row.
    addLocalROM("b2", "Kestrel Demo", "x");
    link.setReachable(true);
    link.publish({rom("Kestrel Demo", "b2"), rom("Falcon Quest", "a1", 262160), rom("Other", "c3", 40976)});
    settle();
    launch();
    ASSERT_TRUE(manager->requestROM(QStringLiteral("a1"), QStringLiteral("Falcon Quest"), 262160));
    ASSERT_TRUE(waitFor([&] { return shown("syncSection"); }));
    settle(200);
    // Only the saving is checked; the picture isn't compared with a reference.
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("rom_list.png")));
    // The same state is drawn again in a resized window, and settled first so the layout can
    // follow.
    window()->resize(260, 320);
    settle(200);
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("rom_list_resized.png")));
}

}  // namespace
}  // namespace kestrel::test
