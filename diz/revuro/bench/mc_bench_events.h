// mc_bench events: event notifications through mc_dispatch_1 beside a plain readv loop.
#pragma once

namespace mcbench {

// `rounds` alternating rounds of every side; 0 when every round delivered every event.
int events_bench(int rounds);

} // namespace mcbench
