// The event response daemon's audit record writer: it makes sure the audit log holds the
// daemon's subsystem "RIRU" and its 36 record templates, and adds each record as the
// action "AddRecord" on that subsystem over the condition class's local DIZ session. A
// record that cannot be written is lost after a trace entry: no failure of the audit log
// reaches the daemon's clients or stops an event.
#ifndef RIRU_ERAUDITLOG_H
#define RIRU_ERAUDITLOG_H

#include <atomic>
#include <mutex>

#include <mc_api.h>
#include <zt.h>

namespace riru {

class ERAuditLog {
public:
    ERAuditLog();
    // The session the records are written over (the condition class's local one); set
    // before any other call, and again when the condition class starts a new one.
    void setSession(mc_sess_hndl_t session) { itsSession.store(session); }
    mc_sess_hndl_t getSession() const { return itsSession.load(); }
    // The subsystem defined when missing: 0 when it exists or was defined, else 1 (tried
    // again at the next call).
    int defineAuditSS();
    // The templates of the 36 that are missing defined: 0 when all exist, else 1.
    int defineAuditTP();
    // Adds one record (the caller's input, untouched); waits for the audit log's answer.
    // Returns 0; failures are traced only. Any thread, several at once.
    int addAuditRecord(zt_structured_data_t *input);

    // The handles of a class's resources matching select: the first in *first, their
    // number in *count; 0, or 1 (traced, *count 0) when the call or its answer failed.
    int enumerateResources(const char *cls, const char *select, zt_resource_handle_t *first, int *count);
    // Defines one template resource; 0, or 1 (traced).
    int mcdefineTP(mc_attribute_t *attributes, unsigned count);
    static void traceErrorMsg(const char *function, const char *message);

private:
    std::atomic<mc_sess_hndl_t> itsSession;
    std::atomic<int> itsSSDefined, itsTPDefined, itsHandleKnown;
    zt_resource_handle_t itsHandle;
    std::mutex itsHandleLock; // the handle is looked up by whichever record comes first
};

} // namespace riru

#endif
