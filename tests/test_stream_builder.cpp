/*
 * Pins how multiValue packs a signed pair into bytes.
 */
#include "harness.h"
// Three bits of each per byte, high first; -173 wraps to 339.
TEST(Placeholder, Builds) { EXPECT_EQ(naptest::multiValue(234, -173), (naptest::Bytes{0x5D, 0x6A, 0x53})); }
