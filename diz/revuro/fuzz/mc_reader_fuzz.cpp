// What a daemon sends, through the session reader: byte 0 chooses the state of the one
// command group the session has sent (0 a thread waits for it, 1 released: responses are
// handled on arrival, 2 left to mc_dispatch_1); the rest is written into one end of a
// socket pair whose other end the reader reads, converts, checks and classifies until the
// end of the bytes. The group is group 0 with one command of code 1, so that the seeds'
// responses (identifier 0) find it. Byte 0 divided by 3 (modulo 5) adds a registration
// (id 0x00000000, its register command group 1): none, pending (its response not yet
// come), registered, querying (a query event sent in group 2) or unregistering (an
// unregister sent in group 2), so events and registration responses from the wire meet
// each state.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <cu_iconv.h>

#include "mc_clnt_rsp.h"
#include "mc_cmdgrp.h"
#include "mc_sess_hndl.h"
#include "mc_session.h"

namespace {

int trampoline(cu_iconv_t, mc_sess_hndl_t, imc_clnt_rsp_t *block, void *, void *)
{
    imc_free_clnt_rsp(block);
    return 0;
}

zt_uint8_t *command()
{
    auto *c = static_cast<zt_uint8_t *>(calloc(1, 32));
    const zt_uint32_t words[8] = {32, 1, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
    memcpy(c, words, sizeof words);
    return c;
}

void on_complete(mc_sess_hndl_t, int, void *) {}

void no_event(mc_sess_hndl_t, mc_event_2_t *e, void *) { mc_free_response_1(e); }

enum RegState { NO_REG, PENDING, REGISTERED, QUERYING, UNREGISTERING, REG_STATES };

// The registration of the state, made through the library's own calls (the daemon's
// answer to the register command stood in for by its flag).
void add_registration(imc_sess_t *s, mc_sess_hndl_t h, int state)
{
    if (state == NO_REG)
        return;
    cu_iconv_open_1("UTF-8", 0, &s->ses_to_proto_iconv);
    cu_iconv_open_1("UTF-8", CU_ICONV_FROM_UTF8, &s->ses_from_proto_iconv);
    zt_char_t cls[] = "C", sel[] = "S", expr[] = "E";
    mc_cmdgrp_hndl_t g = 0;
    mc_reg_rsp_t *r = nullptr;
    if (mc_start_cmd_grp_1(h, 0, &g) != 0 ||
        mc_reg_event_select_ap_2(g, &r, 0, cls, sel, nullptr, 0, expr, nullptr, no_event, nullptr) != 0 ||
        mc_send_cmd_grp_1(g, on_complete, nullptr) != 0 || state == PENDING)
        return;
    pthread_mutex_lock(&s->ses_mutex);
    void *rg = nullptr, *reg = nullptr;
    if (ih_get_elem(&s->ses_reggrp_table, 0, &rg) == 1) {
        auto *grp = static_cast<imc_reggrp_t *>(rg);
        pthread_mutex_lock(&grp->rgp_mutex);
        if (ih_get_elem(&grp->rgp_reg_table, 0, &reg) == 1)
            static_cast<imc_reg_t *>(reg)->reg_flags |= IMC_REG_REGISTERED;
        pthread_mutex_unlock(&grp->rgp_mutex);
    }
    pthread_mutex_unlock(&s->ses_mutex);
    if (state == REGISTERED || mc_start_cmd_grp_1(h, 0, &g) != 0)
        return;
    mc_query_event_rsp_t *q = nullptr;
    mc_unreg_rsp_t *u = nullptr;
    if ((state == QUERYING ? mc_query_event_ap_2(g, &q, 0) : mc_unreg_event_ap_1(g, &u, 0)) == 0)
        mc_send_cmd_grp_1(g, on_complete, nullptr);
    else
        mc_cancel_cmd_grp_1(g);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const zt_uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const bool once = [] { return imc_dispatch_thread_data_enable(nullptr) == 0; }();
    (void)once;
    imc_sess_t *s = nullptr;
    mc_sess_hndl_t h = 0;
    if (imc_create_sess(&s) != 0)
        return 0;
    s->ses_protocol_version = 16;
    s->ses_api_version = 2;
    imc_create_sess_hndl(&h, s);
    mc_cmdgrp_hndl_t g = 0;
    imc_rsp_delivery_t d{};
    d.rd_kind = IMC_DELIVER_CALLBACK;
    d.rd_trampoline = trampoline;
    d.rd_record_size = 64;
    mc_start_cmd_grp_1(h, 0, &g);
    imc_add_client_cmd(g, command(), 0, 0, 0, &d, nullptr);
    mc_send_cmd_grp_1(g, on_complete, nullptr);
    add_registration(s, h, (data[0] / 3) % REG_STATES);
    pthread_mutex_lock(&s->ses_mutex);
    void *e = nullptr;
    if (ih_get_elem(&s->ses_cmdgrp_table, 0, &e) == 1) {
        auto *grp = static_cast<imc_cmdgrp_t *>(e);
        if (data[0] % 3 == 0)
            grp->cgp_state |= IMC_CGP_WAITED;
        else if (data[0] % 3 == 1)
            grp->cgp_state |= IMC_CGP_WAITED | IMC_CGP_RELEASED;
    }
    while (imc_link_t *l = imc_list_take_first(&s->ses_send_queue)) {
        --s->ses_send_queue_cnt;
        imc_free_pmsg_cmdgrp(IMC_RECORD(l, imc_pmsg_cmdgrp_t, pmg_send_link));
    }
    pthread_mutex_unlock(&s->ses_mutex);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        abort();
    std::thread writer([&] {
        for (size_t at = 1; at < size;) {
            const ssize_t n = send(sv[1], data + at, size - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        close(sv[1]);
    });
    cu_error_t *err = nullptr;
    imc_reader_run(s, sv[0], &err);
    cu_rel_error_1(err);
    close(sv[0]);
    writer.join();

    imc_sess_t *x = nullptr;
    if (imc_disable_sess_hndl(h, &x) == 0) {
        x->ses_flags |= IMC_SES_ENDED;
        x->ses_reader_state = 3;
        imc_unlink_destroy_sess_active_cmdgrps(x);
        const bool gone = x->ses_refcnt == 0;
        if (gone)
            imc_unlink_destroy_sess_reggrps(x);
        pthread_mutex_unlock(&x->ses_mutex);
        imc_destroy_sess_hndl(h);
        if (gone)
            imc_destroy_sess(x);
    }
    return 0;
}
