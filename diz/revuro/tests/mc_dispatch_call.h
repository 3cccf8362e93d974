// One mc_dispatch_1(WAIT) call on a thread of its own, numbered by the test (t_call on
// that thread, for callbacks to record which call delivered them); one still inside
// when the test gives up is let go by the given action before it is joined.
#pragma once

#include <mc_api.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace mctest {

inline thread_local int t_call = 0;

struct DispatchCall {
    std::function<void()> let_go;
    std::atomic<bool> done{false};
    int rc = -1;
    std::thread t;
    DispatchCall(mc_sess_hndl_t h, int n, std::function<void()> let_go_)
        : let_go(std::move(let_go_)), t([this, h, n] {
              t_call = n;
              rc = mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT);
              done = true;
          })
    {
    }
    // False when the call has not returned within 60 s.
    bool returned()
    {
        for (int i = 0; i < 60000 && !done; ++i)
            usleep(1000);
        return done;
    }
    ~DispatchCall()
    {
        if (!done)
            let_go();
        t.join();
    }
};

} // namespace mctest
