/*
 * Feeds a ResultWatcher hand-made samples, each a result byte and a flag for the signature, and
 * checks the Action it answers. One observe call stands for one frame, and the watcher remembers
 * earlier calls, so the order of samples matters and each scenario starts with its own instance.
 */
#include "test_result.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrel {
namespace {

using Action = ResultWatcher::Action;

TEST(ResultWatcher, FinalCodeCountsOnlyWithTheSignature) {
    ResultWatcher watcher;
    // Fresh RAM reads 0, which must not pass for success.
    EXPECT_EQ(watcher.observe({0x00, false}), Action::keepRunning);
    EXPECT_EQ(watcher.observe({0x03, false}), Action::keepRunning);
    EXPECT_EQ(watcher.observe({resultRunning, true}), Action::keepRunning);
    EXPECT_EQ(watcher.observe({0x00, true}), Action::finished);
    EXPECT_EQ(watcher.code(), 0);

    ResultWatcher failing;
    EXPECT_EQ(failing.observe({0x07, true}), Action::finished);
    EXPECT_EQ(failing.code(), 7);
}

TEST(ResultWatcher, ResetRequestGetsOneDelayedReset) {
    ResultWatcher watcher;
    std::vector<Action> actions;
    // Holding the request for three delays shows that it is answered once: the reset comes at
    // index resetDelayFrames - 1 and is not repeated.
    for (int i = 0; i < ResultWatcher::resetDelayFrames * 3; ++i) actions.push_back(watcher.observe({resultResetRequest, true}));
    for (int i = 0; i < static_cast<int>(actions.size()); ++i) {
        EXPECT_EQ(actions[static_cast<std::size_t>(i)],
                  i == ResultWatcher::resetDelayFrames - 1 ? Action::reset : Action::keepRunning)
            << "frame " << i;
    }
    // Running again, then a second request: a second reset.
    EXPECT_EQ(watcher.observe({resultRunning, true}), Action::keepRunning);
    // The running sample just above re-arms the watcher; a request merely held on would give no
    // further reset.
    int resets = 0;
    for (int i = 0; i < ResultWatcher::resetDelayFrames; ++i) {
        resets += watcher.observe({resultResetRequest, true}) == Action::reset;
    }
    EXPECT_EQ(resets, 1);
}

}  // namespace
}  // namespace kestrel
