// A session for the tests of the command machinery: the library's own records with
// their handle, flags and descriptor pipe, but no socket and no threads. What a send
// queues for the writer the test takes off and reads with dizwire; a feeder plays the
// reader thread: it splits a response group that dizwire built into responses and queues
// each as the reader classifies it (handled at once for a released group, else on the
// session queue, and on the group's when a thread waits for it), through the reader's
// own classification. A test family stands in for the command functions: delivery kinds
// 0, 1 and 2 with the ordering handle at 56 and a trampoline that records its calls.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mc_clnt_rsp.h"
#include "mc_cmdgrp.h"
#include "mc_cmdgrp_msg.h"
#include "mc_objects_util.h"
#include "mc_sess_hndl.h"
#include "mc_session.h"
#include "mc_wire_util.h"

namespace mctest {

inline std::string run_python(const std::string &script, const std::string &args, const std::string &input = "")
{
    const std::string cmd = std::string(MC_PYTHON) + " " + MC_TEST_DIR + "/" + script + " " + args;
    std::string out;
    if (input.empty()) {
        FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << cmd;
        return out;
    }
    char tmpl[] = "/tmp/mcsent.XXXXXX";
    const int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
    close(fd);
    FILE *p = popen((cmd + " < " + tmpl).c_str(), "r");
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    unlink(tmpl);
    return out;
}

class TestSession {
public:
    explicit TestSession(int protocol = 16)
    {
        EXPECT_EQ(imc_dispatch_thread_data_enable(nullptr), 0);
        EXPECT_EQ(imc_create_sess(&s), 0);
        s->ses_protocol_version = protocol;
        s->ses_api_version = 2;
        EXPECT_EQ(imc_create_sess_hndl(&hndl, s), 0);
        EXPECT_EQ(imc_ses_pipe_create(&s->ses_pipe), 0);
    }
    ~TestSession()
    {
        imc_sess_t *x = nullptr;
        if (imc_disable_sess_hndl(hndl, &x) != 0)
            return;
        x->ses_flags |= IMC_SES_ENDED;
        x->ses_reader_state = 3;
        drain_sent(x);
        imc_unlink_destroy_sess_active_cmdgrps(x);
        imc_ses_pipe_destroy(&x->ses_pipe);
        const bool gone = x->ses_refcnt == 0;
        if (gone)
            imc_unlink_destroy_sess_reggrps(x);
        pthread_mutex_unlock(&x->ses_mutex);
        imc_destroy_sess_hndl(hndl);
        if (gone)
            imc_destroy_sess(x);
    }
    TestSession(const TestSession &) = delete;
    TestSession &operator=(const TestSession &) = delete;

    // The oldest message queued for the writer, as the writer would send it.
    std::string take_sent()
    {
        pthread_mutex_lock(&s->ses_mutex);
        imc_link_t *l = imc_list_take_first(&s->ses_send_queue);
        if (l != nullptr)
            --s->ses_send_queue_cnt;
        pthread_mutex_unlock(&s->ses_mutex);
        if (l == nullptr)
            return "";
        auto *m = IMC_RECORD(l, imc_pmsg_cmdgrp_t, pmg_send_link);
        zt_uint32_t hsize;
        memcpy(&hsize, m->pmg_hdr + 20, 4);
        Bytes b(m->pmg_hdr, m->pmg_hdr + hsize);
        for (imc_link_t *c = m->pmg_cmds.link_fwd_p; c != &m->pmg_cmds; c = c->link_fwd_p) {
            const zt_uint8_t *cmd = IMC_RECORD(c, imc_pmsg_cmd_t, pmc_link)->pmc_cmd;
            zt_uint32_t n;
            memcpy(&n, cmd, 4);
            b.insert(b.end(), cmd, cmd + n);
        }
        imc_free_pmsg_cmdgrp(m);
        return hex(b);
    }
    // What dizwire reads in the oldest sent message (mc_sent.py's lines).
    std::vector<std::string> read_sent()
    {
        const std::string h = take_sent();
        EXPECT_FALSE(h.empty());
        std::vector<std::string> lines;
        for (std::string &l : split(run_python("mc_sent.py", "", h), '\n'))
            if (!l.empty())
                lines.push_back(std::move(l));
        return lines;
    }

    // Responses as code:cmd_id:flags:rsrc_id1, built by dizwire into one group and fed.
    void feed(const std::vector<std::string> &specs)
    {
        std::string args = "0";
        for (const std::string &r : specs)
            args += " " + r;
        feed_group(unhex_bytes(run_python("mc_feed.py", args)));
    }
    // A group's responses are queued under one hold of the session's lock: a dispatching
    // thread sees all of them or none, so a case's order is the test's, not the scheduler's.
    void feed_group(const Bytes &grp)
    {
        zt_uint32_t count, at;
        memcpy(&count, grp.data() + 24, 4);
        std::vector<imc_pmsg_rsp_link_t *> links;
        for (zt_uint32_t i = 0; i < count; ++i) {
            memcpy(&at, grp.data() + 28 + 4 * i, 4);
            zt_uint32_t n, id;
            memcpy(&n, grp.data() + at, 4);
            memcpy(&id, grp.data() + at + 8, 4);
            auto *l = static_cast<imc_pmsg_rsp_link_t *>(calloc(1, sizeof(imc_pmsg_rsp_link_t)));
            l->prl_flags = IMC_PRL_ALLOCATED;
            imc_prl_set_id(l, id);
            // aligned_alloc takes whole multiples of the alignment; a cut response need not be one
            l->prl_msg = static_cast<zt_uint8_t *>(aligned_alloc(8, (n + 7) & ~size_t(7)));
            memcpy(l->prl_msg, grp.data() + at, n);
            links.push_back(l);
        }
        pthread_mutex_lock(&s->ses_mutex);
        for (imc_pmsg_rsp_link_t *l : links)
            EXPECT_EQ(imc_reader_queue_pmsg(s, l), 0) << "a response for no active group";
        pthread_mutex_unlock(&s->ses_mutex);
    }

