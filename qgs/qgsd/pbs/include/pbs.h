// The group broadcast layer of grsvd as the meta groups and the name server call it, and
// the state it keeps besides the meta groups' own records: the module state PBstatic,
// the domain records through which a received message finds its group, and the delayed
// jobs that acknowledge, rebroadcast, resynchronise and repeat recovery requests.
//
// A meta group's leader (its node list's first node) numbers the group's broadcasts,
// keeps each in the group's recovery cache and multicasts it; a broadcast that wants
// acknowledgements stays pending until every node it went to has answered, and is resent
// to exactly those that have not; MGSent, MGAck and MGNack tell the meta-group layer how
// it went. Every per-group field lives in MGGroup and MGNodeInfo (grsv_meta_group.h).
// One thread: everything runs in the dispatcher's; outcomes and notifications are jobs
// due at once, never calls from inside another layer.
#ifndef PBS_H
#define PBS_H

#include <grsv_codelevel.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_values.h>

#include <pbs_caches.h>
#include <pbs_container.h>
#include <pbs_prm.h>

// ---- module state and domain records ------------------------------------------------------

struct PBGroupTable {
    MGGroup *group;
};

// One domain id this daemon answers to, with a slot per group number.
class PBDomainInfo {
public:
    PBDomainInfo(const DomainId &id, int n);
    ~PBDomainInfo();
    PBDomainInfo(const PBDomainInfo &) = delete;
    PBDomainInfo &operator=(const PBDomainInfo &) = delete;

    PBDomainInfo *next;
    DomainId domainID;
    int numGroupEntries;
    PBGroupTable *groupTable;
    // Slots allocated: at least numGroupEntries, grown by half again when a new group
    // number passes them, so that numbering thousands of groups copies the table only a
    // few times; the slots past numGroupEntries stay empty.
    int groupCapacity;
};

class PBRedrivePrmTimer;
class PBSocket;

struct PBStatic {
    Boolean weAreInADomain = gkFALSE;
    // The current domain first, the wildcard record (node number 0xFFFF) last.
    PBDomainInfo *domainInfoList = nullptr;
    PBContainer *nextContainer = nullptr;
    PBSocket *readSock = nullptr;
    PBSocket *icmpSock = nullptr;
    // The name server's meta group.
    MGGroup *grovelGroup = nullptr;
    PBRedrivePrmTimer *pbRedrivePrmTimer = nullptr;
};

extern PBStatic PBstatic;

inline constexpr int kPBInitialGroupTableSize = 16;
inline constexpr int kPBLeaveSeqNumAlone = 1;
inline constexpr unsigned kPBAckDelay = 500; // ms

// ---- what the layer tells the layers above it ------------------------------------------------

// Each slot is filled at start-up by the layer that hears it: the meta groups' transport
// the outcome of a group's broadcasts (sent; acknowledged by every node or refused) and
// what arrived, with its sender, and the end of a recovery; the name server the nodes of
// its meta group that answered although it holds them down (NodeIsQuelm) or that belong
// to another domain (NodeIsaPotatoe), and the number of configured nodes, which bounds
// the reliable messaging library's resets. An empty slot is not told (no nodes
// configured). Called from the layer's delayed jobs and input, never from inside another
// layer's call.
struct PBListener {
    void (*incoming)(MGGroup *group, unsigned short sender, PBContainer *message) = nullptr;
    void (*sent)(MGGroup *group) = nullptr;
    void (*ack)(MGGroup *group) = nullptr;
    void (*nack)(MGGroup *group) = nullptr;
    void (*recovered)(MGGroup *group) = nullptr;
    void (*nodeIsQuelm)(MGGroup *group, MGNodeInfo *node) = nullptr;
    void (*nodeIsaPotatoe)(MGGroup *group, MGNodeInfo *node) = nullptr;
    int (*configuredNodes)() = nullptr;
};
PBListener &pbs_listener();

// ---- start-up ------------------------------------------------------------------------------

// Starts the layer with the name server's meta group: the wildcard domain record holding
// it, the receive container, the reliable messaging library on QGSD_PRM_SOCK (required),
// its read socket watched, the 15-s retry job. A missing QGSD_PRM_SOCK or a failing
// PrmInit or PrmSet ends the daemon. Returns 0.
int pbs_init(MGGroup *nsGroup);

