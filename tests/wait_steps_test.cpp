#include "dialogue/wait_steps.hpp"

#include <gtest/gtest.h>

namespace {

// The terminal's key wait acts on what came since it last looked: it gives
// the terminal back only where it switched it and still has it in the
// foreground, an ending outweighs a stop, after its own stop it reads the
// user's mode afresh, after a stop it did not see it takes the terminal
// again from the mode it read before, and it never writes the terminal from
// the background where the system would not stop it for that.
TEST(WaitSteps, DecidesWhatTheWaitDoesAboutRecordedSignals) {
    constexpr int term = 15;
    const wait_position held{true, true, true}, fresh{false, true, true};
    const wait_position held_in_background{true, false, true}, fresh_in_background{false, false, true};
    const wait_position background_unstopped{false, false, false}, held_background_unstopped{true, false, false};
    const struct {
        const char* name;
        recorded_signals seen;
        wait_position position;
        wait_step expected;
    } cases[] = {
        {"nothing yet, terminal not switched", {}, fresh, {.take = true, .read_mode = true}},
        {"nothing, terminal switched", {}, held, {}},
        {"an ending in the foreground", {.ending = term}, held, {.give_back = true, .end_by = term}},
        {"an ending before the switch", {.ending = term}, fresh, {.end_by = term}},
        {"an ending in the background", {.ending = term}, held_in_background, {.end_by = term}},
        {"an ending and a stop and a continue", {term, true, true}, held, {.give_back = true, .end_by = term}},
        {"a stop in the foreground", {.stop = true}, held, {.give_back = true, .stop = true}},
        {"a stop before the switch", {.stop = true}, fresh, {.stop = true}},
        {"a stop in the background", {.stop = true}, held_in_background, {.stop = true}},
        {"continued after a stop the wait did not see", {.resumed = true}, held, {.take = true}},
        {"continued after its own stop", {.resumed = true}, fresh, {.take = true, .read_mode = true}},
        {"in the background, where a write stops it", {}, fresh_in_background, {.take = true, .read_mode = true}},
        {"continued in the background after a stop it did not see",
         {.resumed = true},
         held_in_background,
         {.take = true}},
        {"in the background with SIGTTOU ignored", {}, background_unstopped, {.await_foreground = true}},
        {"continued there after a stop it did not see",
         {.resumed = true},
         held_background_unstopped,
         {.await_foreground = true}},
        {"a stop there", {.stop = true}, background_unstopped, {.stop = true}},
        {"an ending there", {.ending = term}, held_background_unstopped, {.end_by = term}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wait_step step = next_wait_step(c.seen, c.position);
        EXPECT_EQ(step.give_back, c.expected.give_back);
        EXPECT_EQ(step.end_by, c.expected.end_by);
        EXPECT_EQ(step.stop, c.expected.stop);
        EXPECT_EQ(step.take, c.expected.take);
        EXPECT_EQ(step.read_mode, c.expected.read_mode);
        EXPECT_EQ(step.await_foreground, c.expected.await_foreground);
    }
}

}  // namespace
