// Chained hash tables: bucket = key modulo size; a two-word key is placed by its first
// word and matched on both. New keys go to the end of their chain, so iteration order is
// bucket order, then insertion order.
#include <tpsv_assert.h>
#include <tpsv_hash.h>
#include <tpsv_mem.h>

#include <stdio.h>
#include <string.h>

namespace {

// Maps one-word or two-word keys to caller pointers through an array of doubly linked chains. The
// search, insert and delete calls all go through find, insert and remove, where a null key2 means
// that the first word alone decides a match. With 257 buckets, keys 43 and 300 share bucket 43 and
// are told apart by the stored key. The table owns its nodes and its copied name, but not the
// objects, which stay the caller's to release. Nothing here locks, so threads that share a table
// must serialise their calls.
Hobj *find(H_table_str *t, uint32_t key, const uint32_t *key2)
{
    for (Hobj *o = t->table[key % static_cast<uint32_t>(t->size)]; o != nullptr; o = o->next)
        if (o->key == key && (key2 == nullptr || o->key2 == *key2))
            return o;
    return nullptr;
}

void *insert(H_table_str *t, uint32_t key, const uint32_t *key2, void *obj)
{
    Hobj **head = &t->table[key % static_cast<uint32_t>(t->size)];
    Hobj *last = nullptr;
    for (Hobj *o = *head; o != nullptr; o = o->next) {
        if (o->key == key && (key2 == nullptr || o->key2 == *key2)) {
            // A known key keeps its node and its place in the chain; only the pointer is swapped,
            // and the old one goes back to the caller, who would otherwise lose it. Null means
            // that a new entry was made.
            void *old = o->pointer;
            o->pointer = obj;
            return old;
        }
        // Left at the chain's tail when no key matched, or null for an empty bucket, which decides
        // below whether the tail or the bucket slot is linked to the new node.
        last = o;
    }
    Hobj *n = static_cast<Hobj *>(tpsv_alloc(sizeof(Hobj), "Hash_insert"));
    n->key = key;
    n->key2 = key2 != nullptr ? *key2 : 0;
    n->pointer = obj;
    n->next = nullptr;
    n->prev = last;
    if (last != nullptr)
        last->next = n;
    else
        *head = n;
    ++t->entries;
    return nullptr;
}

void *remove(H_table_str *t, uint32_t key, const uint32_t *key2)
{
    Hobj *o = find(t, key, key2);
    if (o == nullptr)
        return nullptr;
    // A node without a predecessor is the head of its chain, so the bucket slot itself has to move
    // on.
    if (o->prev != nullptr)
        o->prev->next = o->next;
    else
        t->table[key % static_cast<uint32_t>(t->size)] = o->next;
    if (o->next != nullptr)
        o->next->prev = o->prev;
    void *obj = o->pointer;
    ccst_free(o);
    --t->entries;
    return obj;
}

// The head of the first non-empty bucket at or after b, with its index.
Hobj *first_from(H_table_str *t, int b, int *at)
{
    for (; b < t->size; ++b)
        if (t->table[b] != nullptr) {
            *at = b;
            return t->table[b];
        }
    *at = t->size;
    return nullptr;
}

} // namespace

H_table_str *Hash_init(const char *name, int size)
{
    // Small requests are raised: 100 and 256 both give 257 buckets. This also keeps zero and
    // negative sizes away from the modulo.
    if (size <= 256)
        size = 257;
    TPSV_ASSERT(size <= (1 << 26));
    H_table_str *t = static_cast<H_table_str *>(tpsv_alloc(sizeof(H_table_str), "Hash_init"));
    t->size = size;
    t->entries = 0;
    t->name = copy_string(name != nullptr ? name : "");
    t->table = static_cast<Hobj **>(tpsv_alloc(sizeof(Hobj *) * static_cast<size_t>(size), "Hash_init"));
    // tpsv_alloc does not clear its memory, and a null slot is what marks an empty bucket.
    memset(t->table, 0, sizeof(Hobj *) * static_cast<size_t>(size));
    return t;
}