// ---- groups and domains ----------------------------------------------------------------------

// Sets up the group's broadcast state in the current (head) domain record; the group
// leads when its first node is this daemon. A taken slot ends the daemon. Returns 0.
int pbs_create_group(MGGroup *group);
// Tears it down: pending broadcast and submission released, timers, jobs and tracking
// destroyed, caches emptied, its slots cleared in every record but the wildcard one.
// The record itself stays the caller's. Returns 0.
int pbs_delete_group(MGGroup *group);
// A new domain of the id at the head of the list, with this daemon leading the name
// server's group at marks 0. Returns 0, or the failing set-up's result.
int pbs_form_domain(MGGroup *nsGroup, const DomainId &domain);
// Leaves only the record of keep and the wildcard record. Returns 0.
int pbs_cleanup_domain_IDs(const DomainId &keep);
// Withdraws a sticky submission so that it is not submitted again. Returns 0.
int pbs_cancel_sticky_submit(MGGroup *group, PBContainer *container);

// ---- broadcasting ------------------------------------------------------------------------------

// The leader numbers the container (sequence number into *seq), caches and multicasts it
// with the ack flag. Requires no pending broadcast (a pending synchronisation gives way).
// Returns 0.
int pbs_broadcast(MGGroup *group, PBContainer *container, EPBAckFlag flag, SequenceNum &seq);
// Selects the destinations (label "Sent", "Resent", "Synced") and multicasts one batch
// of at most QGSD_MAX_NODES_PER_BROADCAST from the ring head. Returns the number selected.
int pbs_broadcast_to(MGGroup *group, PBContainer *container, const char *label, EPBToWhom toWhom);
// One node's answer to the pending broadcast: its acknowledgement or NACK (the header),
// or its going down (no header). Counts only a node the broadcast went to, once, and
// only for the pending number; a number above the group's high-water mark is traced and
// ignored. Completes the broadcast when the last answer is in.
void pbs_deal_with_acks(MGGroup *group, MGNodeInfo *node, const PBMessageHeader *header);
// Abandons the pending broadcast (leader only). Returns 0.
int pbs_cancel_broadcast(MGGroup *group);

// The broadcast settings, each read from the environment at first use and then kept.
struct PBBroadcastSettings {
    int rb_first_interval_msecs; // QGSD_REBROADCAST_FIRST_INTERVAL_MSECS: 300 when absent or < 1
    int rb_next_interval_msecs;  // QGSD_REBROADCAST_NEXT_INTERVAL_MSECS (QGSD_REBROADCAST_INTERVAL_MSECS): 3000, at most 60000
    int InactivityTimerSecs;     // QGSD_INACTIVITY_TIMER: absent or 0, 3 in a CLUSTER domain, else 20
    int NodesPerBroadcast;       // QGSD_MAX_NODES_PER_BROADCAST: 128; 0 to 9 give 10; negative: no limit
};
const PBBroadcastSettings &pbs_broadcast_settings();
// Tests: read them again at the next use.
void pbs_forget_broadcast_settings();

// Resends the pending broadcast to the nodes that owe its acknowledgement: 300 ms after a
// multicast while fewer destinations were sent than selected, else 3000 ms (the settings).
class PBRebroadcastTimer : public DelayedJob {
public:
    explicit PBRebroadcastTimer(MGGroup *group);
    ~PBRebroadcastTimer() override;
    void main() override;
    void reset();
    // The interval for the group (or, without one, the second).
    static void interval(const MGGroup *group, unsigned long &secs, unsigned long &usecs);

    MGGroup *mgGroup;
};

// When the leader's last unacknowledged broadcast leaves nodes behind, asks them for an
// acknowledgement of it ("Synced").
class PBInactivityTimer : public DelayedJob {
public:
    explicit PBInactivityTimer(MGGroup *group);
    ~PBInactivityTimer() override;
    void main() override;
    void reset();

    MGGroup *mgGroup;
};

// MGSent (and, for an acknowledged flag, MGAck or MGNack) on the next dispatcher pass.
class PBDriveMGSent : public DelayedJob {
public:
    PBDriveMGSent(MGGroup *group, EPBAckFlag flag);
    ~PBDriveMGSent() override;
    void main() override;

