// Helpers of the tests of the library's records: sessions, groups and commands made and
// linked as the command machinery does, and received responses and events queued the way
// the reader thread queues them (each counted where the reader counts it).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mc_objects.h"

namespace mctest {

inline void lock(pthread_mutex_t *m) { pthread_mutex_lock(m); }
inline void unlock(pthread_mutex_t *m) { pthread_mutex_unlock(m); }

inline imc_sess_t *new_session(int protocol = 16)
{
    imc_sess_t *s = nullptr;
    EXPECT_EQ(imc_create_sess(&s), 0);
    s->ses_protocol_version = protocol;
    s->ses_api_version = 2;
    return s;
}

inline imc_cmdgrp_t *new_group(imc_sess_t *s, mc_cmd_grp_opts_t options = MC_CMD_GRP_OPTS_NONE)
{
    imc_cmdgrp_t *g = nullptr;
    EXPECT_EQ(imc_create_cmdgrp(&g), 0);
    g->cgp_options = options;
    if (s != nullptr) {
        lock(&s->ses_mutex);
        lock(&g->cgp_mutex);
        EXPECT_EQ(imc_link_cmdgrp(s, g), 0);
        unlock(&g->cgp_mutex);
        unlock(&s->ses_mutex);
    }
    return g;
}

// Unlinks a group that was never sent from its session and destroys it.
inline void unlink_and_destroy(imc_sess_t *s, imc_cmdgrp_t *g)
{
    lock(&s->ses_mutex);
    lock(&g->cgp_mutex);
    imc_unlink_cmdgrp(s, g);
    unlock(&g->cgp_mutex);
    unlock(&s->ses_mutex);
    imc_destroy_cmdgrp(g);
}

// A command buffer of `length` bytes (a multiple of 8) with its header as a command
// function fills it, the body's words and tail after it.
inline zt_uint8_t *command_buffer(zt_uint32_t length, zt_uint32_t code, const std::vector<zt_uint32_t> &words = {},
                                  const std::vector<zt_uint8_t> &tail = {})
{
    auto *b = static_cast<zt_uint8_t *>(aligned_alloc(8, length));
    memset(b, 0, length);
    const zt_uint32_t header[8] = {length, code, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
    memcpy(b, header, sizeof header);
    if (!words.empty())
        memcpy(b + 32, words.data(), 4 * words.size());
    if (!tail.empty())
        memcpy(b + 32 + 4 * words.size(), tail.data(), tail.size());
    return b;
}

inline imc_rsp_delivery_t delivery(bool collect = false)
{
    imc_rsp_delivery_t d{};
    d.rd_kind = collect ? IMC_DELIVER_ARRAY : IMC_DELIVER_CALLBACK;
    d.rd_record_size = 64;
    if (collect)
        d.rd_builder = [](cu_iconv_t, imc_clnt_rsp_t *, void *, void *) { return 0; };
    else
        d.rd_trampoline = [](cu_iconv_t, mc_sess_hndl_t, imc_clnt_rsp_t *, void *, void *) { return 0; };
    return d;
}

// Adds a command of the given buffer to the group (locked here); its command record.
inline imc_cmd_t *add_command(imc_cmdgrp_t *g, zt_uint8_t *buffer, bool collect = false)
{
    imc_cmd_t *cmd = nullptr;
    imc_pmsg_cmd_t *node = nullptr;
    const imc_rsp_delivery_t d = delivery(collect);
    EXPECT_EQ(imc_create_cmd(&d, &cmd, &node), 0);
    node->pmc_cmd = buffer;
    lock(&g->cgp_mutex);
    const int rc = imc_link_cmd(g, cmd, node);
    unlock(&g->cgp_mutex);
    EXPECT_EQ(rc, 0);
    return cmd;
}

// A received response of `length` bytes whose identifier word is `id`: allocated with
// its message, as the reader makes it.
inline imc_pmsg_rsp_link_t *received(zt_uint32_t id, zt_uint8_t flags = 0, zt_uint32_t length = 56)
{
    auto *l = static_cast<imc_pmsg_rsp_link_t *>(calloc(1, sizeof(imc_pmsg_rsp_link_t)));
    l->prl_flags = zt_uint8_t(IMC_PRL_ALLOCATED | flags);
    imc_prl_set_id(l, id);
    l->prl_msg = static_cast<zt_uint8_t *>(calloc(1, length));
    memcpy(l->prl_msg, &length, 4);
    memcpy(l->prl_msg + 8, &id, 4);
    return l;
}

// Queues a response of the group on the session queue (and on the group's when a thread
// waits for it), counted as the reader counts it. Session and group unlocked.
inline void queue_response(imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_rsp_link_t *l)
{
    lock(&s->ses_mutex);
    lock(&g->cgp_mutex);
    imc_list_append(&s->ses_recv_queue, &l->prl_prime_link);
    ++s->ses_recv_queue_cnt;
    if (g->cgp_state & IMC_CGP_WAITED) {
        imc_list_append(&g->cgp_recv_queue, &l->prl_secnd_link);
        ++g->cgp_recv_queue_cnt;
    } else {
        ++s->ses_recv_queue_only_cnt;
    }
    ++g->cgp_ses_recv_queue_cnt;
    unlock(&g->cgp_mutex);
    unlock(&s->ses_mutex);
}

// Queues an event of the registration on the session queue, listed by the registration.
inline void queue_event(imc_sess_t *s, imc_reg_t *reg, imc_pmsg_rsp_link_t *ev)
{
    imc_list_append(&s->ses_recv_queue, &ev->prl_prime_link);
    imc_list_append(&reg->reg_ses_recv_events, &ev->prl_secnd_link);
    ++s->ses_recv_queue_cnt;
    ++s->ses_recv_queue_only_cnt;
    ++s->ses_events_active_cnt;
    ++reg->reg_ses_recv_queue_event_cnt;
}

// An orphaned resource record in a tree, with `pending` responses waiting on it.
inline imc_rsrc_hndl_rsp_t *orphan(rst_tree_t *tree, imc_link_t *orphans, zt_int32_t *cnt, zt_int32_t *orphan_cnt,
                                   zt_uint32_t id1, std::vector<imc_pmsg_rsp_link_t *> pending)
{
    auto *rhr = static_cast<imc_rsrc_hndl_rsp_t *>(calloc(1, sizeof(imc_rsrc_hndl_rsp_t)));
    rhr->rhr_rsrc_hndl.id.id1 = id1;
    imc_list_init(&rhr->rhr_responses);
    for (imc_pmsg_rsp_link_t *l : pending) {
        imc_list_append(&rhr->rhr_responses, &l->prl_prime_link);
        ++rhr->rhr_response_cnt;
    }
    void *e = rhr;
    EXPECT_EQ(rst_insert(tree, &e), 1);
    ++*cnt;
    imc_list_append(orphans, &rhr->rhr_orphan_link);
    ++*orphan_cnt;
    return rhr;
}

} // namespace mctest
