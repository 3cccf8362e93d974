// The counting allocator and the string routines built on it. The count is atomic: the
// daemon's threads allocate and free concurrently, and the figure is shown in its status.
#include <tpsv_assert.h>
#include <tpsv_mem.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

std::atomic<int> memchunks{0};

namespace {
std::atomic<tpsv_new_data_hook> new_data_hook{nullptr};
} // namespace

void tpsv_set_pin_new_data(tpsv_new_data_hook hook)
{
    new_data_hook.store(hook);
}

void *tpsv_alloc(size_t size, const char *)
{
    if (size == 0)
        return nullptr;
    void *p = malloc(size);
    // No caller is prepared for a null block: an exhausted heap ends the process here.
    TPSV_ASSERT(p != nullptr);
    memchunks.fetch_add(1, std::memory_order_relaxed);
    if (const tpsv_new_data_hook hook = new_data_hook.load(std::memory_order_relaxed))
        hook(p, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(size));
    return p;
}

void cpp_malloc(void **out, int size, const char *tag)
{
    TPSV_ASSERT(size >= 0);
    *out = tpsv_alloc(static_cast<size_t>(size), tag);
}

void ccst_free(void *p)
{
    if (p == nullptr)
        return;
    free(p);
    memchunks.fetch_sub(1, std::memory_order_relaxed);
}

void my_free(void *p)
{
    ccst_free(p);
}

char *copy_string(const char *s)
{
    if (s == nullptr)
        return nullptr;
    const size_t n = strlen(s) + 1;
    char *c = static_cast<char *>(tpsv_alloc(n, "copy_string"));
    memcpy(c, s, n);
    return c;
}

char *remove_last_word(char *s, char sep)
{
    const size_t n = strlen(s);
    // The last separator before the final character; a separator in the final place
    // only ends the last word and does not count.
    for (size_t i = n >= 1 ? n - 1 : 0; i-- > 0;) {
        if (s[i] == sep) {
            s[i + 1] = '\0';
            return s;
        }
    }
    s[0] = '\0';
    return s;
}

char *remove_first_word(char *s, char sep)
{
    char *p = strchr(s, sep);
    if (p == nullptr) {
        s[0] = '\0';
        return s;
    }
    memmove(s, p + 1, strlen(p + 1) + 1);
    return s;
}

char *make_2_strings(const char *s1, const char *s2)
{
    const size_t n1 = strlen(s1) + 1, n2 = strlen(s2) + 1;
    char *b = static_cast<char *>(tpsv_alloc(n1 + n2, "make_2_strings"));
    memcpy(b, s1, n1);
    memcpy(b + n1, s2, n2);
    return b;
}

int get_2_strings(const char *block, char **s1, char **s2)
{
    *s1 = copy_string(block);
    *s2 = copy_string(block + strlen(block) + 1);
    return 0;
}

void syntax_error(const char *what)
{
    fprintf(stderr, "\n******************** %s: syntax error *******\n\n", what);
}

void copy_to_field(char *field, size_t size, const char *text, size_t text_size)
{
    if (size == 0)
        return;
    const size_t n = text != nullptr ? strnlen(text, text_size < size - 1 ? text_size : size - 1) : 0;
    if (n > 0)
        memcpy(field, text, n);
    memset(field + n, 0, size - n);
}
