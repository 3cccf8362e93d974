// Creation and destruction of the library's records. A record is made whole or not at
// all: every mutex, condition, heap and tree it holds is set up in order, and a failure
// tears down what was built before it. Destruction checks that nothing still refers to
// the record (counts, links, queues) and aborts otherwise: freeing it then would leave a
// dangling pointer somewhere else.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include <cu_locale.h>
#include <cu_rsrc_hndl.h>

#include "mc_objects.h"
#include "mc_sess_hndl.h"
#include "mc_wait.h"

namespace {

// The resource trees: records ordered by their handles.
int rhr_compare(const void *a, const void *b)
{
    // Both arguments are taken as whole records, so a key handed to this comparison must itself be
    // an imc_rsrc_hndl_rsp_t with its handle filled in; no other field is read.
    return cu_rsrc_hndl_cmp_1(&static_cast<const imc_rsrc_hndl_rsp_t *>(a)->rhr_rsrc_hndl,
                              &static_cast<const imc_rsrc_hndl_rsp_t *>(b)->rhr_rsrc_hndl);
}

// A record leaves its tree with its pending responses.
void rhr_release(void *element)
{
    // Taking a response off the list clears its prime link, which imc_free_pmsg_rsp insists on. It
    // insists on the second link too, so a response must have left its group's or registration's
    // queue before its record is released.
    auto *rhr = static_cast<imc_rsrc_hndl_rsp_t *>(element);
    while (imc_link_t *l = imc_list_take_first(&rhr->rhr_responses))
        imc_free_pmsg_rsp(IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_prime_link));
    // The orphan list's head lies in the owning group or registration, so the tree has to be
    // cleaned while that owner's memory still exists.
    if (imc_on_list(&rhr->rhr_orphan_link))
        imc_list_remove(&rhr->rhr_orphan_link);
    free(rhr);
}

// A notice is embedded in its owner, so the flags passed here must not include IMC_PRL_ALLOCATED,
// or imc_free_pmsg_rsp would free memory inside another record. Zeroing leaves both links on no
// list, as the destroy functions later demand.
void init_notice(imc_pmsg_rsp_link_t *link, zt_uint8_t flags)
{
    *link = {};
    link->prl_flags = flags;
    // The word splits into group id 0xFFFF and member id 0xFFFF, which is what imc_reg_id yields
    // for a registration not yet linked.
    imc_prl_set_id(link, IMC_NO_ID32);
}

// A heap for identifiers 0 to 65534: 18 (then 1) when out of memory, 1 otherwise.
int init_id_heap(ih_heap_t *heap)
{
    const int rc = ih_init(heap, IMC_ID_HEAP_MAX);
    if (rc == IH_OK)
        return 0;
    // Error 18 is recorded first, and the internal error that follows supplies the value returned.
    if (rc == IH_NO_MEMORY)
        IMC_SET_ERROR(18);
    return IMC_INTERNAL_ERROR();
}

int init_tree(rst_tree_t *tree)
{
    return rst_init(tree, rhr_compare, rhr_release) == 0 ? 0 : IMC_INTERNAL_ERROR();
}

// What creation set up so far, undone in reverse when a later step fails.
class Unwind {
public:
    // Runs at each return of a creation function. Reverse order matters because the record itself
    // is the first step registered: its mutexes, conditions and heaps lie inside it and must be
    // undone before its memory is freed.
    ~Unwind()
    {
        for (int i = count_ - 1; i >= 0; --i)
            steps_[i].undo(steps_[i].p);
    }
    // Call this only once the step has succeeded, so that nothing uninitialised is ever undone.
    // There is no bound test: a creation function may register at most as many steps as the array
    // holds.
    void add(void (*undo)(void *), void *p) { steps_[count_++] = {undo, p}; }
    // Hands ownership to the caller by forgetting the steps. Without this call the destructor
    // would free the record just being returned.
    void keep() { count_ = 0; }

private:
    struct Step {
        void (*undo)(void *);
        void *p;
    };
    // A session's nine are the record, its mutex, four conditions, two heaps and the unread
    // account; a command group takes six.
    Step steps_[12]; // the most any object takes (a session 9)
    int count_ = 0;
};

