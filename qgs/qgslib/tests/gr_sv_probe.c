/* gr_sv_probe: one client of its node's daemon through the installed header and library,
 * for the cluster scripts. It sets up, joins or subscribes to one group, and prints one
 * line per callback; what it proposes comes as lines on its standard input. Built twice:
 * gr_sv_probe on libgr_sv_r (--threads N dispatch in blocking calls, the main thread only
 * reads the commands) and gr_sv_probe_nt on libgr_sv (one thread polling both).
 *
 *   gr_sv_probe [--threads N] join NAME [--phases 1|2] [--instance I] [--time-limit S]
 *                                       [--vote approve|continue|reject|none]
 *   gr_sv_probe [--threads N] subscribe NAME [--control BITS]
 *
 * Standard input, one command a line:
 *   state VALUE [PHASES]  proposes the group state value VALUE (PHASES 1 or 2, default 2)
 *   messages COUNT        sends COUNT one-phase provider messages m1, m2, ..., each once
 *                         the one before is approved
 *
 * Output, one line each (numbers decimal, providers as node.instance in list order, a
 * value or message as its bytes, "-" when the notification has none):
 *   setup rc=R node=N
 *   join rc=R token=T | subscribe rc=R token=T
 *   cb type=T proto=P summary=S changed=C state=V proposed=V members=N.I,... changing=N.I,... message=M
 *   vote rc=R | state rc=R | send rc=R       (only when the call is refused)
 *   dispatch rc=R                            (a dispatch that ended with R, once a thread)
 * A subscription's changed= is its subscription type, its members= the full membership;
 * an announcement's members= the providers it names; a delayed error prints
 * "cb type=2 proto=P rc=R". The program exits 0 once every dispatching thread has ended
 * (the daemon is lost), 1 when setup fails, 2 on bad arguments. */
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gr_sv.h>

#if PROBE_THREADED
#include <pthread.h>
static pthread_mutex_t out_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t send_lock = PTHREAD_MUTEX_INITIALIZER;
#define LOCK(m) pthread_mutex_lock(&(m))
#define UNLOCK(m) pthread_mutex_unlock(&(m))
#else
#define LOCK(m) ((void)0)
#define UNLOCK(m) ((void)0)
#endif

static gr_sv_vote_value_t my_vote = GR_SV_VOTE_APPROVE;
static int my_id;      /* node << 16 | instance, once the node number is known */
static int token = -1; /* the provider's: the messages' sender */
static int to_send;    /* messages asked for, and sent so far */
static int sent;

