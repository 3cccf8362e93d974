// A recording stand-in for the condition class's DIZ client calls (CondDIZ), for the
// in-process tests: each call becomes one line of calls() ("start 1", "reg 0x2 TestClass
// ..."), sessions open or fail as the test says, a session's dispatch blocks until it is
// ended (4) or the test loses it (3), validate-only registrations are answered 0x30026
// unless the expression names "Nope", and the test delivers events to the callbacks the
// registrations gave. And a scheduler whose clock the test moves itself.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <cu_error.h>
#include <mc_api.h>

#include "CondDIZ.h"

namespace ertest {

// A session's state is the pair open and lost: startSession opens it, endSession and lose change
// it and wake dispatch, and the registration calls consult it. Responses and events given out are
// listed in owned with the function that frees them, and freeResponse takes them off again, so a
// test can ask for what is left. Client threads and the test thread may use it together.
class RecordingDIZ final : public riru::CondDIZ {
public:
    // The result of the next starts of a scope (0 opens it).
    void setStartResult(int scope, int rc)
    {
        std::lock_guard<std::mutex> hold(mu);
        // The result stays in force for later starts until it is set again; a scope that was never
        // set reads as 0 and opens.
        startResult[scope] = rc;
    }
    // A registration's answer for expressions holding text: error number and message.
    void refuse(const std::string &text, zt_uint32_t errnum, const std::string &message)
    {
        std::lock_guard<std::mutex> hold(mu);
        refusals[text] = {errnum, message};
    }
    // Hands over the log and leaves it empty, so each call gives just the lines written since the
    // one before.
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> hold(mu);
        std::vector<std::string> v;
        v.swap(lines);
        return v;
    }
    // The connection of an open session breaks: its dispatch returns 3.
    void lose(mc_sess_hndl_t session)
    {
        std::lock_guard<std::mutex> hold(mu);
        // The flag stays set for this handle. Later sessions are not affected, because
        // startSession counts handles upwards and does not reuse them.
        lost[session] = true;
        cv.notify_all();
    }
    // The live registrations, by id, and delivering an event to one (on this thread).
    struct Registration {
        mc_event_cb_2_t cb;
        void *arg;
        mc_sess_hndl_t session;
    };
    // A copy made under the lock, which the test can walk while other threads register. It may be
    // out of date by the time an id from it is used.
    std::map<mc_registration_id_t, Registration> registrations()
    {
        std::lock_guard<std::mutex> hold(mu);
        return live;
    }
    // An event: error errnum (with message), flags, node, the watched attribute's int32
    // value and the resource's name.
    void deliver(mc_registration_id_t id, zt_uint32_t errnum, const char *message, mc_event_flags_t flags,
                 const char *node, zt_int32_t value, const char *resourceName = "R1")
    {
        // The registration is copied in a scope of its own so that the lock is released before the
        // callback runs. The callback may call back into this object, and std::mutex cannot be
        // locked twice by one thread. An id that is not live makes at() throw.
        Registration r;
        {
            std::lock_guard<std::mutex> hold(mu);
            r = live.at(id);
        }
        // The event is built from separate heap blocks and passes to the receiver, who gives it
        // back through freeResponse as one pointer.
        auto *e = static_cast<mc_event_2_t *>(calloc(1, sizeof(mc_event_2_t)));
        e->mc_error.mc_errnum = errnum;
        e->mc_error.mc_error_msg = message ? strdup(message) : nullptr;
        e->mc_event_flags = flags;
        e->mc_timestamp = {1700000000, 5};
        e->mc_rsrc_hndl.header = 0x6001;
        e->mc_node_name = node ? strdup(node) : nullptr;
        e->mc_attr_count = 2;
        e->mc_attrs = static_cast<mc_attribute_t *>(calloc(2, sizeof(mc_attribute_t)));
        e->mc_attrs[0].mc_at_name = strdup("Level");
        e->mc_attrs[0].mc_at_dtype = ZT_INT32;
        e->mc_attrs[0].mc_at_value.val_int32 = value;
        e->mc_attrs[1].mc_at_name = strdup("Name");
        e->mc_attrs[1].mc_at_dtype = ZT_CHAR_PTR;
        e->mc_attrs[1].mc_at_value.ptr_char = strdup(resourceName);
        own(e, [](void *p) {
            auto *ev = static_cast<mc_event_2_t *>(p);
            free(ev->mc_error.mc_error_msg);
            free(ev->mc_node_name);
            for (zt_uint32_t i = 0; i < ev->mc_attr_count; ++i) {
                free(ev->mc_attrs[i].mc_at_name);
                // The value is a union: for the int32 attribute it holds a number, and freeing
                // that as a pointer would crash.
                if (ev->mc_attrs[i].mc_at_dtype == ZT_CHAR_PTR)
                    free(ev->mc_attrs[i].mc_at_value.ptr_char);
            }
            free(ev->mc_attrs);
            free(ev);
        });
        // The callback may free the event before it returns, so e is not touched after this.
        r.cb(r.session, e, r.arg);
    }
    // Whatever was handed out and not freed.
    size_t unfreed()
    {
        std::lock_guard<std::mutex> hold(mu);
        return owned.size();
    }

