// Observation of Counter and Quantity attributes: the daemon reads their cells in the
// manager's shared memory segment periodically. Monitored variables are grouped by
// observation interval (one timer each), observation class and manager, so that a run
// attaches each segment once; a Counter becomes a rate, and a newly started Counter gets
// its first rate after the class's delay instead of at the next run. Main thread only.
#ifndef RESMOND_OBSV_H
#define RESMOND_OBSV_H

#include <stdint.h>
#include <sys/time.h>

#include "resmond_inst.h"

struct obsv_list_t;
struct obsv_delay_t;

constexpr uint32_t RSM_OBSV_CTRL_EYE = 0x4F425343, RSM_OBSV_LIST_EYE = 0x4F42534C, RSM_OBSV_DELAY_EYE = 0x4F425344;

// A list of variable instances linked through obsv_next / obsv_prev (obsv_in names it).
struct obsv_vlist {
    var_inst_t *head = nullptr;
    var_inst_t *tail = nullptr;
    bool empty() const { return head == nullptr; }
    void append(var_inst_t *vi);
    void remove(var_inst_t *vi);
    void splice(obsv_vlist &from); // from's variables to the end, from left empty
};

// One per observation interval in use.
struct obsv_ctrl_t {
    obsv_ctrl_t *next;
    uint32_t eye;
    float interval;                // seconds
    uint32_t flags;                // OBSV_IMMEDIATE
    obsv_list_t *lists;            // the observation lists that use this interval
    timeval last;                  // the last run
};
constexpr uint32_t OBSV_IMMEDIATE = 0x1;

// A Counter's first rate: its variables' first samples and when they were taken.
struct obsv_delay_t {
    uint32_t eye;
    obsv_delay_t *next;
    obsv_vlist vars;
    timeval sampled;
    uint32_t flags;                // OBSV_RATE_READY
};
constexpr uint32_t OBSV_RATE_READY = 0x1;

// One per manager with observed variables in each observation list.
struct obsv_rm_rec {
    obsv_vlist main;               // observed at every run
    obsv_vlist immediate;          // waiting for their first observation
    obsv_delay_t *delayed_head;    // first rates waiting
    obsv_delay_t *delayed_tail;
    obsv_delay_t *filling;         // the delayed observation being filled
};

// One per observation class, made at start (rsrc_var_class_ctrl_t::obsv[0]).
struct obsv_list_t {
    obsv_list_t *next;             // in its control block's list
    uint32_t eye;
    obsv_ctrl_t *ctrl;             // null while detached
    rsrc_var_class_ctrl_t *vclass;
    float delay;                   // seconds before a Counter's first rate
    uint32_t n_slots;              // CDB_max_rm_id + 1
    uint32_t n_managers;           // with observed variables
    obsv_rm_rec **slots;           // by manager id; null: no observed variables
};

extern obsv_ctrl_t *obsv_ctrl_list;

// The time the observation runs take (gettimeofday; a test sets its own clock).
extern int (*rvo_clock)(timeval *now);

void rvo_init_obsv_groups();
// Frees the lists and control blocks (the tests; timers already queued find nothing).
void rvo_free_obsv_groups();
// Puts a variable whose start completed under observation (its cell set).
void rvo_add_shm_var(var_inst_t *vi);
// Takes it out of whatever list holds it.
void rvo_del_shm_var(var_inst_t *vi);
void rvo_immediate();
int dump_obsv_groups();
// The timers (tests call them directly).
void do_sched_obsv(obsv_ctrl_t *c);
void do_delayed_obsv(obsv_delay_t *d);
// Reads and evaluates a list (elapsed milliseconds; 0: raw values, Counter rate 0).
void obsv_vars(obsv_vlist &list, float elapsed_ms);
// The size of the manager's segment, 0 when it has none.
uint64_t rvo_segment_size(const rsrc_mgr_ctrl_t *rm);
// The delay of a reporting interval: 5 s below 5, else the interval + 1.
float rvo_delay(uint32_t report_interval);

// Registers the observation handlers with the base.
void resmond_register_observation();

#endif
