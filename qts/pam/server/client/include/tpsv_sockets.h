// The daemon's side of the client socket: the listening socket Hb_Lsock with its accept
// thread, one Hb_Csock per client with a send thread and a receive thread, and the wait
// Hb_Select that these threads use. Every message travels in a frame, a 4-byte length in
// host order counting the bytes after it, then those bytes. The helper threads never
// call protocol code: they hand whole frames and new connections to the main thread
// through SafeQueues and count up selectCounter.
//
// Bounds that keep any local user from exhausting the daemon: at most 1024 connections,
// 64 for any uid but root; a request frame of 76 to 9564 bytes; at most 256 frames
// waiting in each direction of a connection, and 4 MiB of records for one client (a
// configuration of a full table is 525692 bytes). Going past one closes that connection
// only, logged and counted (client_counts); the refusals of connections, which a local
// user can repeat as fast as it connects, are logged at most once per 10 s.
#ifndef TPSV_SOCKETS_H
#define TPSV_SOCKETS_H

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <atomic>
#include <string>
#include <vector>

#include <hb_sock_base.h>
#include <tpsv_safequeue.h>
#include <tpsv_types.h>

// ---- limits -------------------------------------------------------------------------------

constexpr int HB_MAX_CLIENT_CONNECTIONS = 1024;
constexpr int HB_MAX_CLIENT_CONNECTIONS_PER_UID = 64; // for every uid but root
constexpr int HB_MAX_QUEUED_FRAMES = 256;             // per connection and direction
constexpr long HB_MAX_QUEUED_BYTES = 4L << 20;         // of records waiting for one client
constexpr int HB_MIN_REQUEST_FRAME = 76;
constexpr int HB_MAX_REQUEST_FRAME = 9564;

// Connections open now (accepted and not yet closed), in all and of one uid. Any thread.
int tpsv_client_connections();
int tpsv_client_connections_of(uid_t uid);

// ---- the wait -----------------------------------------------------------------------------

// Waits with poll on its own list of descriptors (any number, any value: the shared
// Hb_Poll_Select); the base's sets mirror the descriptors below FD_SETSIZE. After a
// wait, *_isset answers what that wait found (the list itself is not changed by
// waiting). Error codes in myError: 1 a descriptor not open, 2 internal, 3 signal, 4 bad
// value, 5 bad pointer, 6 any other failure of the wait. One thread uses an object.
class Hb_Select : public Hb_Poll_Select {
public:
    Hb_Select();
    ~Hb_Select() override;

    // Waits until a descriptor is ready or the time limit passed: Hb_Success (also on the
    // time-out), Hb_Failure with myError. An interrupted wait is repeated.
    Hb_Rc wait() override;
    // The same; ready tells whether a descriptor is ready.
    Hb_Rc wait(Hb_Boolean &ready);
    // Prints the message of myError (2523-045 to 2523-050) and returns it.
    long Error() override;
};

// ---- the listening socket ----------------------------------------------------------------

class Hb_Lsock_Base {
public:
    Hb_Lsock_Base() = default;
    virtual ~Hb_Lsock_Base();
    Hb_Lsock_Base(const Hb_Lsock_Base &) = delete;
    Hb_Lsock_Base &operator=(const Hb_Lsock_Base &) = delete;
    virtual long Error() = 0;
    virtual void Listen() = 0;
    virtual int Accept() = 0;
    virtual int socket() const = 0;

    long myError = 0;
};

// One per daemon (Lsock). The constructor binds SERVER_SOCK_FNAME with mode 0666 and
// starts the accept thread, which waits until Listen has run; a failure records
// TS_LSOCK_ER, prints its message and ends the process with status 1 (8 when the
// thread cannot start). Main thread, but for the accept thread's own work.
class Hb_Lsock : public Hb_Lsock_Base {
public:
    Hb_Lsock();
    // Stops the accept thread, closes what is queued, removes the socket file.
    ~Hb_Lsock() override;

    long Error() override;
    // Listens (backlog 10) and lets the accept thread accept; exit status 1 on failure.
    void Listen() override;
    // Takes one accepted connection: a client entry with its connection; returns the
    // descriptor, or -1 when none waits (or its threads could not start).
    int Accept() override;
    int socket() const override { return sock; }
    // Accepted connections waiting for Accept.
    int elementsReceived() const { return acceptQueue.numElements(); }

    static void *accept_thread(void *self);

private:
    void accept_one();

    int sock = -1;
    int stop_fd = -1; // an eventfd that ends the accept thread
    char sock_name[108] = {};
    SafeQueue acceptQueue;
    pthread_t accept_thread_id = {};
    bool thread_started = false;
};

