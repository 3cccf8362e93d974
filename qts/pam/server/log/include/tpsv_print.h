// Text forms for log messages: ids, node sets and groups, hex dumps, intervals and the
// tunables of a network. Each writes through the logs (tpsv_log.h) at its message's
// level; the id texts come from small per-thread rings so that one message can show up
// to eight ids.
#ifndef TPSV_PRINT_H
#define TPSV_PRINT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <tpsv_ids.h>

// "(a.b.c.d:0xIIIIIIII)": the dotted address and the instance word. The result stays
// valid for the next seven calls of the same routine in the same thread.
const char *print_GSid(const GSid_t &id);
const char *print_GSgid(const GSid_t &id);
// The dotted form of an address in network byte order (same ring rule).
const char *print_addr(uint32_t address);

// Renders a node set compactly ("1-4 7-11(2) 20 ") into lines: lines[i] receives a new
// 70-byte block (release each with ccst_free) and the array ends with a null; lines
// must have room for 20 pointers. At most 19 lines, the last ending "..." when the set
// did not fit.
void nodes_to_string(const node_bitmap &set, char **lines);
// Appends one run to text: "%d " for one node, "%d %d " for two nodes one step apart,
// "%d-%d " for a longer run of step 1, "%d-%d(%d) " for step 2 or 4.
void print_node_group(int first, int last, int step, char *text);

// Message 805: an adapter's address changed from old to new (defined: its configured one).
void print_addr_change(uint32_t old_address, uint32_t new_address, uint32_t defined);
// The members of a group, two to a line (messages 616 and 612).
void print_group(const GSid_array &group);
// A hex dump of length bytes at address in the service log, written at once.
void dump_mem(const void *address, size_t length);
// An interval (message 683), or MAXTIME when it is off (682).
void print_time(const char *label, const timeval &interval);
// The intervals and retry limits of one network; the daemon-wide intervals.
void print_per_offset_tunables(int offset);
void print_daemonwide_time_intervals();

#endif
