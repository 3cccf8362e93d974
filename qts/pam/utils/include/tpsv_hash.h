// Chained hash tables keyed by one 32-bit word, or by two (the first word picks the
// bucket, the lookup compares both). A table holds the caller's pointers and owns only
// its entries; entries and names come from the counting allocator. Not thread-safe: the
// owner serialises its use (most tables belong to the daemon's main thread).
#ifndef TPSV_HASH_H
#define TPSV_HASH_H

#include <stdint.h>

struct Hobj {
    uint32_t key;  // the key, or the first word of a two-word key
    uint32_t key2; // the second word; written only by the two-word operations
    void *pointer; // the caller's object
    Hobj *next;
    Hobj *prev;
};

struct H_table_str {
    Hobj **table; // size bucket heads
    char *name;   // private copy, used in dumps only
    int size;
    int entries;
};

struct H_cursor_str {
    int bucket;
    Hobj *obj; // null once the cursor has run off the end
};

// A table of size buckets when size is above 256, else 257, named by a copy of name.
// Sizes above 2^26 are an internal error.
H_table_str *Hash_init(const char *name, int size);

// The object stored under the key, or null.
void *Hash_search(uint32_t key, H_table_str *t);
void *Hash_search2(uint32_t key, uint32_t key2, H_table_str *t);

// Stores obj under the key: an existing entry takes obj in place and its old object is
// returned; a new key is appended to its bucket's chain and null is returned.
void *Hash_insert(uint32_t key, H_table_str *t, void *obj);
void *Hash_insert2(uint32_t key, uint32_t key2, H_table_str *t, void *obj);

// Removes the first entry of the key and returns its object (null when absent).
void *Hash_delete(uint32_t key, H_table_str *t);
void *Hash_delete2(uint32_t key, uint32_t key2, H_table_str *t);

// Frees the entries, the name, the buckets and the table (not the objects). Returns 0.
int Hash_free(H_table_str *t);
// Frees every entry and empties every bucket; the table stays usable.
void Hash_clean(H_table_str *t);
int Hash_entries(H_table_str *t);

// Calls fn with every object, buckets in ascending order, each chain from its head.
// fn must not change the table.
void Hash_table_call(H_table_str *t, int (*fn)(void *));

// Iteration in the same order: Hash_first positions c on the first entry, Hash_next on
// the following one; each returns the object there, or null at the end (and keeps
// returning null). The table must not change during an iteration.
void *Hash_first(H_table_str *t, H_cursor_str *c);
void *Hash_next(H_table_str *t, H_cursor_str *c);

// Writes the table to standard error (name, then "Bucket n: key > 0x..." per entry)
// and calls fn with each object. Returns t.
H_table_str *Hash_dump_table(H_table_str *t, int (*fn)(void *));
// A ready-made fn for string objects: writes "object > "<text>"".
int Hash_dump_string(void *obj);

// The smallest v >= n whose smallest divisor d >= 2 has d*d >= v: a prime or the square
// of a prime (8 gives 9, 24 gives 25). Used to size tables.
int prime(int n);

// String hash: the bytes XORed in, every second one shifted left by 8 bits.
uint32_t IndexHash(const char *s);

#endif
