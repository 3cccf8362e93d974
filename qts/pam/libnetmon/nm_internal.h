// State and helpers shared by the adapter list (nm_adapters.cpp) and the stimulation
// (nm_stim.cpp). One caller at a time, so plain globals.
#ifndef NM_INTERNAL_H
#define NM_INTERNAL_H

#include <netmon.h>

namespace nm {

struct State {
    nmAdapter adapterList = nullptr;
    int nmContext = 0;
    int myPID = 0;
    int dgramSocket = -1;
    nmErrFunc ErrorCB = nullptr;
    nmMapFunc netMapFunc = nullptr;
    FILE *diagFp = nullptr;
    int histIndex = 0;
    unsigned pollCount = 0;
    uint32_t ping_array[NM_MAX_PING_FILE] = {};
    bool initialised = false;
};
extern State g;

// One sample of a supported adapter into history slot i (statistics, history, istate).
void minor_poll(nmAdapter a, int slot);
// Re-reads the interface flags; false when the request fails.
bool read_flags(nmAdapter a);
// The stimulation of a quiet adapter (the record's stimFunc).
int ipStimFunc(nmAdapter a);
// Reads the dedicated addresses of the configuration file into g.ping_array.
void read_ping_config();
// Dotted text of an address in network order (a static buffer per call site index).
const char *dotted(uint32_t address, char *buffer);

} // namespace nm

#endif
