// resmond_bench relay (resmond_relay.cpp).
#pragma once

// `rounds` rounds of `seconds` of one client's queries through resmond to testrm; 0 when
// every query gave the expected answer.
int resmond_relay(int rounds, double seconds);
