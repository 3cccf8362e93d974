// The daemon's trace: component "_MCD" with 26 named categories, whose current levels
// (kept by the trace library in trace_levels) every area tests before it writes a record;
// levels set with -d at start and with the "diztrace" request while running; and the
// message trace file, which receives a copy of every message sent or received while the
// "msgs" category is on.
#ifndef RESMOND_TRACE_H
#define RESMOND_TRACE_H

#include <stdint.h>
#include <sys/uio.h>

#include <tr_trace.h>

struct rsm_xcb;

constexpr char RSM_TRACE_COMPONENT[] = "_MCD";

// Category indexes.
enum rsm_trace_category {
    TRC_INIT = 0, TRC_CONFIG = 1, TRC_INSTS = 2, TRC_RMCTRL = 3, TRC_CCI = 4, TRC_MCP = 5,
    TRC_OBSV = 6, TRC_EVGN = 7, TRC_REG = 8, TRC_PCI = 9, TRC_MSGS = 10, TRC_QUERY = 11,
    TRC_GSI = 12, TRC_EVAL = 13, TRC_RDI = 14, TRC_SCHED = 15, TRC_SHM = 16, TRC_SEC = 17,
    TRC_ROUTG = 18, TRC_CMDPROC = 19, TRC_SAMI = 20, TRC_RSTREE = 21, TRC_RCV = 22,
    TRC_SRI = 23, TRC_DCFG = 24, TRC_IOLISTS = 25,
};
constexpr int num_trace_levels = 26;

extern tr_detail_level_t trace_levels[num_trace_levels];
extern tr_detail_level_t init_trace_levels[num_trace_levels];
// The 26 categories in the order of the long status (by name).
extern tr_category_description_t trace_categories[num_trace_levels];

// -d: one setting "name[=level]" for init_trace_levels ("all", "all_but_msgs" or a
// category; the level 1 when absent, at most 255). 0, or -1 for an unknown name or a
// level that is no decimal number.
int set_initial_trace_level(const char *setting);
// Starts tracing to /var/zt/<cluster>/log/mc/trace (1 MiB); failures are recorded and
// the daemon runs on without trace.
void trc_enable();
// One setting while running ("diztrace"): 0 or the trace library's error.
int trc_set_level(const char *setting);
// The one-time commands "regs", "olists", "dcfgs", "prm[=level]": 0, or -1 for any other.
int check_onetime_trace(const char *setting);
// The message trace file around the start-up library's descriptor clean-up.
void trc_suspend();
void trc_restore();
void open_trace_msg_file();

extern int trace_msg_fd;
extern uint32_t msgtrace_seqno;

// Message trace record header (file format, native byte order of the writer).
//   0 "gMrT" (the word TrMg)  4 sequence number  8 record length (message + 32)
//  12 message kind  16 the chain's flag byte  20 label  24 u32 seconds  28 u32 microseconds
struct rsm_msgtrace_hdr {
    uint32_t magic;
    uint32_t seqno;
    uint32_t length;
    uint32_t kind;
    uint32_t flags;
    uint32_t label;
    uint32_t sec;
    uint32_t usec;
};
static_assert(sizeof(rsm_msgtrace_hdr) == 32);
static_assert(__builtin_offsetof(rsm_msgtrace_hdr, kind) == 12);
static_assert(__builtin_offsetof(rsm_msgtrace_hdr, sec) == 24);
constexpr uint32_t RSM_MSGTRACE_MAGIC = 0x54724D67; // "TrMg", bytes "gMrT"

// Session commands whose bodies carry security tokens: recorded cut to their first bytes.
constexpr uint32_t RSM_MSGTRACE_SECRET_CUT = 56;

// Appends one record of a chain / of a received message when the file is open.
void dump_msg(rsm_xcb *chain, uint32_t label);
void dump_msg_bytes(const void *message, uint32_t length, int kind, uint8_t flags, uint32_t label);

// Table dumps into the trace (what exists of them).
void dump_reg_events();
void dump_obsv_lists();
void dump_cached_tables();

// Is category c at level n or above?
inline bool rsm_trc(int c, int n = 1) { return trace_levels[c] >= n; }

// A text record "<prefix>: <text>" when category c is on (its text cut to 1 KiB).
void rsm_trace_text(int c, const char *prefix, const char *format, ...) __attribute__((format(printf, 3, 4)));

#endif
