// tpsv_client_harness: the daemon's client service on its real socket, run by the main
// loop's own steps (GSread, which accepts and hands over the next request, then
// handle_monitor) over the fixture configuration of client_fixture.h, for tests that
// drive it as clients do. Until the daemon reads its machines list, this is how the
// client service runs whole.
//
// The logs go to HB_LOGDIR, the socket to SERVER_SOCK_FNAME (HB_SERVER_SOCKET, else the
// daemon's default path). Commands on standard input, one per line, each answered by
// one line on standard output ("ok ..." or "error ..."); "ready" comes first:
//   death|join ADDR...       adapter events of network 0 for the listed addresses
//   newgroup OFFSET          a new-group event of the network's current group
//   nodes EVENT N...         node events (EVENT 1 death, 2 join, 4 new group)
//   config                   a configuration update to every client
//   ffdc ID                  a failure identifier to every configuration subscription
//   disable OFFSET           the soft disabling the rest of the daemon uses
//   received OFFSET N        the network's received_messages
//   state OFFSET             ok control=C enabled=E send_receive=S address=A
//   counts                   ok refused_requests=... clients=N connections=N
//   notes PREFIX             ok NOTE|NOTE|... (the doubles' calls that start with PREFIX)
//   quit
#include <tpsv_adapter_control.h>
#include <tpsv_client.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_print.h>
#include <tpsv_safequeue.h>
#include <tpsv_sockets.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "client_fixture.h"
#include "doubles.h"

namespace {

SafeQueue commands;

void read_commands()
{
    for (std::string line; std::getline(std::cin, line);) {
        commands.queueElement(copy_string(line.c_str()));
        selectCounter.incrementCount();
    }
    commands.queueElement(copy_string("quit"));
    selectCounter.incrementCount();
}

void answer(const std::string &text)
{
    fprintf(stdout, "%s\n", text.c_str());
    fflush(stdout);
}

GSid_array ids_of(std::istringstream &in)
{
    GSid_array a;
    clear_GSid_array(a);
    for (std::string word; in >> word;)
        add_id_to_GSid_array(a, {tpsvfix::ip(word.c_str()), tpsvfix::kInstance});
    return a;
}

// One command; false to end.
bool command(const std::string &line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "quit")
        return false;
    if (verb == "death" || verb == "join") {
        GSid_array ids = ids_of(in);
        CurAdap = 0;
        send_adapter_mon_messages(verb == "death" ? Hb_Death : Hb_Join, &ids);
        answer("ok");
    } else if (verb == "newgroup") {
        int o = 0;
        in >> o;
        GSid_array group = am_group[o].my_group;
        send_adapter_mon_messages(Hb_New_Group, &group, o);
        answer("ok");
    } else if (verb == "nodes") {
        int event = 0;
        in >> event;
        static Hb_Boolean flags[TPSV_MAX_NODES];
        memset(flags, 0, sizeof flags);
        for (int n; in >> n;)
            if (n >= 0 && n < TPSV_MAX_NODES)
                flags[n] = Hb_True;
        send_node_mon_messages(event, flags, nullptr);
        answer("ok");
    } else if (verb == "config") {
        send_config_update_messages();
        answer("ok");
    } else if (verb == "ffdc") {
        std::string id;
        in >> id;
        char text[43] = {};
        snprintf(text, sizeof text, "%s", id.c_str());
        send_FFDC_id_messages(&text);
        answer("ok");
    } else if (verb == "disable") {
        int o = 0;
        in >> o;
        handle_disable_adapter(static_cast<short>(o));
        answer("ok");
    } else if (verb == "received") {
        int o = 0, n = 0;
        in >> o >> n;
        am_group[o].received_messages = n;
        answer("ok");
    } else if (verb == "state") {
        int o = 0;
        in >> o;
        char text[160];
        snprintf(text, sizeof text, "ok control=%d enabled=%d send_receive=%d address=%s", adapter_control[o],
                 adapter_enabled[o], send_receive_enabled[o], print_addr(am_group[o].myself.address));
        answer(text);
    } else if (verb == "counts") {
        char text[320];
        snprintf(text, sizeof text,
                 "ok refused_requests=%u refused_connections=%u refused_frames=%u refused_kinds=%u "
                 "receive_overflows=%u send_overflows=%u clients=%d connections=%d invalid=%u",
                 client_counts.refused_requests.load(), client_counts.refused_connections.load(),
                 client_counts.refused_frames.load(), client_counts.refused_kinds.load(),
                 client_counts.receive_overflows.load(), client_counts.send_overflows.load(), mon_client_count(),
                 tpsv_client_connections(), numInvalidMesg);
        answer(text);
    } else if (verb == "notes") {
        std::string prefix, text = "ok ";
        std::getline(in >> std::ws, prefix);
        for (const std::string &n : tpsv_doubles::notes_of(prefix))
            text += n + "|";
        answer(text);
    } else {
        answer("error unknown command " + verb);
    }
    return true;
}

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    strcpy(progname, "tpsvd");
    const char *path = getenv("HB_SERVER_SOCKET");
    snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s",
             path != nullptr && *path ? path : "/var/ha/soc/tpsv/server_socket");
    // The directory of the default path is the daemon's own; make it as installed.
    if (path == nullptr || !*path) {
        mkdir("/var/ha/soc", 0755);
        mkdir("/var/ha/soc/tpsv", 0755);
    }
    const int out = dup(STDOUT_FILENO); // log_open takes standard output over
    log_open("tpsv", 0, "", "C");
    stdout = fdopen(out, "w");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    tpsvfix::reset();
    client_packet_header_size = CLIENT_PACKET_HEADER_SIZE;

    create_Lsock();
    create_Select();
    Lsock_Listen();
    std::thread(read_commands).detach();
    answer("ready");

    // The daemon's own read step serves the clients; a command counts up selectCounter
    // too, so the read returns and the command is taken between two reads.
    for (bool go_on = true; go_on;) {
        while (go_on && commands.numElements() > 0) {
            void *item = nullptr;
            commands.dequeElement(&item);
            go_on = command(static_cast<char *>(item));
            ccst_free(item);
        }
        if (!go_on)
            break;
        int size = 0;
        if (packet_str *request = GSread(Hb_True, &size)) {
            handle_monitor(client_of_request(request), request, size);
            ccst_free(request);
        }
    }
    delete_Lsock();
    while (commands.numElements() > 0) { // what came after "quit"
        void *item = nullptr;
        commands.dequeElement(&item);
        ccst_free(item);
    }
    answer("bye");
    return 0;
}
