#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "app/rewind_history.h"
#include "app/tick_audio_relay.h"
#include "audio/audio_engine_protocol.h"
#include "machine/console.h"
#include "machine/settings_store.h"

class QTimer;

namespace kestrel {

// Hosts one console: runs it on its own emulation thread from a repeating 33 ms
// timer (one skipped and one drawn frame per tick) and publishes each picture.
class WatchNESEngine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage frame READ frame NOTIFY frameChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)
    Q_PROPERTY(QString loadError READ loadError WRITE setLoadError NOTIFY loadErrorChanged)

public:
    // The timer's pace: two frames every 33 ms.
    static constexpr int tickIntervalMs = 33;
    static constexpr int framesPerTick = 2;
    static constexpr double framesPerSecond = 1000.0 * framesPerTick / tickIntervalMs;
    // The output a sink gets: the highest rate, through the output filters.
    static constexpr SampleRate soundSampleRate = SampleRate::_44100Hz;

    explicit WatchNESEngine(const SettingsStore& settings, QObject* parent = nullptr);
    ~WatchNESEngine() override;

    QImage frame() const { return frame_; }
    // False until the first picture, and after one that could not be made.
    bool hasFrame() const { return !frame_.isNull(); }
    // Empty when there is no error.
    QString loadError() const { return loadError_; }
    void setLoadError(const QString& message);

    // User-interface thread only.
    Q_INVOKABLE void load(const QByteArray& romBytes, const QString& fileName);
    Q_INVOKABLE void start();
    // Stops the timer and returns once everything already queued on the emulation thread has run.
    Q_INVOKABLE void stop();

    // Any thread; applied on the emulation thread between frames. A press stays down until the
    // game has read joypad 1 with it down at least once, so a press and release that both fall
    // between two ticks still reach the game; a release that came meanwhile then takes effect.
    Q_INVOKABLE void setButton(int button, bool pressed);
    // The same for joypad 1 (player 0) or joypad 2 (player 1).
    Q_INVOKABLE void setPlayerButton(int player, int button, bool pressed);
    Q_INVOKABLE void reset();

    // Any thread. While on, each tick runs up to eight times the frames of a normal one, as many
    // as fit in the tick: its own two first (the second drawn, both heard), then the others,
    // undrawn and unheard. The machine is otherwise untouched.
    void setFastForward(bool on) { fastForward_.store(on); }
    bool fastForward() const { return fastForward_.load(); }
    // Any thread. Every tick keeps the machine's state in memory, for the last minute or 64 MiB.
    // While rewinding is on, a tick runs no frame: it steps back to the state of the tick before
    // (four ticks with fast-forward on) and shows its picture; when it goes off, the game goes on
    // from there. Nothing of it is saved.
    void setRewind(bool on) { rewind_.store(on); }
    bool rewind() const { return rewind_.load(); }
    // The caller may read it only while the engine is stopped.
    const RewindHistory& rewindHistory() const { return history_; }

    // Any thread; applied on the emulation thread between frames, and kept for every machine
    // loaded or restored later. With a sink the machine runs with full audio timing
    // (soundSampleRate, filtered) and the sink gets, once per tick, every sample made in it;
    // without one, as on the watch, it computes no sample at all.
    void setAudioSink(std::shared_ptr<AudioEngineProtocol> sink);

    bool isRunning() const;
    // The machine; the caller may read or change it only while the engine is stopped.
    Console* console() { return console_.get(); }
    const Console* console() const { return console_.get(); }
    // Ticks run since creation (each one emulates two frames, unless it fast-forwards or rewinds).
    std::uint64_t tickCount() const { return ticks_.load(); }
    // Frames emulated since creation.
    std::uint64_t frameCount() const { return frames_.load(); }

    // The picture as an image; the buffer's pixels are A,R,G,B bytes in memory order.
    static QImage imageFromPicture(const PictureBuffer& picture);

signals:
    void frameChanged();
    void loadErrorChanged();

private:
    void tick();
    void runFrame(bool render);
    void settleLatchedButtons();
    void stepBackInTime();
    void applyAudioSink();
    void publish(const QImage& image);

    const SettingsStore& settings_;
    QImage frame_;
    QString loadError_;
    std::unique_ptr<Console> console_;
    QTimer* timer_ = nullptr;  // lives on the emulation thread
    mutable std::mutex stateLock_;
    bool running_ = false;  // guarded by stateLock_
    QThread emuQueue_;
    QObject* emuContext_ = nullptr;  // lives on emuQueue_; the target of everything queued there
    std::atomic<std::uint64_t> ticks_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<bool> fastForward_{false};
    std::atomic<bool> rewind_{false};
    RewindHistory history_;  // emulation thread
    // Each joypad as the user holds it, and the presses the game has not read yet; emulation thread.
    std::array<std::uint8_t, 2> held_{};
    std::array<std::uint8_t, 2> latched_{};
    std::shared_ptr<TickAudioRelay> audioRelay_;  // emulation thread; the APU's delegate while sound is on
};

}  // namespace kestrel
