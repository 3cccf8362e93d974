// The condition class's DIZ sessions (one slot per management scope: this node, the
// management domain, the peer domain), the list of nodes in error each condition keeps,
// and the recursive mutexes of the class and its resources.
#ifndef RIRU_CONDSESSIONS_H
#define RIRU_CONDSESSIONS_H

#include <pthread.h>

#include <mc_api.h>
#include <zt.h>

#include "CondDIZ.h"

namespace riru {

// Session statuses.
enum : int {
    COND_SESS_NONE = 0,        // not started, or ended and reset
    COND_SESS_OPEN = 1,
    COND_SESS_FAILED = 2,      // the last start failed
    COND_SESS_UNSUPPORTED = 3, // ... because the library does not serve the scope now (43)
};

// The management scopes, the values of "ManagementScope" and the session option bits.
enum : int { COND_SCOPE_LOCAL = 1, COND_SCOPE_PEER = 2, COND_SCOPE_DM = 4 };

// The three session slots. A slot's handle is 0 when it has no session (also after a
// failed start, whose handle stays 0: a registration on it fails in the client library).
// Not locked: the condition class calls it under its class mutex.
class CondSessions {
public:
    explicit CondSessions(CondDIZ *diz);
    // Ends every session still open.
    ~CondSessions();
    CondSessions(const CondSessions &) = delete;
    CondSessions &operator=(const CondSessions &) = delete;

    // Starts the scope's session (no contact points, the scope as the session option); on
    // failure the handle is 0 and the status 3 when the library answered 43, else 2; on
    // success the status is 1. The library's error stays the thread's current error. The
    // slot, or null for a scope without one (nothing tried).
    mc_sess_hndl_t *startSession(int scope);
    // mc_end_session_1 of the slot's handle; its result.
    int endSession(mc_sess_hndl_t *slot);
    // Ends every open session; handles and statuses 0.
    void endAllSessions();
    // The slot of a scope, or null for another scope.
    mc_sess_hndl_t *getSessHndl(int scope);
    // The status of a scope (0 for another scope).
    int getSessStatus(int scope) const;
    void setSessStatus(int scope, int status);
    // Ends the scope's session when it is open; handle and status 0.
    void resetSessHndl(int scope);

private:
    int *statusOf(int scope);

    CondDIZ *itsDIZ;
    mc_sess_hndl_t itsLocal;
    int itsLocalStatus;
    mc_sess_hndl_t itsDM;
    int itsDMStatus;
    mc_sess_hndl_t itsPeer;
    int itsPeerStatus;
};

// A condition's nodes in error: an array of slots (10 at first, doubled when full), each
// empty or a node name (its own copy) with an error code. Not locked: the condition's
// resource mutex guards it.
class NodeList {
public:
    // Throws kestiv_base::CNoMemory.
    NodeList();
    ~NodeList();
    NodeList(const NodeList &) = delete;
    NodeList &operator=(const NodeList &) = delete;

    // A null name is ignored. Puts a copy of name with code into the first empty slot,
    // doubling the capacity first when there is none; does not look for the same name
    // (callers ask isNodeNameExisted). Returns 0; throws kestiv_base::CNoMemory.
    int addNodeName(const char *name, int code);
    // Frees the first entry of that name and empties its slot: 0, or -1 when none.
    int removeNodeName(const char *name);
    // 1 when an entry has that name (byte for byte), else 0.
    int isNodeNameExisted(const char *name) const;
    // The name in a slot (null for an empty slot or an index outside the capacity).
    const char *getNodeName(int index) const;
    // The number of entries.
    int getErrCount() const;
    int getCapacity() const { return itsCapacity; }
    // count := the number of entries; when not 0, names and codes become two new arrays
    // (malloc, the caller frees both) of that many elements in slot order: the entries'
    // names (pointers to the list's own strings, valid while the list is unchanged) and
    // their codes (ZT_INT32). With no entries both are left as they were. Throws
    // kestiv_base::CNoMemory.
    void getNamesCodes(int &count, zt_array_t *&names, zt_array_t *&codes) const;
    // Frees every entry; the capacity stays.
    void cleanNodeList();
    // One trace record a slot.
    void printNodeList() const;

private:
    struct Entry {
        char *name;
        int code;
    };
    int itsCapacity;
    Entry *itsEntries;
};

// Initialises mutex as a recursive mutex of POSIX threads. Throws kestiv_rmf::RMOperError
// naming pthread_mutexattr_init or pthread_mutex_init and its result.
void CondInitMutex(pthread_mutex_t *mutex);

} // namespace riru

#endif
