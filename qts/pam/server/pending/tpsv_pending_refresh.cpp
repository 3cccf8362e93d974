// Until the refresh driver is built, no refresh is ever in progress: nothing is
// quiesced, propagated or undone, and a refresh request (the controller's, or a
// hang-up without the controller) is logged as not supported by this build and, from
// the controller, answered as failed. The machines list is read once, at start-up. The
// refresh driver replaces this file.
#include <tpsv_forward.h>
#include <tpsv_log.h>

#include <dae.h>

namespace {
constexpr const char *kNotSupported = "refresh is not supported by this build: the machines list is read at start-up";
}

void undo_initialize_refresh() {} // no refresh reading is ever taken in

void reset_refresh_grace_period() {}

void do_refresh() {}

void check_refresh_propagate_msgs() {}

int refresh_quiesce_must_ignore_message(int)
{
    return 0;
}

void refresh_handler(int)
{
    ccst_printf("refresh_handler", "%s\n", kNotSupported);
}

void daemon_refresh_handler()
{
    ccst_printf("daemon_refresh_handler", "%s\n", kNotSupported);
    dae_error_printf("%s\n", kNotSupported); // the request fails with this line
}