// Adaptive: every hold is a short step (a queue, a count, a lookup), so a thread that
// finds the lock taken spins a little before it sleeps, and the holder's unlock seldom
// has a sleeper to wake.
int mutex(pthread_mutex_t *m, Unwind &u)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return IMC_INTERNAL_ERROR();
    // This type is not recursive: a thread that locks the mutex again while holding it blocks
    // forever.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    const int rc = pthread_mutex_init(m, &attr);
    // An initialised mutex no longer depends on its attributes, so they go at once, whether or not
    // the initialisation worked.
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        return IMC_INTERNAL_ERROR();
    u.add([](void *p) { pthread_mutex_destroy(static_cast<pthread_mutex_t *>(p)); }, m);
    return 0;
}

// Timed waits on these run on the monotonic clock, so a stepped wall clock neither wakes
// nor stalls a waiter.
int cond(pthread_cond_t *c, Unwind &u)
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return IMC_INTERNAL_ERROR();
    // Deadlines for timed waits on this condition must therefore be computed from CLOCK_MONOTONIC;
    // a CLOCK_REALTIME deadline would lie decades ahead. The result is held in a flag so that the
    // attributes are destroyed on both paths.
    const bool made = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(c, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!made)
        return IMC_INTERNAL_ERROR();
    u.add([](void *p) { pthread_cond_destroy(static_cast<pthread_cond_t *>(p)); }, c);
    return 0;
}

int heap(ih_heap_t *h, Unwind &u)
{
    if (int rc = init_id_heap(h))
        return rc;
    u.add([](void *p) { ih_clean(static_cast<ih_heap_t *>(p)); }, h);
    return 0;
}

int tree(rst_tree_t *t, Unwind &u)
{
    if (int rc = init_tree(t))
        return rc;
    u.add([](void *p) { rst_clean(static_cast<rst_tree_t *>(p)); }, t);
    return 0;
}

// Zeroed memory already means "on no list" for each embedded link, but list heads and the "none"
// identifiers are not zero and must be set by the caller. No error is set here either: the caller
// reports 18 on null.
template <class T> T *zalloc(Unwind &u)
{
    T *p = static_cast<T *>(calloc(1, sizeof(T)));
    if (p != nullptr)
        u.add(free, p);
    return p;
}

void close_conv(cu_iconv_t *conv)
{
    cu_iconv_close_1(*conv);
    *conv = nullptr;
}

void release_unread(imc_unread_t *u)
{
    // The decrement both releases and acquires, so the thread that reaches 0 sees the other
    // holders' writes finished before it frees the account.
    if (u != nullptr && __atomic_sub_fetch(&u->ur_refs, 1u, __ATOMIC_ACQ_REL) == 0)
        free(u);
}

} // namespace

void imc_fatal(const char *file, int line, const char *what)
{
    // The text comes first because abort ends the process without running exit handlers or
    // destructors.
    fprintf(stderr, "libmonclient: internal invariant broken at %s:%d: %s\n", file, line, what);
    abort();
}

int imc_check_sess_ok(zt_int32_t flags, cu_error_t *error)
{
    if (flags == 0)
        return 0;
    // Failure outranks the other flags, and an end outranks an interruption: flags 3 (interrupted
    // and failed) report the held error, flags 5 (interrupted and ended) give 4, and flags 1 give
    // 3.
    if (flags & IMC_SES_FAILED)
        return error != nullptr ? imc_pset_error(IMC_HERE, error) : IMC_INTERNAL_ERROR();
    if (flags & IMC_SES_ENDED)
        return IMC_SET_ERROR(4);
    return IMC_SET_ERROR(3);
}

// ---- Creation ---------------------------------------------------------------------------

