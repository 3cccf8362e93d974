// The command-group message against dizwire's (mc_message_cases.py): every group the
// cases describe is built, linked and sent through the library, and the bytes queued for
// the writer must be dizwire's little-endian message; dizwire's big-endian message,
// converted as the daemon's receiver converts it, must come out the same bytes. Then the
// groups the library must refuse to send, and the writer's wake-up.
#include <functional>
#include <map>
#include <thread>

#include <zt_pmsg.h>

#include "mc_cmdgrp_msg.h"
#include "mc_objects_util.h"
#include "mc_test_util.h"
#include "mc_wire_util.h"

using namespace mctest;

namespace {

// One command of a case; words and tail follow the fixed 32 bytes that every command starts with.
struct CommandDesc {
    zt_uint32_t code;
    std::vector<zt_uint32_t> words;
    Bytes tail;
    // Rounds up to a multiple of 8, because a message with any other command length is refused:
    // one word and a 3-byte tail give 32 + 4 + 3 = 39, and (39 + 7) & ~7 = 40.
    zt_uint32_t length() const { return zt_uint32_t((32 + 4 * words.size() + tail.size() + 7) & ~size_t(7)); }
};

// Rows with the same session label run one after another on one session, so their order in the
// case file matters.
struct Row {
    std::string session;
    int version;
    zt_uint32_t first_id, options, gid;
    std::vector<CommandDesc> commands;
    Bytes le, be;
};

std::vector<Row> rows()
{
    std::vector<Row> out;
    for (const std::vector<std::string> &f : case_lines("mc_message_cases.py", 8)) {
        // The version, the first id, the options and the group id are decimal; command codes and
        // words are hexadecimal.
        Row r{f[0], std::stoi(f[1]), zt_uint32_t(std::stoul(f[2])), zt_uint32_t(std::stoul(f[3])),
              zt_uint32_t(std::stoul(f[4])), {}, unhex_bytes(f[6]), unhex_bytes(f[7])};
        // A command reads code:words:tail, with its words separated by commas. parts[2] is read
        // unconditionally, so both colons have to be there even when the tail is empty.
        for (const std::string &c : split(f[5], ';')) {
            const std::vector<std::string> parts = split(c, ':');
            CommandDesc d{zt_uint32_t(std::stoul(parts[0], nullptr, 16)), {}, unhex_bytes(parts[2])};
            for (const std::string &w : split(parts[1], ','))
                d.words.push_back(zt_uint32_t(std::stoul(w, nullptr, 16)));
            r.commands.push_back(d);
        }
        out.push_back(r);
    }
    return out;
}

// The bytes the writer sends for the last message on the session's send queue.
Bytes queued_message(imc_sess_t *s)
{
    // The list is circular, so the head's backward link is the newest message. The queue must not
    // be empty: the head itself would then be taken for a message.
    const imc_pmsg_cmdgrp_t *pmsg = IMC_RECORD(s->ses_send_queue.link_bwd_p, imc_pmsg_cmdgrp_t, pmg_send_link);
    zt_uint32_t hsize;
    // The header states its own length at byte 20, which covers the table of command offsets and
    // its padding.
    memcpy(&hsize, pmsg->pmg_hdr + 20, 4);
    Bytes b(pmsg->pmg_hdr, pmsg->pmg_hdr + hsize);
    for (const imc_link_t *l = pmsg->pmg_cmds.link_fwd_p; l != &pmsg->pmg_cmds; l = l->link_fwd_p) {
        const zt_uint8_t *cmd = IMC_RECORD(const_cast<imc_link_t *>(l), imc_pmsg_cmd_t, pmc_link)->pmc_cmd;
        // A command's first word is its length, so the nodes can be joined without the offset
        // table.
        zt_uint32_t len;
        memcpy(&len, cmd, 4);
        b.insert(b.end(), cmd, cmd + len);
    }
    return b;
}

// A big-endian message as the daemon's receiver takes it: prefix, header, commands.
Bytes received_from_big_endian(Bytes m)
{
    // Starts at a value the call would not report, so that the check below also proves that the
    // result was written.
    int required = -1;
    EXPECT_EQ(zt_pmsg_cnv_required_1(m.data(), &required), 0);
    EXPECT_EQ(required, 1);
    // The header goes first: the conversion of the commands is given nothing but the start of the
    // message, no count and no length.
    EXPECT_EQ(zt_pmsg_convert_dizcp_hdr_1(m.data(), 0), 0);
    EXPECT_EQ(zt_pmsg_convert_dizcp_commands_1(m.data()), 0);
    m[5] = 2; // the byte-order byte is the only one no conversion rewrites
    return m;
}

zt_uint32_t word(const Bytes &b, size_t at)
{
    // Copied rather than read through a cast pointer, since the position in the byte vector need
    // not be aligned for a word.
    zt_uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}

struct Session {
    imc_sess_t *s;
    std::vector<imc_cmdgrp_t *> idle; // linked, never sent
};

void end(Session &x)
{
    imc_sess_t *s = x.s;
    // The sent groups are torn down under the session mutex, then the idle ones are unlinked
    // without it. The session goes last, because it may not be destroyed while a group still
    // refers to it.
    lock(&s->ses_mutex);
    imc_unlink_destroy_sess_active_cmdgrps(s);
    unlock(&s->ses_mutex);
    for (imc_cmdgrp_t *g : x.idle)
        unlink_and_destroy(s, g);
    imc_destroy_sess(s);
}

TEST(Message, EveryGroupAsDizwireLaysItOutInBothByteOrders)
{
    const std::vector<Row> all = rows();
    ASSERT_FALSE(all.empty());
    std::map<std::string, Session> sessions;
    std::map<std::string, Bytes> first_sent;
    for (const Row &r : all) {
        SCOPED_TRACE(r.session);
        // Only the first row of a label creates the session. Later rows carry on with its message
        // ids and linked groups, and their first_id is not used.
        auto [it, fresh] = sessions.try_emplace(r.session, Session{nullptr, {}});
        Session &x = it->second;
        if (fresh) {
            x.s = new_session(r.version);
            x.s->ses_next_msg_id = r.first_id;
        }
        // Ids are handed out lowest first and sent groups stay linked, so filling up to gid groups
        // makes the next one get gid. With gid 3 on a new session, idle groups take 0, 1 and 2.
        while (zt_uint32_t(x.s->ses_cmdgrp_cnt) < r.gid)
            x.idle.push_back(new_group(x.s));
        imc_cmdgrp_t *g = new_group(x.s, r.options);
        ASSERT_EQ(g->cgp_cmdgrp_id, r.gid);
        for (const CommandDesc &c : r.commands)
            add_command(g, command_buffer(c.length(), c.code, c.words, c.tail), true);
        // The session mutex is taken before the group's, and both are held across the send.
        lock(&x.s->ses_mutex);
        lock(&g->cgp_mutex);
        const zt_int32_t queued = x.s->ses_send_queue_cnt;
        ASSERT_EQ(imc_send_cmdgrp(x.s, g, nullptr, nullptr), 0);
        // The message has left the group for the session's send queue, which is why it is read
        // from there below.
        EXPECT_EQ(g->cgp_pmsg, nullptr);
        EXPECT_TRUE(g->cgp_state & IMC_CGP_ACTIVE);
        EXPECT_EQ(g->cgp_outstanding_cnt, zt_int32_t(r.commands.size()));
        EXPECT_EQ(x.s->ses_send_queue_cnt, queued + 1);
        unlock(&g->cgp_mutex);
        unlock(&x.s->ses_mutex);

        const Bytes sent = queued_message(x.s);
        EXPECT_EQ(hex(sent), hex(r.le));
        EXPECT_EQ(hex(received_from_big_endian(r.be)), hex(sent));
        // Keeps the first message of a label; try_emplace ignores the later ones. It is a copy of
        // the bytes, so it outlives the session.
        first_sent.try_emplace(r.session, sent);
    }
    for (auto &[label, x] : sessions)
        end(x);

    // The figures as worked out by hand.
    const Bytes &one = first_sent.at("one 40-byte command");
    // A header of 28 bytes plus one 4-byte offset is 32, and the 40-byte command makes 72.
    EXPECT_EQ(one.size(), 72u);
    EXPECT_EQ(word(one, 0), 72u);
    EXPECT_EQ(word(one, 20), 32u);
    EXPECT_EQ(word(one, 28), 32u);
    const Bytes &two = first_sent.at("48 and 64 bytes");
    // Two offsets end the header at 28 + 8 = 36, padded to 40. The commands then start at 40 and
    // 40 + 48 = 88, and the message ends at 88 + 64 = 152.
    EXPECT_EQ(word(two, 0), 152u);
    EXPECT_EQ(word(two, 20), 40u);
    EXPECT_EQ(word(two, 36), 0u) << "bytes 36 to 39 are zero";
    EXPECT_EQ(word(two, 28), 40u);
    EXPECT_EQ(word(two, 32), 88u);
    for (auto [label, flags] : {std::pair{"stop on error alone", 5u}, {"one 40-byte command", 0u}})
        EXPECT_EQ(word(first_sent.at(label), 12) >> 16, flags) << label;
    const Bytes &v17 = first_sent.at("protocol 17");
    // Word 24 is the number of commands and the offset table starts at byte 28; the inner word()
    // fetches the offset of command i, the outer one its word 7, 28 bytes in.
    for (zt_uint32_t i = 0; i < word(v17, 24); ++i)
        EXPECT_EQ(word(v17, word(v17, 28 + 4 * i) + 28), 0xFFFFFFFFu) << "word 7 of command " << i;
    EXPECT_EQ(word(one, word(one, 28) + 28), 0u) << "word 7 at protocol 16";
}

TEST(Message, ConsecutiveGroupsTakeConsecutiveIds)
{
    imc_sess_t *s = new_session();
    std::vector<zt_uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        imc_cmdgrp_t *g = new_group(s);
        add_command(g, command_buffer(40, 9));
        lock(&s->ses_mutex);
        lock(&g->cgp_mutex);
        ASSERT_EQ(imc_send_cmdgrp(s, g, nullptr, nullptr), 0);
        unlock(&g->cgp_mutex);
        unlock(&s->ses_mutex);
        // Read before the next group is sent, since queued_message looks at the newest message
        // only.
        ids.push_back(word(queued_message(s), 16));
    }
    EXPECT_EQ(ids, (std::vector<zt_uint32_t>{0, 1, 2}));
    EXPECT_EQ(s->ses_next_msg_id, 3u);
    Session x{s, {}};
    end(x);
}

