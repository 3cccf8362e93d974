// Error stack files from outside, through every pass of the report over one stack: the
// dump in brief and full form, the search for an identifier, and the process and
// relation views. Any image must be shown or refused without a crash, a leak, a hang
// or a read past its end. The report goes to /dev/null.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fc_stackview.h"

namespace {

const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
        dup2(null, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    int fd = memfd_create("stack", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        // The identifier searched for: the first record's, when the image has one there.
        std::string fid(FC_EID_LEN, '.');
        if (size >= 24 + 8 + FC_EID_LEN)
            fid.assign(reinterpret_cast<const char *>(data) + 32, FC_EID_LEN);
        for (int all : {0, 1})
            fc_dump_stack(0, nullptr, all, nullptr, 0, fd, kNoCatalog);
        if (fid.find('\0') == std::string::npos) {
            fc_dump_stack(0, nullptr, 1, fid.c_str(), 0, fd, kNoCatalog);
            fc_dump_stack(0, nullptr, 0, fid.c_str(), 1, fd, kNoCatalog);
        }
        fc_proc_table_t procs;
        if (fc_read_stack(0, nullptr, 0, fd, kNoCatalog, &procs, nullptr) == FFDC_SUCCESS)
            for (int all : {0, 1})
                fc_display_recs_by_proc(0, nullptr, &procs, all, kNoCatalog);
        fc_rel_table_t rels;
        if (fc_read_stack(0, nullptr, 1, fd, kNoCatalog, nullptr, &rels) == FFDC_SUCCESS)
            for (int all : {0, 1})
                fc_display_recs_by_rel(0, nullptr, &rels, all, kNoCatalog);
    }
    close(fd);
    return 0;
}
