// The IPv4 module's handler set: OPEN sets up the health worker and the adapter, CLOSE
// quiesces every thread before the sockets go, and stopping a watch closes the echo
// probe and gives the adapter back to the health worker's periodic probing.
#ifndef NIM_HANDLERS_IPV4_H
#define NIM_HANDLERS_IPV4_H

#include <stdint.h>

#include <vector>

#include "nim_handlers.h"

class nim_handlers_ipv4 : public nim_handlers_base {
public:
    void open(nim_msg_version_t v, nim_adap_addr_union_t *own, int local_count, nim_adap_addr_union_t *local,
              int remote_count, nim_adap_addr_union_t *remote, nim_open_data_t *data) override;
    using nim_handlers_base::stop_monitoring;
    void stop_monitoring(remote_adapter &remote) override;

protected:
    void release_health_worker() override;
};

// The IPv4 addresses of an unpacked address array (other types are skipped), each
// logged: what OPEN gives the health worker.
std::vector<uint32_t> nim_collect_ipv4(const char *what, int count, const nim_adap_addr_union_t *array);

#endif