int imc_create_sess(imc_sess_t **out)
{
    Unwind u;
    imc_sess_t *s = zalloc<imc_sess_t>(u);
    if (s == nullptr)
        return IMC_SET_ERROR(18);
    int rc;
    // The chain stops at the first nonzero result, and u then undoes just the steps before it. If
    // ses_send_cond fails, for example, two conditions, the mutex and the record are undone, in
    // that order.
    if ((rc = mutex(&s->ses_mutex, u)) || (rc = cond(&s->ses_thread_cond, u)) ||
        (rc = cond(&s->ses_reader_cond, u)) || (rc = cond(&s->ses_send_cond, u)) || (rc = cond(&s->ses_recv_cond, u)) ||
        (rc = heap(&s->ses_cmdgrp_table, u)) || (rc = heap(&s->ses_reggrp_table, u)))
        return rc;
    s->ses_unread = zalloc<imc_unread_t>(u);
    if (s->ses_unread == nullptr)
        return IMC_SET_ERROR(18);
    // This first reference is the session's own; each counted message adds another.
    s->ses_unread->ur_refs = 1;
    s->ses_sess_hndl = IMC_NO_HANDLE;
    // Zero is a valid descriptor, so the zeroed record needs -1 here. imc_destroy_sess closes the
    // three wake and stop descriptors whenever they are 0 or above.
    s->ses_socket = -1;
    s->ses_reader_stop_fd = s->ses_reader_wake_fd = s->ses_leader_wake_fd = -1;
    imc_ses_pipe_init(&s->ses_pipe);
    // A zeroed head would not count as empty, since its forward pointer would be null and not the
    // head itself, and walking it would follow that null.
    imc_list_init(&s->ses_send_queue);
    imc_list_init(&s->ses_recv_queue);
    IMC_HINT_UNCHECKED(&s->ses_recv_hint);
    s->ses_answer_waits.ws_avg_ns = s->ses_dispatch_waits.ws_avg_ns = IMC_WAIT_STATS_START_NS;
    s->ses_magic = IMC_SESS_MAGIC;
    u.keep();
    *out = s;
    return 0;
}

int imc_create_cmdgrp(imc_cmdgrp_t **out)
{
    Unwind u;
    imc_cmdgrp_t *g = zalloc<imc_cmdgrp_t>(u);
    if (g == nullptr)
        return IMC_SET_ERROR(18);
    // The message container is made along with the group so that commands can be added at once;
    // its header buffer stays null until the send.
    g->cgp_pmsg = zalloc<imc_pmsg_cmdgrp_t>(u);
    if (g->cgp_pmsg == nullptr)
        return IMC_SET_ERROR(18);
    imc_list_init(&g->cgp_pmsg->pmg_cmds);
    int rc;
    if ((rc = mutex(&g->cgp_mutex, u)) || (rc = cond(&g->cgp_cond, u)) || (rc = heap(&g->cgp_cmd_table, u)) ||
        (rc = tree(&g->cgp_rsrc_hndl_tree, u)))
        return rc;
    g->cgp_cmdgrp_hndl = IMC_NO_HANDLE;
    g->cgp_sess_hndl = IMC_NO_HANDLE;
    g->cgp_cmdgrp_id = IMC_NO_ID;
    imc_list_init(&g->cgp_orphans);
    imc_list_init(&g->cgp_recv_queue);
    IMC_HINT_UNCHECKED(&g->cgp_recv_hint);
    // Neither notice carries the allocated flag, since both live inside the group and go with it.
    init_notice(&g->cgp_orphans_rsp_link, 0);
    init_notice(&g->cgp_rsp_link, 0);
    g->cgp_magic = IMC_CMDGRP_MAGIC;
    u.keep();
    *out = g;
    return 0;
}

