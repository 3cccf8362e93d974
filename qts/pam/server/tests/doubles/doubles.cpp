// The record that every double writes into; and a failed check in a test neither flushes
// the host's file systems nor waits for clients that are not there.
#include <tpsv_errlog.h>

#include "doubles.h"

namespace {

struct QuickChecks {
    QuickChecks()
    {
        tpsv_assert_pause_seconds = 0;
        tpsv_assert_sync = false;
    }
} quick_checks;

} // namespace

namespace tpsv_doubles {

Calls &calls()
{
    static Calls c;
    return c;
}

} // namespace tpsv_doubles
