#pragma once

namespace kestrel {

// The watch's click haptic. This desktop build has no vibration motor, so its own form does
// nothing; tests hand in one that counts.
class Haptic {
public:
    virtual ~Haptic() = default;
    virtual void playClick() = 0;
};

class SilentHaptic final : public Haptic {
public:
    void playClick() override {}
};

}  // namespace kestrel
