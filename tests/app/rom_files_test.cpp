// ROM files from the desktop (command line, drops, the file dialog) and pictures of the game.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QQmlProperty>
#include <QTest>

#include "app/rom_file_intake.h"
#include "app/screenshot.h"
#include "app/watch_emulation.h"
#include "app_fixture.h"
#include "machine/md5.h"

namespace kestrel::test {
namespace {

// The span only borrows the array's memory, which the caller's reference keeps alive until the
// hash is done.
QString md5Of(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return QString::fromStdString(md5Hex(std::span(data, std::size_t(bytes.size()))));
}

// gtest builds a new fixture for each test, so the two temporary directories start empty and are
// deleted with it. Inputs go into one and screenshots into the other, apart from the library's own
// store.
struct ROMFiles : AppFixture {
    QTemporaryDir files;
    QTemporaryDir pictures;
    const QByteArray demo = romFile("demo.nes");

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile file(path);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function returns a path. The QFile closes on return, so the bytes are written out before
        // the caller uses the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Everything the library keeps, to compare before and after.
    QStringList librarySnapshot() const {
        // An index that does not exist yet adds no entry, so a library that has saved nothing can
        // be compared too.
        QStringList entries;
        QFile index(store->indexPath());
        if (index.open(QIODevice::ReadOnly)) entries.append(QString::fromUtf8(index.readAll()));
        // QDir sorts by name unless told otherwise, so the same files give the same list each
        // time. The contents go in as a hash, which keeps a failure message short.
        for (const QFileInfo& info : QDir(store->romsDirectory()).entryInfoList(QDir::Files)) {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            entries.append(info.fileName() + QLatin1Char('=') + md5Of(file.readAll()));
        }
        return entries;
    }
    QString noticeText() const { return QQmlProperty::read(item("noticeText"), "text").toString(); }
};

TEST_F(ROMFiles, AGoodImageIsStoredUnderItsOwnMD5) {
    ASSERT_FALSE(demo.isEmpty());
    const QString path = write(QStringLiteral("My Game.nes"), demo);
    const ROMFileImport result = importROMFile(*store, path);
    ASSERT_TRUE(result.added) << result.message.toStdString();
    EXPECT_EQ(result.md5, md5Of(demo));
    EXPECT_EQ(result.name, QStringLiteral("My Game"));
    EXPECT_EQ(result.message, QStringLiteral("“My Game.nes” added to Watch"));
    // The list is waited for, since it need not have caught up when importROMFile() returns.
    ASSERT_TRUE(waitFor([&] { return store->localROMs().size() == 1; }));
    EXPECT_EQ(store->localROMs()[0].md5, md5Of(demo));
    EXPECT_EQ(store->localROMs()[0].name, QStringLiteral("My Game"));
    EXPECT_EQ(store->localROMs()[0].fileSize, demo.size());
    QFile stored(store->romFilePath(md5Of(demo)));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), demo);
    // No partial file may be left beside the finished one.
    EXPECT_FALSE(QFile::exists(store->partialFilePath(md5Of(demo))));
}

TEST_F(ROMFiles, TheSameImageAgainReplacesTheFileAndTheName) {
    const QString md5 = md5Of(demo);
    // The entry has the demo's MD5 but other bytes, so the import meets a ROM already known under
    // that key and still has to write the file anew.
    addLocalROM(md5, QStringLiteral("Old"), QByteArray("a damaged copy"));
    ASSERT_TRUE(importROMFile(*store, write(QStringLiteral("New.nes"), demo)).added);
    // value(0) gives a default entry when the list is empty, so the condition can be polled at any
    // moment.
    ASSERT_TRUE(waitFor([&] { return store->localROMs().value(0).name == QStringLiteral("New"); }));
    EXPECT_EQ(store->localROMs().size(), 1);
    QFile stored(store->romFilePath(md5));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), demo);
}

