#!/usr/bin/env python3
"""Three daemons, one tpsv_proto_node process each, joined by a relay of the packets they
send (commit_relay_test.Cluster): from three groups of one they find each other by
proclaims and joins and form one stable group of three; then the leader falls silent, a
member's module reports its heartbeats gone, the DEATH_IN_FAMILY reaches the crown
prince, and the two survivors regroup under one group id. Each packet is read with the
independent Python reading of the formats (tpsvwire); the rules (priority by the address
bytes least significant first, the leader the highest, the crown prince the next) are
worked out here. Every wait is for a state, at most a bounded number of periodic checks.

    regroup_relay_test.py TPSV_PROTO_NODE
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ.get('ZT_SOURCE_DIR', '.'), 'qts/pam/tests'))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from commit_relay_test import FAULTS, Cluster, check, sent_of  # noqa: E402
from tpsvwire.bodies import DeathInFamily, JoinRequest, Proclaim, decode_body  # noqa: E402
from tpsvwire.packet import Id, Kind, ip_word  # noqa: E402

UNSTABLE, STABLE = 1, 0
TICK_US = 500000
MAX_TICKS = 120  # one minute of the daemons' time


def tick_until(cluster, done, what):
    """Periodic checks on every node in turn, the clock half a second on each time, with
    every packet relayed, until done() holds."""
    for _ in range(MAX_TICKS):
        if done():
            return True
        for n in cluster.nodes:
            cluster.run(n, f'tick {TICK_US}')
    check(done(), what)
    return done()


def stable_group_of(nodes, size):
    states = [n.state() for n in nodes]
    gids = {tuple(s['my_gid']) for s in states}
    return (len(gids) == 1 and all(s['gstatus'] == STABLE and len(s['group']) == size and not s['committing_client']
                                   and not s['committing_leader'] for s in states))


def main():
    with tempfile.TemporaryDirectory() as logdir:
        names = ['10.0.0.1', '10.0.0.2', '10.0.0.3']
        cluster = Cluster(sys.argv[1], names, logdir)
        low, prince, top = (cluster.by_addr[ip_word(a)] for a in names)
        for n in cluster.nodes:
            n.cmd('init')  # the group of one again, now with its configuration
        ids = {n: n.id() for n in cluster.nodes}

        # 1. Three groups of one find each other: proclaims carry the proclaimer's ids and
        #    adapter record, the lower groups' leaders answer with a JOIN_REQUEST that
        #    names their members and their configuration.
        tick_until(cluster, lambda: stable_group_of(cluster.nodes, 3), 'one stable group of three')
        proclaims = sent_of(cluster.wire, Kind.GROUP_PROCLAIM)
        check(proclaims, 'proclaims were sent')
        for sender, p in proclaims:
            body = decode_body(p.kind, p.body)
            check(isinstance(body, Proclaim) and body.my_id == p.from_id and body.my_gid == p.from_group,
                  f'{sender.name}: a proclaim names its sender and group')
            check(body.record is not None and body.record.address == sender.addr,
                  f'{sender.name}: an IP proclaim carries its adapter record')
        joins = sent_of(cluster.wire, Kind.JOIN_REQUEST)
        check(joins, 'joins were sent')
        for sender, p in joins:
            body = decode_body(p.kind, p.body)
            check(isinstance(body, JoinRequest) and p.from_id in body.group, f'{sender.name}: a join names its sender')
            check(body.config is not None and {e.address for e in body.config} == {m.addr for m in body.group},
                  f'{sender.name}: a join carries the configuration of its members')
            check(p.to_id.addr != sender.addr, 'a join goes to another leader')
        states = {n: n.state() for n in cluster.nodes}
        gid = Id(*states[top]['my_gid'])
        order = [ids[low], ids[prince], ids[top]]
        for n, st in states.items():
            check([Id(*x) for x in st['group']] == order, f'{n.name}: the group in priority order')
            check(Id(*st['leader']) == ids[top] and Id(*st['crown_prince']) == ids[prince], f'{n.name}: leader, prince')
        check(gid.addr == top.addr, 'the group id is the leader\'s')

        # 2. The leader falls silent. Its upstream member's module reports its heartbeats
        #    gone: the report goes to the crown prince, which takes the lead and commits
        #    the two that are left.
        cluster.drop = lambda s, p, d: s is top or d is top
        start = len(cluster.wire)
        cluster.run(low, f'death {ids[top].addr:x}:{ids[top].inst:x}')
        deaths = sent_of(cluster.wire, Kind.DEATH_IN_FAMILY, start)
        check([(s, p.to_id) for s, p in deaths][:1] == [(low, ids[prince])], 'the death report goes to the prince')
        for _, p in deaths:
            body = decode_body(p.kind, p.body)
            check(isinstance(body, DeathInFamily) and body.dead == ids[top], 'the report names the leader')
            check(p.from_group == gid, 'the report is sent in the old group')
        survivors = [low, prince]
        tick_until(cluster, lambda: stable_group_of(survivors, 2), 'the survivors regroup')
        after = {n: n.state() for n in survivors}
        new_gid = Id(*after[prince]['my_gid'])
        check(Id(*after[low]['my_gid']) == new_gid and new_gid != gid, 'both survivors hold one new group id')
        check(new_gid.addr == prince.addr, 'the new group id is the prince\'s')
        for n, st in after.items():
            check([Id(*x) for x in st['group']] == [ids[low], ids[prince]], f'{n.name}: the group of two')
            check(Id(*st['leader']) == ids[prince], f'{n.name}: the prince leads')
        check(after[prince]['i_am_the_leader'] and not after[low]['i_am_the_leader'], 'one leader')
        ptcs = sent_of(cluster.wire, Kind.PTC, start)
        check(ptcs and all(s is prince and p.to_id == ids[low] for s, p in ptcs), 'the prince proposes to the member')
        # The configuration in force goes with it (the commit sorts out entries of adapters
        # outside the group).
        check({(low.addr, 16), (prince.addr, 32)} <= {(e.address, e.adapter) for e in
                                                      decode_body(Kind.PTC, ptcs[-1][1].body).config},
              'the proposal holds the survivors\' configuration')
        cluster.close()
    for f in FAULTS:
        print(f)
    return 1 if FAULTS else 0


if __name__ == '__main__':
    sys.exit(main())
