// mc_bench hops: the context switches and system calls of one query on each process of
// the path (the client, resmond, testrm), on a harnessed node under tools/run's master.
#pragma once

namespace mcbench {

// `queries` queries one after another, counted bare and then under strace; 0 when every
// query gave the expected answer.
int hops_bench(long queries);

} // namespace mcbench
