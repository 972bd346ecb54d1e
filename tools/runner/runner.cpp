/*
 * Carries one invocation from the ROM path to an exit code. runKestrel loads and checks the image,
 * builds the console, optionally restores a state and sets the program counter, then hands the
 * console to one loop: trace, bench, until-result or plain frames. The loops share FrameDriver,
 * which applies scheduled input and counts the frames run. Except after a bench, the frame MD5,
 * the save state and the picture are then taken, in that order, from the console as the loop left
 * it. Failures become one line on err and a nonzero code.
 */
#include "runner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "machine/mapper_unsupported_placeholder.h"
#include "machine/md5.h"
#include "png_writer.h"
#include "savestate/state_capture.h"
#include "savestate/state_codec.h"
#include "state_file.h"
#include "trace_format.h"

namespace kestrel {
namespace {

// Far above any real image (255 PRG and 255 CHR blocks are about 6 MB); stops a
// device file or a stray huge file from being read without end.
constexpr std::size_t maximumRomSize = 64u << 20;

// Counts frame runs from 0 for this invocation, independently of the PPU's own frame count, so an
// input schedule starts at its frame 0 even after a state was loaded. It keeps references, so the
// console and the schedule must outlive it.
class FrameDriver {
public:
    FrameDriver(Console& console, const InputSchedule& input) : console_(console), input_(input) {}

    // Applies the input that starts at this frame; called before each frame run.
    void applyInput() {
        // Nothing is touched on a frame without a change, which keeps the previous buttons held. A
        // change sets all eight buttons, so those it does not name are released.
        if (const ButtonSet* buttons = input_.changeAt(frame_)) {
            for (int i = 0; i < 8; ++i) {
                console_.setButton(static_cast<ControllerButton>(i), (*buttons)[static_cast<std::size_t>(i)]);
            }
        }
    }

    void runFrame(bool render) {
        applyInput();
        console_.runFrame(render);
        ++frame_;
    }

