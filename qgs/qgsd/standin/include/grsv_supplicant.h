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

#include <string>
#include <vector>

#include <grsv_values.h>

// A client's socket-control flags.
enum gr_sv_socket_ctrl_t : int { GR_SV_SOCKET_NO_SIGNAL = 0, GR_SV_SOCKET_SIGNAL = 1, GR_SV_ENABLE_ADAPTER_INFO = 2 };

enum ESSuppNoticeTypes : int { kSNoTypeAdapterInfo = 11 };
enum ESSuppRequestTypes : int { kSReqTypeAdapterInfo = 13 };

// A notification: the 4-byte header {u16 type, u16 body length} (host byte order) and
// its body.
class SSuppNotice {
public:
    SSuppNotice(ESSuppNoticeTypes type, ESSuppRequestTypes request);
    virtual ~SSuppNotice() = default;

    // The adapter-information notice of packet sequence of total (the topology client's
    // table: the names for sequence 1, else count entries from start); the body's length.
    int CreateAdapterInfoNotification(int total, int sequence, int start, int count, int configId);

    const std::vector<uint8_t> &Bytes() const { return bytes; }
    ESSuppNoticeTypes Type() const { return type; }
    ESSuppRequestTypes Request() const { return request; }

private:
    ESSuppNoticeTypes type;
    ESSuppRequestTypes request;
    std::vector<uint8_t> bytes;
};

class SSupplicant {
public:
    // Takes the descriptor (made non-blocking, closed by the destructor).
    SSupplicant(int descriptor, int sockCtrl);
    virtual ~SSupplicant();
    SSupplicant(const SSupplicant &) = delete;
    SSupplicant &operator=(const SSupplicant &) = delete;

    int GetSockCtrl() const { return sockCtrl; }
    // Sends the notice or queues what the socket does not take; the caller destroys the
    // notice. Past the bound the client is closed.
    void SendMessage(SSuppNotice *notice);

    // Stand-in only.
    // Writes what is queued; false when the client has been closed.
    Boolean Flush();
    Boolean IsClosed() const { return descriptor < 0; }
    size_t Unsent() const { return queue.size() - sentOfQueue; }
    int NoticesSent() const { return noticesSent; }

private:
    void close();

    int descriptor;
    int sockCtrl;
    std::vector<uint8_t> queue;
    size_t sentOfQueue = 0;
    int noticesSent = 0;
};

#endif
