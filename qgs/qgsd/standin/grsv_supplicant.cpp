// Stand-in of a client: notices written to its socket, the rest queued up to the bound.
#include <grsv_supplicant.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grsv_provider.h>
#include <grsv_sockets.h>
#include <grsv_trace.h>

#include <pm_adapter_table.h>

int SSuppNotice::CreateAdapterInfoNotification(int total, int sequence, int start, int count, int configId)
{
    std::vector<uint8_t> body;
    PMWriteAdapterInfoBody(body, total, sequence, start, count, configId);
    const uint16_t header[2] = {static_cast<uint16_t>(type), static_cast<uint16_t>(body.size())};
    bytes.resize(sizeof header);
    memcpy(bytes.data(), header, sizeof header);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return static_cast<int>(body.size());
}
