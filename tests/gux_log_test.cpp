#include "gux/gux_log.h"

#include <gtest/gtest.h>

TEST(Log, Placeholder) { EXPECT_NE(log_get(), nullptr); }
