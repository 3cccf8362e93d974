// The per-thread record of the host lookups, open to white-box tests.
#ifndef CU_GET_HOST_INTERNAL_H
#define CU_GET_HOST_INTERNAL_H

#include <netdb.h>
#include <stdint.h>
#include <time.h>

struct cu_host_thread_data {
    // Modification time of /etc/resolv.conf at this thread's last look: {0, 0} before
    // the first look, {1, 0} when the file was missing.
    struct timespec resolver_time;
    struct hostent entry;   // the result handed to the caller
    struct hostent *result; // what the last lookup returned
    char *buffer;           // names, aliases and addresses of the entry
    uint32_t buffer_size;   // 1024 at first, doubled whenever the data does not fit
};

// The calling thread's record, created zeroed on first use; null when none can be made.
cu_host_thread_data *cu_get_host_thread_ptr();

#endif
