#include "app/watch_nes_engine.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

#include "app/rom_file_check.h"
#include "machine/mapper_factory.h"

namespace kestrel {

namespace {
constexpr int tickIntervalMs = WatchNESEngine::tickIntervalMs;
// Fast-forward: at most eight times the two frames of a tick, and no more than fits in one.
constexpr int kFastForwardFrames = 16;
constexpr auto kFastForwardBudget = std::chrono::milliseconds(tickIntervalMs - 3);
// Rewinding with fast-forward held goes back this many ticks at a time.
constexpr int kFastRewindTicks = 4;
}

WatchNESEngine::WatchNESEngine(const SettingsStore& settings, QObject* parent) : QObject(parent), settings_(settings) {
    emuQueue_.setObjectName(QStringLiteral("watch.nes.emu"));
    emuQueue_.start(QThread::TimeCriticalPriority);
    // Created without a parent, because an object with a parent can't be moved to another thread.
    emuContext_ = new QObject;
    emuContext_->moveToThread(&emuQueue_);
}

WatchNESEngine::~WatchNESEngine() {
    stop();
    // The context is deleted on the thread it lives on, and the blocking call finishes before the
    // event loop is told to quit. The wait below is needed because a QThread must not be destroyed
    // while it runs.
    QMetaObject::invokeMethod(emuContext_, [context = emuContext_] { delete context; }, Qt::BlockingQueuedConnection);
    emuQueue_.quit();
    emuQueue_.wait();
}

void WatchNESEngine::setLoadError(const QString& message) {
    if (loadError_ == message) return;
    loadError_ = message;
    emit loadErrorChanged();
}

bool WatchNESEngine::isRunning() const {
    std::lock_guard lock(stateLock_);
    return running_;
}

void WatchNESEngine::load(const QByteArray& romBytes, const QString& fileName) {
    stop();
    const Cartridge cartridge({reinterpret_cast<const std::uint8_t*>(romBytes.constData()),
                               static_cast<std::size_t>(romBytes.size())},
                              fileName.toStdString());
    if (!cartridge.isValid()) {
        setLoadError(QString::fromUtf8(kInvalidROMText));
        return;
    }
    // Without a board the game would only ever show a black screen: say why instead.
    const std::optional<MapperIdentifier> mapper = cartridge.header().mapperIdentifier;
    if (!mapper || !hasBoard(*mapper)) {
        setLoadError(unsupportedMapperText(mapper ? int(*mapper) : -1));
        return;
    }
    console_ = std::make_unique<Console>(cartridge, settings_);
    history_.clear();
    held_ = {};
    latched_ = {};
    setLoadError({});
}

void WatchNESEngine::start() {
    {
        std::lock_guard lock(stateLock_);
        if (!console_ || running_) return;
        running_ = true;
    }
    QMetaObject::invokeMethod(emuContext_, [this] {
        delete timer_;
        timer_ = new QTimer(emuContext_);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(tickIntervalMs);
        connect(timer_, &QTimer::timeout, emuContext_, [this] { tick(); });
        timer_->start();
        // Its state may have been changed while it stood still.
        if (audioRelay_ && console_) audioRelay_->startOn(console_->cpu.apu);
        tick();  // the first deadline is now
    });
}

void WatchNESEngine::stop() {
    {
        std::lock_guard lock(stateLock_);
        running_ = false;
    }
    // Queued after every tick, input and reset already submitted: returning means they all ran.
    QMetaObject::invokeMethod(
        emuContext_,
        [this] {
            delete timer_;
            timer_ = nullptr;
            // The machine stands still for now: its sound fades out rather than breaks off.
            if (audioRelay_) audioRelay_->fadeOut();
        },
        Qt::BlockingQueuedConnection);
}

void WatchNESEngine::setButton(int button, bool pressed) {
    setPlayerButton(0, button, pressed);
}

void WatchNESEngine::setPlayerButton(int player, int button, bool pressed) {
    QMetaObject::invokeMethod(emuContext_, [this, player, button, pressed] {
        if (!console_ || !controllerButton(button) || player < 0 || player > 1) return;
        const auto bit = static_cast<std::uint8_t>(1u << button);
        Controller& pad = console_->cpu.controllers[player];
        if (pressed) {
            held_[player] |= bit;
            if (!pad.buttons[button]) {
                latched_[player] |= bit;
                pad.readPressed &= static_cast<std::uint8_t>(~bit);
            }
            pad.buttons[button] = true;
        } else {
            held_[player] &= static_cast<std::uint8_t>(~bit);
            // A press the game has not read yet stays down until it has.
            if (!(latched_[player] & bit)) pad.buttons[button] = false;
        }
    });
}

void WatchNESEngine::settleLatchedButtons() {
    for (int player = 0; player < 2; ++player) {
        Controller& pad = console_->cpu.controllers[player];
        const auto seen = static_cast<std::uint8_t>(latched_[player] & pad.readPressed);
        if (!seen) continue;
        latched_[player] &= static_cast<std::uint8_t>(~seen);
        for (int button = 0; button < 8; ++button) {
            const auto bit = static_cast<std::uint8_t>(1u << button);
            if ((seen & bit) && !(held_[player] & bit)) pad.buttons[button] = false;
        }
    }
}

void WatchNESEngine::setAudioSink(std::shared_ptr<AudioEngineProtocol> sink) {
    QMetaObject::invokeMethod(emuContext_, [this, sink = std::move(sink)]() mutable {
        if (audioRelay_) audioRelay_->fadeOut();
        audioRelay_ = sink ? std::make_shared<TickAudioRelay>(std::move(sink)) : nullptr;
        applyAudioSink();
    });
}

// A machine loaded or restored since the sink was chosen was built the watch's way: set it up
// for the sink it should have. Cheap when nothing changed.
void WatchNESEngine::applyAudioSink() {
    if (!console_) return;
    CPU& cpu = console_->cpu;
    const bool sound = audioRelay_ != nullptr;
    // Silent, the machine is the watch's: the lowest rate, no filters.
    const SampleRate rate = sound ? soundSampleRate : SampleRate::_12000Hz;
    if (cpu.apu.sampleRate != rate || cpu.apu.filterChain.filters.empty() == sound) cpu.apu.setOutput(rate, sound);
    cpu.emulatesAudioTiming = sound;
    if (cpu.apu.audioEngineDelegate.lock() != audioRelay_) {
        if (audioRelay_) audioRelay_->startOn(cpu.apu);
        cpu.apu.audioEngineDelegate = audioRelay_;
    }
}

void WatchNESEngine::reset() {
    QMetaObject::invokeMethod(emuContext_, [this] {
        if (console_) console_->reset();
    });
}

void WatchNESEngine::runFrame(bool render) {
    console_->runFrame(render);
    settleLatchedButtons();
    ++frames_;
}

void WatchNESEngine::stepBackInTime() {
    history_.stepBack(*console_, fastForward_.load() ? kFastRewindTicks : 1, settings_);
    // A restore lets go of the joypads; what the player holds now is still held.
    for (int player = 0; player < 2; ++player) {
        const auto down = static_cast<std::uint8_t>(held_[player] | latched_[player]);
        for (int button = 0; button < 8; ++button) {
            console_->cpu.controllers[player].buttons[button] = (down >> button) & 1u;
        }
    }
}

void WatchNESEngine::tick() {
    if (!isRunning() || !console_) return;
    applyAudioSink();
    const auto deadline = std::chrono::steady_clock::now() + kFastForwardBudget;
    const bool rewinding = rewind_.load();
    APU& apu = console_->cpu.apu;
    if (rewinding) {
        stepBackInTime();
        // Silent while going back; the sound starts again from where it stops.
        if (audioRelay_) audioRelay_->startOn(apu);
    } else {
        // The tick's own two frames come first, and are heard, fast-forward's others after them,
        // unheard: the sound goes out at the same moment of every tick, one tick's worth at the
        // normal pitch, whether fast-forward is held or not.
        runFrame(false);
        runFrame(true);
        history_.capture(*console_);
        if (audioRelay_) audioRelay_->endTick(apu);
    }
    if (isRunning()) {
        const QImage image = imageFromPicture(console_->frontBuffer());
        QMetaObject::invokeMethod(this, [this, image] { publish(image); }, Qt::QueuedConnection);
    }
    if (!rewinding && fastForward_.load()) {
        if (audioRelay_) audioRelay_->skip(apu);
        for (int frames = framesPerTick;
             frames < kFastForwardFrames && std::chrono::steady_clock::now() < deadline; ++frames) {
            runFrame(false);
        }
        if (audioRelay_) audioRelay_->resume(apu);
    }
    ++ticks_;
}

void WatchNESEngine::publish(const QImage& image) {
    // Runs on the engine's own thread, where a picture queued before stop() can still arrive; it
    // is ignored while the engine is stopped.
    if (!isRunning()) return;
    frame_ = image;
    emit frameChanged();
}

QImage WatchNESEngine::imageFromPicture(const PictureBuffer& picture) {
    QImage image(pictureWidth, pictureHeight, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when its memory can't be allocated; publishing it makes hasFrame() false.
    if (image.isNull()) return image;
    for (int row = 0; row < pictureHeight; ++row) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(row));
        const auto* source = reinterpret_cast<const std::uint8_t*>(picture.data() + row * pictureWidth);
        for (int column = 0; column < pictureWidth; ++column, source += 4) {
            // Builds the value by shifts, so it doesn't depend on the host's byte order: bytes FF
            // 20 40 60 become 0xFF204060, the layout ARGB32 expects.
            line[column] = std::uint32_t(source[0]) << 24 | std::uint32_t(source[1]) << 16 |
                           std::uint32_t(source[2]) << 8 | source[3];
        }
    }
    return image;
}

}  // namespace kestrel
