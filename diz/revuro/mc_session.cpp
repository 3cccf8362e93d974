// Sessions: the start (connection, threads and the five-command handshake that settles
// the protocol version, the authentication methods, authenticates both sides and tells
// the daemon who the client is), the status, the end, and the session descriptor.
//
// Every failure of a start leaves nothing behind: no session, thread, socket or
// security state; the caller's result is not written.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <zt_pmsg.h>

#include "mc_clnt_rsp.h"
#include "mc_cmdgrp.h"
#include "mc_guard.h"
#include "mc_sess_hndl.h"
#include "mc_session.h"
#include "mc_trace.h"

// Starts, queries and ends client sessions with the daemon. A start creates the session, locks it,
// connects, creates the reader and writer threads and runs a handshake: a command is built in a
// zeroed buffer, run_command sends it, and build_reply checks the answer and hands back a Reply
// that points into the response. The session's protocol version decides which steps follow. What a
// failure has to undo depends on how far the start came: unwind_early before the threads are
// created, unwind_started from then on. The handle is created last, and the other calls find the
// session through it and unlock its mutex before they return.
int imc_start_timeout_ms = MC_SESS_START_TIMEOUT * 1000;

namespace {

// All ones in an offset word means that no piece is there; zero could not say so apart from a real
// offset.
constexpr zt_uint32_t kNone = 0xFFFFFFFF;
enum : zt_uint32_t { CMD_START = 1, CMD_AUTH = 2, CMD_NEGOTIATE = 44, CMD_RECONCILE = 45, CMD_INFO = 46 };
// The low ten option bits without the private one; traced_start allows at most one of them.
constexpr zt_uint32_t kScopeBits = 0x3FF & ~zt_uint32_t(MC_SESSION_OPTS_PRIVATE);
constexpr size_t kProgNameRoom = 40;

// ---- Building the commands -----------------------------------------------------------------

struct CmdBuf {
    // Nothing frees this by itself: a builder either hands it out through its out parameter or
    // frees it on the way to an error.
    zt_uint8_t *p = nullptr;
    zt_uint32_t size = 0;
    zt_uint32_t at = 0; // where the next variable piece goes
    void put(zt_uint32_t off, zt_uint32_t v) { memcpy(p + off, &v, 4); }
    void put64(zt_uint32_t off, zt_int64_t v) { memcpy(p + off, &v, 8); }
    // Returns the offset at which the piece starts, for the fixed part to record. There is no
    // bounds check here, so the same pieces must have been given to size_command before; data may
    // be null when n is 0.
    zt_uint32_t append(const void *data, zt_uint32_t n)
    {
        const zt_uint32_t off = at;
        if (n != 0)
            memcpy(p + at, data, n);
        at += n;
        return off;
    }
};

// Sizes: the fixed part plus each piece, checked against 32 bits, rounded to 8.
int size_command(zt_uint32_t fixed, std::initializer_list<zt_uint32_t> pieces, zt_uint32_t *out)
{
    // Summed in 64 bits so that huge pieces cannot wrap. A fixed part of 96 with pieces of 20, 0
    // and 5 makes 121, rounded up to 128.
    zt_uint64_t n = fixed;
    for (zt_uint32_t p : pieces)
        n += p;
    n = (n + 7) & ~zt_uint64_t(7);
    // 0xFFFFFFF8 is the largest multiple of 8 that 32 bits hold, so the narrowing below loses
    // nothing.
    if (n > 0xFFFFFFF8u)
        return IMC_SET_ERROR(24);
    *out = zt_uint32_t(n);
    return 0;
}

// The zeroed allocation gives padding and words that no builder sets a defined value of 0. The
// first variable piece goes right behind the fixed part, hence the cursor starts there.
int alloc_command(CmdBuf *c, zt_uint32_t size, zt_uint32_t code, zt_uint32_t word12, zt_uint32_t fixed)
{
    c->p = static_cast<zt_uint8_t *>(calloc(1, size));
    if (c->p == nullptr)
        return IMC_SET_ERROR(18);
    c->size = size;
    c->at = fixed;
    c->put(0, size);
    c->put(4, code);
    c->put(8, kNone);
    c->put(12, word12);
    c->put(16, kNone);
    c->put(20, kNone);
    return 0;
}

// The written data must end where the padding begins.
int finish_command(CmdBuf *c)
{
    // With a size of 128, a cursor at 121 passes, while one at 120 shows that a counted piece was
    // not written. The buffer is freed here, so callers just return the error.
    if (((c->at + 7) & ~7u) != c->size) {
        free(c->p);
        c->p = nullptr;
        return IMC_INTERNAL_ERROR();
    }
    return 0;
}

// The counts are passed by address, so copies keep the session's own counts out of the library's
// reach. Its result 6 becomes 18, the error alloc_command gives when memory runs out.
int locale_size(imc_sess_t *s, zt_uint32_t *size)
{
    imc_locale_info_t &li = s->ses_locale_info;
    int cats = li.cat_count, items = li.item_count;
    const int rc = zt_pmsg_size_protocol_locale_info_1(&cats, li.cat_ids, li.cat_names, &items, li.item_ids,
                                                       li.item_values, size);
    return rc == 0 ? 0 : rc == 6 ? IMC_SET_ERROR(18) : IMC_INTERNAL_ERROR();
}

// Writes at the cursor; size must be what locale_size returned for the same session. The cursor
// moves only on success, and on failure the buffer remains the caller's to free.
int locale_build(imc_sess_t *s, CmdBuf *c, zt_uint32_t size)
{
    imc_locale_info_t &li = s->ses_locale_info;
    int cats = li.cat_count, items = li.item_count;
    const int rc = zt_pmsg_build_protocol_locale_info_1(&cats, li.cat_ids, li.cat_names, &items, li.item_ids,
                                                        li.item_values, c->p + c->at, size);
    if (rc != 0)
        return rc == 6 ? IMC_SET_ERROR(18) : IMC_INTERNAL_ERROR();
    c->at += size;
    return 0;
}

// Commands 1 and 46: the client's identity words, then (1 only) the locale and methods.
int build_start(imc_sess_t *s, bool info, zt_uint8_t **out)
{
    zt_uint32_t loc = 0;
    void *methods = nullptr;
    zt_uint32_t mlen = 0, mcount = 0;
    if (!info) {
        // Both sizes stay 0 for command 46, which leaves its words from 32 to 44 zero and adds no
        // bytes for them.
        if (int rc = locale_size(s, &loc))
            return rc;
        if (int rc = imc_sec_get_auth_methods(s, &methods, &mlen, &mcount))
            return rc;
        // With one method or none there is no choice to settle, so no list goes out: offset 40
        // then holds kNone and the length is 0.
        if (mcount <= 1 || mlen == 0)
            mlen = 0;
    }
    char prog[kProgNameRoom];
    imc_get_progname(prog, sizeof prog);
    // The terminator is counted and sent with the name.
    const zt_uint32_t plen = zt_uint32_t(strlen(prog) + 1);
    zt_uint32_t size;
    if (int rc = size_command(96, {loc, mlen, plen}, &size))
        return rc;
    CmdBuf c;
    // Word 12 is 4 for command 1; build_reply tests the same bit in the answer as the daemon's
    // offer to negotiate.
    if (int rc = alloc_command(&c, size, info ? CMD_INFO : CMD_START, info ? 0 : 4, 96))
        return rc;
    if (!info) {
        // The locale is the first piece, so it starts at 96, where the fixed part ends. The
        // locale, the methods and the name are written in the order they were sized.
        c.put(32, 96);
        c.put(36, loc);
        if (int rc = locale_build(s, &c, loc)) {
            free(c.p);
            return rc;
        }
        c.put(40, mlen != 0 ? c.append(methods, mlen) : kNone);
        c.put(44, mlen);
    }
    // start_session must have set the pid, start time and options before the handshake, since they
    // are copied from the session here.
    c.put64(48, s->ses_pid);
    c.put64(56, s->ses_start_time[0]);
    c.put(64, zt_uint32_t(s->ses_start_time[1]));
    c.put(68, c.append(prog, plen));
    c.put(72, 0xFFFF);
    c.put(76, 16);
    c.put(80, 0xFFFF);
    c.put(84, 0);
    c.put(88, s->ses_options);
    c.put(92, 0);
    if (int rc = finish_command(&c))
        return rc;
    *out = c.p;
    return 0;
}

int build_negotiate(imc_sess_t *s, zt_uint8_t **out)
{
    zt_uint32_t loc = 0, size;
    if (int rc = locale_size(s, &loc))
        return rc;
    if (int rc = size_command(52, {loc}, &size))
        return rc;
    CmdBuf c;
    if (int rc = alloc_command(&c, size, CMD_NEGOTIATE, 0, 52))
        return rc;
    c.put(32, 52);
    c.put(36, loc);
    // The words at 44 and 48 are the two versions, 16 and 17, that the handshake accepts in the
    // answer.
    c.put(40, 2);
    c.put(44, 16);
    c.put(48, 17);
    if (int rc = locale_build(s, &c, loc)) {
        free(c.p);
        return rc;
    }
    if (int rc = finish_command(&c))
        return rc;
    *out = c.p;
    return 0;
}

// Commands 45 and 2: one opaque piece (a method list, a token) at 40.
int build_piece(zt_uint32_t code, const void *data, zt_uint32_t n, zt_uint8_t **out)
{
    // A 13-byte token gives 40 + 13 = 53, rounded to 56, with offset 40 and length 13. An empty
    // piece gives a bare 40-byte command with kNone as its offset.
    zt_uint32_t size;
    if (int rc = size_command(40, {n}, &size))
        return rc;
    CmdBuf c;
    if (int rc = alloc_command(&c, size, code, 0, 40))
        return rc;
    c.put(32, n != 0 ? c.append(data, n) : kNone);
    c.put(36, n);
    if (int rc = finish_command(&c))
        return rc;
    *out = c.p;
    return 0;
}

// ---- Replies -------------------------------------------------------------------------------

struct Reply {
    zt_uint32_t negotiate; // command 1: the daemon offers negotiation
    mc_errnum_t error;
    // Points into the response's own message, so it must not be used after drop_reply.
    void *data;            // commands 1, 45, 2
    zt_uint32_t length;
    zt_uint32_t version;   // command 44
};

// Undoes the error conversion that build_reply made; the data pointer needs no free of its own.
int free_reply(imc_clnt_rsp_t *b)
{
    auto *r = imc_clnt_rsp_records<Reply>(b);
    return imc_free_clnt_rsp_error(imc_clnt_rsp_first(b)->prl_msg, &r->error);
}

// The builder's signature has no room for the command code, so the code is a template argument and
// each command gets its own instance.
template <zt_uint32_t Code> int build_reply(cu_iconv_t conv, imc_clnt_rsp_t *b, void *response, void *)
{
    if (b->crb_rsp_cnt != 1)
        return IMC_INTERNAL_ERROR();
    zt_uint8_t *rsp = imc_clnt_rsp_first(b)->prl_msg;
    const zt_uint32_t len = imc_rsp_length(rsp);
    // The last word read below ends at byte 64, so the length is checked before any of them is
    // touched.
    if (len < 64)
        return IMC_INTERNAL_ERROR();
    // The answer must repeat the command's code, except for command 2, where the word is not
    // compared.
    if (Code != CMD_AUTH && imc_rsp_u32(rsp + 4) != Code)
        return IMC_INTERNAL_ERROR();
    auto *r = imc_clnt_rsp_records<Reply>(b);
    const zt_uint32_t off = imc_rsp_u32(rsp + 56), n = imc_rsp_u32(rsp + 60);
    // For command 44 the word at 60 is the chosen version, not a length. Command 46 uses neither
    // word, and an offset of kNone leaves data null and length 0.
    if (Code == CMD_NEGOTIATE) {
        r->version = n;
    } else if (Code != CMD_INFO && off != kNone) {
        // Testing n first keeps len - n from wrapping. In a response of 100 bytes a piece of 40
        // may start at 60 but not at 61.
        if (n > len || off > len - n)
            return IMC_INTERNAL_ERROR();
        r->data = rsp + off;
        r->length = n;
    }
    r->negotiate = (imc_rsp_u32(rsp + 12) & 4) != 0;
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->error))
        return rc;
    // Set only after the error was converted, because free_reply releases that conversion.
    b->crb_free_routine = free_reply;
    *static_cast<Reply **>(response) = r;
    return 0;
}