TEST_F(ROMFiles, BadFilesAreRefusedWithAMessageAndTheLibraryStaysAsItWas) {
    // One entry is there beforehand, so a refusal that emptied or rewrote the library would be
    // noticed.
    addLocalROM(QStringLiteral("00112233445566778899aabbccddeeff"), QStringLiteral("Kept"), demo);
    QDir(files.path()).mkdir(QStringLiteral("Folder.nes"));
    QByteArray shortImage = demo.left(16 + 100);  // a good header, its blocks cut off
    {
        // The file starts with a good image and is then stretched to one byte over the limit, so
        // its size is the only reason to refuse it. The block closes it before the import.
        QFile huge(files.filePath(QStringLiteral("huge.nes")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        huge.write(demo);
        ASSERT_TRUE(huge.resize(kMaxROMFileSize + 1));
    }
    struct Case {
        QString path;
        QString message;
    };
    // The files are written while this table is being built, so they exist before the loop begins;
    // gone.nes is only named, never made. /dev/zero has no end, so an import that read until the
    // end of the file would not come back.
    const Case cases[] = {
        {write(QStringLiteral("notes.txt"), "not a cartridge at all"), "“notes.txt” is not an NES ROM."},
        {write(QStringLiteral("empty.nes"), {}), "“empty.nes” is not an NES ROM."},
        {write(QStringLiteral("short.nes"), shortImage), "“short.nes” is not an NES ROM."},
        {files.filePath(QStringLiteral("Folder.nes")), "“Folder.nes” is a folder, not a ROM."},
        {files.filePath(QStringLiteral("huge.nes")), "“huge.nes” is too large for a ROM (over 8 MiB)."},
        {files.filePath(QStringLiteral("gone.nes")), "“gone.nes” was not found."},
        {QStringLiteral("/dev/zero"), "“zero” is not an NES ROM."},
        // Opening a pipe would wait for a writer.
        {files.filePath(QStringLiteral("pipe.nes")), "“pipe.nes” is not an NES ROM."},
    };
    // The table holds just the path of the pipe, so making it afterwards is early enough.
    ASSERT_EQ(mkfifo(QFile::encodeName(files.filePath(QStringLiteral("pipe.nes"))).constData(), 0600), 0);
    // Settling comes before the snapshot so that work still pending from the setup is not taken
    // for a change made by an import.
    settle();
    const QStringList before = librarySnapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ROMFileImport result = importROMFile(*store, c.path);
        EXPECT_FALSE(result.added);
        EXPECT_EQ(result.message, c.message);
        // A short wait gives a delayed write the chance to show up before the library is compared.
        settle(10);
        EXPECT_EQ(librarySnapshot(), before);
    }
    EXPECT_EQ(store->localROMs().size(), 1);
}

TEST_F(ROMFiles, AnUnreadableFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    const QString path = write(QStringLiteral("locked.nes"), demo);
    // An empty set takes away the read right from the owner too. The directory can still be
    // cleaned up, as deleting a file needs rights on its directory and not on the file.
    ASSERT_TRUE(QFile::setPermissions(path, {}));
    const ROMFileImport result = importROMFile(*store, path);
    EXPECT_FALSE(result.added);
    EXPECT_EQ(result.message, QStringLiteral("“locked.nes” cannot be read."));
    settle(10);
    EXPECT_TRUE(store->localROMs().isEmpty());
}

TEST_F(ROMFiles, AFileNamedOnTheCommandLineOpensItsGame) {
    launch();
    // Passing true asks for the game to be opened once it is added; the screen appears later, so
    // the test waits for it.
    app->environment().romFiles()->addPaths({write(QStringLiteral("Demo.nes"), demo)}, true);
    ASSERT_TRUE(waitFor([&] { return gameScreen() != nullptr; }));
    EXPECT_EQ(gameScreen()->name(), QStringLiteral("Demo"));
    EXPECT_EQ(gameScreen()->engine()->loadError(), QString());
    EXPECT_TRUE(shown(QStringLiteral("notice")));
    EXPECT_EQ(noticeText(), QStringLiteral("“Demo.nes” added to Watch"));
    // A second one leaves the first game and opens its own.
    const QByteArray other = romFile("mmc1_demo.nes");
    ASSERT_FALSE(other.isEmpty());
    app->environment().romFiles()->addPaths({write(QStringLiteral("Other.nes"), other)}, true);
    // The screen may be missing for a moment while one game gives way to the other, hence the null
    // check before the name is read.
    ASSERT_TRUE(waitFor([&] { return gameScreen() && gameScreen()->name() == QStringLiteral("Other"); }));
    // Depth 2 is the list and one game. Had the second game been stacked on the first, it would be
    // 3.
    EXPECT_EQ(QQmlProperty::read(item("navigation"), "depth").toInt(), 2);
    EXPECT_EQ(store->localROMs().size(), 2);
}

TEST_F(ROMFiles, ABadBatchSaysWhatWasWrongWithEachFileAndOpensNothing) {
    launch();
    QDir(files.path()).mkdir(QStringLiteral("roms"));
    // Opening is asked for here as well, but neither path yields a ROM, so there is nothing to
    // open. The notice has one line per refused path, in the order given.
    app->environment().romFiles()->addPaths(
        {write(QStringLiteral("a.txt"), "text"), files.filePath(QStringLiteral("roms"))}, true);
    ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("notice")); }));
    EXPECT_EQ(noticeText(), QStringLiteral("“a.txt” is not an NES ROM.\n“roms” is a folder, not a ROM."));
    // That something does not happen can only be checked after giving it time to happen.
    settle(100);
    EXPECT_EQ(gameScreen(), nullptr);
    EXPECT_TRUE(store->localROMs().isEmpty());
    EXPECT_TRUE(shown(QStringLiteral("emptyHint")));
}

