// The trusted host list in memory. The set operations walk both sorted lists once, side
// by side, a run of equal names at a time, so two lists of n entries cost n steps.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cu_error.h>

#include "has_cpp.h"
#include "zt_thl_lists.h"

using namespace zt::has;

namespace {

// Loads the list file into a doubly linked list sorted by name, merges two such lists by a set
// operation, and tells whether the file has changed since a given time. Loading goes from
// sec_get_thl_list, which opens and locks the file, through read_list, which checks the records
// and hands them to a Builder. The merge relies on the order set there: both inputs must be sorted
// as strcmp sorts, or equal names are not met side by side. A Builder owns its entries until
// release() passes them to the caller, who frees them with sec_release_thl_list.
constexpr int M_LISTS_DIFFER = 52; // 2650-993

void free_entry(sec_thl_list_t *e)
{
    if (e == nullptr)
        return;
    free(e->thl_host_name);
    sec__safe_free(e->thl_host_token.value, static_cast<size_t>(e->thl_host_token.length));
    free(e);
}

// A sorted list built by appending at its tail.
class Builder {
public:
    // Frees whatever was not handed out by release(), so an early error return needs no clean-up
    // of a half-built list.
    ~Builder() { sec_release_thl_list(head_); }
    // A copy of the name and token at the tail; false when memory ran out.
    bool append(const char *name, size_t name_length, const void *token, int token_length)
    {
        auto *e = static_cast<sec_thl_list_t *>(calloc(1, sizeof(sec_thl_list_t)));
        if (e == nullptr)
            return false;
        e->thl_host_name = static_cast<char *>(malloc(name_length + 1));
        // At least one byte is asked for, since malloc(0) may return null and an empty token would
        // then look like a failed allocation.
        e->thl_host_token.value = malloc(token_length > 0 ? static_cast<size_t>(token_length) : 1);
        if (e->thl_host_name == nullptr || e->thl_host_token.value == nullptr) {
            free_entry(e);
            return false;
        }
        memcpy(e->thl_host_name, name, name_length);
        e->thl_host_name[name_length] = '\0';
        e->thl_host_token.length = token_length;
        if (token_length > 0)
            memcpy(e->thl_host_token.value, token, static_cast<size_t>(token_length));
        link(e);
        return true;
    }
    bool append(const sec_thl_list_t *from)
    {
        return append(from->thl_host_name, strlen(from->thl_host_name),
                      from->thl_host_token.value, from->thl_host_token.length);
    }
    // Inserts after the last entry whose name is not greater (the file is in no order).
    void insert_sorted(sec_thl_list_t *e)
    {
        // The walk starts at the tail, so a file already in order costs one comparison per entry.
        // With A, C, C in the list, a new B passes both C entries and lands after A; a second C
        // goes after the others, so equal names keep their file order.
        sec_thl_list_t *after = tail_;
        while (after != nullptr && strcmp(after->thl_host_name, e->thl_host_name) > 0)
            after = after->thl_prev;
        // Also true for an empty list, where both are null; link() then sets the head.
        if (after == tail_) {
            link(e);
            return;
        }
        e->thl_prev = after;
        e->thl_next = after ? after->thl_next : head_;
        // There is a next entry here without a check: `after` is not the tail, so at least one
        // greater name follows.
        e->thl_next->thl_prev = e;
        if (after)
            after->thl_next = e;
        else
            head_ = e;
    }
    // Passes ownership to the caller. Clearing both pointers leaves the destructor nothing to
    // free.
    sec_thl_list_t *release()
    {
        sec_thl_list_t *h = head_;
        head_ = tail_ = nullptr;
        return h;
    }

private:
    void link(sec_thl_list_t *e)
    {
        e->thl_next = nullptr;
        e->thl_prev = tail_;
        if (tail_)
            tail_->thl_next = e;
        else
            head_ = e;
        tail_ = e;
    }
    sec_thl_list_t *head_ = nullptr;
    sec_thl_list_t *tail_ = nullptr;
};

bool same_token(const sec_thl_list_t *x, const sec_thl_list_t *y)
{
    // Compares only length and bytes. Two tokens of equal length zero or less count as the same,
    // and memcmp is not reached for them.
    return x->thl_host_token.length == y->thl_host_token.length &&
           (x->thl_host_token.length <= 0 ||
            memcmp(x->thl_host_token.value, y->thl_host_token.value,
                   static_cast<size_t>(x->thl_host_token.length)) == 0);
}

bool is_localhost(const sec_thl_list_t *e) { return strcmp(e->thl_host_name, "localhost") == 0; }

// The end of the run of entries named as e.
const sec_thl_list_t *run_end(const sec_thl_list_t *e)
{
    const sec_thl_list_t *p = e;
    while (p != nullptr && strcmp(p->thl_host_name, e->thl_host_name) == 0)
        p = p->thl_next;
    return p;
}

// The list file read whole in one pass (a record at a time would cost four system calls
// each), its records checked as the library's reader checks them: a slot of at least
// the header that lies within the file, a record that fits its slot and holds its name
// and identifier.
int read_list(int fd, Builder &out)
{
    static const char routine[] = "sec_get_thl_list";
    struct stat st;
    // The caller holds the shared lock, so the size taken here belongs to the bytes read below. An
    // empty file skips the loop and gives an empty list with 0.
    if (fstat(fd, &st) != 0)
        return internal("fstat", errno, routine);
    const size_t size = static_cast<size_t>(st.st_size);
    Bytes file(size);
    if (!file)
        return no_memory(routine, size);
    if (lseek(fd, 0, SEEK_SET) != 0 || read_full(fd, file.data(), size) != static_cast<ssize_t>(size))
        return internal("read", errno, routine);
    const unsigned char *p = file.data();
    for (size_t at = 0; at < size;) {
        if (size - at < SEC_THL_HEADER)
            return raise(MSS_S_FILE_BAD, M_CORRUPT, kListModeInsert);
        const unsigned char *r = p + at;
        const uint32_t recsize = load_be32(r), length = load_be32(r + 4);
        // Since `at` never passes `size`, the subtraction cannot wrap. A slot of at least the
        // header's size also makes each round advance, so a zero recsize cannot loop for ever.
        if (recsize < SEC_THL_HEADER || recsize > size - at || length > recsize)
            return raise(MSS_S_FILE_BAD, M_CORRUPT, kListModeInsert);
        const uint32_t active = load_be32(r + 12), idtype = load_be32(r + 16),
                       idlen = load_be32(r + 20), namelen = load_be32(r + 24);
        // Summed in 64 bits because both lengths come from the file: two values near 2^32 would
        // wrap in 32 bits and pass the test below. The 1 is the name's NUL, so a 5-byte name with
        // a 132-byte identifier needs the header plus 138.
        const uint64_t needed = uint64_t(SEC_THL_HEADER) + 1 + namelen + idlen;
        if (length != 0 && needed > length)
            return raise(MSS_S_FILE_BAD, M_CORRUPT, kListModeInsert);
        at += recsize;
        // A slot with length 0 holds no record and its other words are not checked; an inactive
        // record has passed the size check before it is skipped.
        if (length == 0 || active == SEC_THL_INACTIVE)
            continue;
        sec_host_token_t token = nullptr;
        int rc = sec__create_hostid_token(r + SEC_THL_HEADER + namelen + 1, static_cast<int>(idlen),
                                          idtype, &token);
        if (rc != 0)
            return rc;
        auto *n = static_cast<sec_thl_list_t *>(calloc(1, sizeof(sec_thl_list_t)));
        char *name = static_cast<char *>(malloc(size_t(namelen) + 1));
        if (n == nullptr || name == nullptr) {
            free(n);
            free(name);
            sec_release_host_token(&token);
            return no_memory(routine, size_t(namelen) + 1);
        }
        memcpy(name, r + SEC_THL_HEADER, namelen);
        name[namelen] = '\0';
        n->thl_host_name = name;
        n->thl_host_token = *token; // the token's bytes move into the entry
        // Only the holder is freed; the bytes now go with the entry, in free_entry.
        free(token);
        out.insert_sorted(n);
    }
    return 0;
}

} // namespace

