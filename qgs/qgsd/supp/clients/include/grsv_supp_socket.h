// The daemon's end of one client's stream socket, and the two small classes that travel
// with it. SSuppSocket reads the client's framed requests without ever blocking the
// dispatcher (a header and body may arrive in any number of pieces) and turns each whole
// one into a request job (SSuppMessage); it writes notifications, queueing in order what
// the socket does not take and flushing the queue when the descriptor becomes writable.
//
// A client can hurt only itself: a header of an unknown type, or whose length no request
// of its type can have, fails the connection at once and nothing after it is parsed (the
// stream cannot be trusted to be in step again); so does an unretryable read error, end
// of file and a write error. A client that leaves more than kMaxClientUnsentBytes unread
// fails the same way instead of growing the daemon. A failure is never acted on inside
// the read or write that found it: the connection queues its failure job (SSuppFailure),
// which deletes it on the dispatcher's next pass. After a failure the socket reads only to
// discard and writes nothing.
//
// SSuppContainer owns one request's body as it arrived; a protocol keeps it so that a
// failed request's delayed error can carry it back to the client.
//
// One thread (the dispatcher's).
#ifndef GRSV_SUPP_SOCKET_H
#define GRSV_SUPP_SOCKET_H

#include <stddef.h>
#include <stdint.h>

#include <grsv_dispatch.h>
#include <grsv_jobs.h>
#include <grsv_values.h>

class SSupplicant;
class SSuppNotice;

// A client's number for one of its memberships; in the daemon also its slot's index.
using SToken = int32_t;

// The largest request body the daemon takes (the client library sends none longer).
inline constexpr int kMaxClientRequestBody = 16384;

// Constructions and destructions, for the status displays.
extern long numberOfSSuppContainersConstructed;
extern long numberOfSSuppContainersDestructed;

class SSuppContainer {
public:
    // Takes ownership of the length bytes at body (allocated with new[]).
    SSuppContainer(int length, uint8_t *body);
    virtual ~SSuppContainer();
    SSuppContainer(const SSuppContainer &) = delete;
    SSuppContainer &operator=(const SSuppContainer &) = delete;

    int Length() const { return messageLength; }
    const uint8_t *Address() const { return message; }
    // "Supp container[len:N/addr:P]".
    virtual void WriteData(TraceStream &ts) const;

private:
    int messageLength;
    uint8_t *message;
};

class SSuppSocket : public QgsTSocket {
public:
    static constexpr int kPermError = -1;
    static constexpr int kTempError = -2;

    // Wraps the accepted descriptor (made non-blocking; registered for input by the base).
    SSuppSocket(long descriptor, SSupplicant *supplicant);
    // Closes the descriptor and frees what is partly read and what is queued.
    ~SSuppSocket() override;

    // Reads at most one request; a complete one becomes a request job.
    void HandleInput() override;
    // Writes what is queued, in order; back to direct writing when the queue is empty.
    void HandleOutput() override;
    void WriteData(TraceStream &ts) override;

    // Sends or queues one notification: the bytes written, 0 when it was queued,
    // kTempError when part was written and the rest queued, kPermError when the client
    // failed (now or before).
    virtual int SendMessage(const SSuppNotice &notice);

    // Up to readlen bytes into p: readlen when all arrived, fewer (0 included) when the
    // rest has not arrived yet, kPermError on an unretryable error, kTempError when the
    // client closed the socket before any of them; error gets the last socket error.
    int ReadData(uint8_t *p, int readlen, int &error);
    // Writes len bytes (queuedMsg: they are the queue's head): len, kTempError when the
    // rest was queued, or kPermError.
    int Writen(const uint8_t *p, int len, Boolean queuedMsg);
    // Whether a socket error only means: try again later.
    Boolean CheckRetryable(int error) const;

    Boolean Failed() const { return failed; }
    Boolean MustQueue() const { return mustQueueOutgoingMessages; }
    int QueuedMessages() const { return numberOfQueuedOutgoingMessages; }
    int TotalQueuedMessages() const { return totalQueuedOutgoingMessages; }
    size_t QueuedBytes() const { return queuedBytes; }

private:
    struct OutgoingMessage {
        OutgoingMessage *nextMessage;
        int messageLength; // bytes still to send
        const uint8_t *messagePtr; // the first of them, inside buffer
        uint8_t *buffer; // the queue's own copy (owned)
    };

    // Queues len bytes at p: a new notification (inQueue FALSE) or the unsent rest of the
    // queue's head, which lies inside the head's own buffer (inQueue TRUE). FALSE when the
    // new bytes would pass the bound (the client then fails).
    Boolean QueueCurrentMessage(const uint8_t *p, int len, Boolean inQueue);
    // The client is done for: its failure job is queued, the queue dropped, nothing more
    // read or written.
    void Fail(const char *why);
    void FreePartial();
    void FreeQueue();

    SSupplicant *supplicant; // not owned
    Boolean havePartialHdr = gkFALSE;
    uint8_t partialHdr[4] = {};
    int partialHdrLen = 0;
    Boolean havePartialMsg = gkFALSE;
    uint8_t *partialMsgPtr = nullptr; // owned
    int partialMsgLen = 0;
    Boolean mustQueueOutgoingMessages = gkFALSE;
    int numberOfQueuedOutgoingMessages = 0;
    int totalQueuedOutgoingMessages = 0;
    OutgoingMessage *outgoingMessageQueue = nullptr;
    OutgoingMessage *lastOutgoingMessageQueue = nullptr;
    size_t queuedBytes = 0;
    Boolean failed = gkFALSE;
};

// The delayed job that deletes a failed client connection, or completes a provider's
// goodbye (goodbye non-zero, with that provider's token).
class SSuppFailure : public DelayedJob {
public:
    SSuppFailure(SSupplicant *supplicant, int goodbye, SToken goodbyeToken, unsigned long seconds = 0,
                 unsigned long microseconds = 0, char priority = 0);
    ~SSuppFailure() override;
    void main() override;
    virtual void WriteData(TraceStream &ts);
    virtual void WriteDataLevel(TraceStream &ts, TraceLevel level);

    Boolean IsGoodbye() const { return goodbye; }
    SToken GoodbyeToken() const { return goodbyeToken; }

private:
    SSupplicant *supplicant; // not owned
    Boolean goodbye;
    SToken goodbyeToken;
};

#endif