int imc_create_cmd(const imc_rsp_delivery_t *delivery, imc_cmd_t **cmd, imc_pmsg_cmd_t **node)
{
    Unwind u;
    imc_cmd_t *c = zalloc<imc_cmd_t>(u);
    imc_pmsg_cmd_t *n = zalloc<imc_pmsg_cmd_t>(u);
    // Tested together after both attempts: if just one allocation worked, only that one was
    // registered with u, and it is freed on return.
    if (c == nullptr || n == nullptr)
        return IMC_SET_ERROR(18);
    c->cmd_cmdmem_id = IMC_NO_ID;
    // The delivery record is copied, so the caller's may be a local; the response, count and
    // argument pointers inside it are not followed here.
    c->cmd_delivery = *delivery;
    c->cmd_flags = IMC_CMD_OUTSTANDING;
    imc_list_init(&c->cmd_rsp_list);
    c->cmd_magic = IMC_CMD_MAGIC;
    u.keep();
    *cmd = c;
    *node = n;
    return 0;
}

int imc_create_reggrp(imc_reggrp_t **out)
{
    Unwind u;
    imc_reggrp_t *r = zalloc<imc_reggrp_t>(u);
    if (r == nullptr)
        return IMC_SET_ERROR(18);
    int rc;
    if ((rc = mutex(&r->rgp_mutex, u)) || (rc = heap(&r->rgp_reg_table, u)))
        return rc;
    r->rgp_reggrp_id = IMC_NO_ID;
    r->rgp_magic = IMC_REGGRP_MAGIC;
    u.keep();
    *out = r;
    return 0;
}

int imc_create_reg(bool class_event, const imc_event_delivery_t *event_data, imc_reg_t **out)
{
    Unwind u;
    imc_reg_t *r = zalloc<imc_reg_t>(u);
    if (r == nullptr)
        return IMC_SET_ERROR(18);
    // A registration has no mutex of its own: its tree, lists and counts are guarded by its
    // registration group's lock.
    if (int rc = tree(&r->reg_rsrc_hndl_tree, u))
        return rc;
    r->reg_regmem_id = IMC_NO_ID;
    r->reg_event_data = *event_data;
    r->reg_flags = class_event ? IMC_REG_CLASS_EVENT : 0;
    imc_list_init(&r->reg_orphans);
    imc_list_init(&r->reg_ses_recv_events);
    // This notice doubles as the place where the registration id is kept, which imc_reg_id reads.
    init_notice(&r->reg_orphans_rsp_link, IMC_PRL_EVENT);
    r->reg_magic = IMC_REG_MAGIC;
    u.keep();
    *out = r;
    return 0;
}

// ---- Destruction ------------------------------------------------------------------------

void imc_destroy_cmd(imc_cmd_t *cmd, imc_pmsg_cmd_t *node)
{
    IMC_REQUIRE(cmd->cmd_magic == IMC_CMD_MAGIC);
    // A command that still has a member id is still in its group's table, which would be left
    // pointing at freed memory.
    IMC_REQUIRE(cmd->cmd_cmdmem_id == IMC_NO_ID);
    while (imc_link_t *l = imc_list_take_first(&cmd->cmd_rsp_list))
        imc_free_pmsg_rsp(IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_prime_link));
    cmd->cmd_rsp_cnt = 0;
    cmd->cmd_magic = 0;
    free(cmd);
    imc_free_pmsg_cmd(node);
}

