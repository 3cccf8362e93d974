// Internal helpers shared by the sources of libclutil; not installed.
#ifndef CU_INTERNAL_H
#define CU_INTERNAL_H

#include <stdarg.h>
#include <stddef.h>

#include <cu_cluster.h>
#include <cu_error.h>
#include <cu_msgs.h>

// A failing threads-library call is an internal inconsistency: stop the process with
// an assertion that reads "rc == 0" and names the function, whatever NDEBUG says.
#define CU_CHECK_RC(rc, function)                                                      \
    do {                                                                               \
        if ((rc) != 0)                                                                 \
            cu_assert_failed("rc == 0", __FILE__, __LINE__, function);                 \
    } while (0)

// Prints "file:line: function: Assertion `condition' failed." and aborts.
[[noreturn]] void cu_assert_failed(const char *condition, const char *file, int line,
                                   const char *function);

// The default format of message `msgnum` of the utility library's set.
static inline const char *cu_msg_default(int msgnum)
{
    return (msgnum >= 1 && msgnum < CU_MSG_COUNT) ? cu_mesgtbl_cu_msg_set[msgnum]
                                                  : cu_badid_cu_msg_set;
}

// Makes message `msgnum` of "zt_cu.cat" set 1 the current error with number `errnum`.
int cu_raise_msg(int errnum, int msgnum, ...);
// The same, packaged for the caller in *out.
int cu_pkg_msg(cu_error_t **out, int errnum, int msgnum, ...);

// Reads the first `got` bytes of the node id file `path` (at most 17 are looked at):
// 0 with *id set, or the node id file error raised (the path names the file in it).
int cu_parse_node_id(const char *path, const char *bytes, size_t got, zt_uint64_t *id);

// The lines of the cluster files, parsed as the cluster functions read them (errors
// raised as they raise them): the first line of a nodedef.cfg (0 or the error number),
// a registry server line of it (an address too long for its field is left out), and a
// line of the clusters file (0 with the id when the line names `name`, -1 when it names
// another cluster, or the error number).
int cu_parse_nodedef_line(const char *line, cu_cluster_info_t *info);
void cu_parse_registry_line(const char *line, cu_registry_server_address_t *entry);
int cu_parse_clusters_line(const char *line, const char *name, char *cluster_id);

// White-box views for tests: objects alive now, and the two counts of a live object.
long cu_error_live_objects();
void cu_error_counts(cu_error_t *err, int *thread_refs, int *caller_refs);

#endif
