// What the trace facility takes from the utility library besides error objects: the
// node number, the program name, and the time-stamp counter with its time basis. All
// calls go through these few wrappers, so the facility depends on the library's
// interfaces in one place only.
#ifndef TR_CLUTIL_H
#define TR_CLUTIL_H

#include <cstdint>
#include <cstring>

#include <cu_cluster.h>
#include <cu_error.h>
#include <cu_sys_info.h>
#include <zt.h>

namespace trc {

// Low 16 bits of this node's number, 0 when the cluster information cannot be read.
inline uint16_t node_number()
{
    cu_cluster_info_t info;
    std::memset(&info, 0, sizeof info);
    if (cu_get_cluster_info_1(&info) != 0)
        return 0;
    return static_cast<uint16_t>(info.cu_node_number);
}

// The time basis of this process, as the 16 bytes a trace file holds.
inline void time_basis(unsigned char out[16])
{
    cu_timeinfo_t ti;
    std::memset(&ti, 0, sizeof ti);
    cu_get_procspeed_1(&ti);
    std::memcpy(out, &ti, 16);
}

// The time-stamp counter, high word first, as cu_get_ctr_1 gives it; read here directly
// where the processor has one, since every record takes it.
inline void counter(uint32_t out[2])
{
#if defined(__x86_64__) || defined(__i386__)
    const uint64_t c = __builtin_ia32_rdtsc();
    out[0] = static_cast<uint32_t>(c >> 32);
    out[1] = static_cast<uint32_t>(c);
#else
    cu_get_ctr_1(out);
#endif
}

// Converts a counter value with a time basis (16 bytes as stored in a file).
inline void to_time(uint32_t high, uint32_t low, const unsigned char basis[16], uint32_t *sec,
                    uint32_t *nsec)
{
    cu_timeinfo_t ti;
    std::memcpy(&ti, basis, 16);
    uint32_t out[2] = {0, 0};
    cu_cvt_time_1(high, low, &ti, out);
    *sec = out[0];
    *nsec = out[1];
}

// A process's program name (argv[0]), at most 31 characters; empty when unknown.
inline void program_name(int pid, char out[32])
{
    char buf[32];
    std::memset(buf, 0, sizeof buf);
    std::memset(out, 0, 32);
    if (cu_get_proc_args_1(pid, buf, sizeof buf) < 0)
        return;
    buf[31] = '\0'; // a full buffer carries no NUL
    std::memcpy(out, buf, std::strlen(buf));
}

} // namespace trc

#endif
