// The limit of refusal lines: a small table of keys (kind, source), each a bucket of
// TPSV_REFUSAL_BURST lines that refills by one line per window. A new key takes a slot
// only when one is free or idle for long; else it shares the overflow key, so that a
// flood of forged sources costs the logs one key's lines, not a burst per source.
#include <tpsv_refusals.h>

#include <mutex>

#include <cu_clock.h>
#include <tpsv_log.h>

namespace {

struct Key {
    int kind = 0;
    uint32_t source = 0;
    int tokens = 0;
    long long refilled_ms = 0; // when the last token came
    long long used_ms = 0;
    long held = 0; // lines held back since the last one written
    bool used = false;
};

constexpr long long kIdleMs = 6LL * TPSV_REFUSAL_WINDOW_MS;

std::mutex lock;
Key keys[TPSV_REFUSAL_KEYS + 1]; // [0]: the overflow key
long held_total = 0;

long long now_ms()
{
    timeval t;
    tpsv_monotonic_time(t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000;
}

Key &fresh(Key &k, int kind, uint32_t source, long long now)
{
    k = Key{};
    k.kind = kind;
    k.source = source;
    k.tokens = TPSV_REFUSAL_BURST;
    k.refilled_ms = now;
    k.used = true;
    return k;
}

Key &find(int kind, uint32_t source, long long now)
{
    Key *idle = nullptr;
    for (int i = 1; i <= TPSV_REFUSAL_KEYS; ++i) {
        Key &k = keys[i];
        if (!k.used)
            return fresh(k, kind, source, now);
        if (k.kind == kind && k.source == source)
            return k;
        if (idle == nullptr && k.held == 0 && now - k.used_ms > kIdleMs)
            idle = &k;
    }
    if (idle != nullptr)
        return fresh(*idle, kind, source, now);
    if (!keys[0].used)
        fresh(keys[0], 0, 0, now);
    return keys[0];
}

} // namespace

bool tpsv_refusal_may_log(int kind, uint32_t source, long &left_out)
{
    const long long now = now_ms();
    std::lock_guard<std::mutex> g(lock);
    Key &k = find(kind, source, now);
    k.used_ms = now;
    if (k.tokens < TPSV_REFUSAL_BURST && now - k.refilled_ms >= TPSV_REFUSAL_WINDOW_MS) {
        const long long windows = (now - k.refilled_ms) / TPSV_REFUSAL_WINDOW_MS;
        k.tokens = windows >= TPSV_REFUSAL_BURST - k.tokens ? TPSV_REFUSAL_BURST : k.tokens + static_cast<int>(windows);
        k.refilled_ms += windows * TPSV_REFUSAL_WINDOW_MS;
    }
    if (k.tokens <= 0) {
        ++k.held;
        ++held_total;
        return false;
    }
    if (k.tokens == TPSV_REFUSAL_BURST)
        k.refilled_ms = now; // a full bucket starts its window at its first line
    --k.tokens;
    left_out = k.held;
    k.held = 0;
    return true;
}

void tpsv_refusal_left_out(const char *fn, long left_out)
{
    if (left_out > 0)
        ccst_printf(fn, "%ld more like it left out\n", left_out);
}

long tpsv_refusal_lines_held()
{
    std::lock_guard<std::mutex> g(lock);
    return held_total;
}

void tpsv_refusal_reset()
{
    std::lock_guard<std::mutex> g(lock);
    for (Key &k : keys)
        k = Key{};
    held_total = 0;
}