void imc_destroy_cmdgrp(imc_cmdgrp_t *g)
{
    // All the checks run before anything is released, so a failed one aborts with the record still
    // intact for a core dump.
    IMC_REQUIRE(g->cgp_magic == IMC_CMDGRP_MAGIC);
    IMC_REQUIRE(g->cgp_refcnt == 0 && g->cgp_hndl_pins == 0);
    IMC_REQUIRE(g->cgp_cmdgrp_hndl == IMC_NO_HANDLE);
    IMC_REQUIRE(g->cgp_cmdgrp_id == IMC_NO_ID);
    IMC_REQUIRE(g->cgp_session == nullptr);
    IMC_REQUIRE(!(g->cgp_state & IMC_CGP_ACTIVE));
    IMC_REQUIRE(g->cgp_reggrp == nullptr);
    // Records may stay in the tree (they go with it); none may still be counted or orphaned.
    IMC_REQUIRE(g->cgp_rsrc_hndl_cnt == 0);
    IMC_REQUIRE(imc_list_empty(&g->cgp_orphans) && g->cgp_rsrc_hndl_orphan_cnt == 0);
    IMC_REQUIRE(imc_list_empty(&g->cgp_recv_queue) && g->cgp_recv_queue_cnt == 0);
    IMC_REQUIRE(g->cgp_ses_recv_queue_cnt == 0);
    for (const imc_pmsg_rsp_link_t *n : {&g->cgp_rsp_link, &g->cgp_orphans_rsp_link})
        IMC_REQUIRE(!imc_on_list(&n->prl_prime_link) && !imc_on_list(&n->prl_secnd_link));

    // The mutex must be unlocked by now, as destroying a locked one is undefined. The thread that
    // drops the last reference unlocks first and then destroys.
    pthread_mutex_destroy(&g->cgp_mutex);
    cu_rel_error_1(g->cgp_ses_error);
    close_conv(&g->cgp_to_proto_iconv);
    close_conv(&g->cgp_from_proto_iconv);
    // Null once the message was sent, and then nothing happens. For a group never sent, this frees
    // the command nodes and their buffers along with the container.
    imc_free_pmsg_cmdgrp(g->cgp_pmsg);
    free(g->cgp_ordered_target);
    // The nodes went with the container (or with the send queue): commands alone here.
    for (zt_uint32_t id = 0; id < g->cgp_cmd_cnt; ++id) {
        // Relies on member ids running without gaps from 0: with three commands the loop removes
        // 0, 1 and 2, and a gap would be fatal. The id is reset because imc_destroy_cmd demands an
        // unlinked command, and the node is passed as null because it has already been dealt with.
        void *cmd = nullptr;
        IMC_REQUIRE(ih_rem_elem(&g->cgp_cmd_table, id, &cmd) == 1);
        static_cast<imc_cmd_t *>(cmd)->cmd_cmdmem_id = IMC_NO_ID;
        imc_destroy_cmd(static_cast<imc_cmd_t *>(cmd), nullptr);
    }
    ih_clean(&g->cgp_cmd_table);
    // Releases the records left in the tree and their pending responses through rhr_release, so it
    // must come before the group is freed.
    rst_clean(&g->cgp_rsrc_hndl_tree);
    pthread_cond_destroy(&g->cgp_cond);
    g->cgp_magic = 0;
    free(g);
}

void imc_destroy_reggrp(imc_reggrp_t *r)
{
    IMC_REQUIRE(r->rgp_magic == IMC_REGGRP_MAGIC);
    IMC_REQUIRE(r->rgp_refcnt == 0);
    IMC_REQUIRE(r->rgp_reggrp_id == IMC_NO_ID);
    // Unlike a command group, which destroys its commands itself, a registration group expects its
    // registrations to be unlinked beforehand.
    IMC_REQUIRE(r->rgp_reg_cnt == 0);
    pthread_mutex_destroy(&r->rgp_mutex);
    close_conv(&r->rgp_to_proto_iconv);
    close_conv(&r->rgp_from_proto_iconv);
    ih_clean(&r->rgp_reg_table);
    r->rgp_magic = 0;
    free(r);
}

void imc_destroy_reg(imc_reg_t *r)
{
    IMC_REQUIRE(r->reg_magic == IMC_REG_MAGIC);
    IMC_REQUIRE(r->reg_regmem_id == IMC_NO_ID);
    // Both pointers refer to response links that are still waiting to be dealt with; freeing the
    // registration now would lose them.
    IMC_REQUIRE(r->reg_qevent_rsp == nullptr && r->reg_unreg_rsp == nullptr);
    IMC_REQUIRE(r->reg_rsrc_hndl_cnt == 0);
    IMC_REQUIRE(imc_list_empty(&r->reg_orphans) && r->reg_rsrc_hndl_orphan_cnt == 0);
    IMC_REQUIRE(imc_list_empty(&r->reg_ses_recv_events) && r->reg_ses_recv_queue_event_cnt == 0);
    IMC_REQUIRE(!imc_on_list(&r->reg_orphans_rsp_link.prl_prime_link) &&
                !imc_on_list(&r->reg_orphans_rsp_link.prl_secnd_link));
    rst_clean(&r->reg_rsrc_hndl_tree);
    r->reg_magic = 0;
    free(r);
}

