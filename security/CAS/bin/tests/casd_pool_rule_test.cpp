// The dispatcher's rule for the worker pool, on its own: at one wake-up the pool grows by
// one worker at most, only for work that is many or old enough, never past its maximum,
// and otherwise gives back idle workers. The running pool is authd_pool_test.
#include <gtest/gtest.h>

#include "casd.h"

using namespace zt::casd;

namespace {

TEST(PoolRule, OneStepPerWakeUp)
{
    using S = cas__pool_step;
    struct Case {
        int waiting;
        time_t waited;
        int workers, max;
        S step;
        const char *why;
    } const cases[] = {
        {0, 0, 1, 3, S::shrink, "nothing waits: idle workers go"},
        {0, 100, 3, 3, S::shrink, "nothing waits, whatever waited before"},
        {1, 0, 1, 3, S::shrink, "one fresh request: the idle workers can take it"},
        {4, 2, 1, 3, S::shrink, "four waited 2 s: not yet more than 2"},
        {4, 3, 1, 3, S::grow, "the oldest waited more than 2 s"},
        {5, 0, 1, 3, S::grow, "five wait: at once"},
        {64, 0, 2, 3, S::grow, "a full ring still gives one worker"},
        {5, 0, 3, 3, S::keep, "at the maximum"},
        {1, 30, 3, 3, S::keep, "old work at the maximum"},
        {1, 3, 10, 3, S::keep, "above the maximum (lowered) nothing grows"},
        {1, -5, 1, 3, S::shrink, "a clock set back is no waiting"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cas__pool_decide(c.waiting, c.waited, c.workers, c.max), c.step) << c.why;
}

} // namespace