// A group whose message does not hold what its count says is not sent, and leaves the
// group and the session as they were.
TEST(Message, AMessageThatDoesNotMatchItsGroupIsRefused)
{
    // spoil breaks the group just before the send; mend undoes what would keep the group from
    // being destroyed properly afterwards.
    struct Case {
        const char *why;
        int error;
        std::function<void(imc_cmdgrp_t *)> spoil, mend;
    } cases[] = {
        {"fewer nodes than the count", 1,
         [](imc_cmdgrp_t *g) { imc_list_remove(g->cgp_pmsg->pmg_cmds.link_bwd_p); }, // put back below
         [](imc_cmdgrp_t *) {}},
        {"more nodes than the count", 1, [](imc_cmdgrp_t *g) { --g->cgp_cmd_cnt; },
         [](imc_cmdgrp_t *g) { ++g->cgp_cmd_cnt; }},
        {"no commands at all", 1, [](imc_cmdgrp_t *g) { g->cgp_cmd_cnt = 0; },
         [](imc_cmdgrp_t *g) { g->cgp_cmd_cnt = 2; }},
        {"a command length that is no multiple of 8", 1,
         [](imc_cmdgrp_t *g) {
             zt_uint8_t *cmd = IMC_RECORD(g->cgp_pmsg->pmg_cmds.link_fwd_p, imc_pmsg_cmd_t, pmc_link)->pmc_cmd;
             const zt_uint32_t odd = 44;
             memcpy(cmd, &odd, 4);
         },
         [](imc_cmdgrp_t *) {}},
        {"a message beyond 4 GiB", 24,
         [](imc_cmdgrp_t *g) {
             zt_uint8_t *cmd = IMC_RECORD(g->cgp_pmsg->pmg_cmds.link_fwd_p, imc_pmsg_cmd_t, pmc_link)->pmc_cmd;
             // A multiple of 8, so the length passes that rule and the sum has to be caught:
             // 0xFFFFFFF8 + 40 + 48 is 0x100000050, which cut to 32 bits would look like a message
             // of 80 bytes.
             const zt_uint32_t huge = 0xFFFFFFF8; // only its length word is read
             memcpy(cmd, &huge, 4);
         },
         [](imc_cmdgrp_t *) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        imc_sess_t *s = new_session();
        // Not 0, so that a reset of the counter would show as well as an increment.
        s->ses_next_msg_id = 41;
        imc_cmdgrp_t *g = new_group(s);
        add_command(g, command_buffer(40, 9));
        add_command(g, command_buffer(48, 9));
        // Remembered before spoil runs, because the first case takes this node off the list and
        // nothing else would point at it.
        imc_link_t *kept = g->cgp_pmsg->pmg_cmds.link_bwd_p;
        imc_pmsg_cmdgrp_t *pmsg = g->cgp_pmsg;
        c.spoil(g);
        lock(&s->ses_mutex);
        lock(&g->cgp_mutex);
        // Clears the thread's error, so that the number checked below comes from this send.
        cu_set_no_error_1();
        EXPECT_EQ(imc_send_cmdgrp(s, g, nullptr, nullptr), c.error);
        EXPECT_EQ(current_error().number, c.error);
        EXPECT_EQ(g->cgp_pmsg, pmsg);
        EXPECT_EQ(pmsg->pmg_hdr, nullptr);
        EXPECT_FALSE(g->cgp_state & IMC_CGP_ACTIVE);
        EXPECT_EQ(g->cgp_outstanding_cnt, 0);
        EXPECT_EQ(s->ses_next_msg_id, 41u) << "no message id used up";
        EXPECT_EQ(s->ses_send_queue_cnt, 0);
        EXPECT_TRUE(imc_list_empty(&s->ses_send_queue));
        EXPECT_EQ(s->ses_cmdgrp_active_cnt, 0);
        unlock(&g->cgp_mutex);
        unlock(&s->ses_mutex);
        c.mend(g);
        // True for the first case alone: back on the list, the node is freed along with its group.
        if (!imc_on_list(kept))
            imc_list_append(&g->cgp_pmsg->pmg_cmds, kept);
        unlink_and_destroy(s, g);
        imc_destroy_sess(s);
    }
}

TEST(Message, TheWriterWakesWhenTheQueueFills)
{
    imc_sess_t *s = new_session();
    imc_cmdgrp_t *g = new_group(s);
    add_command(g, command_buffer(40, 9));
    bool woke = false;
    std::thread writer([&] {
        lock(&s->ses_mutex);
        // The count decides, not the wake-up: if the send comes before this thread gets the mutex,
        // it does not wait at all. Without a signal from the send, a thread already waiting would
        // stay here and the join below would hang.
        while (s->ses_send_queue_cnt == 0)
            pthread_cond_wait(&s->ses_send_cond, &s->ses_mutex);
        woke = true;
        unlock(&s->ses_mutex);
    });
    lock(&s->ses_mutex);
    lock(&g->cgp_mutex);
    ASSERT_EQ(imc_send_cmdgrp(s, g, nullptr, nullptr), 0);
    unlock(&g->cgp_mutex);
    unlock(&s->ses_mutex);
    writer.join();
    EXPECT_TRUE(woke);
    Session x{s, {}};
    end(x);
}

} // namespace
