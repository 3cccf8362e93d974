// Our side of the query benchmark: a client of libmonclient with its own session to the
// local responder, querying one attribute of one resource.
#pragma once

#include <mc_api.h>

namespace mcbench {

class DizClient {
public:
    DizClient();
    ~DizClient();
    DizClient(const DizClient &) = delete;
    DizClient &operator=(const DizClient &) = delete;
    bool ok() const { return ok_; }
    // One mc_query_p_handle_bp_1 of one attribute; true when the record is the
    // responder's fixed answer.
    bool call();

private:
    mc_sess_hndl_t session_{};
    bool ok_ = false;
};

} // namespace mcbench
