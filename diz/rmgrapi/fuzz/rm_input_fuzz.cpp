// The library's readers of outside bytes: byte 0 chooses the reader, the rest is its
// input. 0: the class database, as an image of the file, for manager TestRM with class
// key 1; a database that loads gets its RMCP and RCCPs made (every attribute array and
// its types read) and its names looked up again, then everything is freed. 1: an error
// record: 4 bytes of its offset, then the packet; a record read is turned into an error
// object whose text is made.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rm_wire_error.h"
#include "rmi_cdb.h"
#include "rmi_objects.h"
#include "rmi_state.h"

namespace {

enum : uint8_t { kClassDatabase = 0, kErrorRecord = 1 };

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
    return 0;
}
