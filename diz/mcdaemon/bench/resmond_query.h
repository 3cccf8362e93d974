// resmond_bench query (resmond_query.cpp).
#pragma once

// `rounds` alternating rounds of `seconds` per side at 1 and 8 clients; 0 when every call
// gave the expected answer.
int resmond_query(int rounds, double seconds);