    std::uint64_t frame() const { return frame_; }
    // For a caller that steps through the frame itself: pair it with applyInput, and do not
    // combine it with runFrame, which already counts.
    void finishFrame() { ++frame_; }

private:
    Console& console_;
    const InputSchedule& input_;
    std::uint64_t frame_ = 0;
};

TraceState traceState(Console& console) {
    console.cpu.ppu.catchUp();  // the PPU position shown is the one the next instruction sees
    const CPU& cpu = console.cpu;
    TraceState state;
    state.pc = cpu.pc;
    state.a = cpu.a;
    state.x = cpu.x;
    state.y = cpu.y;
    state.p = cpu.flags();
    state.sp = cpu.sp;
    state.scanline = cpu.ppu.currentScanline();
    state.dot = cpu.ppu.currentDot();
    state.cycles = cpu.cycles;
    return state;
}

// A pending interrupt is entered by the same step, before the instruction: show
// the handler's first instruction with the registers the entry leaves (vector
// taken, three bytes pushed, I set, 7 cycles). The PPU position stays that of the
// step's start.
TraceState stateOfNextInstruction(Console& console) {
    // Only this copy is altered; the console's registers are left for the coming step to change.
    TraceState state = traceState(console);
    const CPU& cpu = console.cpu;
    const Interrupt pending = cpu.pendingInterrupt();
    if (pending == Interrupt::none) return state;
    const std::uint16_t vector = pending == Interrupt::nmi ? 0xFFFA : 0xFFFE;
    MapperProtocol& board = console.cpu.ppu.board();
    // The vector is stored low byte first: 0x00 at 0xFFFA and 0x80 at 0xFFFB give 0x8000.
    state.pc = static_cast<std::uint16_t>(board.cpuRead(vector) | (board.cpuRead(vector + 1) << 8));
    // The cast keeps the stack pointer in its page: 0xFD becomes 0xFA, and 0x01 wraps to 0xFE.
    state.sp = static_cast<std::uint8_t>(state.sp - 3);
    state.p = static_cast<std::uint8_t>(state.p | 0x04);
    state.cycles += 7;
    return state;
}

// Steps the CPU instead of calling runFrame, so that a line can be written before each
// instruction. Both limits apply, whichever is reached first.
int runTrace(Console& console, const RunnerOptions& options, std::ostream& out) {
    FrameDriver driver(console, options.input);
    const PeekFunction peek = [&console](std::uint16_t address) { return peekConsole(console, address); };
    const std::uint64_t frames = options.frames.value_or(RunnerOptions::defaultTraceFrames);
    std::uint64_t instructions = 0;
    for (std::uint64_t f = 0; f < frames; ++f) {
        driver.applyInput();
        const std::uint64_t start = console.cpu.ppu.frameCount();
        // A frame ends when the PPU's count moves on; the step that crosses the boundary still
        // belongs to the old frame, and new input waits until it is done.
        while (console.cpu.ppu.frameCount() == start) {
            // Steps taken during a stall still run but are neither printed nor counted, as no
            // instruction starts there.
            if (console.cpu.stall == 0) {
                // Tested before printing, so a limit of 0 prints nothing. The return may leave the
                // console in mid-frame, and a requested MD5, state or picture is taken from that
                // point.
                if (options.instructions && instructions == *options.instructions) return 0;
                out << formatTraceLine(stateOfNextInstruction(console), peek) << '\n';
                ++instructions;
            }
            console.step(true);
        }
        driver.finishFrame();
    }
    return 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void printRate(std::ostream& out, const char* label, std::uint64_t frames, double seconds) {
    char line[128];
    // 2000 frames in 4 s print as 500 fps; an elapsed time of zero prints 0 instead of dividing by
    // it.
    std::snprintf(line, sizeof line, "%-15s %llu frames in %.3f s: %.0f fps\n", label,
                  static_cast<unsigned long long>(frames), seconds, seconds > 0 ? frames / seconds : 0.0);
    out << line;
}

// Both passes use the same console and driver. The second carries on from the machine state and
// frame number where the first stopped: with 2000 frames each, it starts at input frame 2000.
int runBench(Console& console, const RunnerOptions& options, std::ostream& out) {
    FrameDriver driver(console, options.input);
    const std::uint64_t frames = options.frames.value_or(RunnerOptions::defaultBenchFrames);

    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t f = 0; f < frames; ++f) driver.runFrame(true);
    printRate(out, "drawn:", frames, secondsSince(start));

    // The engine's tick: one frame without drawing, then one drawn.
    start = std::chrono::steady_clock::now();
    // Even indices are undrawn and odd ones drawn, so 5 frames mean 3 undrawn and 2 drawn.
    for (std::uint64_t f = 0; f < frames; ++f) driver.runFrame(f % 2 == 1);
    printRate(out, "engine pattern:", frames, secondsSince(start));
    return 0;
}

// Looks at the result area once after each frame and lets the watcher decide. The exit code is the
// watcher's when it finishes, or exitNoResult at the limit; a limit of 0 runs no frame at all.
int runUntilResult(Console& console, const RunnerOptions& options, const std::string& name, std::ostream& out,
                   std::ostream& err) {
    FrameDriver driver(console, options.input);
    ResultWatcher watcher;
    const std::uint64_t limit = options.maxFrames.value_or(RunnerOptions::defaultMaxFrames);
    while (driver.frame() < limit) {
        driver.runFrame(true);
        switch (watcher.observe(readResultArea(console))) {
        case ResultWatcher::Action::keepRunning:
            break;
        case ResultWatcher::Action::reset:
            // The driver's count is not restarted, so frames before and after the reset share one
            // limit and one input schedule.
            console.reset();
            break;
        case ResultWatcher::Action::finished: {
            const std::string message = readResultMessage(console);
            if (!message.empty()) out << message << '\n';
            return watcher.code();
        }
        }
    }
    const ResultArea area = readResultArea(console);
    // Tells a test that started reporting but never finished from a ROM that never wrote the
    // signature.
    std::string detail = area.signaturePresent ? "last message: \"" + readResultMessage(console) + "\""
                                               : "no result signature at $6001";
    err << "kestrel-run: " << name << ": no result after " << limit << " frames (" << detail << ")\n";
    return exitNoResult;
}

}  // namespace

// A non-empty error is the only sign of failure, and content is then emptied so that no partial
// image is passed on.
RomFile readRomFile(const std::string& path) {
    RomFile rom;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        rom.error = "cannot open " + path + ": " + std::strerror(errno);
        return rom;
    }
    std::uint8_t chunk[65536];
    while (true) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        rom.content.insert(rom.content.end(), chunk, chunk + got);
        // Checked after each chunk, so memory use passes the limit by at most one chunk; a file of
        // exactly 64 MiB is accepted.
        if (rom.content.size() > maximumRomSize) {
            rom.error = path + ": too large for a NES image";
            break;
        }
        // A short read means end of file or an error, and ferror tells them apart. A file whose
        // size is a multiple of 65536 ends with a read of 0 bytes.
        if (got < sizeof chunk) {
            if (std::ferror(file)) rom.error = "cannot read " + path + ": " + std::strerror(errno);
            break;
        }
    }
    std::fclose(file);
    if (!rom.error.empty()) rom.content.clear();
    return rom;
}

