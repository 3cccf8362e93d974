// The daemon's end as the layers below the communication objects ask for it: the one
// exit path (exit_signal_handler, tpsv_comm.h), which its layer puts in the slot at
// start-up (tpsv_register_layers, tpsv_startup.h).
#ifndef TPSV_END_H
#define TPSV_END_H

struct runtime_listener {
    void (*exitPath)(int status) = nullptr;
};
runtime_listener &tpsv_runtime_listener();

// Takes the exit path with the status; never returns. With an empty slot the process
// ends at once, with the status the exit path ends it with (0 or less as it is, else -1).
[[noreturn]] void tpsv_exit(int status);

#endif
