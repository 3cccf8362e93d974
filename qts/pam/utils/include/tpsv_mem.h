// The counting allocator and the small string routines that the topology daemon and its
// modules share. Every block handed out by cpp_malloc is counted in memchunks (shown in
// the daemon's status) until ccst_free gives it back; newly allocated memory is offered
// to the daemon's data pinning through tpsv_pin_new_data.
#ifndef TPSV_MEM_H
#define TPSV_MEM_H

#include <atomic>
#include <cstddef>

// Blocks allocated by cpp_malloc and not yet freed. Updated by every thread.
extern std::atomic<int> memchunks;

// Stores in *out a new block of size uninitialised bytes and counts it. Size 0 stores
// null and counts nothing. An exhausted heap (or a negative size) is an internal error:
// the process stops through the assertion path, so *out is never a null to be used.
// The tag names the caller; it is not kept. Any thread.
void cpp_malloc(void **out, int size, const char *tag);

// The same for sizes beyond an int (bucket arrays and the like).
void *tpsv_alloc(size_t size, const char *tag);

// Frees a block of cpp_malloc and uncounts it; null changes nothing. my_free is the
// same operation. Any thread.
void ccst_free(void *p);
void my_free(void *p);

// Told of every new block of cpp_malloc once registered (tpsvd's memory pinning); must not
// allocate through cpp_malloc. Null: none. Registered at start-up; any thread.
typedef void (*tpsv_new_data_hook)(void *address, unsigned int size);
void tpsv_set_pin_new_data(tpsv_new_data_hook hook);

// Writes text into a fixed field of size bytes: at most size - 1 characters (and at most
// text_size, for a text that need not be terminated), the rest of the field zero.
void copy_to_field(char *field, size_t size, const char *text, size_t text_size = static_cast<size_t>(-1));

// A new copy of s from cpp_malloc (release with ccst_free); null for a null s.
char *copy_string(const char *s);

// In place: cuts s right after its last sep that is not the final character (keeping
// that sep); without one s becomes empty. Returns s. ("a/b/c" -> "a/b/", "a/b/" -> "a/")
char *remove_last_word(char *s, char sep);

// In place: moves the text after the first sep to the start of s; without a sep s
// becomes empty. Returns s. ("a b c" -> "b c")
char *remove_first_word(char *s, char sep);

// One new block (cpp_malloc) holding s1 and its NUL, then s2 and its NUL.
char *make_2_strings(const char *s1, const char *s2);

// New copies (cpp_malloc) of the two strings of a make_2_strings block. Returns 0.
int get_2_strings(const char *block, char **s1, char **s2);

// Writes "\n******************** <what>: syntax error *******\n\n" to standard error.
void syntax_error(const char *what);

#endif