// The daemon's error number as the client's.
int map_reply_error(zt_uint32_t code, const mc_errnum_t &e)
{
    // Returns 0 when the daemon reported no error. Numbers are recognised only for the commands
    // that can expect them: 0x70002 is error 39 for command 2 but an internal error for command 1.
    const zt_uint32_t n = e.mc_errnum;
    if (n == 0)
        return 0;
    // The argument count and types are checked before the union is read; a daemon error of another
    // shape is reported as an internal one.
    if (code != CMD_INFO && code != CMD_NEGOTIATE && n == 0x70001) {
        if (e.mc_arg_count == 2 && e.mc_args[0].cu_arg_type == CU_ERROR_ARG_CHAR_STR &&
            e.mc_args[1].cu_arg_type == CU_ERROR_ARG_INT && e.mc_args[0].cu_arg_value.cu_arg_char_str != nullptr)
            return IMC_SET_ERROR(38, e.mc_args[0].cu_arg_value.cu_arg_char_str, e.mc_args[1].cu_arg_value.cu_arg_int);
        return IMC_INTERNAL_ERROR();
    }
    if (code == CMD_AUTH && n == 0x70002)
        return IMC_SET_ERROR(39);
    if (code == CMD_AUTH && n == 0x70003)
        return IMC_SET_ERROR(40);
    if (code == CMD_INFO && n == 0x30044)
        return IMC_SET_ERROR(43);
    return IMC_INTERNAL_ERROR();
}

