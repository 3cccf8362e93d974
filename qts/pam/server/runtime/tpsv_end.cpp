// The daemon's end through the exit path's slot.
#include <tpsv_end.h>

#include <stdio.h>
#include <unistd.h>

runtime_listener &tpsv_runtime_listener()
{
    static runtime_listener l;
    return l;
}

void tpsv_exit(int status)
{
    if (void (*path)(int) = tpsv_runtime_listener().exitPath)
        path(status);
    fflush(nullptr);
    _exit(status <= 0 ? status : -1);
}
