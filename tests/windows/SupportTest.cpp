#include <gtest/gtest.h>

#include "support/Timer.h"

TEST(WindowsTimer, MeasuresAPause)
{
    Timer timer;
    timer.restart();
    Sleep(250);
    EXPECT_NEAR(timer.elapsed(), 0.25, 0.2);
}
