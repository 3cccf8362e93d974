// One client of grsvd and a notification to it, as the topology client uses them (a
// stand-in: the client layer replaces it). The stand-in client writes each notice to
// its descriptor (a socket the test holds the other end of) as the real one would:
// what the socket does not take now waits in the client's own queue, at most
// kMaxClientUnsentBytes (grsv_sockets.h); a client that lets more pile up is closed
// and gets nothing more.
#ifndef GRSV_SUPPLICANT_H
#define GRSV_SUPPLICANT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <gr_sv.h> // a client's socket-control flags (gr_sv_socket_ctrl_t)

#include <grsv_supp_socket.h>
#include <grsv_values.h>

#include <grsv_supp_notice.h>

// A client's join request as the interim clients give it: the group's name and its
// source group's (bytes as the client sent them; none for no source group), the
// attributes asked for and the joiner's instance, serial and client level.
struct SClientJoin {
    std::string groupName;
    std::string sourceName;
    unsigned short batch = 0, phases = 1, defaultVote = 1, timeLimit = 0;
    unsigned short instance = 0, serial = 0, clientLevel = 2;
    unsigned short reflectionPhases = 1;
};

class SSupplicant {
public:
    // Takes the descriptor (made non-blocking, closed by the destructor).
    SSupplicant(int descriptor, int sockCtrl);
    virtual ~SSupplicant();
    SSupplicant(const SSupplicant &) = delete;
    SSupplicant &operator=(const SSupplicant &) = delete;

    int GetSockCtrl() const { return sockCtrl; }
    // The client's socket, -1 once it is closed.
    int GetSocketFd() const { return descriptor; }
    // Hands a protocol built from this client's request to the proposing provider's record.
    void HandleProtocolProposalMessage(SVProtocol *protocol);
    // A join: the client's provider and its join protocol, into the group of that name
    // (made when this daemon serves none). A name that is empty or the null name's
    // placeholder is refused before anything is built: the client gets a delayed error
    // (GR_SV_INVALID_GROUP). The provider, or null.
    SProvider *HandleJoin(const SClientJoin &request);
    // A subscription to the group of that name (bytes as the client sent them) for the
    // gr_sv_subscription_ctrl_t bits, the client's token of it: its subscriber, owned by
    // this client from then on, or null when it was refused at once (the client then
    // has its delayed error). A name that is empty or the null name's placeholder is
    // refused as a join's is.
    SSubscriber *HandleSubscribe(const std::string &groupName, unsigned subscriptions, int32_t token);
    // Passes a changed responsiveness result to each of the client's providers.
    void ChangedResponsivenessResult(int result);
    // Sends the notice or queues what the socket does not take; the caller destroys the
    // notice. Past the bound the client is closed.
    void SendMessage(SSuppNotice *notice);

    // The socket failed (end of file, an error, a bad header, too much left unread): the
    // failure job is queued, once; it deletes the client on the next pass.
    void HandleSocketFailure(int descriptor);
    Boolean FailureQueued() const { return failureJob != nullptr ? gkTRUE : gkFALSE; }
    // The job runs: the client no longer deletes it.
    void ForgetJob(SSuppFailure *job);
    // The provider of that token said goodbye and its job ran.
    void ProviderSaidGoodbye(SToken token);
    // One complete request of a type from 1 to 13, handled by its job (the body stays
    // the job's).
    virtual void HandleRequest(uint16_t type, int length, const uint8_t *body);
    // The client's one-line identification.
    virtual void WriteIdentification(TraceStream &ts);

    // Stand-in only.
    // Writes what is queued; false when the client has been closed.
    Boolean Flush();
    Boolean IsClosed() const { return descriptor < 0; }
    size_t Unsent() const { return queue.size() - sentOfQueue; }
    int NoticesSent() const { return noticesSent; }
    // The client's providers (not owned); each tells the client when it ends. Closing the
    // client marks them failed and takes its joiners out of their queued joins.
    void AddProvider(SProvider *provider);
    void RemoveProvider(SProvider *provider);
    const std::vector<SProvider *> &Providers() const { return providers; }
    // The client's subscribers, owned: each goes with the client, and one its refused
    // subscription deletes leaves the list first.
    void AddSubscriber(SSubscriber *subscriber);
    void RemoveSubscriber(SSubscriber *subscriber);
    const std::vector<SSubscriber *> &Subscribers() const { return subscribers; }
    // The client ends on purpose: when its socket then closes, each of its providers
    // leaves with kSuppFailureProviderGoodbye instead of kSuppFailureProcess.
    void SayGoodbye();
    // The peer's identity (SO_PEERCRED), kept by whoever accepted the connection, never
    // what the client states: its deactivate script runs as this user and group. The
    // script path and working directory are the client's own.
    uid_t peerUid = static_cast<uid_t>(-1);
    gid_t peerGid = static_cast<gid_t>(-1);
    pid_t peerPid = 0;
    // The program's name as the process table had it at the connection (the displays').
    std::string progName;
    std::string workingDirectory;
    std::string deactivateScript;

private:
    void close();

    std::vector<SProvider *> providers;
    SSuppFailure *failureJob = nullptr; // pending, owned by the job queue
    std::vector<SSubscriber *> subscribers;

    int descriptor;
    int sockCtrl;
    std::vector<uint8_t> queue;
    size_t sentOfQueue = 0;
    int noticesSent = 0;
};

#endif