// Runs one session command and waits for its reply (the mutex released meanwhile).
int run_command(imc_sess_t *s, zt_uint32_t code, zt_uint8_t *cmd, Reply **reply)
{
    // The builder receives rd_arg2 as its response argument and stores the Reply through it. That
    // is how *reply gets set.
    imc_rsp_delivery_t d{};
    d.rd_kind = IMC_DELIVER_SINGLE;
    d.rd_record_size = sizeof(Reply);
    d.rd_arg2 = reply;
    switch (code) {
    case CMD_START: d.rd_builder = build_reply<CMD_START>; break;
    case CMD_AUTH: d.rd_builder = build_reply<CMD_AUTH>; break;
    case CMD_NEGOTIATE: d.rd_builder = build_reply<CMD_NEGOTIATE>; break;
    case CMD_RECONCILE: d.rd_builder = build_reply<CMD_RECONCILE>; break;
    default: d.rd_builder = build_reply<CMD_INFO>; break;
    }
    *reply = nullptr;
    const int rc = imc_run_cmd(s, cmd, &d, nullptr, true);
    // *reply was cleared before the call, so a success without a record is caught here and callers
    // may use r without a null check.
    if (rc == 0 && *reply == nullptr)
        return IMC_INTERNAL_ERROR();
    return rc;
}