std::optional<std::uint8_t> peekConsole(Console& console, std::uint16_t address) {
    // The 2 KB of work RAM repeat up to 0x1FFF, so 0x0801 reads the byte at 0x0001.
    if (address < 0x2000) return console.cpu.ram[address & 0x07FF];
    if (address >= 0x6000) return console.cpu.ppu.board().cpuRead(address);
    return std::nullopt;
}

ResultArea readResultArea(Console& console) {
    MapperProtocol& board = console.cpu.ppu.board();
    ResultArea area;
    // The status is filled in even without the signature, so callers must look at signaturePresent
    // before relying on it.
    area.status = board.cpuRead(resultStatusAddress);
    area.signaturePresent = board.cpuRead(0x6001) == 0xDE && board.cpuRead(0x6002) == 0xB0 &&
                            board.cpuRead(0x6003) == 0x61;
    return area;
}

std::string readResultMessage(Console& console) {
    MapperProtocol& board = console.cpu.ppu.board();
    std::string message;
    // Stops at 0x7FFF when no zero byte is found, so memory without a terminator cannot run the
    // loop into the ROM area.
    for (std::uint32_t address = resultMessageAddress; address < 0x8000; ++address) {
        const std::uint8_t byte = board.cpuRead(static_cast<std::uint16_t>(address));
        if (byte == 0) break;
        // Newlines inside the message are kept, while other bytes outside printable ASCII become
        // '?': "OK", 0x07, newline, zero gives "OK?" once trailing newlines are cut.
        message += (byte == '\n' || (byte >= 0x20 && byte < 0x7F)) ? static_cast<char>(byte) : '?';
    }
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
}

std::string frameMd5(const Console& console) {
    const PictureBuffer& picture = console.frontBuffer();
    // sizeof must cover the pixels themselves, so this holds only while PictureBuffer stores them
    // in place and not behind a pointer.
    return md5Hex({reinterpret_cast<const std::uint8_t*>(picture.data()), sizeof picture});
}

