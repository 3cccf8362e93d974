// What the runtime asks of the daemon's higher layers: the controller's status and
// display requests, the top of each trace log, the mark file's size, a failure identifier
// for the clients and the refresh of the clients' user check. Each layer fills its own
// slots at start-up (the daemon's main in start-up order, a test with what it links); the
// runtime calls through them and leaves an empty slot out (nothing shown, a group named
// in a request is unknown, no key version, no nodes configured). One thread, the
// dispatcher's.
#ifndef GRSV_REPORTS_H
#define GRSV_REPORTS_H

struct FFDCID;

struct GRSVReports {
    // The name server: its status block (GRSV_NS_NLS, GRSV_NS_C, the trace log's top),
    // its part of the long status in the catalog's and the canonical form, and the
    // number of configured nodes the mark file's line names.
    void (*nsStatus)() = nullptr;
    void (*nsLongStatus)() = nullptr;
    void (*nsCanonicalLongStatus)() = nullptr;
    int (*configuredNodes)() = nullptr;

    // The meta groups: one line each (GRSV_MG, the trace log's top).
    void (*metaGroups)() = nullptr;

    // The broadcast layer: its state (GRSV_PBS); the reliable messaging library's
    // signing, 1 with the key version in *keyVersion when it signs, else 0.
    void (*broadcastStatus)() = nullptr;
    int (*prmSecStatus)(long *keyVersion) = nullptr;

    // The client registry: whether it is made yet (the trace log's top says so otherwise),
    // its part of the long status, whether it holds a group of the
    // name (length bytes), the displays of GRSV_CL, GRSV_GR, GRSV_VOTE_NLS, GRSV_VOTE_C
    // and GRSV_COUNTS (form, the request's text and its length), the memberships of the
    // long log's top, a failure identifier sent to every client, and the controller's
    // refresh of the user check's caches.
    bool (*clientsReady)() = nullptr;
    void (*clientsLongStatus)() = nullptr;
    void (*clientsCanonicalLongStatus)() = nullptr;
    bool (*clientsHoldGroup)(const char *name, unsigned length) = nullptr;
    void (*displayClients)(short form) = nullptr;
    void (*displayGroups)(short form, const char *text, int length) = nullptr;
    void (*displayVoting)(short form, const char *text, int length) = nullptr;
    void (*displayCanonicalVoting)(short form, const char *text, int length) = nullptr;
    void (*displayObjectCounts)() = nullptr;
    void (*displayGroupMemberships)() = nullptr;
    void (*ffdcToClients)(FFDCID *id) = nullptr;
    void (*refreshUserCheck)() = nullptr;
};

// The one table; a layer sets its slots, a test clears what it set.
GRSVReports &grsv_reports();

#endif