    int startSession(mc_session_opts_t scope, mc_sess_hndl_t *session) override
    {
        std::lock_guard<std::mutex> hold(mu);
        lines.push_back("start " + std::to_string(scope));
        // On failure the error is set for the calling thread's later lookup, the caller's handle
        // is left as it was, and the attempt is in the log all the same.
        const int rc = startResult[static_cast<int>(scope)];
        if (rc != 0) {
            cu_set_error_1(rc, nullptr, "zt_mc.cat", 1, rc, rc == 43 ? "2610-643 The specified session scope is not "
                                                                       "currently supported.\n"
                                                                     : "2610-602 No session.\n");
            return rc;
        }
        *session = next++;
        open[*session] = true;
        return 0;
    }
    int endSession(mc_sess_hndl_t session) override
    {
        std::lock_guard<std::mutex> hold(mu);
        lines.push_back("end " + std::to_string(session));
        open[session] = false;
        // Ending a session takes its registrations with it. erase returns the following iterator,
        // which keeps the walk valid.
        for (auto it = live.begin(); it != live.end();)
            it = it->second.session == session ? live.erase(it) : std::next(it);
        cv.notify_all();
        return 0;
    }
    int dispatch(mc_sess_hndl_t session) override
    {
        std::unique_lock<std::mutex> hold(mu);
        // The condition is tested before the first wait, so a session ended or lost before
        // dispatch was called returns at once. Every waiter is woken by a change and looks at its
        // own session again.
        cv.wait(hold, [&] { return !open[session] || lost[session]; });
        // An end outranks a loss: a session that was lost and then ended returns 4. For a lost one
        // the registrations are removed here, not in lose, so they stay listed until dispatch has
        // noticed.
        if (open[session] && lost[session]) {
            for (auto it = live.begin(); it != live.end();)
                it = it->second.session == session ? live.erase(it) : std::next(it);
            return 3;
        }
        return 4;
    }
    // Failure comes at two levels. A session that is not usable gives the return code 5 and no
    // response; a refused expression gives 0, with the error inside the response. The log line is
    // written before either is decided.
    int regEvent(mc_sess_hndl_t session, mc_reg_rsp_t **response, mc_reg_opts_t options, char *className,
                 char *selection, char **returnAttrs, zt_uint32_t attrCount, char *expression, char *rearmExpression,
                 mc_event_cb_2_t callback, void *arg) override
    {
        std::lock_guard<std::mutex> hold(mu);
        std::string attrs;
        for (zt_uint32_t i = 0; i < attrCount; ++i)
            attrs += (i ? "," : "") + std::string(returnAttrs[i]);
        const bool check = options & MC_REG_OPTS_NO_REG;
        // The options are written in decimal, and a missing selection or rearm expression as
        // "(none)". A class name and an expression are required, as both are used without a null
        // test.
        lines.push_back(std::string(check ? "check" : "reg") + " " + std::to_string(options) + " " + className +
                        " sel=" + (selection ? selection : "(none)") + " attrs=" + attrs + " expr=" + expression +
                        " rearm=" + (rearmExpression ? rearmExpression : "(none)"));
        if (!open[session] || lost[session]) {
            cu_set_error_1(5, nullptr, "zt_mc.cat", 1, 5, "2610-605 The session handle is not valid.\n");
            return 5;
        }
        auto *r = static_cast<mc_reg_rsp_t *>(calloc(1, sizeof(mc_reg_rsp_t)));
        for (const auto &[text, answer] : refusals) {
            // The refusal text may stand anywhere in the expression, and it applies to checks as
            // well as to real registrations.
            if (strstr(expression, text.c_str())) {
                r->mc_error.mc_errnum = answer.first;
                r->mc_error.mc_error_msg = strdup(answer.second.c_str());
            }
        }
        // Refusals come first, so this answer means that the expression was accepted. Being
        // nonzero, it also keeps a check out of the block below: it gets no id and is not live.
        if (r->mc_error.mc_errnum == 0 && check)
            r->mc_error.mc_errnum = 0x30026;
        if (r->mc_error.mc_errnum == 0) {
            // Since 0 is a valid id, a refused response, whose id is 0 from calloc, can be told
            // from the first registration only by its error number.
            r->mc_registration_id = nextId++;
            live[r->mc_registration_id] = {callback, arg, session};
        }
        own(r, [](void *p) {
            free(static_cast<mc_reg_rsp_t *>(p)->mc_error.mc_error_msg);
            free(p);
        });
        *response = r;
        return 0;
    }
    int unregEvent(mc_sess_hndl_t session, mc_unreg_rsp_t **response, mc_registration_id_t id) override
    {
        std::lock_guard<std::mutex> hold(mu);
        lines.push_back("unreg " + std::to_string(id));
        if (!open[session] || lost[session]) {
            cu_set_error_1(3, nullptr, "zt_mc.cat", 1, 3, "2610-603 interrupted.\n");
            return 3;
        }
        // An id that is not live is no error: erase does nothing and the response is given as
        // usual.
        live.erase(id);
        auto *r = static_cast<mc_unreg_rsp_t *>(calloc(1, sizeof(mc_unreg_rsp_t)));
        r->mc_registration_id = id;
        own(r, free);
        *response = r;
        return 0;
    }
    int queryEvent(mc_sess_hndl_t, mc_query_event_rsp_t **response, mc_registration_id_t id) override
    {
        std::lock_guard<std::mutex> hold(mu);
        lines.push_back("query " + std::to_string(id));
        auto *r = static_cast<mc_query_event_rsp_t *>(calloc(1, sizeof(mc_query_event_rsp_t)));
        own(r, free);
        *response = r;
        return 0;
    }
    int qdefClass(mc_sess_hndl_t, mc_qdef_rsrc_class_rsp_t **response, zt_uint32_t *count, mc_qdef_opts_t,
                  char *) override
    {
        auto *r = static_cast<mc_qdef_rsrc_class_rsp_t *>(calloc(1, sizeof(mc_qdef_rsrc_class_rsp_t)));
        // The name is a literal, so freeing the structure alone is enough. The definition queries
        // write no log line.
        r->mc_display_name = const_cast<char *>("Test Class");
        std::lock_guard<std::mutex> hold(mu);
        own(r, free);
        *response = r;
        *count = 1;
        return 0;
    }
    int qdefPattr(mc_sess_hndl_t, mc_qdef_pattr_rsp_t **response, zt_uint32_t *count, mc_qdef_opts_t, char *,
                  char **, zt_uint32_t) override
    {
        auto *r = static_cast<mc_qdef_pattr_rsp_t *>(calloc(1, sizeof(mc_qdef_pattr_rsp_t)));
        std::lock_guard<std::mutex> hold(mu);
        own(r, free);
        *response = r;
        *count = 1;
        return 0;
    }
    int qdefDattr(mc_sess_hndl_t, mc_qdef_dattr_rsp_t **response, zt_uint32_t *count, mc_qdef_opts_t, char *,
                  char **, zt_uint32_t) override
    {
        auto *r = static_cast<mc_qdef_dattr_rsp_t *>(calloc(1, sizeof(mc_qdef_dattr_rsp_t)));
        r->mc_display_name = const_cast<char *>("The level");
        std::lock_guard<std::mutex> hold(mu);
        own(r, free);
        *response = r;
        *count = 1;
        return 0;
    }
    void freeResponse(void *response) override
    {
        if (!response)
            return;
        // The deleter is copied out because erasing the entry destroys it. The entry goes before
        // the memory does: once freed, the address could be given to another response, whose new
        // entry would then be the one erased.
        void (*deleter)(void *) = nullptr;
        {
            std::lock_guard<std::mutex> hold(mu);
            auto it = owned.find(response);
            if (it == owned.end())
                abort(); // freed twice, or never handed out
            deleter = it->second;
            owned.erase(it);
        }
        deleter(response);
    }

private:
    void own(void *p, void (*deleter)(void *)) { owned[p] = deleter; }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::map<int, int> startResult;
    // Two flags, because dispatch must tell an ended session (4) from a broken one (3). A handle
    // that was not opened reads as false in both.
    std::map<mc_sess_hndl_t, bool> open, lost;
    std::map<std::string, std::pair<zt_uint32_t, std::string>> refusals;
    std::map<mc_registration_id_t, Registration> live;
    std::map<void *, void (*)(void *)> owned;
    mc_sess_hndl_t next = 0x100;
    mc_registration_id_t nextId = 0; // the library's first registration is 0
};

