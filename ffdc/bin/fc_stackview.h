// The error stack reader and report printer: opens a stack file by failure identifier
// or by name, walks its records under the whole-file lock from the oldest to the
// newest, groups them by process or by relation, and prints each record as a brief
// line or in full. fdstackview is built on it, and fdclean uses its identifier scan.
//
// Every routine takes the debug switch and debug file first and returns 0 or a
// negative FFDC status code (fc_codes.h). Messages come from set 6 of the catalog
// handle given (or the built-in texts when it is (nl_catd)-1). Single-threaded.
#ifndef FC_STACKVIEW_H
#define FC_STACKVIEW_H

#include <nl_types.h>
#include <sys/types.h>

#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include <fc_stack.h>
#include <fc_utils.h>

#include "fc_cmd.h"

// One record of a grouping: its identifier and the copy of its length word and body.
struct fc_stack_rec {
    fc_eid_t fid = {};
    std::vector<unsigned char> record;
};
typedef struct fc_stack_rec fc_stack_rec_t;

// One process of the process view, with its records in file order.
struct fc_proc_list {
    pid_t process_id = 0;
    pid_t parent_id = 0;
    std::vector<fc_stack_rec_t> records;
};
typedef struct fc_proc_list fc_proc_list_t;

// Processes in the order of their first record, with an index by process id.
struct fc_proc_table_t {
    std::vector<fc_proc_list_t> procs;
    std::unordered_map<pid_t, size_t> index;
};

// Relation chains in table order. A record that relates to another one (its
// associated identifier is that record's identifier) stands right behind it in its
// chain, so several records that relate to one stand newest first; one that relates to
// none already added starts a chain of its own at the end.
//
// When identifiers repeat, the record related to is the first that carries the
// identifier, chain by chain and along each chain. A chain is the pre-order walk of a
// tree whose children are taken newest first, and a new record never moves older
// ones, so the first record of every identifier is kept in an index and a newcomer is
// ordered against it by its ancestors (binary lifting): each record costs O(log n).
class fc_rel_table_t {
public:
    typedef std::list<fc_stack_rec_t> chain_t;

    // Adds a record whose associated identifier is assoc (empty: none). Throws
    // std::bad_alloc.
    void add(fc_stack_rec_t rec, const std::string &assoc);
    const std::deque<chain_t> &chains() const { return chains_; }
    bool empty() const { return nodes_.empty(); }

private:
    struct Node {
        size_t chain;
        int depth;
        std::vector<size_t> up; // up[k]: the 2^k-th ancestor (the root for itself)
    };
    size_t ancestor(size_t n, int levels) const;
    bool before(size_t a, size_t b) const;

    std::deque<chain_t> chains_;
    std::vector<Node> nodes_;
    std::vector<chain_t::iterator> where_; // each node's place in its chain
    std::unordered_map<std::string, size_t> first_;
};

// Opens (read-write) the local stack file that holds fid; *fildes receives the
// descriptor. FFDC_INV_PARAM3 (no fildes), FFDC_INV_PARAM4 (empty fid), FFDC_INV_FID
// (not 42 characters, undecodable or not a stack identifier), FFDC_REMOTE_FID,
// FFDC_INV_STACKNAME, FFDC_FILE_MISSING, FFDC_FILE_ACCESS, FFDC_NO_FILES,
// FFDC_UNSUPPORTED or FFDC_FAILURE.
int fc_open_stack_with_fid(int debug_active, const char *debug_file, int *fildes,
                           const char *fid, nl_catd catalog);

// Opens a stack file by name: an absolute name as it is, any other below the stack
// directory; only a regular file, and no symbolic link in the last component
// (FFDC_FILE_ACCESS). FFDC_FILE_MISSING, FFDC_FILE_ACCESS, FFDC_NO_FILES or
// FFDC_FAILURE when it cannot be opened.
int fc_open_stack_by_name(int debug_active, const char *debug_file, int *fildes,
                          const char *stack_name);

// Reads and checks the version word and header and positions the file at the oldest
// record. FFDC_INV_PARAM3 (fildes -1), FFDC_INV_PARAM4 (no header), FFDC_FILE_CORRUPT.
int fc_read_header(int debug_active, const char *debug_file, int fildes, int *version,
                   fc_estack_v1_header_t *header);

// Reads every record under the lock into procs (order 0, must be empty) or rels
// (order 1), within the stack's size as its header gives it. The lock is waited for a
// few seconds at most (FFDC_LOCK). FFDC_INV_PARAM3..5, FFDC_LOCK, FFDC_FILE_CORRUPT,
// FFDC_NO_MEMORY or FFDC_FAILURE.
int fc_read_stack(int debug_active, const char *debug_file, int order, int fildes,
                  nl_catd catalog, fc_proc_table_t *procs, fc_rel_table_t *rels);

// Prints the records in file order (brief lines under a heading, or full records with
// all_flag), only the one of fid when fid is given; with searching set it prints
// nothing but the brief line of fid's record and returns FFDC_INV_FID when the file
// does not hold it. Results as fc_read_stack.
int fc_dump_stack(int debug_active, const char *debug_file, int all_flag, const char *fid,
                  int searching, int fildes, nl_catd catalog);

// Finds which of the candidate names (leading non-empty FC_NAME_SLOT slots of list, at
// most list_size) holds fid. *fildes receives its open descriptor, or, when fildes is
// null, found_name (FC_NAME_SLOT bytes) its name. FFDC_INV_PARAM3 (empty fid),
// FFDC_INV_PARAM4 (empty list), FFDC_INV_FID (in none of them), an open failure's code,
// or FFDC_FAILURE.
int fc_scan_files_for_fid(int debug_active, const char *debug_file, const char *fid,
                          const char *list, int list_size, int *fildes, char *found_name,
                          nl_catd catalog);

// Print a grouping; FFDC_INV_PARAM3 (no table), FFDC_FILE_CORRUPT, FFDC_NO_MEMORY.
int fc_display_recs_by_proc(int debug_active, const char *debug_file,
                            const fc_proc_table_t *procs, int all_flag, nl_catd catalog);
int fc_display_recs_by_rel(int debug_active, const char *debug_file,
                           const fc_rel_table_t *rels, int all_flag, nl_catd catalog);

// Print one record (record: the length word and its body). FFDC_INV_PARAM4 (none),
// FFDC_INV_RECLEN, FFDC_INV_RECVERSN, FFDC_REC_CORRUPT, FFDC_NO_MEMORY, FFDC_FAILURE;
// FFDC_INV_FID for a record skipped while searching.
int fc_print_brief_stack_record(int debug_active, const char *debug_file, const char *fid,
                                int searching, nl_catd catalog, const unsigned char *record);
int fc_print_full_stack_record(int debug_active, const char *debug_file, const char *fid,
                               nl_catd catalog, const unsigned char *record);

// The length of the terminated text at text within max bytes (at most 1024), or -1.
int fc_obtain_strlen(const unsigned char *text, int max);

#endif