// Frees a reply; the thread's error of a failed step stays the thread's error.
void drop_reply(Reply *r, int rc)
{
    if (r == nullptr)
        return;
    if (rc == 0) {
        imc_free_internal_response(r);
        return;
    }
    // Freeing the response may change the thread's current error, so the error is taken out first,
    // set again afterwards and the copy released.
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    imc_free_internal_response(r);
    cu_pset_error_1(e);
    cu_rel_error_1(e);
}

// Runs with the session locked and its version at 16. Without an offer to negotiate the sequence
// is 1, then 2 until authenticated. With one, and 17 agreed, it is 1, 44, 45 if there are several
// methods, 2 until authenticated, and 46. Each reply is dropped before the next command reuses r.
int handshake(imc_sess_t *s)
{
    zt_uint8_t *cmd = nullptr;
    Reply *r = nullptr;
    int rc;
    if ((rc = build_start(s, false, &cmd)) || (rc = run_command(s, CMD_START, cmd, &r)))
        return rc;
    // A reply that offers negotiation may still carry an error: it ends the start too.
    if ((rc = map_reply_error(CMD_START, r->error)) == 0) {
        // 17 is provisional here and leads to command 44. Without the offer, this reply already
        // carries the daemon's answer on the methods, so they are reconciled at once.
        if (r->negotiate)
            s->ses_protocol_version = 17;
        else
            rc = imc_sec_reconcile_auth_methods(s, r->data, r->length);
    }
    drop_reply(r, rc);
    if (rc != 0)
        return rc;

    if (s->ses_protocol_version == 17) {
        if ((rc = build_negotiate(s, &cmd)) || (rc = run_command(s, CMD_NEGOTIATE, cmd, &r)))
            return rc;
        // Only a version that was offered is accepted; any other number ends the start instead of
        // reaching the tests below.
        if (r->error.mc_errnum != 0 || (r->version != 16 && r->version != 17))
            rc = IMC_INTERNAL_ERROR();
        else
            s->ses_protocol_version = zt_int32_t(r->version);
        drop_reply(r, rc);
        if (rc != 0)
            return rc;
    }

    // This tests the version command 44 settled: when the daemon chose 16, commands 45 and 46 are
    // both left out.
    if (s->ses_protocol_version == 17) {
        void *methods = nullptr;
        zt_uint32_t mlen = 0, mcount = 0;
        if ((rc = imc_sec_get_auth_methods(s, &methods, &mlen, &mcount)))
            return rc;
        // The same condition as in build_start: a list is sent only when there is a choice.
        if (mcount > 1 && mlen != 0) {
            if ((rc = build_piece(CMD_RECONCILE, methods, mlen, &cmd)) ||
                (rc = run_command(s, CMD_RECONCILE, cmd, &r)))
                return rc;
            if ((rc = map_reply_error(CMD_RECONCILE, r->error)) == 0)
                rc = imc_sec_reconcile_auth_methods(s, r->data, r->length);
            drop_reply(r, rc);
            if (rc != 0)
                return rc;
        }
    }

    // A daemon that keeps asking for more rounds would hold the start for ever.
    for (int round = 0;; ++round) {
        // Rounds 0 to 15 may send a token; reaching 16 without being done ends the start with
        // error 41.
        if (round == IMC_MAX_AUTH_ROUNDS)
            return IMC_SET_ERROR(41);
        void *token = nullptr;
        zt_uint32_t tlen = 0;
        if ((rc = imc_sec_get_client_creds(s, &token, &tlen)) || (rc = build_piece(CMD_AUTH, token, tlen, &cmd)) ||
            (rc = run_command(s, CMD_AUTH, cmd, &r)))
            return rc;
        bool done = false;
        // The daemon's error is looked at before its token, so a refusal is reported as such and
        // the token is not processed.
        if ((rc = map_reply_error(CMD_AUTH, r->error)) == 0)
            rc = imc_sec_authenticate_server(s, r->data, r->length, &done);
        drop_reply(r, rc);
        if (rc != 0)
            return rc;
        if (done)
            break;
    }

    // The full identity goes out only after both sides are authenticated. With version 16 there is
    // no such step, and rc is still 0 from the last round.
    if (s->ses_protocol_version == 17) {
        if ((rc = build_start(s, true, &cmd)) || (rc = run_command(s, CMD_INFO, cmd, &r)))
            return rc;
        rc = map_reply_error(CMD_INFO, r->error);
        drop_reply(r, rc);
    }
    return rc;
}

