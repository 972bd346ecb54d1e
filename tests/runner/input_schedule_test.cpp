/*
 * Checks the text form of scripted joypad input, a list of "frame:buttons" items separated by
 * spaces. Each call to add merges its items into one list sorted by frame, or returns a problem
 * and changes nothing.
 */
#include "input_schedule.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Builds the expected set from button indices; in these tests b is 1 and start is 3.
ButtonSet buttons(std::initializer_list<int> pressed) {
    ButtonSet set{};
    for (int i : pressed) set[static_cast<std::size_t>(i)] = true;
    return set;
}

TEST(InputSchedule, ParsesChangesInFrameOrder) {
    InputSchedule schedule;
    ASSERT_EQ(schedule.add("90:right,a 30:Start  32:"), std::nullopt);
    ASSERT_EQ(schedule.add("7:select,b,up,down,left"), std::nullopt);
    const auto& changes = schedule.changes();
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].frame, 7u);
    EXPECT_EQ(changes[0].buttons, buttons({1, 2, 4, 5, 6}));
    EXPECT_EQ(changes[1].frame, 30u);
    EXPECT_EQ(changes[1].buttons, buttons({3}));
    EXPECT_EQ(changes[2].frame, 32u);
    // An item with no names after the colon releases all buttons.
    EXPECT_EQ(changes[2].buttons, buttons({}));
    EXPECT_EQ(changes[3].frame, 90u);
    EXPECT_EQ(changes[3].buttons, buttons({0, 7}));

    ASSERT_NE(schedule.changeAt(30), nullptr);
    EXPECT_EQ(*schedule.changeAt(30), buttons({3}));
    // Only the exact frame of a change matches, so nothing is returned while a state is merely
    // being held.
    EXPECT_EQ(schedule.changeAt(31), nullptr);
    EXPECT_EQ(schedule.changeAt(0), nullptr);
}

TEST(InputSchedule, RejectsMalformedTextAndKeepsWhatItHad) {
    // "1:a 1:b" names a frame twice, and "5:a" clashes with the frame added beforehand. In the
    // first, the valid opening item must not stay behind.
    const char* cases[] = {
        "",       "   ",      "start",  ":a",    "x:a",  "-1:a", "10:a,",  "10:,a",
        "10:jump", "10:a;b",  "1:a 1:b", "5:a",  "3",    "3:a:b",
    };
    for (const char* text : cases) {
        InputSchedule schedule;
        ASSERT_EQ(schedule.add("5:b"), std::nullopt);
        const auto problem = schedule.add(text);
        EXPECT_NE(problem, std::nullopt) << '"' << text << '"';
        ASSERT_EQ(schedule.changes().size(), 1u) << '"' << text << '"';
        EXPECT_EQ(schedule.changes()[0].buttons, buttons({1}));
    }
}

}  // namespace
}  // namespace kestrel