void imc_destroy_sess(imc_sess_t *s)
{
    IMC_REQUIRE(s->ses_magic == IMC_SESS_MAGIC);
    IMC_REQUIRE(s->ses_refcnt == 0 && s->ses_hndl_pins == 0);
    IMC_REQUIRE(s->ses_comm_refcnt == 0);
    IMC_REQUIRE(s->ses_cmdgrp_cnt == 0 && s->ses_cmdgrp_active_cnt == 0);
    IMC_REQUIRE(s->ses_reggrp_cnt == 0 && s->ses_events_active_cnt == 0);
    IMC_REQUIRE(s->ses_recv_queue_cnt == 0 && s->ses_recv_queue_only_cnt == 0);
    IMC_REQUIRE(imc_list_empty(&s->ses_recv_queue));
    IMC_REQUIRE(s->ses_dispatching_thread_cnt == 0 && s->ses_waiting_thread_cnt == 0);
    IMC_REQUIRE(s->ses_security == nullptr);
    IMC_REQUIRE(!s->ses_pipe.ses_pipe_exists);

    pthread_mutex_destroy(&s->ses_mutex);
    // A session that never got a handle, such as one abandoned during setup, has nothing to
    // remove.
    if (s->ses_sess_hndl != IMC_NO_HANDLE)
        imc_destroy_sess_hndl(s->ses_sess_hndl);
    imc_sess_rel_error(&s->ses_error);
    imc_locale_info_t &li = s->ses_locale_info;
    cu_rel_locale_info_1(li.cat_ids, li.cat_names, li.item_ids, li.item_values, li.codeset);
    li = {};
    close_conv(&s->ses_to_proto_iconv);
    close_conv(&s->ses_from_proto_iconv);
    imc_free_commpath_contact(s->ses_contact);
    s->ses_contact = nullptr;
    pthread_cond_destroy(&s->ses_thread_cond);
    pthread_cond_destroy(&s->ses_reader_cond);
    if (s->ses_reader_stop_fd >= 0)
        close(s->ses_reader_stop_fd);
    if (s->ses_reader_wake_fd >= 0)
        close(s->ses_reader_wake_fd);
    if (s->ses_leader_wake_fd >= 0)
        close(s->ses_leader_wake_fd);
    ih_clean(&s->ses_cmdgrp_table);
    ih_clean(&s->ses_reggrp_table);
    // Messages the writer never took.
    while (imc_link_t *l = imc_list_take_first(&s->ses_send_queue)) {
        // The element was taken off the queue first because imc_free_pmsg_cmdgrp ignores a
        // container that is still linked there.
        imc_free_pmsg_cmdgrp(IMC_RECORD(l, imc_pmsg_cmdgrp_t, pmg_send_link));
        --s->ses_send_queue_cnt;
    }
    // The counter was lowered once per element, so anything but 0 means that list and counter had
    // drifted apart.
    IMC_REQUIRE(s->ses_send_queue_cnt == 0);
    pthread_cond_destroy(&s->ses_send_cond);
    pthread_cond_destroy(&s->ses_recv_cond);
    // Drops only the session's reference. If two counted messages are still held elsewhere, the
    // count goes from 3 to 2 and the account survives until the second of them is freed or handed
    // over.
    release_unread(s->ses_unread);
    s->ses_unread = nullptr;
    s->ses_magic = 0;
    free(s);
}

// ---- The small records ------------------------------------------------------------------

