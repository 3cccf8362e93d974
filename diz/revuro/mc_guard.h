// The clean-up guard of every wait and callback: its action runs when the scope is left
// before disarm(), which on these paths means that glibc's forced unwind of a cancelled
// thread is passing through (the unwind runs destructors and is never caught here).
#pragma once

#include <utility>

template <class F> class ImcCleanup {
public:
    explicit ImcCleanup(F f) : f_(std::move(f)) {}
    ~ImcCleanup()
    {
        if (armed_)
            f_();
    }
    void disarm() { armed_ = false; }
    ImcCleanup(const ImcCleanup &) = delete;
    ImcCleanup &operator=(const ImcCleanup &) = delete;

private:
    F f_;
    bool armed_ = true;
};
