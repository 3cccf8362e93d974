// The serial module's handler set: OPEN opens the tty (no health worker on a line),
// CLOSE quiesces the send and receive threads before it goes, and START HB schedules
// the line's move to its configured speed.
#ifndef NIM_HANDLERS_RS232_H
#define NIM_HANDLERS_RS232_H

#include "nim_handlers.h"

class nim_handlers_rs232 : public nim_handlers_base {
public:
    void open(nim_msg_version_t v, nim_adap_addr_union_t *own, int local_count, nim_adap_addr_union_t *local,
              int remote_count, nim_adap_addr_union_t *remote, nim_open_data_t *data) override;

protected:
    void heartbeat_started() override;
};

#endif
