/*
 * Expects 0 from both registrations; the second runs even if the first fails.
 */
#include "record_test_support.h"
#include "test_module.h"
TEST(Smoke, Registers) { EXPECT_EQ(0, qbservice::regist_Structs()); EXPECT_EQ(0, qbservice::regist_TestStructs()); }
