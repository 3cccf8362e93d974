// Start-up's reading of the class database: its version from the header first, then the
// whole file mapped read-only and loaded, then the version file that resource managers
// compare with their own copy. A missing or damaged database ends the daemon with status
// 0 after its record (the controller need not restart it); failing system calls end it
// with 1.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dae.h>

#include "resmond_cdb.h"
#include "mc_cdb_file.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_start.h"
#include "resmond_trace.h"

// Loads the class database in two steps that must run in this order: get_CDB_version_from_CDB puts
// the header's version into CDB_version, then read_reloc_cdb maps the file, checks that its header
// still gives that version and loads it. After a load it writes the version file, sets
// RSM_CDB_LOADED and enters the nodes known so far in the classes' maps. The helpers for a missing
// or damaged file and for failed calls end the process, so the code after them can count on
// success. resmond_register_cdb hands both steps and some small queries over as a table of
// handlers.
RSM_SOURCE("diz/mcdaemon/cdb/resmond_cdb_read");

namespace {

std::string cdb_path() { return rsm_cluster_path("cfg/mc.cdb"); }

// Makes the text for the first reading, for the later check and, through CDB_version, for the
// version file, so a change of format reaches all three. Size 4096, checksum 77 and third word 5
// give "4096,77,5".
void version_of(const cdb_header &h, char (&out)[32])
{
    snprintf(out, sizeof out, "%d,%d,%d", static_cast<int>(h.size), static_cast<int>(h.checksum),
             static_cast<int>(h.word3));
}

[[noreturn]] void damaged(const std::string &path)
{
    RSM_RECORD(RSM_ER_105, path.c_str());
    resmond_exit(0);
}

[[noreturn]] void missing(const std::string &path)
{
    RSM_RECORD(RSM_ER_104, path.c_str());
    resmond_exit(0);
}

// The error number comes in as an argument, so it is read before the recording can change errno.
[[noreturn]] void syscall_failed(const char *call, int error)
{
    LOG_SYSCALL(call, error);
    resmond_exit(1);
}

void write_version_file()
{
    const std::string path = rsm_cluster_path("cfg/mc.cdb_vers");
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, instead of
    // truncating the link's target.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // The mode given to open is cut by the umask and ignored for a file that exists already;
    // fchmod sets 0644 in both cases, so that others can read it.
    if (fd < 0 || fchmod(fd, 0644) != 0) {
        const unsigned e = static_cast<unsigned>(errno);
        RSM_RECORD(RSM_ER_106, e, path.c_str());
        resmond_exit(0);
    }
    // One more than the version's array: 31 characters of text, the newline and the terminating
    // null make 33.
    char line[sizeof CDB_version + 1];
    const int n = snprintf(line, sizeof line, "%s\n", CDB_version);
    if (write(fd, line, static_cast<size_t>(n)) != n)
        syscall_failed("write", errno);
    close(fd);
}

void refresh_acls()
{
    if (resmond_handlers.acl.acl_refresh == nullptr)
        return;
    // The second call is made only if the first returns nonzero; the assertion needs both to fail.
    if (resmond_handlers.acl.acl_refresh(0) != 0 && resmond_handlers.acl.acl_refresh(1) != 0)
        LOG_ASSERT(0, 0, "acl_refresh");
}

const char *cdb_version() { return CDB_version; }

int class_exists(uint16_t id) { return rsm_class(id) != nullptr; }

// The lookup wants the identifier as low and high word, and it searches the domain at index 1
// only.
int node_id_known(uint64_t id)
{
    return get_nodeID_info_from_ID(&cluster_domain_info[1], static_cast<uint32_t>(id),
                                   static_cast<uint32_t>(id >> 32)) != nullptr;
}

void status_managers()
{
    for (uint32_t id = 0; rsrc_mgr_ctrl_ptrs != nullptr && id <= CDB_max_rm_id; ++id)
        if (const rsrc_mgr_ctrl_t *m = rsrc_mgr_ctrl_ptrs[id])
            dae_inform_printf("%-22s    %4d       %3d        %3d       %6d\n", m->rm_name, m->rm_classkey, m->rm_ID,
                              m->rm_fd, m->rm_shm_id);
}

} // namespace

void get_CDB_version_from_CDB()
{
    const std::string path = cdb_path();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as a missing database with status 0; other errors of open end with
        // status 1.
        if (errno == ENOENT)
            missing(path);
        syscall_failed("open", errno);
    }
    cdb_header h;
    size_t got = 0;
    // read may deliver less than asked, so the header is gathered piece by piece and an
    // interrupted call is repeated. End of file and other errors both leave got short, which is
    // then treated as damage.
    while (got < sizeof h) {
        const ssize_t n = read(fd, reinterpret_cast<char *>(&h) + got, sizeof h - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < sizeof h)
        damaged(path);
    version_of(h, CDB_version);
}

void read_reloc_cdb()
{
    const std::string path = cdb_path();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            missing(path);
        syscall_failed("open", errno);
    }
    if (rsm_trc(TRC_CONFIG))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "cfgdata: Opened CDB %s\n", path.c_str());
    struct stat st;
    if (fstat(fd, &st) != 0)
        syscall_failed("fstat", errno);
    // Shorter than its header: changed since the version was read.
    if (st.st_size < static_cast<off_t>(sizeof(cdb_header)))
        damaged(path);
    const size_t size = static_cast<size_t>(st.st_size);
    void *image = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (image == MAP_FAILED)
        syscall_failed("mmap", errno);
    cdb_header h;
    // The size check above guarantees that the whole header lies inside the mapping.
    memcpy(&h, image, sizeof h);
    char again[sizeof CDB_version];
    version_of(h, again);
    // Replaced since its version was read (an installation assembling a new one): not
    // the database whose version was taken; the daemon started again reads the new one.
    if (strcmp(again, CDB_version) != 0)
        damaged(path);
    if (rsm_cdb_load_image(static_cast<const uint8_t *>(image), size, path.c_str()) != 0)
        damaged(path);
    // The mapping ends here, so nothing that is used later may point into the image.
    munmap(image, size);
    close(fd);

    // Comes after the load, so that a database the loader refused never has its version published.
    write_version_file();
    // Has to precede the loop below: assign_nodes_to_nlms returns at once while this flag is
    // clear.
    resmond_flags |= RSM_CDB_LOADED;
    for (const domain_info_t &d : cluster_domain_info)
        assign_nodes_to_nlms(&d);
    refresh_acls();
}

void resmond_register_cdb()
{
    // Zeroed first, so a handler not set below is a null pointer.
    rsm_cdb_handlers h = {};
    h.get_CDB_version_from_CDB = get_CDB_version_from_CDB;
    h.read_reloc_cdb = read_reloc_cdb;
    h.cdb_version = cdb_version;
    h.class_exists = class_exists;
    h.init_domain_records = rsm_init_domain_records;
    h.status_managers = status_managers;
    h.node_id_known = node_id_known;
    rsm_register_cdb(h);
}
