/* Result codes and message set of first failure data capture.
 *
 * Two code sets: the FC codes are what the public routines return (and the number of
 * the error object they leave behind); the FFDC status codes are the 0-or-negative
 * results of the internal and utility routines, which the public routines map to FC
 * codes. Both are fixed numbers that scripts and other components test.
 */
#ifndef FC_CODES_H
#define FC_CODES_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A failure identifier: 42 printable characters and a NUL; an empty text (first byte
 * NUL) means "no identifier". */
#define FC_EID_LEN 42
typedef char fc_eid_t[FC_EID_LEN + 1];

/* FC codes (public results). Codes 26 to 37 and 44 report a record that was made
 * nevertheless. */
#define FC_SUCCESS 0
#define FC_INHERIT_SUCCESS 1
#define FC_UNKNOWN_OPTION 12
#define FC_INHERIT_INV 13
#define FC_ENV_EXIST 14
#define FC_NO_FC_ENVIR 15
#define FC_ENV_FAILED 16
#define FC_ENV_CORRUPT 17
#define FC_NO_MEMORY 18
#define FC_DIR_ACCESS 19
#define FC_STACK_ACCESS 20
#define FC_STACK_EXIST 21
#define FC_STACK_LOCK 22
#define FC_STACK_CORRUPT 24
#define FC_STACK_IS_DIR 25
#define FC_DETAIL_BOTH 26
#define FC_EID_INV 27
#define FC_NO_RESOURCE 28
#define FC_NO_SOURCE_INFO 29
#define FC_NO_DEFAULT_MSG 30
#define FC_NO_MSG_INFO 31
#define FC_COPY_FAILED 32
#define FC_UNKNOWN_EVENT 33
#define FC_NO_SYSLOG_MSG 34
#define FC_NO_DETAILS 35
#define FC_DETAIL_LEN 36
#define FC_NO_UNIQUE_EID 37
#define FC_NO_SPACE 40
#define FC_IO_FAILED 41
#define FC_STACK_DISABLED 42
#define FC_REC_TRUNCATED 44
#define FC_UNEXPECTED 99

/* FFDC status codes (internal results). FFDC_INV_PARAMn names the n-th argument as
 * each routine numbers them (its header comment says which). */
#define FFDC_SUCCESS 0
#define FFDC_FAILURE (-1)
#define FFDC_INV_PARAM1 (-2)
#define FFDC_INV_PARAM2 (-3)
#define FFDC_INV_PARAM3 (-4)
#define FFDC_INV_PARAM4 (-5)
#define FFDC_INV_PARAM5 (-6)
#define FFDC_INV_PARAM6 (-7)
#define FFDC_INV_PARAM7 (-8)
#define FFDC_INV_PARAM8 (-9)
#define FFDC_INV_PARAM9 (-10)
#define FFDC_INV_PARAMCOMBO (-11)
#define FFDC_DIR_ACCESS (-13)
#define FFDC_DIR_MISSING (-14)
#define FFDC_DIR_STALE (-15)
#define FFDC_NO_CREATE (-16)
#define FFDC_NOT_DIR (-17)
#define FFDC_NO_SPACE (-18)
#define FFDC_NO_MEMORY (-19)
#define FFDC_NO_FILES (-20)
#define FFDC_LINK_LOOP (-21)
#define FFDC_NAME_LONG (-22)
#define FFDC_IS_DIR (-23)
#define FFDC_FILE_MISSING (-24)
#define FFDC_FILE_ACCESS (-25)
#define FFDC_FILE_CORRUPT (-26)
#define FFDC_FILE_EXIST (-27)
#define FFDC_LOCK (-28)
#define FFDC_UNLOCK (-29)
#define FFDC_IO_ERROR (-30)
#define FFDC_INV_ENV (-31)
#define FFDC_INV_STACKNAME (-32)
#define FFDC_INV_RECLEN (-33)
#define FFDC_INV_RECVERSN (-34)
#define FFDC_REC_CORRUPT (-35)
#define FFDC_INV_FID (-36)
#define FFDC_REMOTE_FID (-37)
#define FFDC_TRUNCATED (-38)
#define FFDC_UNSUPPORTED (-99)

/* The symbolic name of an FFDC status code ("FFDC_INV_PARAM3"), or "FFDC_UNKNOWN" for a
 * number that is none; a static text, safe from any thread. */
ZT_EXPORT const char *fc_status_name(int status);

/* The fixed places of the failure data files. The library never creates these
 * directories; the installation makes them shared and sticky (mode 1777). */
#define FC_STACK_DIR "/var/adm/ffdc/stacks"
#define FC_DUMP_DIR "/var/adm/ffdc/dumps"

/* The message catalog of the library and its commands; set 1 is the library's. */
#define FC_MSG_CATALOG "ffdc.cat"
#define FC_MSG_SET 1
#define FC_LIB_MSG_COUNT 45 /* entries of fc_mesgtbl_fc_lib, entry 0 reserved */

#ifdef __cplusplus
}
#endif

#endif /* FC_CODES_H */