void *Hash_search(uint32_t key, H_table_str *t)
{
    Hobj *o = find(t, key, nullptr);
    return o != nullptr ? o->pointer : nullptr;
}

void *Hash_search2(uint32_t key, uint32_t key2, H_table_str *t)
{
    Hobj *o = find(t, key, &key2);
    return o != nullptr ? o->pointer : nullptr;
}

void *Hash_insert(uint32_t key, H_table_str *t, void *obj)
{
    return insert(t, key, nullptr, obj);
}

void *Hash_insert2(uint32_t key, uint32_t key2, H_table_str *t, void *obj)
{
    return insert(t, key, &key2, obj);
}

void *Hash_delete(uint32_t key, H_table_str *t)
{
    return remove(t, key, nullptr);
}

void *Hash_delete2(uint32_t key, uint32_t key2, H_table_str *t)
{
    return remove(t, key, &key2);
}

void Hash_clean(H_table_str *t)
{
    for (int b = 0; b < t->size; ++b) {
        for (Hobj *o = t->table[b]; o != nullptr;) {
            Hobj *next = o->next;
            ccst_free(o);
            o = next;
        }
        t->table[b] = nullptr;
    }
    t->entries = 0;
}

int Hash_free(H_table_str *t)
{
    if (t == nullptr)
        return 0;
    // The chains are reached through the table array, so they must be freed before it.
    Hash_clean(t);
    ccst_free(t->table);
    ccst_free(t->name);
    ccst_free(t);
    return 0;
}

int Hash_entries(H_table_str *t)
{
    return t->entries;
}

void Hash_table_call(H_table_str *t, int (*fn)(void *))
{
    // The loop reads o->next after fn returns, so fn must not delete the entry it was given.
    for (int b = 0; b < t->size; ++b)
        for (Hobj *o = t->table[b]; o != nullptr; o = o->next)
            fn(o->pointer);
}

void *Hash_first(H_table_str *t, H_cursor_str *c)
{
    // The cursor holds the current node and its bucket. The node must still exist at the next
    // Hash_next, so an entry may not be deleted while a cursor rests on it.
    c->obj = first_from(t, 0, &c->bucket);
    return c->obj != nullptr ? c->obj->pointer : nullptr;
}

void *Hash_next(H_table_str *t, H_cursor_str *c)
{
    // A finished cursor has a null obj and stays finished, however often it is asked again.
    if (c == nullptr || c->obj == nullptr)
        return nullptr;
    if (c->obj->next != nullptr)
        c->obj = c->obj->next;
    else
        c->obj = first_from(t, c->bucket + 1, &c->bucket);
    return c->obj != nullptr ? c->obj->pointer : nullptr;
}

H_table_str *Hash_dump_table(H_table_str *t, int (*fn)(void *))
{
    fprintf(stderr, "\nDumping Hash Table \"%s\"\n", t->name);
    for (int b = 0; b < t->size; ++b)
        for (Hobj *o = t->table[b]; o != nullptr; o = o->next) {
            fprintf(stderr, "Bucket %d: ", b);
            fprintf(stderr, "key > 0x%08X\n", o->key);
            if (fn != nullptr)
                fn(o->pointer);
        }
    return t;
}

int Hash_dump_string(void *obj)
{
    fprintf(stderr, "object > \"%s\"\n", static_cast<const char *>(obj));
    return 0;
}

int prime(int n)
{
    int v = n;
    for (int d = 2; static_cast<long long>(d) * d < v;) {
        if (v % d == 0) {
            ++v;
            d = 2;
        } else {
            ++d;
        }
    }
    return v;
}

uint32_t IndexHash(const char *s)
{
    // Characters are folded alternately into the low and the second byte, so the result never
    // exceeds 0xFFFF. "AB" gives 0x41 ^ 0x4200 = 0x4241, and an empty string gives 0.
    uint32_t h = 0;
    bool shift = false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; ++p) {
        h ^= shift ? static_cast<uint32_t>(*p) << 8 : *p;
        shift = !shift;
    }
    return h;
}
