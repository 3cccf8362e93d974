// The manager's side of the shared memory segment (include/rm_shm.h): the segment
// state rmi_shmc, the page and cell allocator, and the monitoring operations that take
// a cell when a Counter or Quantity attribute starts to be monitored and give it back
// when the last session stops. Pages are used from 1 up, each by one cell size (4 or 8
// bytes) for as long as the segment is attached; each page chains its free cells
// through their first word. One mutex guards it all: session threads and the manager's
// threads allocate and free at once; values are written into cells without it.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <rm_api.h>

#include "rmi_error.h"

struct rmi_dattr;

enum : uint32_t { RMI_CELL_4 = 0, RMI_CELL_8 = 1 };
constexpr uint16_t RMI_NO_FREE_CELL = 0xFFFF;
constexpr uint32_t RMI_NO_CELL = 0xFFFFFFFF; // a cell offset: none
constexpr uint32_t RMI_STOP_ANY_MODE = 4095; // a stop that comes from no stop command

struct rmi_shm_page {
    uint8_t *address;
    uint16_t first_free; // RMI_NO_FREE_CELL when full
    uint16_t free_cells;
    uint32_t size_class; // RMI_CELL_*
};

struct rmi_shmc_t {
    pthread_mutex_t mutex;
    int32_t state;       // 0 not attached, 1 attached
    int32_t id;          // -1 when none
    uint8_t *address;
    uint16_t page_size;
    uint16_t pages_used; // 1 right after attaching: page 0 is the red zone
    uint16_t pages;      // in the segment
    rmi_shm_page *table; // pages_used entries
    uint16_t cells_per_page[2];
    uint32_t free_cells[2];
    int32_t current[2];  // the page allocated from next, -1 none
};

extern rmi_shmc_t rmi_shmc;

// The one-time initialisation: 0, RM_ERR_SYSCALL (the mutex) or RM_ERR_INTERNAL (a page
// size that is no multiple of 8).
int rmi_init_shmseg_ctrl(rmi_err_ctx *ctx);
// The daemon's segment (0x1002), attached read-write: root's, writable by nobody else,
// whole pages, more than one, its red zone naming this manager; else RM_ERR_INTERNAL.
int rmi_attach_shmseg(uint32_t id, rmi_err_ctx *ctx);
// The attached segment's identifier, RM_SHM_NONE when none (the 0x2002 notification).
uint32_t rmi_query_shmseg_id(void);
void rmi_detach_shmseg(void);
// A cell of the size class: its address (null on failure) and its offset when asked.
int rmi_alloc_shm_cell(void **cell, uint32_t size_class, uint32_t *offset, rmi_err_ctx *ctx);
int rmi_free_shm_cell(void *cell, rmi_err_ctx *ctx);
// With the mutex held.
int rmi_extend_shmseg(uint32_t size_class, rmi_err_ctx *ctx);
int rmi_locate_free_page(uint32_t size_class, rmi_err_ctx *ctx);

// One attribute of a successful start monitoring answer (the session's bit, the value
// the manager gave, the command's reporting mode), and of a stop without error.
int rmi_start_monitor_dyn_attr(rmi_dattr *attrs, uint8_t session_bit, const rm_attribute_value_t *value,
                               uint32_t mode, rmi_err_ctx *ctx);
int rmi_stop_monitor_dyn_attr(rmi_dattr *attrs, int32_t id, uint8_t session_bit, uint32_t mode, rmi_err_ctx *ctx);
// A value into its cell: one 8-byte or one 4-byte store by the attribute's data type.
void rmi_shm_write_cell(void *cell, zt_data_type_t type, const zt_value_t *value);
