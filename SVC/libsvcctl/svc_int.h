// Internals of libsvcctl shared between its files (and its white-box tests and fuzz
// targets): the message tables, bounded copies of fixed-size fields, the I/O of
// descriptors that may go through the security module, and the reply decoders.
#pragma once

#include <svcctl.h>
#include <svcobj.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace svc {

struct MsgText {
    int code;
    const char *text;
};
extern const MsgText kErrTexts[];
extern const size_t kErrTextCount;
extern const char *const kStateTexts[16];
extern const char kUnknownState[];
extern const char kStatusHeading[];

constexpr int kCatSetState = 1, kCatSetHeading = 2, kCatSetError = 3;
constexpr int kReplyTimeout = 60; // seconds for every reply packet
constexpr int kRecvBuf = 45000;

// The built-in text of an error code, or null.
const char *builtin_err_text(int code);

// A fixed-size field from outside as a string: up to its NUL or its end.
inline std::string field(const char *p, size_t size) { return std::string(p, strnlen(p, size)); }

// Copies text into a fixed-size field: at most size - 1 bytes and a NUL, rest zero.
inline void put_field(char *dst, size_t size, const char *text)
{
    memset(dst, 0, size);
    if (text != nullptr)
        memcpy(dst, text, strnlen(text, size - 1));
}

// The same, but a name may fill the field completely (a 0x01 byte and a 29-character
// group name): the receiver bounds it by the field size.
inline void put_name(char *dst, const char *text)
{
    memset(dst, 0, SVC_NAMESZ);
    if (text != nullptr)
        memcpy(dst, text, strnlen(text, SVC_NAMESZ));
}

// The text of a state into buffer (SVC_MSGMAX bytes), as svcstattxt_r gives it.
void state_text(int state, char *buffer);

// Halves doubled percent signs: texts that subsystems prepare for printing as a
// format, shown here as data.
std::string halve_percents(const std::string &s);

// Reads and writes a descriptor, through the security module when it is marked secure.
ssize_t sec_read(int fd, void *buf, size_t n);
ssize_t sec_write(int fd, const void *buf, size_t n);
void sec_close(int fd);
bool sec_is_secure(int fd);
void sec_mark(int fd, bool secure);
// The module's connect and set-up for a requester's secure connection: 0, or -1.
int sec_connect(int fd, const struct sockaddr_in *to);
bool sec_loaded();
// A requester in TCP mode: loads the module unless one is loaded; true when one is.
bool sec_for_requester();

// The frame header check of svcrecvtcppkt: 0, or the code it gives.
int check_tcphdr(const svctcphdr &h, int size);

// Formats the status entries of one reply packet as svcsbuf's lines.
std::string format_status(const char *pkt, size_t len);

// The shown form of a reply of svcsrqt_r: what a CONTINUED packet prints.
std::string continued_line(const char *pkt, size_t len);

// A store session with one class open, for the life of the object; sessions and
// classes nest (a class already open stays open until its outermost user is done).
// A session that may change the store holds the store lock; one that only reads
// (Access::Read) needs none, every read seeing one whole state of its class.
class ClassSession {
public:
    enum class Access { Read, Change };
    explicit ClassSession(VMQ_Class *cls, Access access = Access::Change);
    ~ClassSession();
    ClassSession(const ClassSession &) = delete;
    ClassSession &operator=(const ClassSession &) = delete;
    bool ok() const { return ok_; }

private:
    VMQ_Class *cls_;
    bool ok_ = false;
};

// svcsockset; with ask_master_first unset, a local socket is opened without asking
// whether the master is active (the caller asks when its request is not taken).
int open_requester(struct svc_socket *handle, svc_sockaddr *addr, const char *host, int rcvbuf, int sndbuf,
                   bool ask_master_first);

// Process-wide store session nesting (svc_vmq_init / svc_vmq_terminate); begin_session
// is svc_vmq_init that takes the store lock only when change is set.
int begin_session(bool change);
int session_depth();

} // namespace svc
