// kestrel-phone: the companion "phone" program. It stands in for the phone application so that a
// desktop user can put ROMs on the watch and receive its save states, and so that tests can drive
// the link end to end.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <malloc.h>
#include <cstdio>
#include <memory>

#include "phone_service.h"
#include "phonelink/instance_lock.h"

using namespace kestrel;
using namespace kestrel::phone;

namespace {

// Returns the exit code along with printing, so that main can report an error and leave in one
// statement.
int fail(const QString& message) {
    std::fprintf(stderr, "kestrel-phone: %s\n", qPrintable(message));
    return 1;
}

// Turns the text of --fault into a Fault. Empty text means that no fault was asked for, nullopt
// that the text is unknown, so main can tell the two apart. afterChunks is written only for a
// disconnect-after text.
std::optional<Fault> parseFault(const QString& text, int* afterChunks) {
    if (text.isEmpty()) return Fault::none;
    if (text == "wrong-md5") return Fault::wrongMD5;
    if (text == "slash-md5") return Fault::slashMD5;
    if (text == "duplicate-chunk") return Fault::duplicateChunk;
    if (text == "skip-chunk") return Fault::skipChunk;
    if (text == "truncated-frame") return Fault::truncatedFrame;
    if (text == "wrong-size") return Fault::wrongSize;
    if (text == "ignore-request") return Fault::ignoreRequest;
    if (text == "oversize") return Fault::oversize;
    if (text == "stall") return Fault::stall;
    // The prefix is 17 characters long, so disconnect-after=3 stores 3. Text that is no number,
    // zero and negative counts fall through to nullopt.
    if (text.startsWith("disconnect-after=")) {
        bool ok = false;
        *afterChunks = text.mid(17).toInt(&ok);
        if (ok && *afterChunks > 0) return Fault::disconnect;
    }
    return std::nullopt;
}

}  // namespace

