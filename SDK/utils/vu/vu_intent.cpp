// A commit's intent record: before its first object moves, a commit writes the new
// version image and which objects it moves to "<version path>.intent" (whole: through a
// temporary name, fsync and rename), and it removes the record once the version file
// holds the new image. A process killed in between leaves the record, and the next
// vu_init_1 rolls the commit forward from it: the copies still waiting are moved into
// place (a moved copy is gone, so each move happens once), then the version file is
// written. A kill before the record is whole leaves every object as it was, and the
// copies are discarded. Object paths always come from the caller's definitions, never
// from the record.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include <sr_api_deferred.h>
#include <zt_safefile.h>

#include "vu_internal.h"

namespace zt::vu {

namespace {

std::string intent_path(const vu_context *ctx) { return ctx->version_path + ".intent"; }

bool table_exists(sr_opaque_handle_t tree, const std::string &name)
{
    sr_opaque_handle_t t = 0;
    if (sr_open_table(tree, name.c_str(), 1, &t) != 0)
        return false;
    sr_close_table(t);
    return true;
}

bool path_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0 || errno != ENOENT; }

// Moves one object's copy into place when it is still there; 0 or the error raised.
int move_copy(const Entry &e, sr_opaque_handle_t tree)
{
    if (e.type == VU_OBJ_FILE) {
        const std::string tmp = e.path + ".tmp";
        if (!path_exists(tmp))
            return 0;
        if (rename(tmp.c_str(), e.path.c_str()) != 0)
            return raise(VU_E_RENAME, M_RENAME, errno, e.path.c_str());
        if (int err = sync_directory_of(e.path))
            return raise(VU_E_WRITE, M_WRITE, err, e.path.c_str());
        return 0;
    }
    const std::string tmp = e.path + "__tmp";
    if (!table_exists(tree, tmp))
        return 0;
    return install_table_copy(tree, e.path);
}

} // namespace

// The table's entry is pointed at the copy's files in one topology commit (no contents
// copied; the old files go once it is durable). A tree that cannot do that gets a copy
// onto the table and a deletion rather than a move: a move onto an existing table keeps
// a pending-moves record of its own, which the intent record already stands for.
int install_table_copy(sr_opaque_handle_t tree, const std::string &path)
{
    const std::string tmp = path + "__tmp";
    int rc = zt_sr_install_table_files(tree, tmp.c_str(), path.c_str());
    if (rc == 0)
        return 0;
    if (rc != SR_ILLEGAL_OPERATION)
        return registry_error(rc, "zt_sr_install_table_files", path.c_str());
    if (int rc = sr_copy_entry(tree, tmp.c_str(), path.c_str(), 1))
        return registry_error(rc, "sr_copy_entry", path.c_str());
    if (int rc = sr_delete_table(tree, tmp.c_str()); rc != 0 && rc != SR_NO_TABLE)
        return registry_error(rc, "sr_delete_table", tmp.c_str());
    return 0;
}

std::vector<uint8_t> serialise_intent(const Intent &intent)
{
    const size_t n = intent.entries.size();
    std::vector<uint8_t> out(sizeof(IntentHeader) + sizeof(IntentEntry) * n + 4);
    IntentHeader h{kIntentMagic, static_cast<uint32_t>(out.size()), intent.set_version, static_cast<uint32_t>(n)};
    memcpy(out.data(), &h, sizeof h);
    for (size_t i = 0; i < n; ++i) {
        const IntentItem &it = intent.entries[i];
        IntentEntry e{it.id, it.type, static_cast<uint16_t>(it.moved ? 1 : 0), it.version};
        memcpy(out.data() + sizeof h + sizeof e * i, &e, sizeof e);
    }
    const uint32_t sum = zt::fnv1a32(out.data(), out.size() - 4);
    memcpy(out.data() + out.size() - 4, &sum, 4);
    return out;
}

bool parse_intent(const uint8_t *bytes, size_t size, Intent &out)
{
    if (size < sizeof(IntentHeader) + 4)
        return false;
    IntentHeader h;
    memcpy(&h, bytes, sizeof h);
    const uint64_t length = sizeof h + sizeof(IntentEntry) * static_cast<uint64_t>(h.count) + 4;
    if (h.magic != kIntentMagic || h.length != length || length != size)
        return false;
    uint32_t sum;
    memcpy(&sum, bytes + size - 4, 4);
    if (sum != zt::fnv1a32(bytes, size - 4))
        return false;
    out.set_version = h.set_version;
    out.entries.resize(h.count);
    for (uint32_t i = 0; i < h.count; ++i) {
        IntentEntry e;
        memcpy(&e, bytes + sizeof h + sizeof e * i, sizeof e);
        if (e.moved > 1)
            return false;
        out.entries[i] = {e.id, e.type, e.moved == 1, e.version};
    }
    return true;
}

int write_intent(vu_context *ctx, const Intent &intent)
{
    std::vector<uint8_t> bytes;
    try {
        bytes = serialise_intent(intent);
    } catch (const std::bad_alloc &) {
        return no_memory(0);
    }
    const std::string path = intent_path(ctx), tmp = path + ".tmp";
    if (int rc = write_whole_file(tmp, bytes.data(), bytes.size(), nullptr))
        return rc;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return raise(VU_E_RENAME, M_RENAME, e, path.c_str());
    }
    if (int e = sync_directory_of(path))
        return raise(VU_E_WRITE, M_WRITE, e, path.c_str());
    return 0;
}

void remove_intent(vu_context *ctx)
{
    const std::string path = intent_path(ctx);
    if (unlink(path.c_str()) == 0)
        sync_directory_of(path);
}

int roll_forward(vu_context *ctx, sr_opaque_handle_t tree)
{
    const std::string path = intent_path(ctx);
    unlink((path + ".tmp").c_str()); // never renamed: its commit moved nothing
    if (!path_exists(path))
        return 0;
    std::vector<uint8_t> bytes;
    if (int rc = read_whole_file(path.c_str(), bytes))
        return rc;
    Intent intent;
    // A record that is not whole, or older than the version file, has nothing to do.
    if (!parse_intent(bytes.data(), bytes.size(), intent) || intent.set_version < ctx->image.set_version) {
        remove_intent(ctx);
        return 0;
    }
    std::vector<Entry *> objects(intent.entries.size(), nullptr);
    for (size_t i = 0; i < intent.entries.size(); ++i) {
        const IntentItem &it = intent.entries[i];
        long k = ctx->find(it.id);
        // Objects since defined otherwise, or no more, are left as they are.
        if (k >= 0 && ctx->image.entries[k].type == it.type)
            objects[i] = &ctx->image.entries[k];
    }
    for (size_t i = 0; i < intent.entries.size(); ++i)
        if (objects[i] && intent.entries[i].moved)
            if (int rc = move_copy(*objects[i], tree))
                return rc; // the record stays for the next attempt
    for (size_t i = 0; i < intent.entries.size(); ++i)
        if (objects[i])
            objects[i]->version = intent.entries[i].version;
    ctx->image.set_version = intent.set_version;
    if (int rc = write_version_file(ctx))
        return rc;
    remove_intent(ctx);
    return 0;
}

} // namespace zt::vu