// Set by Listen; holds the accept thread back until then.
extern std::atomic<int> ready_to_accept;

// The daemon's listening socket (null before start-up made it).
extern Hb_Lsock *Lsock;

// ---- client connections -------------------------------------------------------------------

// One element of both queues of a connection.
struct sendElementCsock {
    int length; // -1: the send thread's end marker
    char *buffer;
    pid_t client_pid;
    Hb_Rc retcode;
    long error; // the receive side's myError for a failed element
    size_t sent; // bytes of the frame (length word first) already written
};

struct CsockSendState;

// One client connection. The constructor starts both threads (running() tells whether
// they could be). send, receive, Error, eof and the destructor belong to the main
// thread; the receive thread only queues, the send thread only writes what was queued.
// Error codes: 1 bad buffer, 5 nothing waiting, 6 would block, 7 interrupted, 8 I/O
// error, 9 other, 10 end of file, 11 closed for a full send queue, 12 closed for a
// refused frame or a full receive queue.
class Hb_Csock : public Hb_Csock_Base {
public:
    // A connection that is not connected to anything and starts no threads, for a
    // program that drives the client service itself (tests, the fuzz target): it keeps
    // every record sent to it (take_kept), receives find nothing, the descriptor (any
    // number, never closed) only names it.
    struct Unconnected {};
    Hb_Csock(int fd, const ucred &cred, Unconnected);
    // The records kept since the last call, as they would have gone out (without the
    // frame's length word).
    std::vector<std::string> take_kept();
    // fd is the connected socket, now owned; cred, when given, the peer's credentials;
    // counted, when the connection was admitted to the connection limits (released
    // once its descriptor is closed).
    Hb_Csock(int fd, const sockaddr_un *peer, const ucred *cred = nullptr, bool counted = false);
    // Ends the receive thread, lets the send thread write what is queued and hands the
    // descriptor over to be closed once it has finished (tpsv_reap_client_connections),
    // so the descriptor is never reused under a running thread.
    ~Hb_Csock() override;

    bool running() const { return threads_started; }
    long Error() override;
    // Hands over buffer (from cpp_malloc, now owned by the connection, freed once
    // written) of length bytes: Hb_Success. It never waits: when nothing is queued it is
    // written at once as far as the socket takes it, the rest goes to the send thread.
    // Hb_Failure (myError set, buffer freed) when the buffer is null, the connection is
    // closed or its write failed (which closes it), or 256 frames or 4 MiB wait already,
    // which closes it too.
    Hb_Rc send(char *buffer, int length) override;
    // Takes one received element: Hb_Success with *buffer (the caller's, ccst_free; a
    // 9564-byte block, zeroed past the frame) and length; the request's pid is bound to
    // the connection and sfd and extra3 of the request are set to the descriptor and the
    // frame's length. Hb_Failure when nothing waits or the element is a failed read.
    Hb_Rc receive(char **buffer, int &length) override;
    int socket() const override { return sock; }
    int elementsReceived() const { return receiveQueue.numElements(); }
    Hb_Boolean eof() const { return socket_eof.load() ? Hb_True : Hb_False; }

    // The peer's credentials (SO_PEERCRED), when known.
    bool peer_known() const { return cred_known; }
    pid_t peer_pid() const { return cred.pid; }
    uid_t peer_uid() const { return cred.uid; }
    pid_t pid() const { return client_pid; }

    static void *receive_thread(void *self);

private:
    bool recvn(char *buffer, int n, long &error);
    void receive_one();
    // Shuts the socket down in both directions: the receive thread meets the end of its
    // input (and reports it, so the main thread removes the client), the send thread's
    // writes fail. From the receive thread, end_input also marks the end at once.
    void close_now();
    void end_input();

    int sock;
    std::atomic<bool> socket_eof{false};
    sockaddr_un socket_un = {};
    bool has_peer_address = false;
    ucred cred = {0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    bool cred_known = false;
    pid_t client_pid = 0;
    SafeQueue receiveQueue;
    pthread_t send_thread_id = {}, receive_thread_id = {};
    CsockSendState *sendThreadCsockArg = nullptr;
    bool threads_started = false;
    bool send_closed = false;
    bool unconnected = false;
    std::vector<std::string> kept;
};

// Joins the send threads of deleted connections that have finished and closes their
// descriptors; with wait, waits for all of them (each finishes within 5 s of its
// deletion). Main thread; the client service calls it on its own.
void tpsv_reap_client_connections(bool wait);
// Connections deleted whose send thread has not been joined yet.
int tpsv_closing_client_connections();

#endif
