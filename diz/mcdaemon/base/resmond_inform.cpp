// Catalog messages as informational lines of a controller reply.
#include <stdarg.h>

#include <dae.h>

#include "resmond_log.h"
#include "resmond_svc.h"

void rsm_inform_line(int message, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, message);
    cat_vget_infomsg(text, sizeof text, message, ap);
    va_end(ap);
    dae_inform_printf("%s\n", text);
}
