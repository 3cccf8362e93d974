// The stop of a failed internal check, and the recorder its program registered.
// The report is written with write(2): a check may fail with the stdio locks held.
#include <tpsv_assert.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<tpsv_assert_recorder> recorder{nullptr};

void put(const char *s)
{
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, s, n);
        if (w <= 0)
            return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

void tpsv_set_assert_errlog(tpsv_assert_recorder r)
{
    recorder.store(r);
}

void tpsv_assert_fail(const char *expr, const char *file, int line)
{
    char num[16];
    int i = sizeof num - 1;
    num[i] = '\0';
    unsigned v = line < 0 ? 0u : static_cast<unsigned>(line);
    do {
        num[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && i > 0);
    put("Assertion \"");
    put(expr);
    put("\" failed, file ");
    put(file);
    put(", line ");
    put(num + i);
    put("\n");
    // A check that fails while the first failure is being recorded stops at once.
    static std::atomic<bool> failing{false};
    if (!failing.exchange(true))
        if (const tpsv_assert_recorder r = recorder.load())
            r(file, line);
    abort();
}