TEST_F(ROMFiles, FilesDroppedOnTheWindowAreAddedAndNothingOpens) {
    launch();
    QMimeData data;
    // One good image, one file that is no ROM and one address that is not local: the good one must
    // be added in spite of the other two.
    data.setUrls({QUrl::fromLocalFile(write(QStringLiteral("One.nes"), demo)),
                  QUrl::fromLocalFile(write(QStringLiteral("bad.nes"), "NES")),
                  QUrl(QStringLiteral("https://example.org/game.nes"))});
    const QPoint point(window()->width() / 2, window()->height() / 2);
    // A drop counts only for an item that has accepted the drag first, so enter and move are sent
    // before it. sendEvent() returns after delivery, so the events and the data they point to can
    // live on the stack.
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window(), &enter);
    QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window(), &move);
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window(), &drop);
    ASSERT_TRUE(waitFor([&] { return store->localROMs().size() == 1; }));
    EXPECT_EQ(store->localROMs()[0].name, QStringLiteral("One"));
    EXPECT_TRUE(shown(QStringLiteral("watchROM_") + md5Of(demo)));
    // The lines are not in the order of the drop: what was added comes first, then the address
    // that is no local file, then the file refused for its contents.
    EXPECT_EQ(noticeText(), QStringLiteral("“One.nes” added to Watch\n"
                                           "“https://example.org/game.nes” is not a file on this computer.\n"
                                           "“bad.nes” is not an NES ROM."));
    settle(100);
    EXPECT_EQ(gameScreen(), nullptr);
}