// A daemon that never answers (a listener another user holds on the daemon's port, a
// daemon stopped) would hold the start for ever: once the handshake has run for
// imc_start_timeout_ms, a thread of its own shuts the session's socket down, which ends
// the handshake as a daemon that went away does. Gone with the handshake.
class StartDeadline {
public:
    StartDeadline(int fd, int ms) : fd_(fd)
    {
        // A new thread inherits the signal mask, so blocking everything around its creation keeps
        // the program's signal handlers off it. The caller's own mask is restored right after.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        // A failed creation is tolerated: the handshake then runs without a time limit, and the
        // destructor skips the join.
        started_ = pthread_create(&thread_, nullptr, watch, this) == 0;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The thread may already run before deadline_ is set. It reads deadline_ only after seeing
        // armed_ under this mutex, so the assignment must stay ahead of this block.
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        wake_.notify_all();
    }
    ~StartDeadline()
    {
        {
            // Changing done_ under the mutex keeps the thread from missing the wake-up between its
            // test and its wait. The join then ensures that the thread no longer uses this object.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (started_)
            pthread_join(thread_, nullptr);
    }
    StartDeadline(const StartDeadline &) = delete;
    StartDeadline &operator=(const StartDeadline &) = delete;

private:
    static void *watch(void *arg)
    {
        auto *d = static_cast<StartDeadline *>(arg);
        std::unique_lock<std::mutex> lock(d->mutex_);
        d->wake_.wait(lock, [d] { return d->armed_ || d->done_; });
        // wait_until returns the predicate's value, so false means the time ran out with the
        // handshake still going. The mutex is held during the shutdown, so the destructor cannot
        // finish, and the descriptor cannot be closed by the start, in the middle of it.
        if (!d->wake_.wait_until(lock, d->deadline_, [d] { return d->done_; })) {
            while (shutdown(d->fd_, SHUT_RDWR) != 0 && errno == EINTR) {
            }
        }
        return nullptr;
    }
    int fd_;
    pthread_t thread_{};
    bool started_ = false, armed_ = false, done_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::mutex mutex_;
    std::condition_variable wake_;
};

// After a failure from the threads' creation on: the threads stopped, waited for and
// joined, the socket closed when nobody else holds it, the session destroyed when its
// last reference went. Called locked; returns unlocked.
void unwind_started(imc_sess_t *s)
{
    // The threads are stopped first; their ids and the socket are then taken out of the session
    // while it is locked, because the session may not be read once the lock is gone.
    imc_session_cancel_wait_rdwr_threads(s);
    pthread_t ids[2];
    int n = 0;
    imc_session_identify_rdwr_threads(s, 2, ids, &n);
    int fd = -1;
    // Setting the field to -1 leaves this function as the one that closes the descriptor. If
    // somebody still holds the connection, fd stays -1 and the socket is left to them.
    if (s->ses_comm_refcnt == 0) {
        fd = s->ses_socket;
        s->ses_socket = -1;
    }
    const bool gone = s->ses_refcnt == 0;
    if (gone)
        imc_unlink_destroy_sess_reggrps(s);
    // The join comes after the unlock, since a thread that needs this mutex to finish would
    // otherwise never end. The destruction comes after the join.
    pthread_mutex_unlock(&s->ses_mutex);
    imc_close_commpath_fd(fd);
    imc_session_join_rdwr_threads(ids, n);
    if (gone)
        imc_destroy_sess(s);
}

// For failures before any thread was created, so there is nothing to join. path_open tells whether
// the connection succeeded; its security setup is undone while the socket is still open. Called
// locked, and the session is gone on return.
void unwind_early(imc_sess_t *s, bool path_open)
{
    if (path_open) {
        imc_sec_undo_setup_socket(s);
        imc_close_commpath(s);
        imc_free_commpath_contact(s->ses_contact);
        s->ses_contact = nullptr;
    }
    imc_sec_cleanup_session(s);
    pthread_mutex_unlock(&s->ses_mutex);
    imc_destroy_sess(s);
}

int start_session(zt_contact_t *contacts, zt_uint32_t count, mc_session_opts_t options, mc_sess_hndl_t *out,
                  int api)
{
    imc_sess_t *s = nullptr;
    if (int rc = imc_create_sess(&s))
        return rc;
    pthread_mutex_lock(&s->ses_mutex);
    int rc;
    if ((rc = imc_set_session_i18n_info(s)) != 0) {
        pthread_mutex_unlock(&s->ses_mutex);
        imc_destroy_sess(s);
        return rc;
    }
    s->ses_pid = getpid();
    if ((rc = imc_sec_start_session(s)) != 0) {
        pthread_mutex_unlock(&s->ses_mutex);
        imc_destroy_sess(s);
        return rc;
    }
    {
        // Covers a caller cancelled while it connects: the cleanup runs as the thread unwinds.
        // After a normal return it is disarmed and the result decides.
        ImcCleanup on_cancel([&] { unwind_early(s, false); });
        rc = imc_open_commpath(s, contacts, count);
        on_cancel.disarm();
    }
    if (rc != 0) {
        unwind_early(s, false);
        return rc;
    }
    if ((rc = imc_set_session_time(s)) != 0) {
        unwind_early(s, true);
        return rc;
    }
    // These must be in place before the threads and the handshake: 16 is the version until the
    // daemon offers more, and build_start sends the options.
    s->ses_api_version = api;
    s->ses_protocol_version = 16;
    s->ses_options = options;
    rc = imc_session_create_rdwr_threads(s);
    if (rc == 0) {
        // Declared outside the deadline's scope, so on a cancellation the watching thread is
        // joined first and the socket closed afterwards.
        ImcCleanup on_cancel([&] {
            imc_sec_cleanup_session(s);
            unwind_started(s);
        });
        {
            StartDeadline deadline(s->ses_socket, imc_start_timeout_ms);
            rc = handshake(s);
        }
        on_cancel.disarm();
    }
    // The security state serves the handshake alone, so it goes on success as well as on failure.
    imc_sec_cleanup_session(s);
    // The handle is made last, so no caller can get one for a session whose start is incomplete.
    if (rc == 0 && (rc = imc_dispatch_thread_data_enable(nullptr)) == 0)
        rc = imc_create_sess_hndl(out, s);
    if (rc != 0) {
        // The daemon went away while the start waited (11), or before it sent (3).
        if (rc == 11 || rc == 3)
            rc = IMC_SET_ERROR(2);
        // The unwinding calls may replace the thread's error, so the cause of the failure is kept
        // across them.
        cu_error_t *e = nullptr;
        cu_get_error_1(&e);
        unwind_started(s);
        cu_pset_error_1(e);
        cu_rel_error_1(e);
        return rc;
    }
    pthread_mutex_unlock(&s->ses_mutex);
    return IMC_SET_NO_ERROR();
}

int traced_start(zt_uint32_t e, zt_contact_t *contacts, zt_uint32_t count, mc_session_opts_t options,
                 mc_sess_hndl_t *out, int api)
{
    pthread_once(&imc_trace_register_once_ctrl, imc_trace_register_component);
    imc_tr_api_entry(e, [&](zt_uint32_t id) {
        imc_tr_data(id, {imc_tr_value(contacts), imc_tr_value(count), imc_tr_value(options), imc_tr_value(out)});
    });
    int rc = 0;
    if (api == 2) {
        const zt_uint32_t scopes = options & kScopeBits;
        // Clearing the lowest set bit leaves something only if two or more are set: 6 & 5 is 4,
        // which gives error 44, while 4 & 3 is 0 and passes.
        if (scopes & (scopes - 1))
            rc = IMC_SET_ERROR(44);
        else if ((options & MC_SESSION_OPTS_PRIVATE) && scopes != 0 && scopes != MC_SESSION_OPTS_LOCAL_SCOPE)
            rc = IMC_SET_ERROR(45);
    } else {
        // The older call keeps bit 0 and silently drops the rest, so it cannot fail on a scope.
        options &= 1;
    }
    // A local handle keeps the caller's result untouched on failure, and the exit trace then shows
    // IMC_NO_HANDLE.
    mc_sess_hndl_t h = IMC_NO_HANDLE;
    if (rc == 0 && (rc = start_session(contacts, count, options, &h, api)) == 0)
        *out = h;
    imc_tr_api_exit(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc), imc_tr_value(h)}); });
    return rc;
}

} // namespace

