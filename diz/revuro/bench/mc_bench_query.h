// mc_bench query: one attribute query through libmonclient beside one SNMP GET through
// net-snmp's library, on a harnessed node.
#pragma once

namespace mcbench {

// Runs the comparison: `rounds` alternating rounds of `seconds` per side at 1 and 8
// clients; 0 when every call gave the expected answer.
int query_bench(int rounds, double seconds);

} // namespace mcbench