    MGGroup *mgGroup;
    EPBAckFlag epbAckFlag;
};

// ---- acknowledgements and NACKs ------------------------------------------------------------------

// The one delayed acknowledgement of a group: it acknowledges the newest broadcast it
// was given, once, to the group leader.
class PBLazyAck : public DelayedJob {
public:
    PBLazyAck(MGGroup *group, PBContainer *container, unsigned delayMs);
    ~PBLazyAck() override;
    void main() override;
    // The newer container; due at now + delay when that is earlier (never later).
    void reschedule(PBContainer *container, unsigned delayMs);

    MGGroup *group;
    PBContainer *container;
};

// A member arms (or brings forward) the group's delayed acknowledgement of the broadcast;
// the leader does nothing. Returns 0.
int pbs_lazy_ack(MGGroup *group, PBContainer *container, unsigned delayMs);
// Refuses a received message to its sender with the reason and its header. A NACK or an
// acknowledgement is never refused, unless the reason is kPBImBacklevel. Returns 0.
int pbs_NACK_this(NodeNum node, PBContainer *received, EPBNackReasonCodes reason);

// ---- recovery and retransmission jobs --------------------------------------------------------------

// Every 10 s (the first after firstSeconds): a kSolicitRecover to each node still owing
// its recovery report.
class PBSolicitRecoverTimer : public DelayedJob {
public:
    explicit PBSolicitRecoverTimer(MGGroup *group, int firstSeconds = 10);
    ~PBSolicitRecoverTimer() override;
    void main() override;
    MGGroup *mgGroup;
};

// On the next pass, then every 10 s: this daemon's kRecover report to the leader.
class PBReRecoverTimer : public DelayedJob {
public:
    explicit PBReRecoverTimer(MGGroup *group);
    ~PBReRecoverTimer() override;
    void main() override;
    void reset();
    MGGroup *mgGroup;
};

// Every 10 s: a kPing to the group's leader until it answers.
class PBRePingTimer : public DelayedJob {
public:
    explicit PBRePingTimer(MGGroup *group);
    ~PBRePingTimer() override;
    void main() override;
    // "PBRePingTimer" alone in the dispatcher's job trace.
    void trace() override;
    MGGroup *mgNSMG;
};

// Every 10 s: the pending submission to the leader again, in the group's current domain.
class PBRetransmissionTimer : public DelayedJob {
public:
    explicit PBRetransmissionTimer(MGGroup *group);
    ~PBRetransmissionTimer() override;
    void main() override;
    MGGroup *mgGroup;
};

// On the next pass, once: the group's recovery is over (MGRecovered).
class PBDriveMGRecovered : public DelayedJob {
public:
    explicit PBDriveMGRecovered(MGGroup *group);
    ~PBDriveMGRecovered() override;
    void main() override;
    MGGroup *mgGroup;
};

// ---- shared with the input side ---------------------------------------------------------------------

// The head with the group's values: domain and group ids, the group's high-water mark
// (unless keep is kPBLeaveSeqNumAlone), its low-water mark, the little-endian mark (the
// ack bits kept) and the current code level. Returns the header.
PBMessageHeader *pbBuildMessageHeader(MGGroup *group, PBContainer *container, int keep);
// A sequence-number-list message of the type (the group's future-message numbers) to the
// node. Returns 0.
int pbs_send_ARQ(MGGroup *group, NodeNum node, EPBMessageType type);
// The leader's low-water mark from its nodes' high-water marks; released cache entries
// below it.
void pbs_recalc_group_LWM(MGGroup *group);
// The acknowledgement information a received message carries (its sender's high-water
// mark on the leader, the leader's low-water mark on a member).
void pbs_grok_sequence_numbers(MGGroup *group, MGNodeInfo *node, PBContainer *container, int senderIsLeader);
// Every meta group's broadcast state into the trace stream (TRACE_FYI).
void pbs_status();
// Whether the reliable messaging library signs its messages (1) or not (0), as its
// PrmSecStatus tells; the key version goes to *keyVersion when signed.
int grsv_prm_sec_status(long *keyVersion);
// Fills the runtime's report slots of this layer (grsv_reports.h): pbs_status and
// grsv_prm_sec_status.
void pbs_register_reports();