    // The reader's stop: the session marked, every group told, dispatchers woken.
    void stop(zt_int32_t flag)
    {
        pthread_mutex_lock(&s->ses_mutex);
        s->ses_flags |= flag;
        if (flag == IMC_SES_FAILED)
            IMC_SESS_SET_ERROR(&s->ses_error, hndl, 1, "test", "1.1", 1);
        if (flag == IMC_SES_ENDED)
            s->ses_reader_state = 3;
        imc_wake_stopped_session(s);
        pthread_mutex_unlock(&s->ses_mutex);
    }

    // The descriptor polled with no time-out.
    bool readable() const
    {
        pollfd p{s->ses_pipe.ses_pipe_read_fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

    template <class F> auto locked(F &&f)
    {
        pthread_mutex_lock(&s->ses_mutex);
        auto r = f();
        pthread_mutex_unlock(&s->ses_mutex);
        return r;
    }

    imc_sess_t *s = nullptr;
    mc_sess_hndl_t hndl = 0;

private:
    static void drain_sent(imc_sess_t *x)
    {
        while (imc_link_t *l = imc_list_take_first(&x->ses_send_queue)) {
            --x->ses_send_queue_cnt;
            imc_free_pmsg_cmdgrp(IMC_RECORD(l, imc_pmsg_cmdgrp_t, pmg_send_link));
        }
    }
};

// A callback that blocks inside until the test lets it go: hold() runs in the callback,
// wait_inside() returns once a callback holds, release() lets every holder go on.
class Gate {
public:
    void hold()
    {
        std::unique_lock<std::mutex> l(m_);
        inside_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return open_; });
    }
    void wait_inside()
    {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return inside_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool entered()
    {
        std::lock_guard<std::mutex> l(m_);
        return inside_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool inside_ = false, open_ = false;
};

// ---- The test family --------------------------------------------------------------------

// Orderable, with an index (64) past the 55 commands of the table, so that no receiver
// that routes by index takes it for one of them.
constexpr zt_uint32_t TEST_CODE = 0x80000040;
constexpr zt_uint32_t TEST_HANDLE_OFFSET = 56; // of the handle in each response
constexpr zt_uint32_t TEST_RECORD_SIZE = 64;

// One trampoline call: the id1 word of the response's handle, its flags and number.
struct Call {
    zt_uint32_t rsrc = 0, flags = 0, seq = 0; // seq: the word at 32, numbered by the test
};
// What the callback records, and what it does meanwhile.
struct Recorder {
    std::mutex m;
    std::vector<Call> calls;
    std::function<void(const Call &)> during; // runs inside the callback, no lock held
    bool has(size_t n)
    {
        std::lock_guard<std::mutex> g(m);
        return calls.size() >= n;
    }
};

inline int test_trampoline(cu_iconv_t, mc_sess_hndl_t, imc_clnt_rsp_t *block, void *cb, void *)
{
    auto *rec = static_cast<Recorder *>(cb);
    const zt_uint8_t *msg = imc_clnt_rsp_first(block)->prl_msg;
    Call c;
    memcpy(&c.flags, msg + 12, 4);
    memcpy(&c.seq, msg + 32, 4);
    memcpy(&c.rsrc, msg + TEST_HANDLE_OFFSET + 4, 4);
    {
        std::lock_guard<std::mutex> g(rec->m);
        rec->calls.push_back(c);
    }
    if (rec->during)
        rec->during(c);
    imc_free_clnt_rsp(block);
    return 0;
}

// The builder stores the block's record array and its count; the records stay empty.
// The test gives the array back with imc_free_internal_response.
inline int test_builder(cu_iconv_t, imc_clnt_rsp_t *block, void *response, void *count)
{
    *static_cast<void **>(response) = block->crb_array;
    if (count != nullptr)
        *static_cast<zt_uint32_t *>(count) = block->crb_rsp_cnt;
    return 0;
}

inline imc_rsp_delivery_t callback_delivery(Recorder *rec, bool serial = true)
{
    imc_rsp_delivery_t d{};
    d.rd_kind = IMC_DELIVER_CALLBACK;
    d.rd_trampoline = test_trampoline;
    d.rd_record_size = TEST_RECORD_SIZE;
    d.rd_handle_offset = serial ? TEST_HANDLE_OFFSET : 0;
    d.rd_arg2 = rec;
    return d;
}
inline imc_rsp_delivery_t array_delivery(void **response, zt_uint32_t *count)
{
    imc_rsp_delivery_t d{};
    d.rd_kind = count != nullptr ? IMC_DELIVER_ARRAY : IMC_DELIVER_SINGLE;
    d.rd_builder = test_builder;
    d.rd_record_size = TEST_RECORD_SIZE;
    d.rd_arg2 = response;
    d.rd_arg3 = count;
    return d;
}

// A command of the test family: words after the header, then raw bytes.
inline zt_uint8_t *test_command(const std::vector<zt_uint32_t> &words = {}, const std::string &tail = "",
                                zt_uint32_t code = TEST_CODE)
{
    const zt_uint32_t used = 32 + 4 * zt_uint32_t(words.size()) + zt_uint32_t(tail.size());
    return command_buffer((used + 7) & ~7u, code, words, std::vector<zt_uint8_t>(tail.begin(), tail.end()));
}

} // namespace mctest
