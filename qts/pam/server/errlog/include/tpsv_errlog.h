// Error-log entries of the daemon: serious events (a configuration it cannot use, a
// resource it cannot get, a failed adapter or module, its start and stop) go to the
// system error log through the failure data capture library, made from a template of
// the table below; each yields a 42-character failure identifier that the caller shows
// in its message, hands to clients or passes on as the associated id of a later entry.
// Best effort: a failed entry is reported (message 738) and the caller goes on.
#ifndef TPSV_ERRLOG_H
#define TPSV_ERRLOG_H

#include <stddef.h>
#include <string.h>

#include <ffdc.h>

// Template indexes of fc_errtbl_tpsv.
enum tpsv_errtbl_index {
    TS_DCECRED_ER, TS_KEYS_ER, TS_AUTHMETH_ER, TS_SYSPAR_ER, TS_QV_DIR_ER, TS_QDL_ER,
    TS_CWSADDR_ER, TS_LONGLINE_ER, TS_CMDFLAG_ER, TS_DUPNETNAME_ER, TS_START_ST, TS_STOP_ST,
    TS_NODEDOWN_EM, TS_NODEUP_ST, TS_SHMEMKEY_ER, TS_SHMGET_ER, TS_SEMGET_ER, TS_SHMAT_ER,
    TS_QVNODEDUP_ER, TS_MVNODEDUP_ER, TS_ZTNODEDUP_ER, TS_QVIPDUP_ER, TS_MVIPDUP_ER,
    TS_ZTIPDUP_ER, TS_IPADDR_ER, TS_NODENUM_ER, TS_LSOCK_ER, TS_RSOCK_ER, TS_LOGFILE_ER,
    TS_SERVICE_ER, TS_IOCTL_ER, TS_THATTR_ER, TS_THCREATE_ER, TS_LIBERR_EM, TS_ASSERT_EM,
    TS_MISCFG_EM, TS_DEATH_TR, TS_LATEHB_PE, TS_MIGRATE_ER, TS_UNS_SIN_TR, TS_SECURITY_ST,
    TS_SECURITY2_ST, TS_SECMODE_ER, TS_SECKEY_ER, TS_LOC_DOWN_ST, TS_MACHLIST_ER,
    TS_QVLOCAL_ER, TS_MVLOCAL_ER, TS_ZTLOCAL_ER, TS_REFRESH_ER, TS_DMS_WARNING_ST,
    TS_THREAD_STUCK_ER, TS_CPU_USE_ER, TS_INVALIDMESG_ST, TS_FD_INVAL_ADDR_ST,
    TS_FD_INTFC_NAME_ST, TS_OFF_LIMIT_ER, TS_NIM_DIED_ER, TS_NIM_NETMON_ERROR_ER,
    TS_NIM_OPEN_ERROR_ER, TS_CL_FATAL_GEN_ER, TS_CL_NO_TSTBL_ER, TS_CL_CLINFO_ER,
    TS_CL_CMDFAIL_ER, TS_CL_CLINFOFMT_ER, TS_CL_INVCLINFO_ER, TS_CL_CLREG_ER, TS_CL_NODENUM_ER,
    TS_CL_DUPINFO_ER, TS_CL_CLREGWR_ER, TS_CL_INVTUNABLE_DE, TS_CL_MAXRINGS_DE,
    TS_CL_PTPENDPT_DE, TS_CL_PTPOFFSETS_DE, TS_CL_PTPADAPS_DE, TS_DIFF_INST_NUM_ER, TS_PORT_ER,
    TS_NIM_ERROR_STUCK_ER, TS_NIM_ERROR_INTERNAL_ER, TS_NIM_ERROR_RDWR_ER,
    TS_NIM_ERROR_TRAF_ER, TS_NIM_ERROR_MSG_ER, TS_UNSUPPORT_SYS_ER, TS_SYNTAX_ER,
    TS_CONFIG_SYNTAX_ER, TS_FILE_ACCESS_ER, TS_EXEC_COMMAND_ER, TS_REPOSITORY_ER,
    TS_KEYFILE_ER,
    TS_TEMPLATE_COUNT
};
static_assert(TS_TEMPLATE_COUNT == 89);

// The template table, indexed by tpsv_errtbl_index.
extern const fc_err_tbl_t fc_errtbl_tpsv[TS_TEMPLATE_COUNT];

// The bytes of detail data an entry may carry.
constexpr int TPSV_ERRLOG_DETAIL_MAX = 100;

// Records an entry of template tmpl with event type etype (FFDC_ERROR, FFDC_STATE, ...):
// the detail data are ndetail fields, each given as two more arguments, an int length in
// bytes and a pointer to the bytes (a text field is the text's bytes, zero-padded to the
// length; a number the caller's 4-byte int), laid one after the other (at most 100
// bytes: the rest is dropped). The resource name is service_name, the product "kestiv".
// *out receives the new identifier (cleared first; empty when none could be made);
// assoc (may be null) is the identifier this entry follows from. Any thread.
void print_errlog(const char *file, int line, const char *version, int tmpl, int etype, fc_eid_t *out,
                  const char *assoc, int ndetail, ...);

// The same with a dump file as the detail: the file at dump_path (a caller's buffer of
// at least 100 characters, or null for none) is first renamed to "<path>.<k>", k going
// 0 to 9 and round again, and dump_path receives the new name; when the library copied
// it the renamed file stays and k advances, else it is removed. Main thread only.
void print_errlog_with_dumpfile(const char *file, int line, const char *version, int tmpl, int etype,
                                fc_eid_t *out, const char *assoc, char *dump_path);

// TS_LOGFILE_ER naming a log that cannot be opened (its path's first 100 bytes), as the
// log detected it at file and line; the logs' slot (tpsv_log_listener) at start-up.
void record_logfile_error(const char *file, int line, const char *path, fc_eid_t *eid);

// What the error log tells the layers above it, each slot filled at start-up by the layer
// that hears it (tpsv_register_layers, tpsv_startup.h): the client service sends a
// failed check's identifier to every client that asked for such news. An empty slot
// hears nothing.
struct errlog_listener {
    void (*ffdcToClients)(fc_eid_t *id) = nullptr;
};
errlog_listener &tpsv_errlog_listener();

// A text field of an error-log entry: the text, zero-padded (or cut) to N bytes.
template <size_t N> struct ErrText {
    char b[N] = {};
    explicit ErrText(const char *s)
    {
        if (s != nullptr)
            memcpy(b, s, strnlen(s, N));
    }
};

// The recorder of a failed check (tpsv_assert.h), which pm_main registers: records
// TS_ASSERT_EM with the run directory, flushes the file systems (tpsv_assert_sync), sends
// the identifier to the clients (through tpsv_errlog_listener) and then waits
// tpsv_assert_pause_seconds (10) before the abort, for them to read it. Tests turn the
// flush and the pause off.
void tpsv_assert_errlog(const char *file, int line);
extern unsigned tpsv_assert_pause_seconds;
extern bool tpsv_assert_sync;

#endif
