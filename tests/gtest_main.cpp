// The test programs' entry point where GoogleTest is built from its sources:
// a source of each test program, it joins one of that program's unity units
// instead of being compiled on its own, as GoogleTest's gtest_main would be.

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
