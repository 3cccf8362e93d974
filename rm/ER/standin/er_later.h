// The stand-in of the event response daemon's audit record writer, until it is built: the
// condition class hands it its local session and the records of the condition monitoring
// and the command runs, and it writes each record to the trace (category Info of "_ERD"),
// one line a record: "record TEMPLATE CATEGORY: FIELD ...", the fields after the four
// common elements, strings in double quotes.
#ifndef RIRU_ER_LATER_H
#define RIRU_ER_LATER_H

#include <atomic>

#include <mc_api.h>
#include <zt.h>

namespace riru {

class ERAuditLog {
public:
    ERAuditLog();
    // The session the records would be written over (the condition class's local one).
    void setSession(mc_sess_hndl_t session) { itsSession.store(session); }
    mc_sess_hndl_t getSession() const { return itsSession.load(); }
    // The audit subsystem and its templates: traced; 0.
    int defineAuditSS();
    int defineAuditTP();
    // Traces the record; the input stays the caller's. Returns 0. Any thread.
    int addAuditRecord(zt_structured_data_t *input);

private:
    std::atomic<mc_sess_hndl_t> itsSession;
};

} // namespace riru

#endif