// Reads one message from the library and hands it on (the read socket's handler).
void pbs_inhale_input_message();
// Test programs only (null in the daemon): sees each message read, before the input
// path; false drops it there, as if the network had lost it.
extern bool (*pbs_receive_filter)(NodeNum sender, const PBContainer *message);
// One received message: 1 when the container was taken over (delivered and released,
// or held in the future-message cache), 0 when the caller keeps it. Checks the sender's
// code level, then (before a domain) takes only the name server's group-0 broadcasts and
// messages, then the domain, the group and the sender, NACKing what expects an answer;
// delivers broadcasts in order, once each, to MGIncoming. The recovery requests (ARQs,
// pings, recovery reports and solicitations) are traced and dropped for now.
int pbs_process_input_message(NodeNum sender, PBContainer *container);
// A kPBImBacklevel NACK's level taken as this daemon's where the domain allows mixing.
void pbs_change_domain_level(NodeNum sender, CodeLevel::ECodeLevel level);
// A request (kGimeMessage, kSelectiveARQ, kRecover, kSolicitRecover, kPing,
// kPingResponse) of a known group: resends, recovery counting, reports, ping answers.
// At most 100 answers a second go to one node. Returns 0 (the caller keeps c).
int pbs_input_request(MGGroup *group, NodeNum sender, PBContainer *c, MGNodeInfo *entry, int senderIsLeader);
// Answers refused to a node past its rate, since the process started.
int pbs_refused_answers();
// The domain refused this daemon's code level: its line, the died mark, exit 17.
[[noreturn]] void pbs_you_are_backlevel();
// Messages dropped for their length, an unreadable NACK or a full future-message cache,
// since the process started.
int pbs_refused_messages();


// ---- submission and point-to-point sending ---------------------------------------------------------
//
// The container stays the caller's: each send takes references of its own. A send the
// library refuses is traced (TRACE_WARNING); when the refusal leaves nothing in the
// library, its tracking goes at once. EINVAL (a call built wrong) ends the daemon.

// A kMetagroupMessage or kSupplicantMessage to another daemon of the group, with the
// group's marks (out of band in the name server's group). Returns 0.
int pbs_send(MGGroup *group, NodeNum destination, PBContainer *container);
// A member's type-1 submission to the leader, resent every 10 s until a broadcast above
// its number answers it. A second one while one is pending is dropped (TRACE_WARNING,
// counted by pbs_dropped_submissions). During recovery a member keeps it unsent for
// pbs_recovered; a recovering leader drops it. Returns 0.
int pbs_submit(MGGroup *group, PBContainer *container);
// A sticky submission: kept in the group's sticky cache (unless resubmit) until
// withdrawn, sent to the leader now unless the group is in recovery. Returns 0.
int pbs_sticky_submit(MGGroup *group, PBContainer *container, int resubmit);
// Submissions dropped because one was pending, since the process started.
int pbs_dropped_submissions();

// ---- built with the input side (declared here for the meta groups) -------------------------------

int pbs_unget(MGGroup *group);
int pbs_new_node(MGGroup *group, MGNodeInfo *node);
int pbs_node_down(MGGroup *group, MGNodeInfo *node);
int pbs_node_undown(MGGroup *group, MGNodeInfo *node);
int pbs_recovered(MGGroup *group);
int pbs_recovered__NOT(MGGroup *group);
// Leaves the domain: the name server's group torn down, every record but the wildcard
// one gone. Nothing when not in a domain. Returns 0.
int pbs_reinit();
// Joins the domain of the admitting name-server broadcast: a record of its domain id at
// the head, the group set up at the broadcast's number (held, acknowledged at once).
// Returns 0.
int pbs_join_domain(MGGroup *nsGroup, PBContainer *container);
// A new record with the id and the old record's slots at the head (the old one stays
// until pruned); with the takeover's broadcast, which must be the name server's group's
// next number, held and acknowledged. An unknown old id ends the daemon. Returns 0.
int pbs_new_domain_ID(const NodeId &oldId, const NodeId &newId, PBContainer *container);

#endif