extern "C" {

int sec_get_thl_list(sec_thl_list_t **list)
{
    static const char routine[] = "sec_get_thl_list";
    cu_set_no_error_1();
    if (list == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 1, list);
    *list = nullptr;
    int rc = sec__setup_utf8_hdls(&hto_utf8_hdl, &hfrom_utf8_hdl);
    if (rc != 0)
        return rc;
    char *path = nullptr;
    rc = sec__get_thl_filename(&path);
    if (rc != 0)
        return rc;
    int fd = -1;
    rc = open_current(
        path, &fd, routine, [&](int *f) { return sec__open_file(path, 0, f); },
        [&](int f) { return sec__readlock_file(f, routine); });
    if (rc == 0) {
        // Reading and parsing both happen under the lock. When read_list fails, the Builder frees
        // the entries gathered so far and *list stays null.
        Builder out;
        rc = read_list(fd, out);
        sec__unlock_file(fd, routine);
        sec__close_file(&fd);
        if (rc == 0)
            *list = out.release();
    }
    free(path);
    return rc;
}

int sec_release_thl_list(sec_thl_list_t *list)
{
    while (list != nullptr) {
        // The link is read before the entry that holds it is freed. A null list is accepted and
        // does nothing.
        sec_thl_list_t *next = list->thl_next;
        free_entry(list);
        list = next;
    }
    return 0;
}

// Builds the result from copies and leaves both inputs alone. With A holding a and b, and B
// holding b and c, the union is a, b, c, the intersection b, and the difference a, c: names held
// by exactly one list, from either side. Any error leaves *result null.
int sec_merge_thl_lists(const sec_thl_list_t *a, const sec_thl_list_t *b, int operation,
                        sec_thl_list_t **result)
{
    static const char routine[] = "sec_merge_thl_lists";
    cu_set_no_error_1();
    if (operation < SEC_THL_UNION || operation > SEC_THL_DIFFERENCE)
        return bad_param(SEC_S_ARGS_ERR, routine, 3, static_cast<uint64_t>(operation));
    if (result == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 4, result);
    *result = nullptr;
    Builder out;
    // Runs of one name from A and from B, in name order.
    while (a != nullptr || b != nullptr) {
        // An exhausted list counts as greater than any name, so the other one is drained. Negative
        // means the name is only in A, positive only in B, zero in both.
        const int order = a == nullptr   ? 1
                          : b == nullptr ? -1
                                         : strcmp(a->thl_host_name, b->thl_host_name);
        // A list that does not hold this round's name gets its own position as the end, so it
        // stays put when both advance below.
        const sec_thl_list_t *a_end = order <= 0 ? run_end(a) : a;
        const sec_thl_list_t *b_end = order >= 0 ? run_end(b) : b;
        const sec_thl_list_t *sample = order <= 0 ? a : b;
        // The localhost entries are dropped from either side before the tokens are compared, so
        // they reach no result and differing ones raise no error.
        if (is_localhost(sample)) {
            a = a_end;
            b = b_end;
            continue;
        }
        // A host both lists hold must carry one token: B's entries against A's first one
        // (the one a look-up in A finds), and in a union B's later ones against its first.
        if (order == 0) {
            for (const sec_thl_list_t *p = b; p != b_end; p = p->thl_next)
                if (!same_token(a, p))
                    return raise(SEC_S_HOST_ERR, M_LISTS_DIFFER, routine, a->thl_host_name);
            // B's run has just been matched to A's first entry, so matching A's later ones to B's
            // first proves that both runs carry a single token.
            for (const sec_thl_list_t *p = a->thl_next; p != a_end; p = p->thl_next)
                if (!same_token(p, b))
                    return raise(SEC_S_HOST_ERR, M_LISTS_DIFFER, routine, a->thl_host_name);
        } else if (order > 0 && operation == SEC_THL_UNION) {
            for (const sec_thl_list_t *p = b->thl_next; p != b_end; p = p->thl_next)
                if (!same_token(b, p))
                    return raise(SEC_S_HOST_ERR, M_LISTS_DIFFER, routine, b->thl_host_name);
        }
        bool ok = true;
        switch (operation) {
        case SEC_THL_UNION:
            // A's run is copied whole, repeats included, while a run only in B gives one entry,
            // its tokens having been found equal above. A with x, x and B with y, y give x, x, y.
            if (order <= 0)
                for (const sec_thl_list_t *p = a; ok && p != a_end; p = p->thl_next)
                    ok = out.append(p);
            else
                ok = out.append(b);
            break;
        case SEC_THL_INTERSECTION:
            if (order == 0)
                for (const sec_thl_list_t *p = a; ok && p != a_end; p = p->thl_next)
                    ok = out.append(p);
            break;
        default:
            if (order != 0)
                for (const sec_thl_list_t *p = sample; ok && p != (order < 0 ? a_end : b_end);
                     p = p->thl_next)
                    ok = out.append(p);
            break;
        }
        if (!ok)
            return no_memory(routine, sizeof(sec_thl_list_t));
        a = a_end;
        b = b_end;
    }
    *result = out.release();
    return 0;
}

int sec_is_thl_modified(time_t *when, int *modified)
{
    static const char routine[] = "sec_is_thl_modified";
    cu_set_no_error_1();
    if (when == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 1, when);
    if (modified == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 2, modified);
    // A time in the future is refused as a bad argument.
    if (*when > time(nullptr))
        return bad_param(SEC_S_ARGS_ERR, routine, 1, static_cast<uint64_t>(*when));
    char *path = nullptr;
    int rc = sec__get_thl_filename(&path);
    if (rc != 0)
        return rc;
    time_t mtime = 0;
    rc = sec__time_file(path, &mtime);
    free(path);
    if (rc != 0)
        return rc;
    *modified = mtime > *when ? 1 : 0;
    // Only a strictly later file time counts, and *when then moves up to it, ready for the next
    // call. With *when at 100, a file stamped 100 gives 0; one stamped 105 gives 1 and sets *when
    // to 105.
    if (*modified)
        *when = mtime;
    return 0;
}

} // extern "C"
