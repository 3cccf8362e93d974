// rmacprobe: drives libresclient from the command line, printing key=value lines as
// mcprobe does, so that the two are compared line by line.
//
//   rmacprobe [--host H] session [end|dispatch-stay|descriptor]...
//   rmacprobe [--host H] [--group OPTS] [--cb] ITEM...
//
// session starts a session (the local daemon, or the DIZ daemon on host H over TCP) and
// prints "session=connected"; then, in order: end ends it ("end=ok"); dispatch-stay lends
// the thread to the session until it ends ("dispatch=returned"); descriptor prints
// "descriptor=N".
//
// Otherwise each ITEM runs on one session, in order. A request runs by pointer (its response
// object printed when submitRequest returns) or, with --cb, with a callback object (each
// record printed as its handleCallback sees it); with --group it is appended to a group
// started with OPTS, which is then sent and waited on. Every request prints "call=REQUEST",
// "result=N" (the client call's), and by pointer "count=N" and the records, each as mcprobe
// prints it ("record=" and its lines, "rmsg=" for a record with an error). Arguments as
// mcprobe's: "-" a null argument, LIST comma-separated names, ATTRS NAME=VALUE,... (a
// ZT_INT32 for a decimal VALUE, else ZT_CHAR_PTR), INPUT "-" or one ZT_CHAR_PTR, ID a handle
// {1, ID, 0, 0, 0}, also written @ID; where a CLASS stands first, @ID asks for the handle
// form instead:
//   enum CLASS SELECT | query-p CLASS SELECT LIST | query-d CLASS SELECT LIST
//   class-query-p CLASS LIST | class-query-d CLASS LIST
//   qdef-resource-class CLASS | qdef-p-attribute CLASS CLASS_ATTRS LIST
//   qdef-d-attribute CLASS CLASS_ATTRS LIST | qdef-sd CLASS USE LIST
//   qdef-valid-values CLASS USE LIST | qdef-actions CLASS CLASS_ACTIONS LIST
//   define-resource CLASS ATTRS | undefine-resource ID | refresh-config CLASS
//   set CLASS SELECT ATTRS (or set @ID - ATTRS) | class-set CLASS ATTRS
//   invoke-action ID ACTION INPUT | invoke-class-action CLASS ACTION LIST INPUT
//   online ID LIST | offline ID OPTS | reset ID | validate-rsrc-hndl IDS
//   reg-select CLASS SELECT EXPR | reg-handle ID EXPR | reg-class CLASS EXPR
//                  (the response by pointer: "regid=" and its record)
//   unreg ID|last | dispatch stay | dispatch return N | events N (dispatches until N more
//   events came; each prints "event=ID1:USEC flags=F node=NAME", a class event's ID1 being
//   its class name)
// A failure of the library prints "error=" with the exception's name and "message=" with
// its text, and exits 1; a request whose call failed makes the exit status 1; a bad command
// line exits 2.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rmac.h>

#include "mc_probe_util.h"

