// The periodic protocol check: the timer-driven half of the protocol, run by the dispatch
// loop after every batch of packets. Per network it drives the join wait and batch, the
// commit retries, becoming stable, the proclaims, connectivity reports, client grace
// re-sends, adapter configuration broadcasts, and the probing and quarantine of disabled
// and singleton adapters; then the daemon-wide timers. An expired join wait or a
// re-initialisation ends the pass early: the later networks and the daemon-wide timers
// wait for the next one. Main thread; leaves CurAdap at 0 after a full pass.
#ifndef TPSV_CHECK_H
#define TPSV_CHECK_H

void check_state_3p();

#endif