/* One whole line with one write, so that lines of threads never mix. */
static void out(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void out(const char *format, ...)
{
    char line[16384];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    if ((size_t)n > sizeof line - 2)
        n = (int)sizeof line - 2;
    line[n++] = '\n';
    LOCK(out_lock);
    for (int off = 0; off < n;) {
        ssize_t w = write(1, line + off, (size_t)(n - off));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        off += (int)w;
    }
    UNLOCK(out_lock);
}

/* The texts below go into buffers of this size: group lists and values of any length the
 * daemon allows fit (2048-byte messages, 256-byte values, lists cut at 512 entries). */
#define TEXT 4096

static const char *bytes(char *buf, const char *p, int32_t length, int present)
{
    if (!present)
        return "-";
    if (length < 0 || !p)
        length = 0;
    if (length > TEXT - 1)
        length = TEXT - 1;
    if (length > 0)
        memcpy(buf, p, (size_t)length);
    buf[length] = 0;
    return buf;
}
static const char *state(char *buf, const gr_sv_state_value_t *s)
{
    return s ? bytes(buf, s->gs_state, s->gs_length, 1) : "-";
}
static const char *list(char *buf, const gr_sv_membership_t *m)
{
    if (!m)
        return "-";
    size_t at = 0;
    buf[0] = 0;
    for (uint32_t i = 0; i < m->gs_count && i < 512 && m->gs_providers; ++i) {
        const gr_sv_provider_t p = m->gs_providers[i];
        int n = snprintf(buf + at, TEXT - at, "%s%d.%d", i ? "," : "", p._gs_provider_info._gs_node_number,
                         p._gs_provider_info._gs_instance_number);
        if (n < 0 || (size_t)n >= TEXT - at)
            break;
        at += (size_t)n;
    }
    return buf;
}

static void proposal_line(int type, int proto, int summary, const gr_sv_proposal_t *p)
{
    char s[TEXT], q[TEXT], m[TEXT], c[TEXT], g[TEXT];
    const gr_sv_provider_message_t *msg = p ? p->gs_provider_message : NULL;
    out("cb type=%d proto=%d summary=%d changed=%d state=%s proposed=%s members=%s changing=%s message=%s", type, proto,
        summary, p ? (int)p->gs_whats_changed : 0, state(s, p ? p->gs_current_state_value : NULL),
        state(q, p ? p->gs_proposed_state_value : NULL), list(m, p ? p->gs_current_providers : NULL),
        list(c, p ? p->gs_changing_providers : NULL),
        msg ? bytes(g, msg->gs_message, msg->gs_length, 1) : "-");
}

/* The next numbered message, when one is still to go. */
static void send_next(void)
{
    LOCK(send_lock);
    if (sent < to_send) {
        char text[32];
        int n = snprintf(text, sizeof text, "m%d", sent + 1);
        gr_sv_proposal_info_t r;
        memset(&r, 0, sizeof r);
        r._gs_protocol_info._gs_message_request.gs_num_phases = GR_SV_1_PHASE;
        r._gs_protocol_info._gs_message_request.gs_time_limit = 30;
        r._gs_protocol_info._gs_message_request.gs_message.gs_length = n;
        r._gs_protocol_info._gs_message_request.gs_message.gs_message = text;
        gr_sv_rc_t rc = gr_sv_send_message(token, &r);
        if (rc == GR_SV_OK)
            ++sent;
        else
            out("send rc=%d", (int)rc);
    }
    UNLOCK(send_lock);
}

static void n_phase_cb(gr_sv_n_phase_notification_t *n)
{
    proposal_line((int)n->gs_notification_type, (int)n->gs_protocol_type, (int)n->gs_summary_code, n->gs_proposal);
    if (my_vote == GR_SV_NULL_VOTE)
        return;
    gr_sv_rc_t rc = gr_sv_vote(n->gs_provider_token, my_vote, NULL, NULL, GR_SV_NULL_VOTE);
    if (rc != GR_SV_OK)
        out("vote rc=%d", (int)rc);
}
static void approved_cb(gr_sv_approved_notification_t *n)
{
    const gr_sv_proposal_t *p = n->gs_proposal;
    proposal_line((int)n->gs_notification_type, (int)n->gs_protocol_type, (int)n->gs_summary_code, p);
    if (n->gs_protocol_type == GR_SV_PROVIDER_MESSAGE && p && p->gs_proposed_by.gs_provider_id == my_id)
        send_next();
}
static void rejected_cb(gr_sv_rejected_notification_t *n)
{
    proposal_line((int)n->gs_notification_type, (int)n->gs_protocol_type, (int)n->gs_summary_code, n->gs_proposal);
}
static void announcement_cb(gr_sv_announcement_notification_t *n)
{
    char m[TEXT];
    out("cb type=%d proto=- summary=%d changed=0 state=- proposed=- members=%s changing=- message=-",
        (int)n->gs_notification_type, (int)n->gs_summary_code, list(m, n->gs_announcement));
}
static void merge_cb(gr_sv_merge_notification_t *n) { out("cb type=%d", (int)n->gs_notification_type); }
static void subscription_cb(gr_sv_subscription_notification_t *n)
{
    char s[TEXT], m[TEXT], c[TEXT];
    out("cb type=%d proto=- summary=0 changed=%d state=%s proposed=- members=%s changing=%s message=-",
        (int)n->gs_notification_type, (int)n->gs_subscription_type, state(s, n->gs_state_value),
        list(m, n->gs_full_membership), list(c, n->gs_changing_membership));
}
static void delayed_cb(gr_sv_delayed_error_notification_t *n)
{
    out("cb type=%d proto=%d rc=%d", (int)n->gs_notification_type, (int)n->gs_protocol_type,
        (int)n->gs_delayed_return_code);
}

static void command(char *line)
{
    char *save = NULL, *verb = strtok_r(line, " \t\n", &save);
    if (!verb)
        return;
    if (!strcmp(verb, "state")) {
        char *value = strtok_r(NULL, " \t\n", &save), *phases = strtok_r(NULL, " \t\n", &save);
        gr_sv_proposal_info_t r;
        memset(&r, 0, sizeof r);
        r._gs_protocol_info._gs_state_change_request.gs_num_phases =
            phases && !strcmp(phases, "1") ? GR_SV_1_PHASE : GR_SV_N_PHASE;
        r._gs_protocol_info._gs_state_change_request.gs_time_limit = 30;
        r._gs_protocol_info._gs_state_change_request.gs_new_state.gs_length = value ? (int32_t)strlen(value) : 0;
        r._gs_protocol_info._gs_state_change_request.gs_new_state.gs_state = value;
        gr_sv_rc_t rc = gr_sv_change_state_value(token, &r);
        if (rc != GR_SV_OK)
            out("state rc=%d", (int)rc);
    } else if (!strcmp(verb, "messages")) {
        char *count = strtok_r(NULL, " \t\n", &save);
        LOCK(send_lock);
        to_send += count ? atoi(count) : 0;
        UNLOCK(send_lock);
        send_next();
    } else {
        out("unknown command %s", verb);
    }
}

#if PROBE_THREADED
static void *dispatcher(void *arg)
{
    (void)arg;
    gr_sv_rc_t rc;
    while ((rc = gr_sv_dispatch(GR_SV_BLOCKING)) == GR_SV_OK)
        ;
    out("dispatch rc=%d", (int)rc);
    return NULL;
}
static void *reader(void *arg)
{
    (void)arg;
    char line[512];
    while (fgets(line, sizeof line, stdin))
        command(line);
    return NULL;
}
#endif

static int usage(void)
{
    fprintf(stderr, "usage: gr_sv_probe [--threads N] join NAME [--phases 1|2] [--instance I] [--time-limit S] "
                    "[--vote approve|continue|reject|none] | subscribe NAME [--control BITS]\n");
    return 2;
}

int main(int argc, char **argv)
{
    int threads = 0, a = 1;
    if (a + 1 < argc && !strcmp(argv[a], "--threads")) {
        threads = atoi(argv[a + 1]);
        a += 2;
    }
#if !PROBE_THREADED
    if (threads)
        return usage();
#endif
    if (threads < 0 || threads > 64 || a + 1 >= argc)
        return usage();
    const char *action = argv[a], *group = argv[a + 1];
    int join = !strcmp(action, "join");
    if (!join && strcmp(action, "subscribe"))
        return usage();
    int phases = 2, instance = 1, limit = 30, control = GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP;
    for (a += 2; a < argc; a += 2) {
        if (a + 1 >= argc)
            return usage();
        const char *o = argv[a], *v = argv[a + 1];
        if (join && !strcmp(o, "--phases"))
            phases = atoi(v);
        else if (join && !strcmp(o, "--instance"))
            instance = atoi(v);
        else if (join && !strcmp(o, "--time-limit"))
            limit = atoi(v);
        else if (join && !strcmp(o, "--vote"))
            my_vote = !strcmp(v, "approve")    ? GR_SV_VOTE_APPROVE
                      : !strcmp(v, "continue") ? GR_SV_VOTE_CONTINUE
                      : !strcmp(v, "reject")   ? GR_SV_VOTE_REJECT
                                               : GR_SV_NULL_VOTE;
        else if (!join && !strcmp(o, "--control"))
            control = atoi(v);
        else
            return usage();
    }

    gr_sv_descriptor_t fd = -1;
    gr_sv_responsiveness_t r;
    memset(&r, 0, sizeof r);
    gr_sv_rc_t rc = gr_sv_setup(10, 7, &fd, GR_SV_SOCKET_NO_SIGNAL, &r, NULL, NULL, delayed_cb, NULL);
    int node = -1;
    gr_sv_get_node_number(&node);
    out("setup rc=%d node=%d", (int)rc, node);
    if (rc != GR_SV_OK)
        return 1;
    my_id = (node << 16) | (instance & 0xffff);

    gr_sv_proposal_info_t p;
    memset(&p, 0, sizeof p);
    gr_sv_group_attributes_t attrs;
    if (join) {
        memset(&attrs, 0, sizeof attrs);
        attrs.gs_version = 1;
        attrs.gs_sizeof_group_attributes = 40;
        attrs.gs_client_version = 10;
        attrs.gs_num_phases = phases == 1 ? GR_SV_1_PHASE : GR_SV_N_PHASE;
        attrs.gs_source_reflection_num_phases = GR_SV_1_PHASE;
        attrs.gs_group_default_vote = GR_SV_VOTE_APPROVE;
        attrs.gs_merge_control = GR_SV_DONTCARE_MERGE;
        attrs.gs_time_limit = (gr_sv_time_limit_t)limit;
        attrs.gs_group_name = (char *)group;
        gr_sv_join_request_t *j = &p._gs_protocol_info._gs_join_request;
        j->gs_group_attributes = &attrs;
        j->gs_provider_instance = (int16_t)instance;
        j->gs_provider_local_name = "gr_sv_probe";
        j->gs_n_phase_protocol_callback = n_phase_cb;
        j->gs_protocol_approved_callback = approved_cb;
        j->gs_protocol_rejected_callback = rejected_cb;
        j->gs_announcement_callback = announcement_cb;
        j->gs_merge_callback = merge_cb;
        gr_sv_token_t t = -1;
        rc = gr_sv_join(&t, &p);
        token = t;
        out("join rc=%d token=%d", (int)rc, t);
    } else {
        gr_sv_subscribe_request_t *s = &p._gs_protocol_info._gs_subscribe_request;
        s->gs_subscription_control = (gr_sv_subscription_ctrl_t)control;
        s->gs_subscription_group = (char *)group;
        s->gs_subscription_callback = subscription_cb;
        gr_sv_token_t t = -1;
        rc = gr_sv_subscribe(&t, &p);
        out("subscribe rc=%d token=%d", (int)rc, t);
    }
    if (rc != GR_SV_OK)
        return 1;

#if PROBE_THREADED
    if (threads > 0) {
        pthread_t ids[64], in;
        for (int i = 0; i < threads; ++i)
            if (pthread_create(&ids[i], NULL, dispatcher, NULL) != 0)
                return 1;
        /* The reader is left behind at the end: the process exits under it. */
        if (pthread_create(&in, NULL, reader, NULL) != 0)
            return 1;
        pthread_detach(in);
        for (int i = 0; i < threads; ++i)
            pthread_join(ids[i], NULL);
        return 0;
    }
#endif
    char buf[4096];
    size_t have = 0;
    int in_open = 1;
    for (;;) {
        struct pollfd w[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(w, in_open ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (w[0].revents) {
            rc = gr_sv_dispatch(GR_SV_NON_BLOCKING);
            if (rc != GR_SV_OK) {
                out("dispatch rc=%d", (int)rc);
                return 0;
            }
        }
        if (in_open && w[1].revents) {
            ssize_t n = read(0, buf + have, sizeof buf - 1 - have);
            if (n <= 0) {
                in_open = 0;
                continue;
            }
            have += (size_t)n;
            char *nl;
            while ((nl = memchr(buf, '\n', have))) {
                *nl = 0;
                command(buf);
                size_t used = (size_t)(nl + 1 - buf);
                memmove(buf, nl + 1, have - used);
                have -= used;
            }
            if (have == sizeof buf - 1)
                have = 0; /* a line too long for any command */
        }
    }
}