TEST_F(ROMFiles, CtrlOAndTheListMenuOpenTheFileDialogWhoseChoiceIsAdded) {
    launch();
    auto* dialog = window()->findChild<QObject*>(QStringLiteral("addROMDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->property("visible").toBool());
    // The window may grow to make room for the dialog, to at least 480 wide, and has to be back at
    // this size once the dialog is closed, by cancelling or by choosing.
    const QSize size = window()->size();
    QTest::keyClick(window(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return dialog->property("visible").toBool(); }));
    EXPECT_GE(window()->width(), 480);
    QMetaObject::invokeMethod(dialog, "reject");
    ASSERT_TRUE(waitFor([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(window()->size(), size);

    // The same from the list's menu, which a right click off the rows opens.
    auto* menu = window()->findChild<QObject*>(QStringLiteral("addROMMenu"));
    ASSERT_NE(menu, nullptr);
    QQuickItem* background = item(QStringLiteral("listBackground"));
    ASSERT_NE(background, nullptr);
    // The click lands in the middle, 10 pixels above the lower edge, where no row lies.
    // mapToScene() turns the item's own coordinates into those of the window.
    QTest::mouseClick(window(), Qt::RightButton, {},
                      background->mapToScene(QPointF(background->width() / 2, background->height() - 10)).toPoint());
    ASSERT_TRUE(waitFor([&] { return menu->property("visible").toBool(); }));
    QQuickItem* action = item(QStringLiteral("addROMAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->property("text").toString(), QStringLiteral("Add ROM…"));
    QTest::mouseClick(window(), Qt::LeftButton, {}, action->mapToScene(QPointF(10, action->height() / 2)).toPoint());
    ASSERT_TRUE(waitFor([&] { return dialog->property("visible").toBool(); }));

    // A file chosen there goes through the same checks.
    write(QStringLiteral("Chosen.nes"), demo);
    // The dialog is pointed at the test's directory, where Chosen.nes is the only file and so gets
    // the first row.
    ASSERT_TRUE(dialog->setProperty("currentFolder", QUrl::fromLocalFile(files.path())));
    QQuickItem* entry = nullptr;
    // The folder is listed in the background, so row 0 may be missing or still show another folder
    // at first. The last poll leaves the matching row in entry for the double click.
    ASSERT_TRUE(waitFor([&] {
        entry = item(QStringLiteral("fileDialogDelegate0"));
        return entry && entry->property("fileName").toString() == QStringLiteral("Chosen.nes");
    }));
    // A double click on a file opens it, as in any file dialog.
    QTest::mouseDClick(window(), Qt::LeftButton, {}, entry->mapToScene(QPointF(20, entry->height() / 2)).toPoint());
    ASSERT_TRUE(waitFor([&] { return store->localROMs().size() == 1; }));
    EXPECT_EQ(store->localROMs()[0].name, QStringLiteral("Chosen"));
    EXPECT_FALSE(dialog->property("visible").toBool());
    EXPECT_EQ(window()->size(), size);
    EXPECT_EQ(noticeText(), QStringLiteral("“Chosen.nes” added to Watch"));
    EXPECT_EQ(gameScreen(), nullptr);
}

// ---- Screenshots

TEST_F(ROMFiles, F12WritesTheNativePictureAndShiftF12OneThreeTimesAsLarge) {
    // The name has a colon and a slash on purpose: the slash would otherwise split the path, and
    // both must come out as underscores in the file name.
    addLocalROM(md5Of(demo), QStringLiteral("Demo: 1/2"), demo);
    launch();
    const QString folder = pictures.filePath(QStringLiteral("Pictures"));  // made on first use
    // The folder does not exist yet, so the first screenshot has to create it.
    app->environment().screenshots()->setFolder(folder);
    QTest::mouseClick(window(), Qt::LeftButton, {},
                      item(QStringLiteral("watchROM_") + md5Of(demo))->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(waitFor([&] { return gameScreen() && gameScreen()->engine()->hasFrame(); }));
    WatchNESEngine* engine = gameScreen()->engine();
    // The demo's picture settles after a few frames; the shot is compared with the one shown then.
    ASSERT_TRUE(waitFor([&] { return engine->tickCount() > 30; }));
    // Pausing holds the picture still, so the frame read here and the two screenshots can be
    // compared pixel by pixel.
    gameScreen()->togglePause();
    ASSERT_TRUE(gameScreen()->paused());
    settle();
    // Both sides are brought to the same format, so that a comparison is about colours and not
    // about how they are stored.
    const QImage shown = engine->frame().convertToFormat(QImage::Format_RGB32);

    QTest::keyClick(window(), Qt::Key_F12);
    QTest::keyClick(window(), Qt::Key_F12, Qt::ShiftModifier);
    settle();
    // Reversed time order puts the oldest first, but two files written so close together may carry
    // the same time, so the suffix decides which is which.
    QStringList written = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Time | QDir::Reversed);
    ASSERT_EQ(written.size(), 2) << written.join(' ').toStdString();
    // The native one first, the large one named after its scale.
    if (written[0].endsWith(QStringLiteral(" 3x.png"))) written.swapItemsAt(0, 1);
    EXPECT_TRUE(written[0].startsWith(QStringLiteral("Demo_ 1_2 "))) << written[0].toStdString();
    EXPECT_TRUE(written[1].endsWith(QStringLiteral(" 3x.png"))) << written[1].toStdString();
    const QImage native(QDir(folder).filePath(written[0]));
    const QImage large(QDir(folder).filePath(written[1]));
    ASSERT_EQ(native.size(), QSize(256, 224));
    // Three times 256 by 224.
    ASSERT_EQ(large.size(), QSize(768, 672));
    EXPECT_EQ(native.convertToFormat(QImage::Format_RGB32), shown);
    // Each source pixel must become a plain 3 by 3 block: (4, 5) in the large picture has the
    // colour of (1, 1) in the small one, so smoothing would fail. The first mismatch ends both
    // loops, which gives one failure instead of up to 516096.
    bool blocksMatch = true;
    for (int y = 0; y < 672 && blocksMatch; ++y) {
        for (int x = 0; x < 768; ++x) {
            if (large.pixel(x, y) != shown.pixel(x / 3, y / 3)) {
                blocksMatch = false;
                break;
            }
        }
    }
    EXPECT_TRUE(blocksMatch);
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("Screenshot saved to ")));
    // The notice names the large picture because it was taken last.
    EXPECT_TRUE(noticeText().endsWith(written[1])) << noticeText().toStdString();
}

TEST_F(ROMFiles, AScreenshotNeverOverwritesAnEarlierOne) {
    QImage picture(256, 224, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Both shots get the same fixed time and title, so their names are bound to collide.
    const QDateTime when(QDate(2027, 1, 2), QTime(20, 10, 3));
    const ScreenshotResult first = writeScreenshot(picture, 1, pictures.path(), QStringLiteral("Game"), when);
    picture.fill(Qt::blue);
    const ScreenshotResult second = writeScreenshot(picture, 1, pictures.path(), QStringLiteral("Game"), when);
    // The time is written with dots, and the second file gets a number before its extension.
    EXPECT_EQ(QFileInfo(first.path).fileName(), QStringLiteral("Game 2027-01-02 20.10.03.png"));
    EXPECT_EQ(QFileInfo(second.path).fileName(), QStringLiteral("Game 2027-01-02 20.10.03 (2).png"));
    // The first file is still red after the blue one was written, so it was not replaced.
    EXPECT_EQ(QImage(first.path).pixel(0, 0), QColor(Qt::red).rgb());
    EXPECT_EQ(QImage(second.path).pixel(0, 0), QColor(Qt::blue).rgb());
    // A null image has nothing to save, and the empty path is how the caller learns that no file
    // was written.
    EXPECT_TRUE(writeScreenshot(QImage(), 1, pictures.path(), QStringLiteral("Game"), when).path.isEmpty());
}

}  // namespace
}  // namespace kestrel::test