// A scheduler that keeps what it is asked to run; the test runs it when it likes.
class ManualScheduler final : public riru::CondScheduler {
public:
    void after(unsigned int seconds, void (*fn)(void *), void *arg) override
    {
        std::lock_guard<std::mutex> hold(mu);
        // The wait is recorded and has no effect on when or in which order the function runs.
        due.push_back({seconds, fn, arg});
    }
    // The waits asked for so far.
    std::vector<unsigned int> waits()
    {
        // Items stay in the list after they have run, so this gives the whole history of waits,
        // not just the pending ones.
        std::lock_guard<std::mutex> hold(mu);
        std::vector<unsigned int> v;
        for (const Item &i : due)
            v.push_back(i.seconds);
        return v;
    }
    // Runs the oldest pending operation (its time has come); false when none.
    bool runNext()
    {
        Item i;
        {
            std::lock_guard<std::mutex> hold(mu);
            if (next >= due.size())
                return false;
            // Oldest means first asked for: after 60 and then 5 seconds, the 60 runs first. The
            // item is copied and the lock released before the call, because the function may call
            // after, which locks again and may move the vector's contents.
            i = due[next++];
        }
        i.fn(i.arg);
        return true;
    }

private:
    struct Item {
        unsigned int seconds;
        void (*fn)(void *);
        void *arg;
    };
    std::mutex mu;
    std::vector<Item> due;
    // Index of the first item not yet run; those before it are done.
    size_t next = 0;
};

} // namespace ertest
