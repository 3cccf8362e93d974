// The test build's slot reader (mgmtclient_slots): slot Hn's text is the file
// /run/slots/Hn, a missing file an empty slot. One trailing newline is not part of the
// text. Only a regular file of root's that nobody else may write is read; any other, or
// a text over 2047 bytes, is a failed read of that slot.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "RTASSentry.h"

namespace {

class SlotFiles final : public SlotReader {
public:
    int readSlot(const char *slot, char *buffer) override
    {
        if (!RTASSentry::isVSKSlotName(slot))
            return 3;
        const std::string path = std::string("/run/slots/") + slot;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? 0 : 1;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
            close(fd);
            return 1;
        }
        size_t have = 0;
        for (;;) {
            const ssize_t n = read(fd, buffer + have, kSlotTextSize - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                close(fd);
                return 1;
            }
            if (n == 0)
                break;
            have += static_cast<size_t>(n);
            if (have == kSlotTextSize) {
                close(fd);
                return 2;
            }
        }
        close(fd);
        if (have > 0 && buffer[have - 1] == '\n')
            --have;
        buffer[have] = '\0';
        return 0;
    }
};

} // namespace

SlotReader &daemonSlotReader()
{
    static SlotFiles reader;
    return reader;
}