int runKestrel(const RunnerOptions& options, std::ostream& out, std::ostream& err) {
    const std::string& name = options.romPath;
    const RomFile rom = readRomFile(name);
    if (!rom.error.empty()) {
        err << "kestrel-run: " << rom.error << '\n';
        return exitBadInput;
    }
    const Cartridge cartridge(rom.content, name);
    if (!cartridge.isValid()) {
        // An invalid cartridge has either a bad header or too little data; the block counts are
        // only worth printing when the header itself is valid.
        if (!cartridge.header().isValid) {
            err << "kestrel-run: " << name << ": not a NES image (no \"NES\\x1A\" header)\n";
        } else {
            err << "kestrel-run: " << name << ": image is shorter than its header announces (" << rom.content.size()
                << " bytes for " << int(cartridge.header().numPrgBlocks) << " PRG and "
                << int(cartridge.header().numChrBlocks) << " CHR blocks)\n";
        }
        return exitBadInput;
    }

    InMemorySettings settings;
    auto console = std::make_unique<Console>(cartridge, settings);
    // An unsupported mapper still yields a console, with a placeholder board, so it has to be
    // caught here before anything runs. The number prints as -1 when the header gives no
    // identifier.
    if (dynamic_cast<const Mapper_UnsupportedPlaceholder*>(&console->cpu.ppu.board())) {
        const int number = cartridge.header().mapperIdentifier
                               ? static_cast<int>(*cartridge.header().mapperIdentifier)
                               : -1;
        err << "kestrel-run: " << name << ": mapper " << number << " has no board yet\n";
        return exitBadInput;
    }
    if (options.loadStatePath) {
        const std::string& path = *options.loadStatePath;
        const StateFile file = readStateFile(path);
        if (!file.error.empty()) {
            err << "kestrel-run: " << file.error << '\n';
            return exitBadInput;
        }
        const std::optional<ConsoleState> state = decodeState(file.content);
        if (!state) {
            err << "kestrel-run: " << path << ": not a readable save state\n";
            return exitBadInput;
        }
        if (!restoreState(*console, *state, settings)) {
            err << "kestrel-run: " << path << ": save state does not fit this machine (wrong memory sizes)\n";
            return exitBadInput;
        }
    }
    // Comes after the restore, so that an explicit start address wins over the program counter in
    // the loaded state.
    if (options.startPc) console->cpu.pc = *options.startPc;

    int status = 0;
    switch (options.mode) {
    case RunnerOptions::Mode::trace:
        status = runTrace(*console, options, out);
        break;
    case RunnerOptions::Mode::bench:
        // Returns at once, skipping the output steps below.
        return runBench(*console, options, out);
    case RunnerOptions::Mode::untilResult:
        status = runUntilResult(*console, options, name, out, err);
        break;
    case RunnerOptions::Mode::frames: {
        FrameDriver driver(*console, options.input);
        // Dereferences frames without a test: parseRunnerOptions refuses this mode without a
        // count, and any other caller must set one too.
        for (std::uint64_t f = 0; f < *options.frames; ++f) driver.runFrame(!options.undrawn);
        break;
    }
    }

    // These steps also run after a nonzero status, so the last picture of a test that timed out
    // can still be saved.
    if (options.frameMd5) out << frameMd5(*console) << '\n';
    if (options.saveStatePath) {
        ConsoleState state = captureState(*console, true);
        // The console here is named after the ROM's path; the file names the ROM by its MD5 as the watch does.
        state.md5 = cartridge.md5();
        const std::optional<Bytes> encoded = encodeState(state);
        const std::string problem = encoded ? writeStateFile(*options.saveStatePath, *encoded)
                                            : *options.saveStatePath + ": the state could not be encoded";
        if (!problem.empty()) {
            err << "kestrel-run: " << problem << '\n';
            // The run's own code takes precedence: after a timeout, a failed write still exits
            // with 124. Returning here also skips the PNG.
            return status != 0 ? status : exitBadInput;
        }
    }
    if (options.pngPath) {
        if (auto problem = writePng(*options.pngPath, console->frontBuffer())) {
            err << "kestrel-run: " << *problem << '\n';
            return status != 0 ? status : exitBadInput;
        }
    }
    return status;
}

}  // namespace kestrel