extern "C" ZT_EXPORT int mc_start_session_2(zt_contact_t *contacts, zt_uint32_t count, mc_session_opts_t options,
                                            mc_sess_hndl_t *sess)
{
    return traced_start(IMC_TR_START_SESSION_2, contacts, count, options, sess, 2);
}

extern "C" ZT_EXPORT int mc_start_session_1(zt_contact_t *contacts, zt_uint32_t count, mc_session_opts_t options,
                                            mc_sess_hndl_t *sess)
{
    return traced_start(IMC_TR_START_SESSION_1, contacts, count, options, sess, 1);
}

extern "C" ZT_EXPORT int mc_session_status_2(mc_sess_hndl_t hndl, mc_sess_status_t *status)
{
    const zt_uint32_t e = IMC_TR_SESSION_STATUS_2;
    imc_tr_api_entry(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(status)}); });
    *status = MC_SESS_STATUS_NONE;
    imc_sess_t *s = nullptr;
    int rc = imc_access_sess_by_hndl(hndl, &s);
    // The lookup hands the session back locked. An interrupted session is a status, not an error,
    // so the call still returns 0.
    if (rc == 0) {
        // A failed session is as lost to its caller as an interrupted one.
        if (s->ses_flags & (IMC_SES_INTERRUPTED | IMC_SES_FAILED))
            *status = MC_SESS_STATUS_INTRPT;
        pthread_mutex_unlock(&s->ses_mutex);
        rc = IMC_SET_NO_ERROR();
    }
    imc_tr_api_exit(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc), imc_tr_value(*status)}); });
    return rc;
}

