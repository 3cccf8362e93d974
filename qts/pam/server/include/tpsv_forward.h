// Calls into parts of the daemon that live elsewhere: declared here so this library can
// make them; the daemon program links their definitions, and a test that reaches one
// links the recording double of the same name from tests/doubles/. When the real
// definition lands, its declaration moves to that part's own header and the double goes.
#ifndef TPSV_FORWARD_H
#define TPSV_FORWARD_H

#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <atomic>

#include <tpsv_ids.h>
#include <tpsv_types.h>

struct packet_str;
struct mon_client_entry;

// --- for the controller requests and the status report ---

// The connected clients in list order: command name and process id.
struct tpsv_client_brief {
    std::string command;
    long pid;
};
std::vector<tpsv_client_brief> mon_clients_brief();

// ---- communication objects -------------------------------------------------------------


// ---- protocol, connectivity and routes (the client service's calls) ---------------------

// The source route from node from to node to: true with route and its hop count.
struct Hb_Source_Route;
bool tpsv_nct_route(int from, int to, Hb_Source_Route &route, int &hops);
// The open module of the address (if any) forgets its delayed disabling and, with
// close_module, is closed.
void nim_cancel_disable_and_close(uint32_t address, int close_module);



#endif
