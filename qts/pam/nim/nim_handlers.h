// The daemon's commands that both modules execute alike: heartbeating (START and STOP
// HB), watching (START and STOP MONITOR), SEND MSG, ARE YOU ALIVE, EXIT and the DMS
// switch. Each build derives its handler set (OPEN, CLOSE and what stopping a watch
// also undoes). The objects are stateless: every operation works on the process-wide
// objects, on the main thread.
#ifndef NIM_HANDLERS_H
#define NIM_HANDLERS_H

#include <nim_message.h>

struct heartbeat_target;
class remote_adapter;

class nim_handlers_base : public NIM_message_handlers {
public:
    void close(nim_msg_version_t v, nim_adap_addr_union_t *addr) override;
    void send_hb(nim_msg_version_t v, nim_adap_addr_union_t *addr, int length, void *packet,
                 nim_hb_send_info_t *info) override;
    void stop_hb(nim_msg_version_t v, nim_adap_addr_union_t *addr) override;
    void send_msg(nim_msg_version_t v, nim_adap_addr_union_t *addr, int length, void *packet) override;
    void start_monitor(nim_msg_version_t v, nim_adap_addr_union_t *addr, nim_hb_monitor_info_t *info) override;
    void stop_monitor(nim_msg_version_t v, nim_adap_addr_union_t *addr) override;
    void are_you_alive(nim_msg_version_t v) override;
    void exit(nim_msg_version_t v) override;
    void dms_start(nim_msg_version_t v) override;
    void dms_stop(nim_msg_version_t v) override;
    // On the process-wide heartbeat target and remote adapter.
    void stop_heartbeating() override;
    void stop_monitoring() override;

    // Heartbeating off and the send thread told; nothing when none runs.
    void stop_heartbeating(heartbeat_target &target);
    // The watch off and its check removed; the build undoes its probe.
    virtual void stop_monitoring(remote_adapter &remote);
    // HA_NIM_REMOTE_ADAPTER_STAT: the remote adapter is down.
    void send_remote_adapter_dead_notification(const remote_adapter &remote);

protected:
    // After START HB queued the heartbeat (the line's speed change).
    virtual void heartbeat_started() {}
    // CLOSE's step between the end of the watch and the receive thread's: the health
    // worker lets the adapter go (IPv4).
    virtual void release_health_worker() {}
    // OPEN's first steps: an open adapter is closed first (its sockets and buffers
    // would be lost), then the open data and the local address record are taken and
    // logged, the address with address_format (one %s).
    void take_open(const nim_adap_addr_union_t *own, const nim_open_data_t *data, const char *address_format);
    // The CLOSE sequence: every thread quiesced before the adapter closes, then a pause
    // of nim_close_quiesce_seconds.
    void close_adapter();
};

// The commands a module executes (the types it may be sent); any other type read from
// the daemon is a broken conversation.
bool nim_is_command(nim_msg_type_t type);

// The pause at the end of CLOSE that lets every thread settle (seconds).
extern int nim_close_quiesce_seconds;

#endif
