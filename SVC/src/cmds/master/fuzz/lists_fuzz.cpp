// The master's files and the process table as read at a restart, the first byte
// choosing the reader: entries of the active list (or an active file) until the reader
// stops, the watch list, or a /proc stat line.
#include <cstdint>
#include <string>

#include "lists.h"
#include "procs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1 << 20))
        return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        svcm::ActiveReader reader(text);
        svcm::ActiveRecord rec;
        // Each entry read is written again, as the next active list would be; one that
        // cannot be read is passed over, as the master does.
        for (int i = 0, r; i < 10000 && (r = reader.next(rec)) != 0; ++i)
            if (r == 1)
                svcm::format_active(rec);
        break;
    }
    case 1: {
        svcm::WatchList w;
        svcm::parse_watch_list(text, w);
        break;
    }
    default: {
        svcm::ProcRecord r;
        svcm::parse_stat(text, r);
        break;
    }
    }
    return 0;
}
