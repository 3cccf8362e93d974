// One client request as its socket read it: a delayed job due at once, so the request is
// handled on the dispatcher's next pass and never inside the socket's read. The job owns
// the header and the body until a handler passes the body on.
#ifndef GRSV_SUPP_MESSAGE_H
#define GRSV_SUPP_MESSAGE_H

#include <stdint.h>

#include <grsv_jobs.h>
#include <grsv_trace.h>

class SSupplicant;
class SSuppContainer;
class SVProtocol;
namespace qgs_wire {
struct protocol_hdr;
}

extern long numberOfSSuppMessagesConstructed;
extern long numberOfSSuppMessagesDestructed;

class SSuppMessage : public DelayedJob {
public:
    // Takes the body (new[], length from the header, at least 1 byte); type and length
    // are the header's.
    SSuppMessage(uint16_t type, int length, uint8_t *body, SSupplicant *supplicant, unsigned long seconds = 0,
                 unsigned long microseconds = 0, char priority = 0);
    ~SSuppMessage() override;

    // Request types 1 to 13.
    static Boolean ValidHeader(uint16_t type);
    // Whether the body holds the record its type names, every count and length inside it
    // checked against the bytes left (an init's deactivate script also absolute, at most
    // 4096 bytes, its zero only at its end); null when it does, else why not.
    static const char *BodyFault(uint16_t type, const uint8_t *body, int length);

    // Runs the handler of the request's type; a body that does not hold what it states
    // fails the connection instead.
    void main() override;
    // The client went before the job ran (it deletes the job next).
    void ForgetSupplicant() { supplicant = nullptr; }
    virtual void WriteData(TraceStream &ts);
    virtual void WriteDataLevel(TraceStream &ts, TraceLevel level);
    virtual void WriteMessageType(TraceStream &ts);

    uint16_t Type() const { return type; }
    int Length() const { return messageLength; }
    const uint8_t *Body() const { return message; }
    SSupplicant *Supplicant() const { return supplicant; }

private:
    // One per request type; each decodes the body (BodyFault has passed it) and hands
    // the objects it built to the client connection.
    void HandleInit();
    void HandleJoin();
    void HandleChangeState();
    void HandlePBM();
    void HandleLeave();
    void HandleExpel();
    void HandleMerge();
    void HandleSubscribe();
    void HandleUnsubscribe();
    void HandleVote();
    void HandleResponsiveness();
    void HandleChangeAttributes();
    void HandleGoodbye();
    // The body, taken from the job as a request container.
    SSuppContainer *TakeContainer();
    // A provider request's protocol to the member of the head's token.
    void HandOn(const qgs_wire::protocol_hdr &head, SVProtocol *protocol);
    // A provider request of phases no protocol has (or an expel's deactivate phase past
    // them) from an initialised client: refused, traced, the client told in a delayed
    // error with its request; true when refused.
    Boolean PhasesRefused(const qgs_wire::protocol_hdr &head, uint32_t phases, uint32_t deactivatePhase,
                          int request, const char *what);

    SSupplicant *supplicant;     // not owned
    Boolean forgotten = gkFALSE; // running: the client no longer holds it
    uint16_t type;
    int messageLength;
    uint8_t *message; // owned until passed on
};

#endif