void imc_free_pmsg_cmdgrp(imc_pmsg_cmdgrp_t *pmsg)
{
    if (pmsg == nullptr || imc_on_list(&pmsg->pmg_send_link))
        return;
    free(pmsg->pmg_hdr);
    // Each node is unlinked before it is freed, since imc_free_pmsg_cmd leaves a listed node
    // alone.
    while (imc_link_t *l = imc_list_take_first(&pmsg->pmg_cmds))
        imc_free_pmsg_cmd(IMC_RECORD(l, imc_pmsg_cmd_t, pmc_link));
    free(pmsg);
}

void imc_free_pmsg_cmd(imc_pmsg_cmd_t *node)
{
    if (node == nullptr || imc_on_list(&node->pmc_link))
        return;
    free(node->pmc_cmd);
    free(node);
}

bool imc_unread_take(imc_sess_t *s, imc_pmsg_rsp_link_t *link)
{
    imc_unread_t *u = s->ses_unread;
    // True also covers what is not counted: a notice without a message, or a link already in an
    // account. Counting the latter twice would take two references while the link can give back
    // only one.
    if (u == nullptr || link->prl_msg == nullptr || link->prl_unread != nullptr)
        return true;
    zt_uint32_t length;
    // The message starts with its length as four bytes in host order; memcpy reads them without
    // assuming that the buffer is aligned for a wider type.
    memcpy(&length, link->prl_msg, 4);
    // What the message costs: its buffer, its link and the allocator's head of each.
    const zt_uint32_t n = ((length + 7) & ~7u) + zt_uint32_t(sizeof(imc_pmsg_rsp_link_t)) + 32;
    // With 8-byte pointers the link takes 64 bytes, so a message of length 100 is rounded up to
    // 104 and costs 104 + 64 + 32 = 200.
    const zt_uint64_t held = __atomic_load_n(&u->ur_bytes, __ATOMIC_RELAXED);
    // Test and addition are separate steps, so the session lock is what keeps two takers from both
    // passing the limit. A concurrent give-back only lowers the total, so at worst a message is
    // refused that would just have fitted.
    if (held + n > MC_SESS_UNREAD_MAX)
        return false;
    __atomic_add_fetch(&u->ur_bytes, zt_uint64_t(n), __ATOMIC_RELAXED);
    __atomic_add_fetch(&u->ur_refs, 1u, __ATOMIC_RELAXED);
    link->prl_unread = u;
    // The cost is stored so that exactly this amount is given back, even after the message buffer
    // is gone.
    link->prl_unread_bytes = n;
    return true;
}

void imc_unread_give_back(imc_pmsg_rsp_link_t *link)
{
    imc_unread_t *u = link->prl_unread;
    if (u == nullptr)
        return;
    // Cleared first, so a second call on the same link, for instance by the free that follows a
    // hand-over, does nothing.
    link->prl_unread = nullptr;
    // The bytes must be returned before the reference is dropped, because release_unread may free
    // the account.
    __atomic_sub_fetch(&u->ur_bytes, zt_uint64_t(link->prl_unread_bytes), __ATOMIC_RELAXED);
    link->prl_unread_bytes = 0;
    release_unread(u);
}

void imc_free_pmsg_rsp(imc_pmsg_rsp_link_t *link)
{
    if (link == nullptr || imc_on_list(&link->prl_prime_link) || imc_on_list(&link->prl_secnd_link))
        return;
    // Comes before the link is freed, as the account pointer and the byte count are stored in it.
    imc_unread_give_back(link);
    free(link->prl_msg);
    link->prl_msg = nullptr;
    // An embedded notice stops here: its memory belongs to the group or registration around it.
    if (link->prl_flags & IMC_PRL_ALLOCATED) {
        link->prl_flags &= zt_uint8_t(~IMC_PRL_ALLOCATED);
        free(link);
    }
}

void imc_free_commpath_contact(zt_contact_t *contact)
{
    if (contact == nullptr)
        return;
    // The name is a separate allocation reached only through the record, so it has to go first.
    free(contact->point.IP_point.name);
    free(contact);
}