extern "C" ZT_EXPORT int mc_end_session_1(mc_sess_hndl_t hndl)
{
    const zt_uint32_t e = IMC_TR_END_SESSION_1;
    imc_tr_api_entry(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(hndl)}); });
    imc_sess_t *s = nullptr;
    // Disabling the handle comes first, so that it stops leading to the session while the session
    // is taken apart.
    int rc = imc_disable_sess_hndl(hndl, &s);
    if (rc == 0) {
        // A cancellation halfway would leave the session partly ended and its threads unjoined.
        ImcNoCancel no_cancel;
        imc_ses_pipe_destroy(&s->ses_pipe);
        s->ses_flags |= IMC_SES_ENDED;
        imc_session_cancel_wait_rdwr_threads(s);
        pthread_t ids[2];
        int n = 0;
        imc_session_identify_rdwr_threads(s, 2, ids, &n);
        // The active groups are taken down here only when no thread is dispatching or waiting, as
        // such a thread may still be using them.
        if (s->ses_reader_state == 3 && s->ses_dispatching_thread_cnt == 0 && s->ses_waiting_thread_cnt == 0)
            imc_unlink_destroy_sess_active_cmdgrps(s);
        const bool gone = s->ses_refcnt == 0;
        if (gone)
            imc_unlink_destroy_sess_reggrps(s);
        pthread_mutex_unlock(&s->ses_mutex);
        imc_destroy_sess_hndl(hndl);
        if (gone)
            imc_destroy_sess(s);
        // The ids are copies, so joining works even though the session itself may already be
        // destroyed.
        imc_session_join_rdwr_threads(ids, n);
        rc = IMC_SET_NO_ERROR();
    }
    imc_tr_api_exit(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc)}); });
    return rc;
}

