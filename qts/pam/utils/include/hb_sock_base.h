// The abstract bases of a stream connection and of a descriptor wait, shared by the
// topology daemon (its client connections, tpsv_sockets.h) and the topology client
// library, which derive their own classes from them, and the poll wait both use. The
// wait base keeps the classic three descriptor sets for its derived classes; a set
// holds descriptors 0 to FD_SETSIZE - 1 only, and a descriptor outside that range is
// refused (myError 4) rather than written past the set. None of these objects may be
// copied.
#ifndef HB_SOCK_BASE_H
#define HB_SOCK_BASE_H

#include <poll.h>
#include <sys/select.h>
#include <sys/time.h>

#include <vector>

#include <hb_types.h>

// A connection carrying whole messages. One thread uses an object at a time unless the
// derived class says otherwise.
class Hb_Csock_Base {
public:
    Hb_Csock_Base() = default;
    virtual ~Hb_Csock_Base();
    Hb_Csock_Base(const Hb_Csock_Base &) = delete;
    Hb_Csock_Base &operator=(const Hb_Csock_Base &) = delete;

    // The error code of the last failure (0: none); derived classes report it too.
    virtual long Error();
    // Hands over one message of length bytes; the derived class says who owns buffer.
    virtual Hb_Rc send(char *buffer, int length) = 0;
    // Takes one received message: *buffer (the caller's to release as the derived class
    // says) and its length; Hb_Failure when none could be had.
    virtual Hb_Rc receive(char **buffer, int &length) = 0;
    // The connection's descriptor.
    virtual int socket() const = 0;

    long myError = 0;
};

// A wait for descriptors to become readable, writable or exceptional, with a time
// limit: 10 s after construction; timeout() sets another, non_blocking_timeout() 0 (a
// poll), blocking_timeout() none. The *_set, *_clr and *_isset operations work on the
// sets below; *_set counts a descriptor once however often it is set, *_clr of one not
// in the set changes nothing.
class Hb_Select_Base {
public:
    Hb_Select_Base();
    virtual ~Hb_Select_Base();
    Hb_Select_Base(const Hb_Select_Base &) = delete;
    Hb_Select_Base &operator=(const Hb_Select_Base &) = delete;

    virtual void rd_zero();
    virtual void rd_clr(int fd);
    virtual void rd_set(int fd);
    virtual int rd_isset(int fd) const;
    virtual void wr_zero();
    virtual void wr_clr(int fd);
    virtual void wr_set(int fd);
    virtual int wr_isset(int fd) const;
    virtual void ex_zero();
    virtual void ex_clr(int fd);
    virtual void ex_set(int fd);
    virtual int ex_isset(int fd) const;
    // Waits as the derived class implements it: Hb_Success when it waited (also when
    // the time ran out with nothing ready), Hb_Failure with myError set otherwise.
    virtual Hb_Rc wait() = 0;
    virtual long Error();

    void timeout(const timeval &t);
    void blocking_timeout();
    void non_blocking_timeout();

    mutable long myError = 0; // an *_isset of a descriptor out of range sets it too
    fd_set rd_fds, wr_fds, ex_fds;
    // Each points at its set while the set holds a descriptor, else null.
    fd_set *rd_fds_ptr = nullptr, *wr_fds_ptr = nullptr, *ex_fds_ptr = nullptr;
    int rd_count = 0, wr_count = 0, ex_count = 0;
    timeval wait_time;
    timeval *wait_time_ptr; // null: wait without limit

protected:
    // One set with its pointer and count; the operations above are these on each set.
    struct Set {
        fd_set *fds;
        fd_set **ptr;
        int *count;
    };
    Set rd() { return {&rd_fds, &rd_fds_ptr, &rd_count}; }
    Set wr() { return {&wr_fds, &wr_fds_ptr, &wr_count}; }
    Set ex() { return {&ex_fds, &ex_fds_ptr, &ex_count}; }
    void set_zero(Set s);
    void set_add(Set s, int fd);
    void set_remove(Set s, int fd);
    int set_has(const fd_set &fds, int fd) const;
    // Descriptors a set can hold: 0 to FD_SETSIZE - 1.
    static bool in_range(int fd) { return fd >= 0 && fd < FD_SETSIZE; }
};

// The wait of the daemon and of the client library: a list of pollfd entries, one per
// descriptor, its events the union of the sets it is in. poll takes descriptors of any
// value (a process whose descriptor limit was raised has them past FD_SETSIZE - 1) and
// does not rewrite the list, so a wait that timed out leaves every descriptor watched.
// The base's sets mirror the descriptors they can hold; after a wait, *_isset answers
// what that wait found. Derived classes implement wait() over poll_once().
class Hb_Poll_Select : public Hb_Select_Base {
public:
    void rd_zero() override;
    void rd_clr(int fd) override;
    void rd_set(int fd) override;
    int rd_isset(int fd) const override;
    void wr_zero() override;
    void wr_clr(int fd) override;
    void wr_set(int fd) override;
    int wr_isset(int fd) const override;
    void ex_zero() override;
    void ex_clr(int fd) override;
    void ex_set(int fd) override;
    int ex_isset(int fd) const override;

protected:
    // One poll of the list within the time limit: 0 when it returned (ready or timed
    // out), else the errno of its failure (EBADF also for a descriptor that is not open).
    int poll_once();
    // Whether the last wait found any watched descriptor ready.
    bool any_ready() const;

private:
    void zero(Set s, short bit);
    void add(Set s, short bit, int fd);
    void remove(Set s, short bit, int fd);
    int has(short bit, int fd) const;

    std::vector<pollfd> watched;
};

#endif
