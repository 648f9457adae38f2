#include "dialogue/wait_steps.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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
    const wait_position gone{false, false, false, true}, held_gone{true, false, true, true};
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
        {"the terminal gone", {}, gone, {.give_up = true}},
        {"the terminal gone while held", {.resumed = true}, held_gone, {.give_up = true}},
        {"a stop for a terminal that is gone", {.stop = true}, held_gone, {.give_up = true}},
        {"an ending after the terminal went", {.ending = term}, held_gone, {.end_by = term}},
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
        EXPECT_EQ(step.give_up, c.expected.give_up);
    }
}

// What the handlers leave recorded after signals in the order they came:
// the first ending stays, and a continue cancels only a stop before it.
TEST(WaitSteps, RecordsSignalsInTheOrderTheyCame) {
    constexpr int hup = 1, term = 15;
    using r = signal_role;
    const struct {
        const char* name;
        std::vector<std::pair<r, int>> signals;
        recorded_signals expected;
    } cases[] = {
        {"a stop", {{r::stop, 20}}, {.stop = true}},
        {"a stop, then a continue", {{r::stop, 20}, {r::resume, 18}}, {.resumed = true}},
        {"a continue, then a stop", {{r::resume, 18}, {r::stop, 20}}, {.stop = true, .resumed = true}},
        {"two endings", {{r::ending, term}, {r::ending, hup}}, {.ending = term}},
        {"an ending among stops", {{r::stop, 20}, {r::ending, hup}, {r::resume, 18}}, {.ending = hup, .resumed = true}},
        {"what no handler records", {{r::none, 17}, {r::fault, 11}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorded_signals seen;
        for (const auto& [role, sig] : c.signals) seen = after_signal(seen, role, sig);
        EXPECT_EQ(seen.ending, c.expected.ending);
        EXPECT_EQ(seen.stop, c.expected.stop);
        EXPECT_EQ(seen.resumed, c.expected.resumed);
    }
}

// Every signal number a system has is reached: where the real-time signals
// lie above NSIG (FreeBSD: NSIG 32, SIGRTMAX 126) as well as where NSIG
// counts them (Linux: 65 and 64), and where there are none.
TEST(WaitSteps, EverySignalNumberOfTheSystemIsReached) {
    EXPECT_EQ(highest_signal(65, 64), 64);
    EXPECT_EQ(highest_signal(32, 126), 126);
    EXPECT_EQ(highest_signal(32, 0), 31);
}

}  // namespace