extern "C" ZT_EXPORT int mc_get_descriptor_1(mc_sess_hndl_t hndl, int *fd)
{
    const zt_uint32_t e = IMC_TR_GET_DESCRIPTOR_1;
    imc_tr_api_entry(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(fd)}); });
    imc_sess_t *s = nullptr;
    int rc = imc_access_sess_by_hndl(hndl, &s);
    if (rc == 0) {
        // A session that has stopped gives out no descriptor; the caller gets the session's error
        // instead.
        rc = imc_check_sess_ok(s->ses_flags, s->ses_error.ses_error);
        if (rc == 0)
            rc = imc_ses_pipe_create(&s->ses_pipe);
        if (rc == 0) {
            // Work may have been queued before the pipe existed. Without this check a caller
            // polling the new descriptor could wait for something that had already arrived.
            const imc_ses_pipe_counts c{s->ses_dispatching_thread_cnt, s->ses_recv_queue_only_cnt,
                                        zt_uint32_t(s->ses_flags), s->ses_cmdgrp_active_cnt,
                                        s->ses_events_active_cnt};
            if (imc_ses_pipe_should_be_ready(c))
                imc_sess_pipe_set(s, true);
            *fd = s->ses_pipe.ses_pipe_read_fd;
            rc = IMC_SET_NO_ERROR();
        }
        pthread_mutex_unlock(&s->ses_mutex);
    }
    imc_tr_api_exit(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc)}); });
    return rc;
}

extern "C" ZT_EXPORT int mc_free_descriptor_1(mc_sess_hndl_t hndl, int fd)
{
    const zt_uint32_t e = IMC_TR_FREE_DESCRIPTOR_1;
    imc_tr_api_entry(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(fd)}); });
    imc_sess_t *s = nullptr;
    int rc = imc_access_sess_by_hndl(hndl, &s);
    if (rc == 0) {
        // Only the descriptor currently given out is accepted. The exists flag is tested as well,
        // so a number left over from a destroyed pipe does not match.
        if (fd >= 0 && s->ses_pipe.ses_pipe_exists && fd == s->ses_pipe.ses_pipe_read_fd) {
            imc_ses_pipe_destroy(&s->ses_pipe);
            rc = IMC_SET_NO_ERROR();
        } else {
            rc = IMC_SET_ERROR(7, fd);
        }
        pthread_mutex_unlock(&s->ses_mutex);
    }
    imc_tr_api_exit(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc)}); });
    return rc;
}
