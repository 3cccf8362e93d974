// The daemon's resource managers: the announcement socket rmsrv, the liveness check by
// lock file, StartCommand starts and their window, the connection to RM<name>.0 with its
// retries, the message stream in both directions, and the System V segment of each
// manager with Counter or Quantity attributes. Everything runs on the control loop.
#ifndef RESMOND_RM_H
#define RESMOND_RM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "resmond_cdb.h"
#include "resmond_loop.h"
#include "resmond_xcb.h"

// Connection flags (rm_conn_flags; 0x0001 is the class database's RSM_RM_OBSERVED).
constexpr uint16_t RM_CONNECTING = 0x0002, RM_CONNECTED = 0x0004, RM_RETRY = 0x0008, RM_READY = 0x0010,
                   RM_QUEUED = 0x0040, RM_STALLED = 0x0080, RM_WINDOW = 0x0100, RM_PROTO_ERROR = 0x0200,
                   RM_NO_RESTART = 0x0400, RM_LOST = 0x0800;

struct rsm_shm_seg;

// The manager area's part of a manager control block.
struct rsm_rm_conn {
    rsm_cmd_link link;         // first: the command queue hands this back
    rsrc_mgr_ctrl_t *rm;
    uint32_t attempts;         // connect attempts since the last first attempt
    pid_t pid;                 // the started StartCommand, 0 when none or reaped
    rsm_xcb_queue out;         // packets not yet put in a stream
    rsm_xcb_queue writing;     // the stream being written (its header first)
    char *in;                  // the input buffer
    uint32_t in_size, in_held;
    rsm_shm_seg *seg;          // its segment, null when none
    uint32_t shm_size;         // bytes of its next segment, 0 until known
    uint32_t pending;          // identifications that arrived while connected
};

// The area's state of a manager, made on first use.
rsm_rm_conn *rm_conn(rsrc_mgr_ctrl_t *rm);

// What the daemon does with a manager's records (notifications and responses), registered
// by the area above: a result of 0, a negative one (-1, -2: error 300, 301, else 399) or a
// positive error code. record points at `length` bytes (at least 8) of the message.
struct rsm_rmin_handlers {
    int (*notification)(rsrc_mgr_ctrl_t *rm, const uint8_t *record, uint32_t length);
    int (*response)(rsrc_mgr_ctrl_t *rm, const uint8_t *record, uint32_t length);
    // The connection is identified (the client identifier is queued): the commands held
    // for the manager may go. Null: skipped.
    void (*connected)(rsrc_mgr_ctrl_t *rm);
    // Every queued packet of the manager has been written.
    void (*written)(rsrc_mgr_ctrl_t *rm);
    // The manager is lost (its unsent output discarded): every command it holds is answered.
    void (*lost)(rsrc_mgr_ctrl_t *rm);
};
void rsm_register_rmin(const rsm_rmin_handlers &h);
// The registered handlers (the connection code calls connected).
const rsm_rmin_handlers &rsm_rmin();

// ---- Connection (resmond_rm_conn.cpp)
void diz_make_Unix_server();
void diz_accept_Unix_conn(uint32_t listener);
void diz_check_locks(int rm_id, int refresh);
int check_rm_lock(const rsrc_mgr_ctrl_t *rm);  // 1 held, 0 not held or no file, -1 query failed
int diz_start_rm(rsrc_mgr_ctrl_t *rm);         // 0 started or not needed now, -1 may not or cannot
void connect_to_rm(rsrc_mgr_ctrl_t *rm);
void diz_bury_them();
// The daemon stopping: each manager it started and has not reaped is asked to quiesce
// (SIGTERM) and waited for, a few seconds at most, then killed.
void diz_end_started_rms();
// The words a StartCommand is split into (program first, at most 50 arguments after it);
// empty when the program is not an absolute path.
int rsm_split_start_command(const char *command, char *copy, char **argv, int max_argv);

// ---- Message stream (resmond_rm_stream.cpp)
// A new packet of `size` zeroed bytes at the end of the manager's output list.
void *diz_get_pkt_buf(rsrc_mgr_ctrl_t *rm, uint32_t size);
void queue_client_ID_to_rm(rsrc_mgr_ctrl_t *rm);
void diz_queue_shmseg_ID_to_rm(rsrc_mgr_ctrl_t *rm);
void diz_queue_error_to_rm(rsrc_mgr_ctrl_t *rm, uint32_t kind, uint32_t code);
void diz_queue_recov_cmplt_to_rm(rsrc_mgr_ctrl_t *rm, uint16_t class_id);
void diz_send_clcfg_status();
void diz_send_cmd(rsm_cmd_link *manager, int resumed);
void diz_read_resmon_soc(uint32_t rm_id);
// Checks and dispatches one whole message of `length` bytes (its first word agrees).
int parse_rsp_msg(rsrc_mgr_ctrl_t *rm, const uint8_t *message, uint32_t length);
void diz_connect_clean(rsrc_mgr_ctrl_t *rm);
void process_disconnect(rsrc_mgr_ctrl_t *rm);

// ---- Segments (resmond_shm.cpp)
struct rsm_shm_seg {
    rsm_shm_seg *next;
    uint32_t eye;              // 0x53454730
    int id;
    rsrc_mgr_ctrl_t *rm;
    uint16_t flags;            // RSM_SEG_DAMAGED
};
constexpr uint32_t RSM_SEG_EYE = 0x53454730;
constexpr uint16_t RSM_SEG_DAMAGED = 0x1;
extern rsm_shm_seg *seg_ctrl_list;

void shm_reclaim_shm_segs();
int shm_get_shm_seg(rsrc_mgr_ctrl_t *rm, int id); // 0 agreed, -1 not; *new_segment set
extern int shm_new_segment;                        // the last agreement made a new segment
void shm_del_shm_seg(rsm_shm_seg *seg, int keep_size);
void shm_update_seg_size(rsrc_mgr_ctrl_t *rm);
void shm_chk_shm_segs();
int check_red_zone(const uint8_t *page0, const char *rm_name);
void shm_write_red_zone(uint8_t *page0, const char *rm_name);
// The key file's line: the identifier (-1 when there is none) and the size (0 when none
// or out of range).
void shm_parse_key_line(const char *bytes, size_t length, long *id, long *size);
int mk_key_file(const char *path, const char *line);

// Registers the area's handlers with the base.
void resmond_register_rm();

#endif
