#include "test_result.h"

namespace kestrel {

ResultWatcher::Action ResultWatcher::observe(const ResultArea& area) {
    if (!area.signaturePresent) {
        resetRequestFrames_ = 0;
        resetDone_ = false;
        return Action::keepRunning;
    }
    if (area.status == resultResetRequest) {
        // One reset per request: the program takes it back by writing another status.
        if (resetDone_) return Action::keepRunning;
        if (++resetRequestFrames_ < resetDelayFrames) return Action::keepRunning;
        resetRequestFrames_ = 0;
        resetDone_ = true;
        return Action::reset;
    }
    resetRequestFrames_ = 0;
    resetDone_ = false;
    if (area.status == resultRunning) return Action::keepRunning;
    code_ = area.status;
    return Action::finished;
}

}  // namespace kestrel
