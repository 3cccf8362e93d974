// A client's socket: framed reading, ordered bounded output, and the failure job.
#include <grsv_supp_socket.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <gs_client_wire.h>

#include <grsv_sockets.h>
#include <grsv_supp_control.h>
#include <grsv_supp_message.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

// Running totals kept by the container's constructor and destructor. Their difference is the
// number of containers alive: 10 constructed and 7 destructed leave 3.
long numberOfSSuppContainersConstructed = 0;
long numberOfSSuppContainersDestructed = 0;

// ---- SSuppContainer -------------------------------------------------------------------------

SSuppContainer::SSuppContainer(int length, uint8_t *body) : messageLength(length), message(body)
{
    ++numberOfSSuppContainersConstructed;
}

SSuppContainer::~SSuppContainer()
{
    ++numberOfSSuppContainersDestructed;
    delete[] message;
}

void SSuppContainer::WriteData(TraceStream &ts) const
{
    ts << "Supp container[len:" << messageLength << "/addr:" << static_cast<const void *>(message) << "]";
}

// ---- SSuppSocket ----------------------------------------------------------------------------

namespace {

// Why a header cannot start a request: null when it can.
const char *badHeader(uint16_t type, uint16_t length)
{
    const qgs_wire::RequestKind *kind = qgs_wire::request_kind(type);
    if (kind == nullptr || !SSuppMessage::ValidHeader(type))
        return "invalid message header";
    if (length == 0)
        return "empty message body";
    if (length < kind->length)
        return "message body shorter than its type's record";
    if (length > kMaxClientRequestBody)
        return "message body too long";
    return nullptr;
}

} // namespace

