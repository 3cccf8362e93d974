// Producers push numbered items through one SafeQueue to one consumer; the result is ""
// when every item arrived once and each producer's items came in the order it sent
// them, else a description of the first fault.
#ifndef SAFEQUEUE_STRESS_H
#define SAFEQUEUE_STRESS_H

#include <tpsv_safequeue.h>

#include <string>
#include <thread>
#include <vector>

inline std::string safequeue_stress(int producers, long per_producer)
{
    SafeQueue q;
    std::vector<std::thread> ts;
    for (int p = 0; p < producers; ++p)
        ts.emplace_back([&q, p, per_producer] {
            for (long i = 1; i <= per_producer; ++i)
                q.queueElement(reinterpret_cast<void *>((uintptr_t(p) << 40) | uintptr_t(i)));
        });
    std::vector<long> last(static_cast<size_t>(producers), 0);
    std::string fault;
    for (long n = 0; n < producers * per_producer; ++n) {
        void *e = nullptr;
        q.dequeElement(&e);
        const uintptr_t v = reinterpret_cast<uintptr_t>(e);
        const size_t p = v >> 40;
        const long i = static_cast<long>(v & ((uintptr_t(1) << 40) - 1));
        if (fault.empty() && (p >= last.size() || i != last[p] + 1))
            fault = "item " + std::to_string(i) + " of producer " + std::to_string(p) + " out of order";
        if (p < last.size())
            last[p] = i;
    }
    for (std::thread &t : ts)
        t.join();
    if (fault.empty() && q.numElements() != 0)
        fault = "elements left over";
    return fault;
}

#endif
