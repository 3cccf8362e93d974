// The library's readers of outside bytes: byte 0 chooses the reader, the rest is its
// input. 0: the class database, as an image of the file, for manager TestRM with class
// key 1; a database that loads gets its RMCP and RCCPs made (every attribute array and
// its types read) and its names looked up again, then everything is freed. 1: an error
// record: 4 bytes of its offset, then the packet; a record read is turned into an error
// object whose text is made. 2, 3, 4: the daemon's streams on a session that has no
// client identifier yet (2), is identified (3), or has class 1 bound too (4): the rest
// goes through a socket pair into the session reader's own reading, resolution and work
// items, which are freed with what the session queued (no scheduler runs).
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "rm_wire_error.h"
#include "rmi_cdb.h"
#include "rmi_objects.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_work.h"

namespace {

enum : uint8_t { kClassDatabase = 0, kErrorRecord = 1, kStreamNew = 2, kStreamIdentified = 3, kStreamBound = 4 };

void class_database(const uint8_t *data, size_t size)
{
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 1);
    rmi_cdb *cdb = nullptr;
    if (rmi_load_cdb_image(&cdb, data, size, "TestRM", 1, &ctx) != 0)
        return;
    rmi_rmcp *rmcp = nullptr;
    if (rmi_create_rmcp(&rmcp, nullptr, nullptr, cdb, 1, &ctx) == 0) {
        for (uint32_t id = 0; id < cdb->table_size; ++id) {
            rmi_rccp *rccp = nullptr;
            if (cdb->classes[id] == nullptr || rmi_create_rccp(&rccp, rmcp, cdb, static_cast<uint16_t>(id), &ctx) != 0)
                continue;
            rmi_rcp *rcp = nullptr;
            rmi_create_rcp(&rcp, 0, rccp, &ctx);
            (void)strlen(cdb->classes[id]->name);
        }
        rmi_destroy_rmcp(rmcp);
    }
    (void)strlen(cdb->rm->name);
    rmi_free_cdb(&cdb);
}

void error_record(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    uint32_t at;
    memcpy(&at, data, 4);
    std::vector<uint8_t> packet(data + 4, data + size);
    const int64_t count = rm_error_record_args(packet.data(), packet.size(), at);
    if (count < 0)
        return;
    std::vector<cu_error_arg_t> args(static_cast<size_t>(count) + 1);
    rm_error_view v;
    if (!rm_read_error_record(packet.data(), packet.size(), at, &v, args.data()))
        return;
    cu_error_t *e = nullptr;
    if (cu_apkg_error_1(&e, v.id, v.ffdc, v.catalog, v.set, v.msgnum, v.text, v.args, v.count) >= 0) {
        char *m = nullptr;
        cu_get_errmsg_1(e, &m);
        cu_rel_errmsg_1(m);
    }
    cu_rel_error_1(e);
}

// The library as rm_init leaves it, from the test class database (the seed's image).
bool library_ready()
{
    static bool ready = [] {
        std::ifstream f(RM_FUZZ_CDB, std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(f)), {});
        if (image.size() < 2)
            return false;
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 1);
        rmi_cdb *cdb = nullptr;
        if (rmi_load_cdb_image(&cdb, reinterpret_cast<const uint8_t *>(image.data()) + 1, image.size() - 1, "TestRM",
                               1, &ctx) != 0)
            return false;
        rmi_rmcp *rmcp = nullptr;
        if (rmi_create_rmcp(&rmcp, nullptr, nullptr, cdb, 1, &ctx) != 0)
            return false;
        for (uint32_t id = 0; id < cdb->table_size; ++id) {
            rmi_rccp *rccp = nullptr;
            if (cdb->classes[id] != nullptr && rmi_create_rccp(&rccp, rmcp, cdb, static_cast<uint16_t>(id), &ctx) == 0)
                rmcp->n_rccps += 1;
        }
        rmi_API.cdb = cdb;
        rmi_API.rmcp = rmcp;
        rmi_API.state = RMI_STATE_ACTIVE;
        rmi_prepare_sessions();
        return rmcp->n_slots > 1 && rmcp->rccps[1] != nullptr;
    }();
    return ready;
}

void daemon_streams(uint8_t state, const uint8_t *data, size_t size)
{
    if (!library_ready())
        return;
    rmi_session *s = &rmi_session_table[0];
    rmi_rccp *rccp = rmi_API.rmcp->rccps[1];
    s->state = RMI_SESS_CONNECTED;
    s->client_id = state == kStreamNew ? 0 : 1;
    rccp->bound = state == kStreamBound ? s->mask : 0;
    rccp->session = state == kStreamBound ? s : nullptr;
    int fd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0)
        return;
    std::thread writer([&] {
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd[1], data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        shutdown(fd[1], SHUT_WR);
    });
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
    rmi_msg *msg = nullptr;
    rmi_read_ahead ahead{};
    while (rmi_read_stream(fd[0], &ahead, &msg, &ctx) == 0)
        rmi_process_client_msg_stream(s, msg, &ctx);
    shutdown(fd[0], SHUT_RDWR);
    writer.join();
    close(fd[0]);
    close(fd[1]);
    rmi_free_session_xmit_queue(0, s, &s->xmit, &ctx);
    rmi_API.rmcp->conn = RM_DIZ_DISCONNECTED;
    if (rmi_work_items_in_use() != 0)
        abort(); // a work item of the stream was not freed
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    rmi_init_once();
    const uint8_t kind = data[0];
    // The input past byte 0 in a buffer of its own size, so that a read past it is seen.
    std::vector<uint8_t> rest(data + 1, data + size);
    if (kind == kClassDatabase)
        class_database(rest.data(), rest.size());
    else if (kind == kErrorRecord)
        error_record(rest.data(), rest.size());
    else if (kind >= kStreamNew && kind <= kStreamBound)
        daemon_streams(kind, rest.data(), rest.size());
    return 0;
}