namespace {

using mcprint::arg;
using mcprint::Attrs;
using mcprint::Input;
using mcprint::Names;
using mcprint::show;
using mcprint::str;

int usage()
{
    fprintf(stderr, "usage: rmacprobe [--host H] session [end|dispatch-stay|descriptor]...\n"
                    "       rmacprobe [--host H] [--group OPTS] [--cb] ITEM...\n");
    return 2;
}

void printError(kestiv_base::CErrorException &e)
{
    cu_error_t *r = e.getError();
    char *msg = nullptr;
    cu_get_errmsg_1(r, &msg);
    std::string text = msg != nullptr ? msg : "";
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(r);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    printf("error=%s\nmessage=%s\n", e.what(), text.c_str());
}

zt_resource_handle_t handle(const std::string &id)
{
    return mcprint::handle(id[0] == '@' ? id.substr(1) : id);
}

struct Options {
    bool callback = false;
    bool grouped = false;
    mc_cmd_grp_opts_t groupOptions = 0;
};

// Prints each record as it comes, as mcprobe's callbacks do.
template <class Rec, class Base>
class Printing : public Base {
public:
    zt_int32_t handleCallback(RMACResponseBaseV1 *r) override
    {
        if (r != nullptr && r->getResponse() != nullptr)
            show(*static_cast<Rec *>(r->getResponse()));
        fflush(stdout);
        return Base::handleCallback(r);
    }
};

// Submits the request on the session, or into a group of its own sent and waited on.
template <class Object>
void submit(RMACSessionV1 &s, RMACRequestRootV1 *request, Object *object, const Options &o)
{
    if (!o.grouped) {
        s.submitRequest(request, object);
        return;
    }
    const unsigned int g = s.startCommandGroup(o.groupOptions);
    try {
        s.submitRequest(g, request, object);
        if (request->haveError())
            s.cancelCommandGroup(g);
        else
            s.sendAndWaitOnCommandGroup(g);
    } catch (...) {
        s.cancelCommandGroup(g);
        throw;
    }
    s.finishedCommandGroup(g, true);
}

bool report(const std::string &call, RMACRequestRootV1 *request)
{
    printf("call=%s\nresult=%d\n", call.c_str(), request->getErrorCode());
    return !request->haveError();
}

template <class Rec, class Response, class Callback>
bool run(const std::string &call, RMACSessionV1 &s, RMACRequestRootV1 *request, const Options &o)
{
    std::unique_ptr<RMACRequestRootV1> owned(request);
    if (o.callback) {
        Printing<Rec, Callback> cb;
        submit(s, request, &cb, o);
        const bool ok = report(call, request);
        fflush(stdout);
        return ok;
    }
    Response rsp;
    submit(s, request, &rsp, o);
    const bool ok = report(call, request);
    if (ok && rsp.getResponse() != nullptr) {
        const zt_uint32_t n = rsp.getUint32() != 0 ? rsp.getUint32() : 1;
        printf("count=%u\n", n);
        for (zt_uint32_t i = 0; i < n; ++i)
            show(static_cast<Rec *>(rsp.getResponse())[i]);
    }
    fflush(stdout);
    return ok;
}

std::mutex printing;
int eventsSeen = 0;

class PrintEvents : public RMACEventCallbackV1 {
public:
    zt_int32_t handleCallback(RMACResponseBaseV1 *r) override
    {
        auto e = dynamic_cast<RMACEventResponseV1 *>(r);
        if (e != nullptr && e->getEvent() != nullptr) {
            const mc_event_2_t &x = *e->getEvent();
            std::lock_guard<std::mutex> l(printing);
            printf("event=%u:%u flags=0x%x node=%s\n", x.mc_rsrc_hndl.id.id1,
                   static_cast<unsigned>(x.mc_timestamp.tv_usec), x.mc_event_flags, str(x.mc_node_name));
            fflush(stdout);
            eventsSeen += 1;
        }
        return RMACEventCallbackV1::handleCallback(r);
    }
};

class PrintClassEvents : public RMACClassEventCallbackV1 {
public:
    zt_int32_t handleCallback(RMACResponseBaseV1 *r) override
    {
        auto e = dynamic_cast<RMACClassEventResponseV1 *>(r);
        if (e != nullptr && e->getClassEvent() != nullptr) {
            const mc_class_event_t &x = *e->getClassEvent();
            std::lock_guard<std::mutex> l(printing);
            printf("event=%s:%u flags=0x%x node=(null)\n", str(x.mc_class_name),
                   static_cast<unsigned>(x.mc_timestamp.tv_usec), x.mc_event_flags);
            fflush(stdout);
            eventsSeen += 1;
        }
        return RMACClassEventCallbackV1::handleCallback(r);
    }
};

// One registration's inputs and event callback, kept as long as the program runs: the
// request keeps the pointers, the library the callback.
struct Registration {
    std::string cls, select, expr;
    PrintEvents events;
    PrintClassEvents classEvents;
};

// Runs the ITEMs; 0 when every request's call gave 0, 1 otherwise, 2 for a bad line.
int runItems(RMACSessionV1 &s, const std::vector<std::string> &a, const Options &o)
{
    std::vector<std::unique_ptr<Registration>> registrations;
    mc_registration_id_t last = 0;
    bool ok = true;
    for (size_t k = 0; k < a.size();) {
        const std::string verb = a[k];
        auto need = [&](size_t n) { return k + n < a.size(); };
        auto at = [&](size_t i) -> const std::string & { return a[k + i]; };
        size_t used = 0;
        if (verb == "enum" && need(2)) {
            ok &= run<mc_enumerate_rsp_t, RMACEnumerateResourcesResponseV1, RMACEnumerateResourcesCallbackV1>(
                verb, s, new RMACEnumerateResourcesRequestV1(at(1).c_str(), arg(at(2))), o);
            used = 2;
        } else if ((verb == "query-p" || verb == "query-d") && need(3)) {
            Names names(at(3));
            const char *const *n = names.array();
            RMACRequestRootV1 *r;
            const bool p = verb == "query-p";
            if (at(1)[0] == '@')
                r = p ? static_cast<RMACRequestRootV1 *>(
                            new RMACQueryPersistentResAttrsRequestV1(handle(at(1)), n, names.count()))
                      : new RMACQueryDynamicResAttrsRequestV1(handle(at(1)), n, names.count());
            else
                r = p ? static_cast<RMACRequestRootV1 *>(
                            new RMACQueryPersistentResAttrsRequestV1(at(1).c_str(), arg(at(2)), n, names.count()))
                      : new RMACQueryDynamicResAttrsRequestV1(at(1).c_str(), arg(at(2)), n, names.count());
            ok &= run<mc_query_rsp_t, RMACQueryResourcesResponseV1, RMACQueryResourcesCallbackV1>(verb, s, r, o);
            used = 3;
        } else if ((verb == "class-query-p" || verb == "class-query-d") && need(2)) {
            Names names(at(2));
            RMACRequestRootV1 *r =
                verb == "class-query-p"
                    ? static_cast<RMACRequestRootV1 *>(
                          new RMACQueryPersistentClassAttrsRequestV1(at(1).c_str(), names.array(), names.count()))
                    : new RMACQueryDynamicClassAttrsRequestV1(at(1).c_str(), names.array(), names.count());
            ok &= run<mc_class_query_rsp_t, RMACQueryResourceClassResponseV1, RMACQueryResourceClassCallbackV1>(
                verb, s, r, o);
            used = 2;
        } else if (verb == "qdef-resource-class" && need(1)) {
            ok &= run<mc_qdef_rsrc_class_rsp_t, RMACQdefResClassResponseV1, RMACQdefResClassCallbackV1>(
                verb, s, new RMACQdefResClassRequestV1(arg(at(1)), 0), o);
            used = 1;
        } else if ((verb == "qdef-p-attribute" || verb == "qdef-d-attribute") && need(3)) {
            Names names(at(3));
            const zt_uint32_t of = static_cast<zt_uint32_t>(strtoul(at(2).c_str(), nullptr, 0));
            if (verb == "qdef-p-attribute")
                ok &= run<mc_qdef_pattr_rsp_t, RMACQdefPAttrResponseV1, RMACQdefPAttrCallbackV1>(
                    verb, s, new RMACQdefPAttrRequestV1(arg(at(1)), 0, of, names.array(), names.count()), o);
            else
                ok &= run<mc_qdef_dattr_rsp_t, RMACQdefDAttrResponseV1, RMACQdefDAttrCallbackV1>(
                    verb, s, new RMACQdefDAttrRequestV1(arg(at(1)), 0, of, names.array(), names.count()), o);
            used = 3;
        } else if ((verb == "qdef-sd" || verb == "qdef-valid-values" || verb == "qdef-actions") && need(3)) {
            Names names(at(3));
            const zt_uint32_t use = static_cast<zt_uint32_t>(strtoul(at(2).c_str(), nullptr, 0));
            if (verb == "qdef-sd")
                ok &= run<mc_qdef_sd_rsp_t, RMACQdefSDResponseV1, RMACQdefSDCallbackV1>(
                    verb, s, new RMACQdefSDRequestV1(arg(at(1)), 0, use, names.array(), names.count()), o);
            else if (verb == "qdef-valid-values")
                ok &= run<mc_qdef_valid_vals_rsp_t, RMACQdefVVResponseV1, RMACQdefVVCallbackV1>(
                    verb, s, new RMACQdefVVRequestV1(arg(at(1)), 0, use, names.array(), names.count()), o);
            else
                ok &= run<mc_qdef_actions_rsp_t, RMACQdefActionResponseV1, RMACQdefActionCallbackV1>(
                    verb, s, new RMACQdefActionRequestV1(arg(at(1)), 0, use, names.array(), names.count()), o);
            used = 3;
        } else if (verb == "define-resource" && need(2)) {
            Attrs attrs(at(2));
            ok &= run<mc_define_rsrc_rsp_t, RMACDefineResourceResponseV1, RMACDefineResourceCallbackV1>(
                verb, s, new RMACDefineResourceRequestV1(arg(at(1)), attrs.array(), attrs.count(), nullptr), o);
            used = 2;
        } else if (verb == "undefine-resource" && need(1)) {
            zt_resource_handle_t h = handle(at(1));
            ok &= run<mc_undefine_rsrc_rsp_t, RMACUndefineResourceResponseV1, RMACUndefineResourceCallbackV1>(
                verb, s, new RMACUndefineResourceRequestV1(&h, nullptr), o);
            used = 1;
        } else if (verb == "refresh-config" && need(1)) {
            ok &= run<mc_class_name_rsp_t, RMACRefreshResponseV1, RMACRefreshCallbackV1>(
                verb, s, new RMACRefreshRequestV1(arg(at(1))), o);
            used = 1;
        } else if (verb == "set" && need(3)) {
            Attrs attrs(at(3)); // kept by the request: it lives through the run
            RMACRequestRootV1 *r =
                at(1)[0] == '@' ? new RMACSetResAttrRequestV1(handle(at(1)), attrs.array(), attrs.count())
                                : new RMACSetResAttrRequestV1(arg(at(1)), arg(at(2)), attrs.array(), attrs.count());
            ok &= run<mc_set_rsp_t, RMACSetResAttrResponseV1, RMACSetResAttrCallbackV1>(verb, s, r, o);
            used = 3;
        } else if (verb == "class-set" && need(2)) {
            Attrs attrs(at(2));
            ok &= run<mc_class_set_rsp_t, RMACSetClassAttrResponseV1, RMACSetClassAttrCallbackV1>(
                verb, s, new RMACSetClassAttrRequestV1(arg(at(1)), attrs.array(), attrs.count()), o);
            used = 2;
        } else if (verb == "invoke-action" && need(3)) {
            Input in(at(3));
            ok &= run<mc_action_rsp_t, RMACActionResponseV1, RMACActionCallbackV1>(
                verb, s, new RMACInvokeActionRequestV1(handle(at(1)), arg(at(2)), in.get()), o);
            used = 3;
        } else if (verb == "invoke-class-action" && need(4)) {
            Names nodes(at(3));
            Input in(at(4));
            ok &= run<mc_class_action_rsp_2_t, RMACClassActionResponseV1, RMACClassActionCallbackV1>(
                verb, s,
                new RMACInvokeClassActionRequestV1(arg(at(1)), arg(at(2)), nodes.array(), nodes.count(), in.get()), o);
            used = 4;
        } else if ((verb == "online" || verb == "offline") && need(2)) {
            zt_resource_handle_t h = handle(at(1));
            if (verb == "online") {
                Names nodes(at(2));
                ok &= run<mc_rsrc_hndl_rsp_t, RMACOnlineResponseV1, RMACOnlineCallbackV1>(
                    verb, s, new RMACOnlineRequestV1(&h, nodes.array(), nodes.count(), nullptr), o);
            } else {
                const auto how = static_cast<mc_offline_opts_t>(strtoul(at(2).c_str(), nullptr, 0));
                ok &= run<mc_rsrc_hndl_rsp_t, RMACOfflineResponseV1, RMACOfflineCallbackV1>(
                    verb, s, new RMACOfflineRequestV1(&h, how, nullptr), o);
            }
            used = 2;
        } else if (verb == "reset" && need(1)) {
            zt_resource_handle_t h = handle(at(1));
            ok &= run<mc_rsrc_hndl_rsp_t, RMACResetResponseV1, RMACResetCallbackV1>(
                verb, s, new RMACResetRequestV1(&h, nullptr), o);
            used = 1;
        } else if (verb == "validate-rsrc-hndl" && need(1)) {
            std::vector<zt_resource_handle_t> hs;
            for (const std::string &id : Names(at(1)).text)
                hs.push_back(handle(id));
            ok &= run<mc_rsrc_hndl_rsp_t, RMACValidateRHResponseV1, RMACValidateRHCallbackV1>(
                verb, s,
                new RMACValidateRHRequestV1(hs.empty() ? nullptr : hs.data(), static_cast<zt_uint32_t>(hs.size())), o);
            used = 1;
        } else if ((verb == "reg-select" && need(3)) || ((verb == "reg-handle" || verb == "reg-class") && need(2))) {
            auto reg = std::make_unique<Registration>();
            reg->cls = at(1);
            reg->select = verb == "reg-select" ? at(2) : "-";
            reg->expr = verb == "reg-select" ? at(3) : at(2);
            char *sel = reg->select == "-" ? nullptr : reg->select.data();
            RMACRequestRootV1 *r;
            if (verb == "reg-select")
                r = new RMACEventRegSelectRequestV1(0, reg->cls.data(), sel, nullptr, 0, reg->expr.data(), nullptr,
                                                    &reg->events);
            else if (verb == "reg-handle")
                r = new RMACEventRegHandleRequestV1(0, handle(reg->cls), nullptr, 0, reg->expr.data(), nullptr,
                                                    &reg->events);
            else
                r = new RMACEventRegClassRequestV1(0, reg->cls.data(), nullptr, 0, reg->expr.data(), nullptr,
                                                   &reg->classEvents);
            std::unique_ptr<RMACRequestRootV1> owned(r);
            RMACRegistrationResponseV1 rsp;
            submit(s, r, &rsp, Options{false, o.grouped, o.groupOptions});
            ok &= report(verb, r);
            if (rsp.getRegistration() != nullptr) {
                last = rsp.getRegistration()->mc_registration_id;
                printf("regid=0x%x\nrecord=%d\n", last, static_cast<int>(rsp.getRegistration()->mc_error.mc_errnum));
                mcprint::rmsg(rsp.getRegistration()->mc_error);
            }
            fflush(stdout);
            registrations.push_back(std::move(reg));
            used = verb == "reg-select" ? 3 : 2;
        } else if (verb == "unreg" && need(1)) {
            const mc_registration_id_t id =
                at(1) == "last" ? last : static_cast<mc_registration_id_t>(strtoul(at(1).c_str(), nullptr, 0));
            RMACUnregEventRequestV1 r(id);
            RMACUnregEventResponseV1 rsp;
            submit(s, &r, &rsp, Options{false, o.grouped, o.groupOptions});
            ok &= report(verb, &r);
            if (rsp.getUnregEventResp() != nullptr)
                printf("record=errnum:%u regid:%u\n", rsp.getUnregEventResp()->mc_error.mc_errnum,
                       rsp.getUnregEventResp()->mc_registration_id);
            fflush(stdout);
            used = 1;
        } else if (verb == "dispatch" && need(1) && at(1) == "stay") {
            s.dispatchAndStay();
            printf("dispatch=returned\n");
            used = 1;
        } else if (verb == "dispatch" && need(2) && at(1) == "return") {
            for (long n = strtol(at(2).c_str(), nullptr, 10); n > 0; --n)
                s.dispatchAndReturn();
            printf("dispatch=returned\n");
            used = 2;
        } else if (verb == "events" && need(1)) {
            const int want = eventsSeen + static_cast<int>(strtol(at(1).c_str(), nullptr, 10));
            while (eventsSeen < want)
                s.dispatchAndReturn();
            used = 1;
        } else {
            return 2;
        }
        fflush(stdout);
        k += used + 1;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string host;
    Options options;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--host" && i + 1 < args.size())
            host = args[++i];
        else if (args[i] == "--group" && i + 1 < args.size()) {
            options.grouped = true;
            options.groupOptions = static_cast<mc_cmd_grp_opts_t>(strtoul(args[++i].c_str(), nullptr, 0));
        } else if (args[i] == "--cb")
            options.callback = true;
        else
            break;
    }
    if (i >= args.size())
        return usage();
    const bool sessionItems = args[i] == "session";
    if (sessionItems)
        for (size_t j = i + 1; j < args.size(); ++j)
            if (args[j] != "end" && args[j] != "dispatch-stay" && args[j] != "descriptor")
                return usage();
    try {
        // Port 657, as a resource manager's control point gives it.
        auto session = std::make_unique<RMACSessionV1>(
            0, host.empty() ? nullptr : const_cast<char *>(host.c_str()), 657, 0);
        if (!sessionItems) {
            const int rc = runItems(*session, std::vector<std::string>(args.begin() + i, args.end()), options);
            return rc == 2 ? usage() : rc;
        }
        printf("session=connected\n");
        fflush(stdout);
        for (size_t j = i + 1; j < args.size(); ++j) {
            if (args[j] == "end") {
                session->endSession();
                printf("end=ok\n");
            } else if (args[j] == "dispatch-stay") {
                session->dispatchAndStay();
                printf("dispatch=returned\n");
            } else {
                int fd = -1;
                session->getDescriptor(&fd);
                printf("descriptor=%d\n", fd);
            }
            fflush(stdout);
        }
    } catch (kestiv_base::CErrorException &e) {
        printError(e);
        return 1;
    }
    return 0;
}