// The descriptor is made non-blocking because ReadData keeps receiving until it has all it wants
// or the socket would block; on a blocking descriptor a client that sent half a message would hold
// up the caller. A negative descriptor is left alone.
SSuppSocket::SSuppSocket(long descriptor, SSupplicant *owner) : QgsTSocket(descriptor), supplicant(owner)
{
    if (descriptor >= 0) {
        const int fd = static_cast<int>(descriptor);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

// Owns the descriptor and closes it. It frees the buffers directly and does not go through Fail,
// so the supplicant gets no failure call from a socket that is being destroyed.
SSuppSocket::~SSuppSocket()
{
    if (socketFd >= 0)
        SockLocal::close(static_cast<int>(socketFd));
    FreePartial();
    FreeQueue();
}

// Safe to repeat, since the pointer and counters are reset. Fail drops the same state by hand,
// without these traces about an unfinished message.
void SSuppSocket::FreePartial()
{
    if (havePartialHdr)
        _traceStream << TRACE_FYI << GRSV_HERE << "Deleting supplicant socket that has partial msg hdr!" << endl;
    if (havePartialMsg)
        _traceStream << TRACE_FYI << GRSV_HERE << "Deleting supplicant socket that has partial msg body!" << endl;
    delete[] partialMsgPtr;
    partialMsgPtr = nullptr;
    havePartialHdr = havePartialMsg = gkFALSE;
    partialHdrLen = partialMsgLen = 0;
}

// Frees each message through buffer and not messagePtr, which may point into the middle of the
// buffer after a partial send. The cumulative count is kept, and the write registration is left
// for the caller to deal with.
void SSuppSocket::FreeQueue()
{
    while (OutgoingMessage *m = outgoingMessageQueue) {
        outgoingMessageQueue = m->nextMessage;
        delete[] m->buffer;
        delete m;
    }
    lastOutgoingMessageQueue = nullptr;
    numberOfQueuedOutgoingMessages = 0;
    queuedBytes = 0;
}

// Only the first call has any effect. It may run deep inside Writen while HandleOutput is walking
// the queue, and it frees that queue, so after a kPermError no caller may touch a queued message.
// The descriptor stays open until the destructor; until then the failed flag stops sending and
// makes HandleInput discard what arrives.
void SSuppSocket::Fail(const char *why)
{
    if (failed)
        return;
    failed = gkTRUE;
    _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Supplicant socket fd[" << socketFd
                 << "] failed: " << why << "." << endl;
    delete[] partialMsgPtr;
    partialMsgPtr = nullptr;
    havePartialHdr = havePartialMsg = gkFALSE;
    partialHdrLen = partialMsgLen = 0;
    FreeQueue();
    if (mustQueueOutgoingMessages && registeredForWrite)
        DeregisterForWrite();
    mustQueueOutgoingMessages = gkFALSE;
    // Done last, when the queue and the registration are already cleared, so the supplicant sees a
    // socket at rest.
    if (supplicant != nullptr)
        supplicant->HandleSocketFailure(static_cast<int>(socketFd));
}

Boolean SSuppSocket::CheckRetryable(int error) const
{
    if (error == SOCK_ERROR_TRY_AGAIN || error == SOCK_ERROR_INTERRUPT || error == SOCK_ERROR_WOULD_BLOCK) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Tried to read from socketFd [" << socketFd << "] but would block["
                     << error << "]" << endl;
        return gkTRUE;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Tried to read from socketFd [" << socketFd << "] but error[" << error
                 << "]" << endl;
    return gkFALSE;
}

// Returns readlen when all bytes came, a smaller count (perhaps 0) when the socket would block,
// kPermError on a lasting error, and kTempError when the peer has closed and nothing was read. If
// 4 bytes are wanted and 3 arrive before the socket would block, the result is 3 and the caller
// must add it to its own offset before the next call.
int SSuppSocket::ReadData(uint8_t *p, int readlen, int &error)
{
    int held = 0;
    while (held < readlen) {
        int got = 0;
        if (SockLocal::receive(static_cast<int>(socketFd), reinterpret_cast<char *>(p + held), readlen - held,
                               &got) != Sock_Success) {
            error = SockLocal::Error();
            // An interrupted receive is tried again at once, so it does not end the read early.
            if (error == SOCK_ERROR_INTERRUPT)
                continue;
            if (CheckRetryable(error))
                return held;
            _traceStream << TRACE_FYI << GRSV_HERE << "UnretryableFirst error sockError=" << error << " Len=" << held
                         << endl;
            return kPermError;
        }
        error = SOCK_NO_ERROR;
        if (got == 0) {
            // Bytes read before the close are still reported as a short count. The closed
            // connection then shows up on the next call, where held is 0 and the branch below
            // applies.
            if (held > 0) {
                // The end of file is seen by the next read.
                _traceStream << TRACE_WEIRD << GRSV_HERE << "Read partial message on socketFd [" << socketFd
                             << "], wanted [" << readlen << "] bytes, got [" << held << "], then lost connection!"
                             << endl;
                return held;
            }
            _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Socket fd[" << socketFd << "] killed during read!  "
                         << " LastSockCode=" << error << endl;
            if (supplicant != nullptr)
                supplicant->HandleSocketFailure(static_cast<int>(socketFd));
            return kTempError;
        }
        HA_ASSERT(got <= readlen - held);
        held += got;
    }
    return readlen;
}

// Reads at most one message a call and can stop at any byte. The state between calls is partialHdr
// with partialHdrLen, and partialMsgPtr with partialMsgLen; havePartialMsg says that the header is
// done and the next bytes belong to a body. A header that arrives whole is followed by a try at
// its body in the same call.
void SSuppSocket::HandleInput()
{
    if (failed) {
        // The connection goes on the next pass; until then what comes is drained unread,
        // so the dispatcher does not spin on it.
        uint8_t scratch[4096];
        int got = 0;
        SockLocal::receive(static_cast<int>(socketFd), reinterpret_cast<char *>(scratch), sizeof scratch, &got);
        return;
    }
    int error = SOCK_NO_ERROR;
    if (!havePartialMsg) {
        const int want = 4 - partialHdrLen;
        if (havePartialHdr)
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Have partial msg header of len [" << partialHdrLen
                         << "] on socketFd [" << socketFd << "]" << endl;
        // Resumes where the last call stopped: with 3 header bytes held, want is 1 and the byte
        // goes to partialHdr + 3.
        const int got = ReadData(partialHdr + partialHdrLen, want, error);
        if (got != want) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Could not read message header on socketFd [" << socketFd
                         << "]. Wanted msglen [" << want << "] bytes, only got [" << got << "]" << endl;
            if (got < 0) {
                _traceStream << TRACE_FYI << GRSV_HERE
                             << "Fatal error(or socket disconnection) reading supplicant message header on fd["
                             << socketFd << "]." << " SockError=" << error << " Len=" << got << endl;
                Fail(got == kPermError ? "unretryable error reading a header" : "end of file");
                return;
            }
            // A read that would block at once adds 0, so havePartialHdr is set only when some
            // header bytes are really held.
            partialHdrLen += got;
            havePartialHdr = partialHdrLen > 0 ? gkTRUE : gkFALSE;
            return;
        }
        havePartialHdr = gkFALSE;
        // The four bytes stay in partialHdr while the body is read, because a later call takes the
        // type and length from them again.
        partialHdrLen = 4;
        uint16_t type, length;
        // The header is two 16-bit values, type and then length, in the machine's own byte order.
        // Copying them avoids unaligned access to the byte array.
        memcpy(&type, partialHdr, 2);
        memcpy(&length, partialHdr + 2, 2);
        // A bad header ends the connection rather than being skipped: without a length to rely on,
        // there is no telling where the next message would start.
        if (const char *why = badHeader(type, length)) {
            _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Got invalid message header on socketFd ["
                         << socketFd << "] header type[" << type << "] length[" << length << "]" << endl;
            partialHdrLen = 0;
            Fail(why);
            return;
        }
        // Allocated only after badHeader has passed the length, so the size is at least 1 and at
        // most kMaxClientRequestBody.
        partialMsgPtr = new uint8_t[length];
        partialMsgLen = 0;
    }
    // Read again from the saved header, because a call that resumes a body skips the block above.
    uint16_t type, length;
    memcpy(&type, partialHdr, 2);
    memcpy(&length, partialHdr + 2, 2);
    // For a body of 100 bytes with 60 already held, want is 40; if 25 arrive, partialMsgLen
    // becomes 85 and the next call asks for 15.
    const int want = length - partialMsgLen;
    const int got = ReadData(partialMsgPtr + partialMsgLen, want, error);
    if (got == want) {
        uint8_t *body = partialMsgPtr;
        // The socket gives up the body and resets its state before the message is made, so neither
        // Fail nor the destructor can free a buffer that has been handed on. The trace afterwards
        // prints the body's address without reading through it.
        partialMsgPtr = nullptr;
        havePartialMsg = gkFALSE;
        partialMsgLen = partialHdrLen = 0;
        new SSuppMessage(type, length, body, supplicant);
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Read complete supplicant message: address["
                     << static_cast<const void *>(body) << "] length[" << static_cast<int>(length) << "]" << endl;
        return;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Read header, but not body, on socketFd [" << socketFd << "]. Wanted ["
                 << want << "] got [" << got << "]" << endl;
    if (got < 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Fatal error reading supplicant message body." << endl;
        Fail(got == kPermError ? "unretryable error reading a body" : "end of file inside a body");
        return;
    }
    // Set even when got is 0. The header has been consumed, and without the flag the next call
    // would take the first body bytes for a new header.
    havePartialMsg = gkTRUE;
    partialMsgLen += got;
}

// Has two uses. With inQueue set, the head message was sent in part and is only moved forward;
// otherwise the bytes are copied into a new message at the tail. gkFALSE comes only from the
// second use, when the client leaves too much unread; the caller then has to fail the socket.
Boolean SSuppSocket::QueueCurrentMessage(const uint8_t *p, int len, Boolean inQueue)
{
    if (inQueue) {
        HA_ASSERT(mustQueueOutgoingMessages && outgoingMessageQueue != nullptr);
        // Takes off just the part that was sent: a head of 100 bytes with 30 sent is left with 70,
        // and queuedBytes drops by 30. The order of the queue does not change.
        queuedBytes -= static_cast<size_t>(outgoingMessageQueue->messageLength - len);
        outgoingMessageQueue->messagePtr = p;
        outgoingMessageQueue->messageLength = len;
        const TraceLevel level = (numberOfQueuedOutgoingMessages - 1) % 5 == 0 ? TRACE_FYI : TRACE_DEBUG;
        _traceStream << level << GRSV_HERE << "Requeuing outgoing message on socket[" << socketFd
                     << "] msgs queued(now/cumulative) [" << numberOfQueuedOutgoingMessages << "/"
                     << totalQueuedOutgoingMessages << "]." << endl;
        return gkTRUE;
    }
    // The bound counts unsent bytes, not messages, and a total that equals it is still accepted.
    // Requeuing skips this test because it can only lower the total.
    if (queuedBytes + static_cast<size_t>(len) > kMaxClientUnsentBytes) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Client on socket[" << socketFd << "] leaves [" << queuedBytes
                     << "] bytes unread: closed." << endl;
        return gkFALSE;
    }
    // Registers for write events only when the queue starts; HandleOutput or Fail undoes it, which
    // keeps the flag and the registration in step.
    if (!mustQueueOutgoingMessages) {
        RegisterForWrite();
        mustQueueOutgoingMessages = gkTRUE;
    }
    auto *m = new OutgoingMessage{nullptr, len, nullptr, new uint8_t[static_cast<size_t>(len)]};
    // The bytes are copied because they belong to the notice, which may be gone before the socket
    // can be written again.
    memcpy(m->buffer, p, static_cast<size_t>(len));
    m->messagePtr = m->buffer;
    if (lastOutgoingMessageQueue != nullptr)
        lastOutgoingMessageQueue->nextMessage = m;
    else
        outgoingMessageQueue = m;
    lastOutgoingMessageQueue = m;
    queuedBytes += static_cast<size_t>(len);
    const TraceLevel level = numberOfQueuedOutgoingMessages % 5 == 0 ? TRACE_FYI : TRACE_DEBUG;
    ++numberOfQueuedOutgoingMessages;
    ++totalQueuedOutgoingMessages;
    _traceStream << level << GRSV_HERE << "Queued message on socketFd[" << socketFd << "] msgs queued(now/cumulative) ["
                 << numberOfQueuedOutgoingMessages << "/" << totalQueuedOutgoingMessages << "]." << endl;
    return gkTRUE;
}

// Returns len when all was sent, kTempError when the rest now waits in the queue, and kPermError
// after failing the socket. If 30 of 100 bytes go out before the socket is full,
// QueueCurrentMessage gets the address of byte 30 and a length of 70.
int SSuppSocket::Writen(const uint8_t *p, int len, Boolean queuedMsg)
{
    HA_ASSERT(socketFd >= 0 && 0 < len);
    int written = 0;
    if (SockLocal::send(static_cast<int>(socketFd), reinterpret_cast<const char *>(p), len, &written) ==
        Sock_Success)
        return len;
    const int error = SockLocal::Error();
    if (written < len && (error == SOCK_ERROR_TRY_AGAIN || error == SOCK_ERROR_INTERRUPT ||
                          error == SOCK_ERROR_NO_BUFFER_SPACE || error == SOCK_ERROR_WOULD_BLOCK)) {
        if (QueueCurrentMessage(p + written, len - written, queuedMsg))
            return kTempError;
        Fail("too many bytes left unread");
        return kPermError;
    }
    // Saved before the trace statements, which could change errno.
    const int e = errno;
    if (error != 0)
        _traceStream << TRACE_FYI << GRSV_HERE << "Socket fd[" << socketFd << "] failed with " << "maperr=" << error
                     << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "Write error on socketFd[" << socketFd << "] error was[" << strerror(e)
                 << "]" << endl;
    Fail("write error");
    return kPermError;
}

// Keeps notices in order: while anything is queued, a new notice joins the tail, even if the
// socket could take it now. Returns 0 when the notice was queued whole or had no bytes, and the
// length when it was sent at once. A kTempError means that the remainder is queued, so the caller
// must not send the notice again.
int SSuppSocket::SendMessage(const SSuppNotice &notice)
{
    if (failed)
        return kPermError;
    const uint8_t *bytes = notice.GetMessageAddress();
    const int len = notice.GetMessageLength();
    if (bytes == nullptr || len <= 0)
        return 0;
    if (mustQueueOutgoingMessages) {
        // Taken before queuing, which raises the count this level depends on.
        const TraceLevel level = numberOfQueuedOutgoingMessages % 10 == 0 ? TRACE_FYI : TRACE_DEBUG;
        if (!QueueCurrentMessage(bytes, len, gkFALSE)) {
            Fail("too many bytes left unread");
            return kPermError;
        }
        _traceStream << level << GRSV_HERE << "SSuppSocket::SendMessage socket[" << socketFd
                     << "] must queue outgoing messages!  Socket is full." << endl;
        return 0;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "SSuppSocket::SendMessage socket[" << socketFd << "] length[" << len
                 << "]" << endl;
    const int rc = Writen(bytes, len, gkFALSE);
    if (rc < 0)
        _traceStream << TRACE_FYI << GRSV_HERE << "SSuppSocket::SendMessage socket[" << socketFd
                     << "] could not write data." << endl;
    return rc;
}

// Sends from the head until the queue is empty or the socket stops taking data. The assertion
// holds because the socket is registered for write only while messages wait.
void SSuppSocket::HandleOutput()
{
    if (failed)
        return;
    HA_ASSERT(NULL != outgoingMessageQueue);
    while (OutgoingMessage *m = outgoingMessageQueue) {
        const int rc = Writen(m->messagePtr, m->messageLength, gkTRUE);
        // Returns without touching m. After a kPermError, Fail has already freed it with the whole
        // queue; after a kTempError it is still the head, trimmed to its unsent part, and the
        // registration stays for the next write event.
        if (rc < 1) {
            _traceStream << TRACE_FYI << GRSV_HERE << "SSuppSocket [" << socketFd << "] got error ["
                         << (rc == kPermError ? "PermError" : "TempError") << "] trying to flush queued messages."
                         << endl;
            return;
        }
        outgoingMessageQueue = m->nextMessage;
        // messageLength is what was left to send, not the size of the buffer. A message of 100
        // bytes that lost 30 on requeuing takes off the other 70 here.
        queuedBytes -= static_cast<size_t>(m->messageLength);
        delete[] m->buffer;
        delete m;
        --numberOfQueuedOutgoingMessages;
        _traceStream << TRACE_DEBUG << GRSV_HERE << "On socketFd[" << socketFd << "] msgs queued(now/cumulative) ["
                     << numberOfQueuedOutgoingMessages << "/" << totalQueuedOutgoingMessages << "]." << endl;
    }
    DeregisterForWrite();
    mustQueueOutgoingMessages = gkFALSE;
    // The tail still points at the last message just deleted; if it were kept, the next
    // QueueCurrentMessage would link onto freed memory.
    lastOutgoingMessageQueue = nullptr;
}

void SSuppSocket::WriteData(TraceStream &ts)
{
    ts << "SSuppSocket[socketFd [" << socketFd << "] msgs queued(now/cumulative) [" << numberOfQueuedOutgoingMessages
       << "/" << totalQueuedOutgoingMessages << "].\n";
    if (supplicant != nullptr) {
        ts << " Supplicant ";
        supplicant->WriteId(ts);
    }
}

// ---- SSuppFailure ---------------------------------------------------------------------------

SSuppFailure::SSuppFailure(SSupplicant *owner, int bye, SToken token, unsigned long seconds,
                           unsigned long microseconds, char priority)
    : DelayedJob("SSuppFailure", seconds, microseconds, priority), supplicant(owner),
      goodbye(bye != 0 ? gkTRUE : gkFALSE), goodbyeToken(token)
{
}

SSuppFailure::~SSuppFailure() = default;

// The supplicant drops its reference to this job before anything else, while it still exists in
// both cases. After the delete the job's supplicant pointer is dead, hence the return straight
// away.
void SSuppFailure::main()
{
    supplicant->ForgetJob(this);
    if (!goodbye) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Supplicant failed, and is being deleted." << endl;
        if (TRACEABLE(TRACE_DEBUG))
            supplicant->WriteDataLevel(_traceStream, TRACE_DEBUG);
        // Its destructor takes it out of the registry.
        delete supplicant;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Provider with token [" << goodbyeToken << "] saying goodbye." << endl;
    supplicant->ProviderSaidGoodbye(goodbyeToken);
}

// Reads through the supplicant pointer, so it may be called only while the supplicant exists, not
// after main has deleted it.
void SSuppFailure::WriteData(TraceStream &ts)
{
    ts << "SSuppFailure: for supplicant:\n";
    supplicant->WriteData(ts);
}

void SSuppFailure::WriteDataLevel(TraceStream &ts, TraceLevel level)
{
    ts << level;
    WriteData(ts);
}
