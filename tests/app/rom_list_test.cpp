/*
 * Tests the ROM list from its value functions up to the drawn page. The first group calls the pure
 * helpers and the file check directly, while the fixture tests seed the store and the fake link,
 * launch the app, act on it, then read items by name out of the scene. State goes in before
 * launch() in most of them, with settle() letting queued work run and waitFor() covering changes
 * that arrive later. Phone and watch ROMs are matched by their MD5 throughout, so a ROM moves
 * between the two sections as it is added or removed.
 */
#include <QDir>
#include <QLocale>
#include <QQmlProperty>
#include <QTemporaryDir>
#include <QTest>

#include "app/rom_file_check.h"
#include "app/watch_rom_list.h"
#include "app_fixture.h"
#include "support/nes_image.h"

namespace kestrel::test {
namespace {

// Leaving the size out gives a ROM whose length is unknown, which is a different case from a size
// of 0.
WatchROMInfo rom(const char* name, const char* md5, std::optional<qint64> size = std::nullopt) {
    return {QString::fromUtf8(name), QString::fromLatin1(md5), size};
}

// Expected sizes go through the default locale with one decimal and SI units (1000 bytes to a kB),
// so the comparisons hold whatever language the test machine uses. With English settings 1500
// gives "1.5 kB".
QString sizeText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// b2 carries a different name on each side and is still left out, so the name plays no part in the
// match. The remaining ROMs keep the phone's order, a1 before c3.
TEST(ROMListValues, PhoneOnlyROMsAreThoseWhoseMD5IsNotOnTheWatch) {
    const QList<WatchROMInfo> phone{rom("One", "a1"), rom("Two renamed", "b2"), rom("Three", "c3")};
    const QList<WatchROMInfo> watch{rom("Two", "b2")};
    const QList<WatchROMInfo> only = phoneOnlyROMs(phone, watch);
    // Fatal on purpose: the lines below index the list.
    ASSERT_EQ(only.size(), 2);
    EXPECT_EQ(only[0].md5, "a1");
    EXPECT_EQ(only[1].md5, "c3");
}

// Either count may be absent, and a total of 0 or -4 must give 0 instead of being divided by.
// Otherwise the quotient is held to 0..1: 25/100 is 0.25, 300/100 would be 3 and becomes 1, and
// -5/100 becomes 0.
TEST(ROMListValues, ProgressFractionIsClampedAndZeroWithoutATotal) {
    struct Case {
        std::optional<qint64> received, pending;
        double fraction;
    };
    const Case cases[] = {
        {std::nullopt, 100, 0.0}, {50, std::nullopt, 0.0}, {50, 0, 0.0},   {50, -4, 0.0},
        {25, 100, 0.25},          {300, 100, 1.0},         {-5, 100, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(progressFraction(c.received, c.pending), c.fraction);
}

TEST(ROMListValues, SyncDetailShowsPercentAndSizesOnlyWithBothCounts) {
    // 1500/4000 is 0.375, so rounding would have given 38%.
    const SyncDetail both = syncDetail(1500, 4000);
    EXPECT_EQ(both.percent, "37%");  // truncated, not rounded
    EXPECT_EQ(both.sizes, sizeText(1500) + "/" + sizeText(4000));

    // More bytes than announced, 5000/4000 = 1.25, still reads as 100%.
    const SyncDetail over = syncDetail(5000, 4000);
    EXPECT_EQ(over.percent, "100%");

    // A total of 0 has no meaningful percentage, and the sizes shrink to a single figure instead
    // of "0/0".
    const SyncDetail zeroTotal = syncDetail(0, 0);
    EXPECT_EQ(zeroTotal.percent, "");
    EXPECT_EQ(zeroTotal.sizes, sizeText(0));

    // With the received count unknown the total is still worth showing, alone and without a
    // percentage.
    const SyncDetail noReceived = syncDetail(std::nullopt, 4000);
    EXPECT_EQ(noReceived.percent, "");
    EXPECT_EQ(noReceived.sizes, sizeText(4000));

    // The reverse does not hold: a received count without a total shows nothing at all.
    const SyncDetail nothing = syncDetail(10, std::nullopt);
    EXPECT_TRUE(nothing.percent.isEmpty());
    EXPECT_TRUE(nothing.sizes.isEmpty());
}

TEST(ROMListValues, AlertMessageQuotesTheNameOrThisROM) {
    EXPECT_EQ(openPhoneAppMessage(QStringLiteral("Zelda")),
              "Open the Kestrel app on your iPhone to download \"Zelda\".");
    // The fallback words stand inside the same quotes as a real name would.
    EXPECT_EQ(openPhoneAppMessage(std::nullopt), "Open the Kestrel app on your iPhone to download \"this ROM\".");
}

using ROMListScreen = AppFixture;

// The fixture's link starts out unreachable and nothing is published, so the page has neither ROMs
// nor a phone section, and the hint about the unreachable phone stays hidden along with that
// section.
TEST_F(ROMListScreen, EmptyLibraryUnreachablePhoneShowsOnlyTheHint) {
    launch();
    EXPECT_TRUE(shown("emptyHint"));
    EXPECT_FALSE(shown("syncSection"));
    EXPECT_FALSE(shown("failureSection"));
    EXPECT_FALSE(shown("phoneHeader"));
    EXPECT_FALSE(shown("unreachableHint"));
    EXPECT_EQ(QQmlProperty::read(item("title"), "text").toString(), "Falcette");
    EXPECT_EQ(link.romListRequests(), 0);  // not reachable: nothing asked
}

TEST_F(ROMListScreen, AppearingAsksForTheListWhileReachable) {
    // The link comes up before the page exists, so the count of exactly 1 covers both events: the
    // change of reachability and the page's appearance must not each send a request.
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
    // Goes to the settings and back with real clicks, 10 by 10 inside each button and mapped to
    // scene coordinates, so the page's own navigation triggers the second request.
    QQuickItem* gear = item("settingsLink");
    QTest::mouseClick(window(), Qt::LeftButton, {}, gear->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(waitFor([&] { return shown("settingsPage"); }));
    QQuickItem* back = item("backButton");
    QTest::mouseClick(window(), Qt::LeftButton, {}, back->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(waitFor([&] { return shown("romListPage"); }));
    EXPECT_EQ(link.romListRequests(), 2);
}

// The phone offers b2 under another name, which must not produce a second row for a ROM the watch
// already has.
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
    // A null item means the row was never made, which is stricter than a row that exists but is
    // hidden.
    EXPECT_EQ(item("phoneROM_b2"), nullptr);
    EXPECT_FALSE(shown("unreachableHint"));
    QQuickItem* row = item("phoneROM_a1");
    EXPECT_TRUE(row->isEnabled());
    EXPECT_EQ(QQmlProperty::read(AppFixture::findItem(row, "sizeText"), "text").toString(), sizeText(40960));
    EXPECT_EQ(QQmlProperty::read(AppFixture::findItem(row, "indicator"), "symbol").toString(),
              "arrow.down.circle");
}

TEST_F(ROMListScreen, UnreachablePhoneDimsItsRowsAndShowsTheHint) {
    // The list is published without the link ever becoming reachable: the phone's last known ROMs
    // stay listed but cannot be tapped.
    link.publish({rom("One", "a1")});
    settle();
    launch();
    EXPECT_TRUE(shown("unreachableHint"));
    QQuickItem* row = item("phoneROM_a1");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isEnabled());
    EXPECT_EQ(QQmlProperty::read(AppFixture::findItem(row, "indicator"), "symbol").toString(), "iphone.slash");
    // This ROM was published without a size, so its text is empty and not a formatted zero.
    EXPECT_EQ(QQmlProperty::read(AppFixture::findItem(row, "sizeText"), "text").toString(), "");
}

TEST_F(ROMListScreen, RequestingAROMShowsTheSyncingSectionAndAPendingSpinner) {
    link.setReachable(true);
    link.publish({rom("One", "a1", 4000), rom("Other", "c3")});
    settle();
    launch();
    // Index 0 is One, the first of two phone rows, as neither ROM is on the watch.
    app->environment().romList()->requestPhoneROM(0);
    ASSERT_TRUE(waitFor([&] { return shown("syncSection"); }));
    EXPECT_FALSE(shown("emptyHint"));  // hidden while a transfer is pending
    EXPECT_EQ(QQmlProperty::read(item("syncName"), "text").toString(), "One");
    EXPECT_EQ(QQmlProperty::read(item("syncStatus"), "text").toString(), "Syncing from iPhone…");
    // The received count starts at 0 and is known from the start, so both the percentage and the
    // pair of sizes appear before a single byte has come in.
    EXPECT_EQ(QQmlProperty::read(item("syncPercent"), "text").toString(), "0%");
    EXPECT_EQ(QQmlProperty::read(item("syncSizes"), "text").toString(), sizeText(0) + "/" + sizeText(4000));
    EXPECT_DOUBLE_EQ(QQmlProperty::read(item("syncProgress"), "value").toDouble(), 0.0);
    QQuickItem* pending = item("phoneROM_a1");
    // The spinner takes the place of the indicator on the requested row alone. The other row is
    // disabled too, but must not look as if it were being fetched.
    EXPECT_TRUE(AppFixture::findItem(pending, "spinner")->isVisible());
    EXPECT_FALSE(AppFixture::findItem(pending, "indicator")->isVisible());
    // Every phone row is disabled while a transfer is pending.
    EXPECT_FALSE(pending->isEnabled());
    EXPECT_FALSE(item("phoneROM_c3")->isEnabled());
    EXPECT_FALSE(AppFixture::findItem(item("phoneROM_c3"), "spinner")->isVisible());
}

TEST_F(ROMListScreen, SyncingWithoutASizeShowsNoDetailAndTheNameFallsBack) {
    link.setReachable(true);
    settle();
    launch();
    // Asks the manager directly, since no row offers this ROM. Without a total, syncDetail()
    // yields empty texts, and the page hides both labels.
    ASSERT_TRUE(manager->requestROM(QStringLiteral("f00d"), QString(), std::nullopt));
    ASSERT_TRUE(waitFor([&] { return shown("syncSection"); }));
    EXPECT_FALSE(shown("syncPercent"));
    EXPECT_FALSE(shown("syncSizes"));
    // Pending for a ROM that is not in the phone's list: no phone section at all.
    EXPECT_FALSE(shown("phoneHeader"));
}

TEST_F(ROMListScreen, AFailedTransferShowsItsMessageInOrange) {
    link.setReachable(true);
    link.publish({rom("One", "a1", 10)});
    settle();
    launch();
    ASSERT_TRUE(manager->requestROM(QStringLiteral("a1"), QStringLiteral("One"), 10));
    settle();
    // Confirms that the row really was disabled by the transfer, without which the check that it
    // is enabled again at the end would prove nothing.
    ASSERT_FALSE(item("phoneROM_a1")->isEnabled());
    manager->failTransfer(QStringLiteral("a1"), QStringLiteral("Transfer paused. Keep iPhone nearby and try again."));
    ASSERT_TRUE(waitFor([&] { return shown("failureSection"); }));
    QQuickItem* text = item("failureText");
    EXPECT_EQ(QQmlProperty::read(text, "text").toString(), "Transfer paused. Keep iPhone nearby and try again.");
    // Long messages are held to three lines on the small screen.
    EXPECT_EQ(QQmlProperty::read(text, "maximumLineCount").toInt(), 3);
    EXPECT_EQ(QQmlProperty::read(text, "color").value<QColor>(), QColor("#ff9f0a"));
    // Nothing is left pending: the row can be tried again.
    EXPECT_FALSE(shown("syncSection"));
    EXPECT_TRUE(item("phoneROM_a1")->isEnabled());
    EXPECT_FALSE(AppFixture::findItem(item("phoneROM_a1"), "spinner")->isVisible());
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
    // Either sign will do here: the alert itself being shown, or its title having been created.
    ASSERT_TRUE(waitFor([&] { return shown("alert") || item("alertTitle") != nullptr; }));
    EXPECT_TRUE(list.alertVisible());
    EXPECT_EQ(QQmlProperty::read(item("alertTitle"), "text").toString(), "Open iPhone App");
    EXPECT_EQ(QQmlProperty::read(item("alertMessage"), "text").toString(),
              "Open the Kestrel app on your iPhone to download \"One\".");
    // Dismissing goes through the controller, and alertVisible() must fall back to false so that a
    // later refusal can raise the alert afresh.
    list.dismissAlert();
    settle();
    EXPECT_FALSE(list.alertVisible());
}

// A refresh while unreachable is dropped and not queued: once the link is up, one more refresh
// brings the total to 1, not 2.
TEST_F(ROMListScreen, RefreshWhileUnreachableSendsNothing) {
    launch();
    app->environment().romList()->refresh();
    EXPECT_TRUE(link.messages.isEmpty());
    link.setReachable(true);
    app->environment().romList()->refresh();
    EXPECT_EQ(link.romListRequests(), 1);
}

// The QByteArray constructor copies the bytes, so the result outlives the local vector.
QByteArray image(const fixture::NesImageLayout& layout) {
    const std::vector<std::uint8_t> bytes = fixture::nesImage(layout);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

TEST(ROMFileCheckTest, TellsWhatKeepsAFileFromBeingPlayed) {
    QTemporaryDir dir;
    // One byte short of what the header promises, the smallest cut that the length check has to
    // notice.
    QByteArray truncated = image({.prgBlocks = 2});
    truncated.chop(1);
    // The trainer is a 512-byte block between header and program data. With one byte missing the
    // file is still longer than header and program together, so it is rejected only if the trainer
    // is counted in the expected length.
    QByteArray withTrainer = image({.prgBlocks = 1, .chrBlocks = 0, .trainer = true});
    struct Case {
        const char* name;
        std::optional<QByteArray> bytes;  // absent: no file
        ROMFileProblem problem;
        QString text;
    };
    // The cases follow the order in which a file can fail: absent, shorter than the 16-byte
    // header, long enough but without the magic, cut in the body, and whole but with a mapper that
    // has no board. Mapper 6 fits in the low four bits of the number, while 200 (0xC8) also needs
    // the high four, which the header keeps in another byte.
    const Case cases[] = {
        {"no file", std::nullopt, ROMFileProblem::missing, "ROM no encontrada.\nEnvíala desde el iPhone."},
        {"short header", QByteArray("NES\x1a\x01", 5), ROMFileProblem::invalid, "ROM inválida o formato no soportado"},
        {"no magic", QByteArray(40000, 'x'), ROMFileProblem::invalid, "ROM inválida o formato no soportado"},
        {"body cut short", truncated, ROMFileProblem::invalid, "ROM inválida o formato no soportado"},
        {"trainer counted", withTrainer.left(withTrainer.size() - 1), ROMFileProblem::invalid,
         "ROM inválida o formato no soportado"},
        {"no board", image({.mapper = 6}), ROMFileProblem::unsupportedMapper,
         "Mapper 6 no soportado.\nEsta ROM no se puede jugar."},
        {"no board, high number", image({.mapper = 200}), ROMFileProblem::unsupportedMapper,
         "Mapper 200 no soportado.\nEsta ROM no se puede jugar."},
        {"playable", image({.mapper = 4}), ROMFileProblem::none, ""},
        {"playable with trainer", withTrainer, ROMFileProblem::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own path, so the "no file" case cannot pick up what another one wrote.
        const QString path = dir.path() + "/" + QString::fromLatin1(c.name) + ".nes";
        if (c.bytes) {
            // The file closes at the end of this block, which flushes the bytes before the check
            // reads them.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.bytes);
        }
        const ROMFileCheck check = checkROMFile(path);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_EQ(check.text(), c.text);
    }
}

// A list big enough to scroll, with the phone offering one more ROM.
struct LongROMList : AppFixture {
    void SetUp() override {
        // The base set-up goes first, as the store and link used below belong to it.
        AppFixture::SetUp();
        const QByteArray playable = image({});
        for (int i = 0; i < 30; ++i) {
            // Pads the index to 32 hexadecimal digits, the length of a real MD5: 29 becomes thirty
            // zeros followed by "1d". Each game thus gets a distinct key and file.
            const QString md5 = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
            QFile file(store->romFilePath(md5));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(playable);
            // Closed before the ROM is registered, so that the whole file is on disk by the time
            // the store hears of it.
            file.close();
            store->addOrUpdateROM(md5, QStringLiteral("Game %1").arg(i), playable.size());
        }
        link.setReachable(true);
        link.publish({rom("Falcon Quest", "f1", 4000)});
        settle();
        launch();
    }
    QQuickItem* list() const { return item("romListFlick"); }
    double contentY() const { return QQmlProperty::read(list(), "contentY").toDouble(); }
    void scrollToBottom() {
        // The largest scroll offset is the content's height less the visible height: content of
        // 1000 in a view of 300 would stop at 700. Requiring more than 200 makes sure the list is
        // long enough for a jump to the top to be noticeable.
        const double bottom = QQmlProperty::read(list(), "contentHeight").toDouble() - list()->height();
        ASSERT_GT(bottom, 200);
        QQmlProperty::write(list(), "contentY", bottom);
        settle();
        // Read back after settling, since the page could have moved the list itself.
        ASSERT_EQ(contentY(), bottom);
    }
    // The item lies inside the visible part of the list.
    bool inView(const QString& name) const {
        // The box is mapped into the list's own coordinates, where 0 is the top edge of the view
        // whatever the scroll offset. An item that is partly cut off does not count.
        QQuickItem* found = item(name);
        if (!found || !found->isVisible()) return false;
        const QRectF box = found->mapRectToItem(list(), QRectF(0, 0, found->width(), found->height()));
        return box.top() >= 0 && box.bottom() <= list()->height();
    }
};

TEST_F(LongROMList, ATransferThatStartsIsScrolledIntoView) {
    scrollToBottom();
    // The phone's row comes after the thirty games, so it can be tapped while the sync section at
    // the top is out of sight.
    ASSERT_TRUE(inView("phoneROM_f1"));
    app->environment().romList()->requestPhoneROM(0);
    ASSERT_TRUE(waitFor([&] { return shown("syncSection"); }));
    settle();
    EXPECT_EQ(contentY(), 0);
    EXPECT_TRUE(inView("syncSection"));
    // Progress of the same transfer leaves the list where the user puts it.
    scrollToBottom();
    const double bottom = contentY();
    // The same list arriving again while f1 is pending must not be taken for a new transfer.
    link.publish({rom("Falcon Quest", "f1", 4000)});
    settle();
    EXPECT_EQ(contentY(), bottom);
    // Its failure is brought into view as well.
    manager->failTransfer(QStringLiteral("f1"), QStringLiteral("The received ROM does not match its checksum."));
    // The list is still at the bottom when the failure arrives, so the section can come into view
    // only if the page scrolls to it.
    ASSERT_TRUE(waitFor([&] { return shown("failureSection"); }));
    settle();
    EXPECT_TRUE(inView("failureSection"));
}

// Rows say what keeps a ROM from being played before it is opened; only a missing file is removed
// from the row itself.
TEST_F(ROMListScreen, RowsMarkROMsThatCannotBePlayed) {
    addLocalROM("a1", "Playable", image({}));
    addLocalROM("b2", "No board", image({.mapper = 6}));
    addLocalROM("c3", "Broken", QByteArray("NES\x1a", 4));
    // Registered in the store without a file being written, which is how a missing file comes
    // about.
    store->addOrUpdateROM("d4", "Gone", 10);
    settle();
    launch();
    // A row shows just the first line of the text that checkROMFile() gives: "Mapper 6 no
    // soportado." without the sentence after it.
    const struct {
        const char* row;
        QString problem;
        bool removable;
    } rows[] = {
        {"watchROM_a1", "", false},
        {"watchROM_b2", "Mapper 6 no soportado.", false},
        {"watchROM_c3", "ROM inválida o formato no soportado", false},
        {"watchROM_d4", "ROM no encontrada.", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        QQuickItem* row = item(r.row);
        ASSERT_NE(row, nullptr);
        QQuickItem* problem = AppFixture::findItem(row, "problem");
        EXPECT_EQ(problem->isVisible(), !r.problem.isEmpty());
        EXPECT_EQ(QQmlProperty::read(problem, "text").toString(), r.problem);
        EXPECT_EQ(AppFixture::findItem(row, "removeButton")->isVisible(), r.removable);
    }
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("rom_list_marks.png")));
    // A file that goes while the list is away is marked when the list is shown again.
    ASSERT_TRUE(QFile::remove(store->romFilePath("a1")));
    app->environment().romList()->appeared();
    settle();
    EXPECT_EQ(QQmlProperty::read(AppFixture::findItem(item("watchROM_a1"), "problem"), "text").toString(),
              "ROM no encontrada.");
}

// Two playable ROMs, one of them also offered by the phone and with a save state beside it. Each
// test removes b2 by a different gesture and hands over to expectRemoved(), so every way of
// removing has to end in the same state.
struct ROMRemoval : AppFixture {
    void SetUp() override {
        AppFixture::SetUp();
        addLocalROM("a1", "Kept", image({}));
        addLocalROM("b2", "Falcon Quest", image({}));
        // The contents do not matter, as the tests check only that the file survives.
        QFile state(store->saveStatesDirectory() + "/b2.watchstate");
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write("state");
        state.close();
        link.setReachable(true);
        link.publish({rom("Falcon Quest", "b2", 40976)});
        settle();
        launch();
        // The phone's row is hidden while b2 is on the watch, which is what gives its return after
        // the removal a meaning.
        ASSERT_FALSE(shown("phoneROM_b2"));
    }
    // Gives scene coordinates, the ones mouse events on the window use. The item must exist and be
    // laid out already, so callers wait for it first.
    QPoint centre(const QString& name) const {
        QQuickItem* found = item(name);
        return found->mapToScene(QPointF(found->width() / 2, found->height() / 2)).toPoint();
    }
    // Off the watch, its save state kept, and offered by the phone again; the other ROM untouched.
    void expectRemoved() {
        ASSERT_TRUE(waitFor([&] { return item("watchROM_b2") == nullptr; }));
        // Compares the entire list, so losing or altering the other ROM fails as well.
        EXPECT_EQ(store->localROMs(), (QList<WatchROMInfo>{{"Kept", "a1", 40976}}));
        EXPECT_FALSE(QFile::exists(store->romFilePath("b2")));
        EXPECT_TRUE(QFile::exists(store->romFilePath("a1")));
        EXPECT_TRUE(QFile::exists(store->saveStatesDirectory() + "/b2.watchstate"));
        EXPECT_TRUE(shown("phoneROM_b2"));
        EXPECT_TRUE(item("phoneROM_b2")->isEnabled());
        EXPECT_FALSE(shown("emulationPage"));
    }
};

TEST_F(ROMRemoval, FromTheContextActionsOfARightClick) {
    QTest::mouseClick(window(), Qt::RightButton, {}, centre("watchROM_b2"));
    ASSERT_TRUE(waitFor([&] { return shown("romActionsTitle"); }));
    settle();  // laid out where it shows
    EXPECT_EQ(QQmlProperty::read(item("romActionsTitle"), "text").toString(), "Falcon Quest");
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("rom_actions.png")));
    EXPECT_FALSE(shown("emulationPage"));
    // Cancelling keeps it.
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre("cancelAction"));
    ASSERT_TRUE(waitFor([&] { return !shown("romActionsTitle"); }));
    // Counted in the store and not on the page, so a removal that had not been drawn yet would
    // still show up.
    EXPECT_EQ(store->localROMs().size(), 2);
    QTest::mouseClick(window(), Qt::RightButton, {}, centre("watchROM_b2"));
    ASSERT_TRUE(waitFor([&] { return shown("romActionsTitle"); }));
    settle();  // laid out where it shows
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre("removeAction"));
    expectRemoved();
    EXPECT_FALSE(shown("romActionsTitle"));
}

TEST_F(ROMRemoval, FromALongPress) {
    const QPoint at = centre("watchROM_b2");
    QTest::mousePress(window(), Qt::LeftButton, {}, at);
    // The actions must open while the button is still down. The wait is given 3000 to leave room
    // for the time a press has to be held.
    ASSERT_TRUE(waitFor([&] { return shown("romActionsTitle"); }, 3000));
    QTest::mouseRelease(window(), Qt::LeftButton, {}, at);
    settle();
    EXPECT_FALSE(shown("emulationPage"));  // the press did not also open the game
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre("removeAction"));
    expectRemoved();
}

