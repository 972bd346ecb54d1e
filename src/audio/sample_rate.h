#pragma once

namespace kestrel {

enum class SampleRate : int { _12000Hz = 12000, _16000Hz = 16000, _22050Hz = 22050, _32000Hz = 32000, _44100Hz = 44100 };

}  // namespace kestrel
