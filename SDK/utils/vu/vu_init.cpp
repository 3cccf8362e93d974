// Update contexts and the version file: vu_init_1 reads the file (a bounded read; a
// file whose entries or paths fall outside it counts as absent, as a short one does),
// rebuilds it when the definitions changed, and settles the copies an interrupted
// update left. The file is only ever replaced whole, through "<path>.tmp" and a
// rename, so a process killed at any moment leaves the old or the new file.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include <cu_error.h>
#include <sr_api_deferred.h>
#include <zt_safefile.h>

#include "vu_internal.h"

using namespace zt::vu;

// Closes the version file's descriptor if one was opened; the other members free their own
// storage. init relies on this when it gives up halfway, because its unique_ptr then destroys the
// half-built context.
vu_context::~vu_context()
{
    if (fd >= 0)
        close(fd);
}

// A linear search that returns a position rather than a pointer, because the same index selects
// the object's slot in applied and in the two Flags.
long vu_context::find(uint32_t id) const
{
    for (size_t i = 0; i < image.entries.size(); ++i)
        if (image.entries[i].id == id)
            return static_cast<long>(i);
    return -1;
}

namespace zt::vu {

namespace {

// One expansion of a path format, from the first variable argument; false when it
// fails or is longer than kPathMax.
bool expand(const char *format, va_list args, std::string &out)
{
    char text[kPathMax + 1];
    va_list copy;
    // vsnprintf consumes the list it is given, so each expansion works on a copy. Every object
    // path and the version path therefore start again from the first variable argument of
    // vu_init_1.
    va_copy(copy, args);
    int n = vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    // vsnprintf returns the length the whole text needs, without the NUL. A result of 4095 just
    // fits the 4096-byte array, while 4096 means the text was cut, and a shortened path must not
    // be used.
    if (n < 0 || static_cast<size_t>(n) > kPathMax)
        return false;
    out.assign(text, static_cast<size_t>(n));
    return true;
}

bool exists(const std::string &path)
{
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Returns 0 or the errno value. A write may take fewer bytes than asked, so the loop moves on by
// what was written and repeats a call that a signal interrupted.
int write_all(int fd, const void *bytes, size_t n)
{
    auto *p = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// Reads up to `limit` bytes from the start of fd.
int read_up_to(int fd, size_t limit, std::vector<uint8_t> &out)
{
    // The full limit is allocated up front, and this may throw std::bad_alloc, which the callers
    // catch. The vector is cut back at the end to what was read, so a file that ends early gives a
    // shorter result and no error.
    out.resize(limit);
    size_t got = 0;
    while (got < limit) {
        ssize_t r = pread(fd, out.data() + got, limit - got, static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return 0;
}

} // namespace

// The paths are appended behind the fixed table, so the current size of out is the offset of the
// next path. With two entries "/a" and "/b" the table ends at 12 + 32 = 44, the paths start at 44
// and 47, and the image has 50 bytes. The offset is stored in 16 bits, which is why init checks
// each start before it builds a new image.
std::vector<uint8_t> Image::serialise() const
{
    std::vector<uint8_t> out(sizeof(VersionFileHeader) + sizeof(VersionFileEntry) * entries.size());
    VersionFileHeader h{set_version, static_cast<uint32_t>(entries.size())};
    memcpy(out.data(), &h, sizeof h);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        VersionFileEntry f{e.id, e.type, static_cast<uint16_t>(out.size()), e.version};
        memcpy(out.data() + sizeof h + sizeof f * i, &f, sizeof f);
        out.insert(out.end(), e.path.begin(), e.path.end());
        out.push_back(0);
    }
    return out;
}

bool parse_image(const uint8_t *bytes, size_t size, Image &out)
{
    // 29 is 12 + 16 + 1: a header, one entry and a lone NUL. The 12-byte image of a set without
    // objects is therefore never read back, and init builds it anew.
    if (size < kVersionFileMin)
        return false;
    VersionFileHeader h;
    memcpy(&h, bytes, sizeof h);
    // Computed in 64 bits so that a huge count cannot wrap round. Comparing it with the size
    // before the resize also keeps the allocation in proportion to the bytes really present.
    const uint64_t table_end = sizeof h + sizeof(VersionFileEntry) * static_cast<uint64_t>(h.count);
    if (table_end > size)
        return false;
    out.set_version = h.set_version;
    out.entries.resize(h.count);
    for (uint32_t i = 0; i < h.count; ++i) {
        VersionFileEntry f;
        memcpy(&f, bytes + sizeof h + sizeof f * i, sizeof f);
        // A path must start behind the entry table and inside the bytes. Its NUL must then be
        // found within 4096 bytes or before the end, whichever comes first. On a false return, out
        // may be partly filled, so the caller has to discard it.
        if (f.path_offset < table_end || f.path_offset >= size)
            return false;
        const size_t room = std::min(size - f.path_offset, kPathMax + 1);
        const auto *path = bytes + f.path_offset;
        const void *nul = memchr(path, 0, room);
        if (!nul)
            return false;
        Entry &e = out.entries[i];
        e.id = f.id;
        e.type = f.type;
        e.version = f.version;
        e.path.assign(reinterpret_cast<const char *>(path), static_cast<const uint8_t *>(nul) - path);
    }
    return true;
}

int sync_directory_of(const std::string &path)
{
    std::string dir = path;
    size_t slash = dir.find_last_of('/');
    // "a" gives ".", "/a" gives "/", and "/x/a" gives "/x".
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // A file system that cannot fsync a directory answers EINVAL, which counts as success here.
    // errno is only looked at when fsync has failed.
    int rc = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    return rc;
}

// Leaves either a complete file, flushed to disk, or an error with the partial file removed.
// Callers rename the result into place, so the contents have to be durable before the final name
// points at them.
int write_whole_file(const std::string &path, const void *bytes, size_t n, int *fd_out)
{
    // A fresh file each time: whatever lies at the name (a stale copy, a link) goes.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return raise(VU_E_OPEN, M_OPEN, errno, path.c_str());
    int fd;
    // O_EXCL makes the open fail if something appears at the name after the unlink, rather than
    // writing into it.
    do
        fd = zt::open_no_symlinks(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return raise(VU_E_OPEN, M_OPEN, errno, path.c_str());
    int e = write_all(fd, bytes, n);
    if (e == 0 && fsync(fd) != 0)
        e = errno;
    // The error was saved in e beforehand because close and unlink may change errno.
    if (e != 0) {
        close(fd);
        unlink(path.c_str());
        return raise(VU_E_WRITE, M_WRITE, e, path.c_str());
    }
    // With fd_out the open descriptor passes to the caller, who must close it; otherwise it is
    // closed here.
    if (fd_out)
        *fd_out = fd;
    else
        close(fd);
    return 0;
}

// Serialises ctx->image as it stands, so callers must put the new state there first.
int write_version_file(vu_context *ctx)
{
    std::vector<uint8_t> bytes;
    try {
        bytes = ctx->image.serialise();
    } catch (const std::bad_alloc &) {
        return no_memory(0);
    }
    const std::string tmp = ctx->version_path + ".tmp";
    int fd = -1;
    if (int rc = write_whole_file(tmp, bytes.data(), bytes.size(), &fd))
        return rc;
    // Until this rename succeeds the old file and ctx->fd are untouched, and a failure only
    // removes the temporary file.
    if (rename(tmp.c_str(), ctx->version_path.c_str()) != 0) {
        int e = errno;
        close(fd);
        unlink(tmp.c_str());
        return raise(VU_E_RENAME, M_RENAME, e, ctx->version_path.c_str());
    }
    // The old descriptor still refers to the replaced file, so it is exchanged for the one opened
    // on the temporary name, which follows the file through the rename.
    if (ctx->fd >= 0)
        close(ctx->fd);
    ctx->fd = fd;
    // An error here comes after the switch: the new file is already in place and ctx->fd refers to
    // it, but the rename may not survive a power loss.
    if (int e = sync_directory_of(ctx->version_path))
        return raise(VU_E_WRITE, M_WRITE, e, ctx->version_path.c_str());
    return 0;
}

int read_whole_file(const char *path, std::vector<uint8_t> &out)
{
    int fd = zt::open_regular_for_read(path, false);
    if (fd < 0)
        return raise(VU_E_OPEN, M_OPEN, errno, path);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        return raise(VU_E_STAT, M_STAT, e, path);
    }
    // A record carries the contents with a 32-bit size.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The limit leaves 65535 bytes of the 32-bit range for the rest of a record. A larger file is
    // reported as a failed allocation of its size.
    if (size > 0xFFFF0000u) {
        close(fd);
        return no_memory(size);
    }
    int e;
    try {
        e = read_up_to(fd, static_cast<size_t>(size), out);
    } catch (const std::bad_alloc &) {
        close(fd);
        return no_memory(size);
    }
    close(fd);
    if (e != 0)
        return raise(VU_E_READ, M_READ, e, path);
    return 0;
}

// Brings each object back to one copy. If the object exists, its temporary copy is deleted; if it
// is missing, the copy takes its place when adopt_lone allows it; otherwise the object is lost.
// Nothing applied survives this, so the applied versions are cleared as well.
void settle_copies(vu_context *ctx, sr_opaque_handle_t tree, bool adopt_lone)
{
    std::fill(ctx->applied.begin(), ctx->applied.end(), 0);
    ctx->applied_set = 0;
    for (Entry &e : ctx->image.entries) {
        bool lost = false;
        if (e.type == VU_OBJ_FILE) {
            const std::string tmp = e.path + ".tmp";
            if (exists(e.path))
                unlink(tmp.c_str());
            else if (!adopt_lone || !exists(tmp) || rename(tmp.c_str(), e.path.c_str()) != 0)
                lost = true;
        } else {
            const std::string tmp = e.path + "__tmp";
            sr_opaque_handle_t table = 0;
            // Opening the table is the test for its existence. The copy may well not be there, so
            // the result of deleting it is ignored.
            if (sr_open_table(tree, e.path.c_str(), 1, &table) == 0) {
                sr_close_table(table);
                sr_delete_table(tree, tmp.c_str());
            } else if (!adopt_lone || sr_move_entry(tree, tmp.c_str(), e.path.c_str(), 1) != 0) {
                lost = true;
            }
        }
        // The object is gone: make the peers send it whole again.
        if (lost && e.version != 0) {
            // An object whose version is already 0 was never received, so its absence does not
            // reset the set version. Both values change only in memory here; the version file is
            // not rewritten.
            ctx->image.set_version = 0;
            e.version = 0;
        }
    }
}

} // namespace zt::vu

namespace {

// One object as the caller defines it, with its path format already expanded.
struct Definition {
    uint32_t id;
    uint16_t type;
    std::string path;
};

// Reads the old image, reconciles it with the caller's definitions, sizes the per-object arrays
// and only then deals with leftovers of an interrupted update. The handle is set at the very end,
// so a caller never receives a half-built context.
int init(int trc, vu_object_t *objects, zt_uint32_t count, const char *version_fmt,
         sr_opaque_handle_t tree, vu_handle_t *handle, va_list args)
{
    if (!handle)
        return null_handle();
    *handle = nullptr;
    if (trc != 0 && trc != 35)
        return raise(VU_E_TRACE, M_TRACE, trc);
    if (!version_fmt || !*version_fmt)
        return raise(VU_E_VERSION_PATH, M_VERSION_PATH);
    if (count > 0 && !objects)
        return bad_object(0);

    std::vector<Definition> defs(count);
    for (uint32_t i = 0; i < count; ++i) {
        const vu_object_t &o = objects[i];
        if ((o.type != VU_OBJ_FILE && o.type != VU_OBJ_TABLE) || !o.path_p)
            return bad_object(o.id);
        if (!expand(o.path_p, args, defs[i].path))
            return raise(VU_E_VERSION_PATH, M_VERSION_PATH);
        // Two objects with one id, or one without a name, could never be told apart.
        if (defs[i].path.empty())
            return bad_object(o.id);
        for (uint32_t j = 0; j < i; ++j)
            if (defs[j].id == o.id)
                return bad_object(o.id);
        defs[i].id = o.id;
        defs[i].type = static_cast<uint16_t>(o.type);
    }
    // Owned here until the release at the end, so each early return also closes the version file
    // and frees the buffers.
    std::unique_ptr<vu_context> ctx(new (std::nothrow) vu_context);
    if (!ctx)
        return no_memory(sizeof(vu_context));
    if (!expand(version_fmt, args, ctx->version_path) || ctx->version_path.empty())
        return raise(VU_E_VERSION_PATH, M_VERSION_PATH);
    const char *path = ctx->version_path.c_str();

    // Opened without O_CREAT: a missing file leaves fd at -1 and leads to the rebuild below, which
    // creates it. Any other failure ends the call.
    do
        ctx->fd = zt::open_no_symlinks(path, O_RDWR | O_SYNC | O_CLOEXEC);
    while (ctx->fd < 0 && errno == EINTR);
    if (ctx->fd < 0 && errno != ENOENT)
        return raise(VU_E_OPEN, M_OPEN, errno, path);

    Image old;
    bool fresh = true;
    if (ctx->fd >= 0) {
        struct stat st;
        if (fstat(ctx->fd, &st) != 0)
            return raise(VU_E_STAT, M_STAT, errno, path);
        if (static_cast<uint64_t>(st.st_size) >= kVersionFileMin) {
            std::vector<uint8_t> bytes;
            // The last path can start at 65535 at most and takes up to 4096 bytes with its NUL, so
            // no valid image needs more than 69631 bytes, however large the file is.
            const size_t limit = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kVersionFileReadMax);
            int e;
            try {
                e = read_up_to(ctx->fd, limit, bytes);
            } catch (const std::bad_alloc &) {
                // The image that cannot be had is reported with the status error.
                return raise(VU_E_STAT, M_ALLOC, static_cast<int>(limit));
            }
            if (e != 0)
                return raise(VU_E_READ, M_READ, e, path);
            fresh = !parse_image(bytes.data(), bytes.size(), old);
        }
    }
    // parse_image may have filled part of the image before refusing it.
    if (fresh)
        old = Image{};

    // The count catches added definitions, and the loop catches an id that was dropped. Going from
    // ids 1, 2 to 1, 3 keeps the count at two, but 2 is no longer found, so the file is still
    // rebuilt.
    bool rebuild = fresh || old.entries.size() != defs.size();
    for (const Entry &e : old.entries) {
        const Definition *d = nullptr;
        for (const Definition &x : defs)
            if (x.id == e.id) {
                d = &x;
                break;
            }
        // Dropping an object only costs a rebuild. The same id with another path or type is
        // refused, because the stored version would then be credited to a different object.
        if (!d)
            rebuild = true;
        else if (d->path != e.path || d->type != e.type)
            return raise(VU_E_INCOMPATIBLE, M_INCOMPATIBLE, e.id);
    }
    if (rebuild) {
        // The new image follows the order of the definitions. It keeps the set version and the
        // versions of known ids, while new objects start at version 0.
        Image image;
        image.set_version = old.set_version;
        // Tracks where serialise will place each path. Only the start has to fit in 16 bits; the
        // last path may run past that point.
        size_t offset = sizeof(VersionFileHeader) + sizeof(VersionFileEntry) * defs.size();
        for (const Definition &d : defs) {
            // Paths sit at 16-bit offsets: a set that does not fit is refused whole.
            if (offset > kMax16)
                return bad_object(d.id);
            offset += d.path.size() + 1;
            Entry e{d.id, d.type, 0, d.path};
            for (const Entry &o : old.entries)
                if (o.id == d.id) {
                    e.version = o.version;
                    break;
                }
            image.entries.push_back(std::move(e));
        }
        ctx->image = std::move(image);
        if (int rc = write_version_file(ctx.get()))
            return rc;
    } else {
        // The entries keep the file's order here, which can differ from the caller's, so an
        // object's index has to come from find and not from its place in the objects array.
        ctx->image = std::move(old);
    }

    // These arrays run parallel to image.entries. They are sized once the image is final, and the
    // steps below change versions but not the number of entries.
    const size_t n = ctx->image.entries.size();
    ctx->applied.assign(n, 0);
    ctx->recording_flags.reset(n);
    ctx->pending_flags.reset(n);
    ctx->versions.assign(sizeof(VersionsHeader) + sizeof(VersionItem) * n, 0);
    // The length, the marker bytes and the count stay fixed from here on; vu_get_versions_1 fills
    // in the versions. Two objects give 20 + 24 = 44 bytes.
    VersionsHeader vh{static_cast<uint32_t>(ctx->versions.size()), 0, 1, 0, 0, static_cast<uint32_t>(n)};
    memcpy(ctx->versions.data(), &vh, sizeof vh);
    // The recording buffer's first storage.
    if (!ctx->recording.grow(0))
        return no_memory(4096);

    // A commit that a kill cut short is finished first; then the copies of whatever
    // was applied and not committed go. A set never committed before has no object
    // that a lone copy could stand for, so its copies are only removed.
    if (int rc = roll_forward(ctx.get(), tree))
        return rc;
    // Has to follow roll_forward: settling first would delete copies that an unfinished commit
    // still has to move. roll_forward may also have raised the set version from 0, which changes
    // whether lone copies are adopted.
    settle_copies(ctx.get(), tree, ctx->image.set_version != 0);
    // File sets that no entry names: what a committer killed while it copied a table,
    // or after its copy was installed and before the old files went, left. Opening the
    // tree removes them, but not when this process has had it open all along.
    for (const Entry &e : ctx->image.entries)
        if (e.type == VU_OBJ_TABLE)
            zt_sr_remove_unnamed_files(tree, e.path.c_str());
    // A version file that a kill left half-written beside the real one.
    unlink((ctx->version_path + ".tmp").c_str());
    *handle = ctx.release();
    return ok();
}

} // namespace

extern "C" {

// The variable arguments feed the printf-style object paths and version path, and every format
// sees the same list from its start.
ZT_EXPORT int vu_init_1(vu_object_t *objects, zt_uint32_t count, const char *version_fmt,
                        sr_opaque_handle_t tree, vu_handle_t *handle, ...)
{
    // Registered first, so that the call's own entry record is written.
    const int trc = register_trace();
    TraceCall trace(0, 1);
    va_list args;
    va_start(args, handle);
    int rc;
    // Containers in init can throw, and an exception must not leave a function with C linkage.
    try {
        rc = init(trc, objects, count, version_fmt, tree, handle, args);
    } catch (const std::bad_alloc &) {
        rc = no_memory(0);
    }
    va_end(args);
    if (rc != 0 && handle)
        *handle = nullptr;
    return trace.done(rc);
}

// Frees the context along with any recorded changes still in its buffers. Files and tables are not
// touched, so copies left by an uncommitted update wait for the next vu_init_1. A null handle is
// accepted, since deleting null does nothing.
ZT_EXPORT int vu_term_1(vu_handle_t handle)
{
    if (info_on())
        trace_id(2);
    delete handle;
    if (info_on())
        trace_id(3);
    return ok();
}

ZT_EXPORT int vu_get_committed_version_1(vu_handle_t h, vu_version_t *version)
{
    TraceCall trace(10, 12);
    if (!h || !version)
        return trace.done(null_handle());
    *version = h->image.set_version;
    if (info_on())
        trace_int(11, static_cast<int64_t>(*version));
    return ok();
}

// The value is 0 right after vu_init_1, because settle_copies clears it.
ZT_EXPORT int vu_get_applied_version_1(vu_handle_t h, vu_version_t *version)
{
    TraceCall trace(13, 15);
    if (!h || !version)
        return trace.done(null_handle());
    *version = h->applied_set;
    if (info_on())
        trace_int(14, static_cast<int64_t>(*version));
    return ok();
}

// Gives the object's version in the image; 0 marks an object that is new to the set or was found
// missing at init.
ZT_EXPORT int vu_get_object_version_1(vu_handle_t h, zt_uint32_t id, vu_version_t *version)
{
    TraceCall trace(16, 18);
    if (!h || !version)
        return trace.done(null_handle());
    long i = h->find(id);
    if (i < 0)
        return trace.done(bad_object(id));
    *version = h->image.entries[i].version;
    if (info_on())
        trace_int(17, static_cast<int64_t>(*version));
    return ok();
}

ZT_EXPORT int vu_get_object_type_1(vu_handle_t h, zt_uint32_t id, zt_uint32_t *type)
{
    TraceCall trace(19, 21);
    if (!h || !type)
        return trace.done(null_handle());
    long i = h->find(id);
    if (i < 0)
        return trace.done(bad_object(id));
    *type = h->image.entries[i].type;
    if (info_on())
        trace_int(20, *type);
    return ok();
}

// The returned text belongs to the context: the caller must neither change nor free it, nor use it
// after vu_term_1.
ZT_EXPORT int vu_get_object_path_1(vu_handle_t h, zt_uint32_t id, char **path)
{
    TraceCall trace(22, 24);
    if (!h || !path)
        return trace.done(null_handle());
    long i = h->find(id);
    if (i < 0)
        return trace.done(bad_object(id));
    *path = const_cast<char *>(h->image.entries[i].path.c_str());
    if (info_on())
        trace_text(23, *path);
    return ok();
}

ZT_EXPORT int vu_get_num_objects_1(vu_handle_t h, zt_uint32_t *count)
{
    TraceCall trace(25, 27);
    if (!h || !count)
        return trace.done(null_handle());
    *count = static_cast<zt_uint32_t>(h->image.entries.size());
    if (info_on())
        trace_int(26, *count);
    return ok();
}

// Hands out the context's own buffer, not a copy. The next call on the same handle overwrites it
// and vu_term_1 frees it, so a caller who needs it longer has to copy it.
ZT_EXPORT int vu_get_versions_1(vu_handle_t h, void **buffer, zt_uint32_t *length)
{
    TraceCall trace(28, 30);
    if (!h || !buffer || !length)
        return trace.done(null_handle());
    // Copied out, changed and copied back because the vector gives no alignment for the packed
    // struct's 64-bit field.
    VersionsHeader vh;
    memcpy(&vh, h->versions.data(), sizeof vh);
    vh.set_version = h->image.set_version;
    memcpy(h->versions.data(), &vh, sizeof vh);
    // Item k goes to 20 + 12k, so the second one starts at byte 32. The buffer was sized for
    // exactly this many entries at init.
    for (size_t k = 0; k < h->image.entries.size(); ++k) {
        VersionItem item{h->image.entries[k].id, h->image.entries[k].version};
        memcpy(h->versions.data() + sizeof vh + sizeof item * k, &item, sizeof item);
    }
    *buffer = h->versions.data();
    *length = static_cast<zt_uint32_t>(h->versions.size());
    if (info_on())
        trace_buffer(29, *buffer, *length);
    return ok();
}

} // extern "C"
