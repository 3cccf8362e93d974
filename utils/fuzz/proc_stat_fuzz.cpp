// /proc/<pid>/stat lines, whose process name any user chooses (spaces, brackets and
// newlines included): parsed without a crash, a name kept within its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cu_sys_info_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string line(reinterpret_cast<const char *>(data), size);
    cu_proc_info_t info;
    memset(&info, 0x55, sizeof info);
    long exit_signal = 0;
    if (cu_parse_proc_stat(line.data(), &info, &exit_signal) == 1 &&
        memchr(info.pi_comm, '\0', sizeof info.pi_comm) == nullptr)
        abort();
    return 0;
}
