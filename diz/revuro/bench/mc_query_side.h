// Our side of the query benchmarks: a client of libmonclient with its own session to the
// node's local socket (the canned responder, or resmond), querying one attribute of one
// resource by its handle.
#pragma once

#include <mc_api.h>

namespace mcbench {

class DizClient {
public:
    // The canned responder's handle and fixed answer.
    DizClient();
    // A query by `handle` of the attribute `name`, whose string value is expected to be
    // `value` (the strings must outlive the client).
    DizClient(const zt_resource_handle_t &handle, const char *name, const char *value);
    ~DizClient();
    DizClient(const DizClient &) = delete;
    DizClient &operator=(const DizClient &) = delete;
    bool ok() const { return ok_; }
    // One mc_query_p_handle_bp_1 of one attribute; true when the record is the expected
    // answer for the handle.
    bool call();

private:
    zt_resource_handle_t handle_;
    const char *name_, *value_;
    mc_sess_hndl_t session_{};
    bool ok_ = false;
};

} // namespace mcbench