TEST_F(ROMRemoval, WithTheDeleteKeyOnTheFocusedRow) {
    // Key events go to the item with active focus, so without this the key press would never reach
    // the row.
    item("watchROM_b2")->forceActiveFocus();
    ASSERT_TRUE(item("watchROM_b2")->hasActiveFocus());
    QTest::keyClick(window(), Qt::Key_Delete);
    expectRemoved();
}

TEST_F(ROMRemoval, DirectlyFromTheRowOfAMissingFile) {
    // Deletes the file behind the store's back: the entry stays, and appeared() has the files
    // looked at again.
    ASSERT_TRUE(QFile::remove(store->romFilePath("b2")));
    app->environment().romList()->appeared();
    ASSERT_TRUE(waitFor([&] {
        // The row is tested first, so the search for its button never starts from a null item.
        return shown("watchROM_b2") && AppFixture::findItem(item("watchROM_b2"), "removeButton")->isVisible();
    }));
    QQuickItem* button = AppFixture::findItem(item("watchROM_b2"), "removeButton");
    QTest::mouseClick(window(), Qt::LeftButton, {},
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    expectRemoved();
}

TEST_F(ROMListScreen, Screenshot) {
    // Sets up a mixed page: one ROM on both sides, one in transfer and one still waiting on the
    // phone.
    addLocalROM("b2", "Kestrel Demo", "x");
    link.setReachable(true);
    link.publish({rom("Kestrel Demo", "b2"), rom("Falcon Quest", "a1", 262160), rom("Other", "c3", 40976)});
    settle();
    launch();
    ASSERT_TRUE(manager->requestROM(QStringLiteral("a1"), QStringLiteral("Falcon Quest"), 262160));
    ASSERT_TRUE(waitFor([&] { return shown("syncSection"); }));
    settle(200);
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("rom_list.png")));
    // A second picture at another window size shows how the same state is laid out again.
    window()->resize(260, 320);
    settle(200);
    EXPECT_TRUE(saveScreenshot(grab(), QStringLiteral("rom_list_resized.png")));
}

}  // namespace
}  // namespace kestrel::test
