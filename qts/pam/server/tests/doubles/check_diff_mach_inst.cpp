// Double of the configuration-instance check: counts, answers what the test set.
#include <tpsv_forward.h>

#include "doubles.h"

int check_diff_mach_inst(packet_str *)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    ++c.check_diff_mach_inst_calls;
    return c.check_diff_mach_inst_answer;
}
