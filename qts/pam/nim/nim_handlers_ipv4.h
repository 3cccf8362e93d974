// The IPv4 module's handler set: the daemon's commands as NIM_message decodes them. The
// object is stateless; every operation works on the process-wide objects.
#ifndef NIM_HANDLERS_IPV4_H
#define NIM_HANDLERS_IPV4_H

#include <stdint.h>

#include <vector>

#include <nim_message.h>

class nim_handlers_ipv4 : public NIM_message_handlers {
public:
    void open(nim_msg_version_t v, nim_adap_addr_union_t *own, int local_count, nim_adap_addr_union_t *local,
              int remote_count, nim_adap_addr_union_t *remote, nim_open_data_t *data) override;
    void close(nim_msg_version_t v, nim_adap_addr_union_t *addr) override;
    void are_you_alive(nim_msg_version_t v) override;
    void exit(nim_msg_version_t v) override;
    void dms_start(nim_msg_version_t v) override;
    void dms_stop(nim_msg_version_t v) override;
};

// The commands a module executes (the types it may be sent); any other type read from
// the daemon is a broken conversation.
bool nim_is_command(nim_msg_type_t type);

// The IPv4 addresses of an unpacked address array (other types are skipped), each
// logged: what OPEN gives the health worker.
std::vector<uint32_t> nim_collect_ipv4(const char *what, int count, const nim_adap_addr_union_t *array);

// The pause at the end of CLOSE that lets every thread settle (seconds).
extern int nim_close_quiesce_seconds;

#endif