// Reads the command line and runs one of two commands: serve stays in the event loop to answer the
// watch, push-state queues one file and ends once it is delivered or the wait is over. The exit
// code is 1 for a bad command line or a failed start and 2 for a save state not delivered in time.
int main(int argc, char* argv[]) {
    // A link frame may take 8 MiB. Once such a buffer is freed, glibc would raise its threshold for
    // mapping an allocation apart and keep later ones of that size in the heap, where a refused
    // frame's memory stays with the process; a fixed threshold returns each one when it is freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QCoreApplication app(argc, argv);
    // The name becomes part of the AppLocalDataLocation path, so it has to be set before serve
    // looks up its default states folder.
    QCoreApplication::setApplicationName(QStringLiteral("kestrel-phone"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stands in for the phone: serves a ROM folder to the watch and keeps the save states it sends.\n\n"
        "  serve --roms DIR [--states DIR] publish DIR's ROMs and answer the watch's requests\n"
        "  push-state FILE --rom MD5       send a save state to the watch"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("serve or push-state"));
    const QCommandLineOption roms(QStringLiteral("roms"), QStringLiteral("Folder of ROM files (*.nes)."),
                                  QStringLiteral("dir"));
    const QCommandLineOption states(
        QStringLiteral("states"),
        QStringLiteral("Folder for received save states (default: states in the phone's data folder)."),
        QStringLiteral("dir"));
    const QCommandLineOption chunkSize(QStringLiteral("chunk-size"),
                                       QStringLiteral("Bytes per ROM chunk (default 16384)."), QStringLiteral("bytes"),
                                       QStringLiteral("16384"));
    const QCommandLineOption asFile(QStringLiteral("as-file"), QStringLiteral("Send ROMs as one file transfer."));
    const QCommandLineOption rom(QStringLiteral("rom"), QStringLiteral("MD5 of the ROM a save state belongs to."),
                                 QStringLiteral("md5"));
    const QCommandLineOption socket(QStringLiteral("socket"),
                                    QStringLiteral("The watch's socket (default: in the runtime directory)."),
                                    QStringLiteral("path"));
    const QCommandLineOption stateDir(QStringLiteral("state-dir"),
                                      QStringLiteral("Where the link keeps files waiting for the watch."),
                                      QStringLiteral("dir"));
    const QCommandLineOption wait(QStringLiteral("wait"),
                                  QStringLiteral("push-state: seconds to wait for the watch (default 10)."),
                                  QStringLiteral("seconds"), QStringLiteral("10"));
    // The kinds named in this help text are the ones parseFault accepts; a new kind has to be
    // added in both places.
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral("Misbehave on purpose, to try the watch: wrong-md5, slash-md5, duplicate-chunk, skip-chunk, "
                       "truncated-frame, wrong-size, ignore-request, oversize (announce 1 byte, send the whole ROM), "
                       "stall (half a frame, then silence) or disconnect-after=N."),
        QStringLiteral("kind"));
    parser.addOptions({roms, states, chunkSize, asFile, rom, socket, stateDir, wait, fault});
    // On --help or an option it does not know, process() ends the program itself, so the code
    // below sees only options declared above.
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty()) return fail(QStringLiteral("a command is needed: serve or push-state"));

    LocalSocketLink::Options linkOptions;
    linkOptions.socketPath = parser.value(socket);
    linkOptions.stateDirectory = parser.value(stateDir);
    linkOptions.log = [](const QString& line) { say(QStringLiteral("link: ") + line.mid(16)); };

    if (arguments.front() == QStringLiteral("serve")) {
        ServeOptions options;
        options.romsDirectory = parser.value(roms);
        options.statesDirectory = parser.value(states);
        if (options.romsDirectory.isEmpty()) return fail(QStringLiteral("serve needs --roms DIR"));
        // The phone keeps what the watch sends in its own data folder unless told otherwise.
        if (options.statesDirectory.isEmpty()) {
            options.statesDirectory =
                QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/states");
        }
        QDir().mkpath(options.statesDirectory);
        if (!QFileInfo(options.romsDirectory).isDir())
            return fail(QStringLiteral("no such folder: ") + options.romsDirectory);
        bool ok = false;
        // ok turns false for text that is no number. PhoneService divides by the chunk size, so
        // zero has to be stopped here, and the upper bound of 4 MiB keeps a chunk well below the 8
        // MiB a link frame may take.
        options.chunkSize = parser.value(chunkSize).toLongLong(&ok);
        if (!ok || options.chunkSize <= 0 || options.chunkSize > 4 * 1024 * 1024) {
            return fail(QStringLiteral("--chunk-size must be between 1 and 4194304"));
        }
        options.asFile = parser.isSet(asFile);
        // For disconnect-after the count goes straight into the options. An unknown kind ends the
        // program before the lock is tried and the link is created.
        const std::optional<Fault> chosen = parseFault(parser.value(fault), &options.disconnectAfterChunks);
        if (!chosen) return fail(QStringLiteral("unknown fault: ") + parser.value(fault));
        options.fault = *chosen;
        // Two phones writing one folder of save states would overwrite each other's files.
        QDir().mkpath(options.statesDirectory);
        // Declared before the service, so it stays in scope through the event loop and until the
        // service is gone.
        InstanceLock instance(QStringLiteral("kestrel-phone"), options.statesDirectory);
        if (!instance.tryLock()) {
            return fail(QStringLiteral("kestrel-phone serve is already running for %1 (process %2)")
                            .arg(options.statesDirectory)
                            .arg(instance.holder()));
        }
        // The constructor activates the link, but calls it posts to this thread wait until exec()
        // runs. The service is destroyed while app still exists, because its timer and its queued
        // calls depend on the application.
        auto service = std::make_unique<PhoneService>(linkOptions, options);
        const int result = app.exec();
        service.reset();
        return result;
    }

    if (arguments.front() == QStringLiteral("push-state")) {
        if (arguments.size() != 2 || !parser.isSet(rom))
            return fail(QStringLiteral("usage: push-state FILE --rom MD5"));
        const QString file = arguments.at(1);
        if (!QFileInfo(file).isFile()) return fail(QStringLiteral("no such file: ") + file);
        const QString md5 = parser.value(rom);
        const int seconds = parser.value(wait).toInt();
        auto link = std::make_unique<LocalSocketLink>(LocalSocketLink::Role::phone, linkOptions);
        link->activate();
        // PhoneService reads the same fileType and romMD5 keys from files that come the other way.
        // The timestamp is in seconds with a fraction: 2500 ms becomes 2.5.
        link->transferFile(file, {{QStringLiteral("fileType"), QStringLiteral("savestate")},
                                  {QStringLiteral("romMD5"), md5},
                                  {QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch() / 1000.0}});
        // Checked at once, because to the poll below a file that was never queued would look just
        // like one already delivered.
        if (link->queuedFileCount() == 0) return fail(QStringLiteral("could not queue ") + file);
        say(QStringLiteral("queued save state for ") + md5);
        int result = 2;
        QTimer poll;
        // An empty queue is the sign of delivery, and only this handler changes the exit code from
        // 2 to 0. It holds references to locals of this block, which exist for as long as exec()
        // runs here.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (link->queuedFileCount() > 0) return;
            say(QStringLiteral("delivered save state for ") + md5);
            result = 0;
            app.quit();
        });
        poll.start(20);
        // The deadline only ends the waiting: result is left alone, so main returns 2.
        QTimer::singleShot(seconds * 1000, &app, [&] {
            say(QStringLiteral("the watch is not reachable; the save state stays queued for the next connection"));
            app.quit();
        });
        app.exec();
        return result;
    }
    return fail(QStringLiteral("unknown command: ") + arguments.front());
}
