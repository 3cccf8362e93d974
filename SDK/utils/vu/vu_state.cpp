// The library's only process state, its trace component, and the small pieces every
// other file builds on: raising the set's messages as the thread's error, the growable
// buffers, and bounded readers and writers of bytes.
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <cu_error.h>
#include <tr_trace.h>

#include "vu_internal.h"

// Declared exported in vu_api.h.
extern "C" {
unsigned char vu_detail[2];
const char vu_comp[] = "_VUA";
}

namespace zt::vu {

namespace {

tr_category_description_t categories[] = {
    {0, const_cast<char *>("Errors"), 1, 0},
    {1, const_cast<char *>("Info"), 1, 0},
};

pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;
bool trace_registered = false;

} // namespace

int register_trace()
{
    // Once per process: each registration would add another component of the same
    // name. A failed one is tried again by the next vu_init_1.
    pthread_mutex_lock(&trace_mutex);
    int rc = 0;
    if (!trace_registered) {
        rc = tr_register_component_1(vu_comp, vu_detail, categories, 2);
        trace_registered = rc == 0 || rc == 35;
    }
    pthread_mutex_unlock(&trace_mutex);
    return rc;
}

void trace_id(uint32_t id)
{
    tr_record_id_1(vu_comp, id);
}

void trace_int(uint32_t id, int64_t value)
{
    tr_record_data_1(vu_comp, id, 1, &value, static_cast<int>(sizeof value));
}

void trace_text(uint32_t id, const char *text)
{
    tr_record_strings_1(vu_comp, id, 1, text ? text : "");
}

void trace_buffer(uint32_t id, const void *buffer, uint32_t length)
{
    uint64_t address = reinterpret_cast<uintptr_t>(buffer);
    tr_record_data_1(vu_comp, id, 2, &address, static_cast<int>(sizeof address), &length,
                     static_cast<int>(sizeof length));
}

int raise(int err, int msgnum, ...)
{
    va_list ap;
    va_start(ap, msgnum);
    const char *text = msgnum >= 1 && msgnum < VU_MSG_COUNT ? cu_mesgtbl_vu_msg_set[msgnum]
                                                             : cu_badid_vu_msg_set;
    cu_vset_error_1(err, nullptr, VU_MSG_CATALOG, 1, msgnum, text, ap);
    va_end(ap);
    return err;
}

int no_memory(uint64_t bytes)
{
    return raise(VU_E_NO_MEMORY, M_ALLOC, static_cast<int>(bytes > 0x7FFFFFFF ? 0x7FFFFFFF : bytes));
}

int registry_error(int code, const char *function, const char *table)
{
    return raise(VU_E_REGISTRY, M_REGISTRY, code, function, table ? table : "");
}

int bad_object(uint32_t id)
{
    return raise(VU_E_OBJECT, M_OBJECT, id);
}

int null_handle()
{
    return raise(VU_E_HANDLE, M_HANDLE);
}

int ok()
{
    return cu_set_no_error_1();
}

// ---- Buffer ------------------------------------------------------------------------

void Buffer::swap(Buffer &other)
{
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(used_, other.used_);
}

bool Buffer::grow(uint64_t bytes)
{
    if (data_ && capacity_ - used_ > bytes)
        return true;
    // A new storage starts with its 8-byte header in use.
    const uint64_t used = data_ ? used_ : sizeof(BufferHeader);
    uint64_t want = (used + bytes + 4095) & ~uint64_t{4095};
    if (want > 0xFFFFF000u)
        return false; // lengths are 32-bit
    auto *p = static_cast<uint8_t *>(realloc(data_, want));
    if (!p)
        return false;
    if (!data_) {
        BufferHeader h{0, 0, 1, 0};
        memcpy(p, &h, sizeof h);
        used_ = sizeof h;
    }
    data_ = p;
    capacity_ = static_cast<uint32_t>(want);
    return true;
}

bool Buffer::append(const void *bytes, size_t n)
{
    if (!grow(n))
        return false;
    if (n)
        memcpy(data_ + used_, bytes, n);
    used_ += static_cast<uint32_t>(n);
    return true;
}

// ---- Writer, Reader, Owned -----------------------------------------------------------

void Writer::put(const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    bytes.insert(bytes.end(), b, b + n);
}

void Writer::set32(size_t at, uint32_t v)
{
    memcpy(bytes.data() + at, &v, 4);
}

bool Reader::get(void *out, size_t n)
{
    if (left() < n)
        return false;
    memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
}

bool Reader::skip(size_t n)
{
    if (left() < n)
        return false;
    pos_ += n;
    return true;
}

void *Owned::alloc(size_t bytes)
{
    void *p = calloc(1, bytes);
    if (p) {
        try {
            blocks_.push_back(p);
        } catch (...) {
            free(p);
            return nullptr;
        }
    }
    return p;
}

void Owned::clear()
{
    for (void *p : blocks_)
        free(p);
    blocks_.clear();
}

} // namespace zt::vu
