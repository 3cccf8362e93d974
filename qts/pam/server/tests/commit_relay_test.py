#!/usr/bin/env python3
"""The three-phase commit among several daemons: one tpsv_proto_node process per daemon,
joined by a relay of the packets they send (to the node an address names; a subnet
broadcast to every node of the subnet, the sender included). Every packet is read with
the independent Python reading of the formats (qts/pam/tests/tpsvwire), and what each
must hold comes from the rules worked out here: the priority order (the address bytes
read least significant first), the ring, the mayors (the first member of each subnet).

    commit_relay_test.py TPSV_PROTO_NODE
"""
import os
import socket
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ.get('ZT_SOURCE_DIR', '.'), 'qts/pam/tests'))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proto_node import ProtoNode  # noqa: E402
from tpsvwire.bodies import Commit, Empty, Ptc, decode_body  # noqa: E402
from tpsvwire.packet import Id, Kind, Packet, ip_word  # noqa: E402

UNSTABLE, STABLE = 1, 0
FAULTS = []


def check(cond, what):
    if not cond:
        FAULTS.append(what)
        print('FAULT:', what)


def priority(addr_text):
    return int.from_bytes(socket.inet_aton(addr_text), 'little')


def subnet(word):
    return word & 0x00FFFFFF  # /24: the first three bytes of the address word


class Node(ProtoNode):
    def __init__(self, driver, index, addresses, logdir, enable_config=1):
        self.log = open(os.path.join(logdir, addresses[index] + '.log'), 'w')
        super().__init__(driver, self.log, addresses[index])
        self.addr = ip_word(self.name)
        self.cmd(f'net {index} ' + ' '.join(addresses))
        self.cmd(f'set enable_config {enable_config}')

    def id(self):
        return Id(*self.state()['my_id'])

    def close(self):
        check(self.quit() == 0, f'{self.name} exit status {self.p.returncode}')
        self.log.close()


class Cluster:
    def __init__(self, driver, addresses, logdir):
        self.nodes = [Node(driver, i, addresses, logdir) for i in range(len(addresses))]
        self.by_addr = {n.addr: n for n in self.nodes}
        self.wire = []  # (sender, Packet) of every packet sent
        self.drop = lambda sender, packet, dest: False

    def destinations(self, packet, sender):
        to = packet.to_id.addr
        if to in self.by_addr:
            return [self.by_addr[to]]
        if to >> 24 == 0xFF:  # host part all ones: the subnet broadcast, to all but its
            # sender, whose own copy waits in its local queue (a datagram from its own
            # address it refuses)
            return [n for n in self.nodes if subnet(n.addr) == subnet(to) and n is not sender]
        return []

    def command(self, node, line):
        """The packets node sends on line; those it delivered to itself go on the wire too."""
        sent = node.cmd(line)[0]
        self.wire += [(node, Packet.decode(raw)) for raw in node.local]
        return sent

    def run(self, node, line):
        """Runs a command on node, then relays until nobody has anything left to send."""
        queue = [(node, raw) for raw in self.command(node, line)]
        while queue:
            sender, raw = queue.pop(0)
            packet = Packet.decode(raw)
            self.wire.append((sender, packet))
            for dest in self.destinations(packet, sender):
                if not self.drop(sender, packet, dest):
                    queue += [(dest, r) for r in self.command(dest, 'packet ' + raw.hex())]

    def close(self):
        for n in self.nodes:
            n.close()


def ring(group, member):
    """(upstream, downstream) of member: the one above and the one below, wrapping."""
    i = group.index(member)
    return group[(i + 1) % len(group)], group[i - 1]


def sent_of(wire, kind, start=0):
    return [(s, p) for s, p in wire[start:] if p.kind == kind]


def expect_round(cluster, leader, members, start, status, prev_stable):
    """Checks every packet of one commit round from start on, and the states after it."""
    wire = cluster.wire
    lstate = leader.state()
    gid = Id(*lstate['my_gid'])
    lid = leader.id()
    ids = [Id(*m) for m in lstate['group']]
    check([ids[i].addr for i in range(len(ids))] == [m.addr for m in members], 'the committed members')
    config = [tuple(e) for e in lstate['config']]

    # PTC to every member but the leader, under the new group id, with its configuration.
    ptcs = sent_of(wire, Kind.PTC, start)
    check(sorted(p.to_id.addr for _, p in ptcs) == sorted(m.addr for m in members if m.addr != leader.addr),
          'one PTC per other member')
    for _, p in ptcs:
        body = decode_body(p.kind, p.body)
        check(isinstance(body, Ptc), 'PTC body')
        check(p.length == 36 + 20 * (len(body.config) - 1), f'PTC length {p.length}')
        check([(e.defined, e.address, e.adapter) for e in body.config] == config, 'PTC carries the configuration')
        check(body.prev_stable == (p.to_id.addr in prev_stable), f'PTC_IN_PREV_STABLE of {p.to_id.text()}')
        check(p.from_id == lid and p.from_group == gid and p.to_group == gid, 'PTC header ids')
        check(tuple(p.vers) == (1, 6), 'PTC version')
    # Every member answers once, without a body, at the daemon's version.
    acks = sent_of(wire, Kind.PTC_ACK, start)
    check(len(acks) == len(ptcs), f'{len(acks)} PTC_ACKs for {len(ptcs)} PTCs')
    for sender, p in acks:
        check(isinstance(decode_body(p.kind, p.body), Empty) and p.length == 0, 'PTC_ACK has no body')
        check(p.to_id == lid and p.to_group == gid and tuple(p.vers) == (1, 6), 'PTC_ACK goes to the leader')
    # The mayors: the first member of each subnet, in priority order.
    mayors = []
    for m in ids:
        if subnet(m.addr) not in [subnet(x.addr) for x in mayors]:
            mayors.append(m)
    bcasts = sent_of(wire, Kind.COMMIT_BROADCAST, start)
    check([p.to_id for _, p in bcasts] == mayors, 'one COMMIT_BROADCAST per subnet, to its first member')
    for _, p in bcasts:
        body = decode_body(p.kind, p.body)
        check(isinstance(body, Commit) and body.group == ids and body.grace is None, 'COMMIT_BROADCAST body')
        check(p.length == 8 * (len(ids) - 1) + 12, 'COMMIT_BROADCAST length')
        check(p.status == status, 'COMMIT_BROADCAST status')
    # The COMMIT: the leader's to itself, each mayor's to each member of its subnet.
    commits = sent_of(wire, Kind.COMMIT, start)
    for sender, p in commits:
        body = decode_body(p.kind, p.body)
        check(isinstance(body, Commit) and body.group == ids, 'COMMIT body')
        check(p.from_group == gid and p.to_group == gid and p.status == status, 'COMMIT header')
    from_mayors = sorted((p.from_id.addr, p.to_id.addr) for s, p in commits if s is not leader or p.to_id != lid)
    want = sorted((mayor.addr, m.addr) for mayor in mayors for m in ids if subnet(m.addr) == subnet(mayor.addr))
    check(from_mayors == want, 'each mayor sends the COMMIT to each member of its subnet')
    # Answers: COMMIT_ACK to the sender of each COMMIT, COMMIT_BROADCAST_ACK to the leader.
    for _, p in sent_of(wire, Kind.COMMIT_ACK, start) + sent_of(wire, Kind.COMMIT_BROADCAST_ACK, start):
        check(p.length == 0, 'acknowledgements have no body')
    check(sorted(p.from_id.addr for _, p in sent_of(wire, Kind.COMMIT_BROADCAST_ACK, start))
          == sorted(m.addr for m in mayors), 'every mayor answers the leader')

    # Everyone in the group holds the same group, leader and id, and its place in the ring.
    for m in ids:
        st = cluster.by_addr[m.addr].state()
        check(Id(*st['my_gid']) == gid and [Id(*x) for x in st['group']] == ids, f'{m.text()} group')
        check(Id(*st['leader']) == lid, f'{m.text()} leader')
        check(Id(*st['crown_prince']) == (ids[-2] if len(ids) > 1 else lid), f'{m.text()} crown prince')
        up, down = ring(ids, m)
        check(Id(*st['upstream']) == up and Id(*st['downstream']) == down, f'{m.text()} neighbours')
        check(st['gstatus'] == status and not st['committing_client'] and not st['committing_leader'],
              f'{m.text()} out of the commit')
        check(st['i_am_the_leader'] == (m == lid), f'{m.text()} leadership')
    lst = leader.state()
    check(lst['commit_broadcast_num_recvd'] == len(mayors) and not lst['Tcommitbroadcastack'],
          'the leader heard every mayor')
    for mayor in mayors:
        st = cluster.by_addr[mayor.addr].state()
        check(st['commit_num_recvd'] == st['commit_num_sent'] and not st['Tcommitack'], f'{mayor.text()} heard all')
    return ids, gid


def main():
    driver = sys.argv[1]
    with tempfile.TemporaryDirectory() as logdir:
        # Two subnets; by priority 10.0.0.1 < 10.0.1.1 < 10.0.0.2 < 10.0.1.2 < 10.0.1.3.
        names = ['10.0.0.1', '10.0.0.2', '10.0.1.1', '10.0.1.2', '10.0.1.3']
        cluster = Cluster(driver, names, logdir)
        order = sorted(cluster.nodes, key=lambda n: priority(n.name))
        leader = order[-1]
        check(leader.name == '10.0.1.3', 'the leader has the highest fourth octet')
        ids = [n.id() for n in order]

        # 1. The first round: an unstable group of all five.
        start = len(cluster.wire)
        cluster.run(leader, 'propose ' + ' '.join(f'{i.addr:x}:{i.inst:x}' for i in ids))
        ids, gid = expect_round(cluster, leader, ids, start, UNSTABLE, set())

        # 2. Becoming stable: committed again, as a stable group under a new id.
        start = len(cluster.wire)
        cluster.run(leader, 'stable')
        ids, gid = expect_round(cluster, leader, ids, start, STABLE, set())
        for n in cluster.nodes:
            check([Id(*x) for x in n.state()['last_stable']] == ids, f'{n.name} remembers the stable group')

        # 3. 10.0.0.2 falls silent; the others form a group without it. Their PTCs say
        #    that each was in the leader's last stable group.
        silent = cluster.by_addr[ip_word('10.0.0.2')]
        cluster.drop = lambda s, p, d: s is silent or d is silent
        rest = [i for i in ids if i.addr != silent.addr]
        start = len(cluster.wire)
        cluster.run(leader, 'propose ' + ' '.join(f'{i.addr:x}:{i.inst:x}' for i in rest))
        ids, gid = expect_round(cluster, leader, rest, start, STABLE, {i.addr for i in rest})
        check(Id(*silent.state()['my_gid']) != gid, 'the silent adapter is not in the new group')
        cluster.drop = lambda s, p, d: False

        # 4. The first mayor of 10.0.1.0/24 loses its answer to the leader: the re-send
        #    goes to the next member of that subnet, which relays and answers.
        lost = []

        def lose_first_answer(s, p, d):
            if p.kind == Kind.COMMIT_BROADCAST_ACK and p.from_id.addr == ip_word('10.0.1.1') and not lost:
                lost.append(p)
                return True
            return False
        cluster.drop = lose_first_answer
        start = len(cluster.wire)
        leader.cmd('set grace 60')
        cluster.run(leader, 'stable')
        st = leader.state()
        check(st['Tcommitbroadcastack'] and st['commit_broadcast_num_recvd'] == 1, 'one mayor is missing')
        resend = len(cluster.wire)
        cluster.run(leader, 'tick 2100000')
        again = sent_of(cluster.wire, Kind.COMMIT_BROADCAST, resend)
        check([p.to_id.addr for _, p in again] == [ip_word('10.0.1.2')], 'the re-send picks the next mayor')
        # It carries what is left of the leader's 60 s reachability grace: 56.9 s, as the
        # new group id waited a second (the last one was made in this second) and the
        # tick moved 2.1 s.
        check([decode_body(p.kind, p.body).grace for _, p in again] == [(56, 900000)], 'the grace that remains')
        relayed = [p for s, p in sent_of(cluster.wire, Kind.COMMIT, resend) if s.addr == ip_word('10.0.1.2')]
        check(len(relayed) == 3 and all(decode_body(p.kind, p.body).grace == (56, 900000) for p in relayed),
              'the new mayor passes the grace on')
        st = leader.state()
        check(not st['Tcommitbroadcastack'] and st['commit_broadcast_num_recvd'] == 2, 'the new mayor answered')
        new_mayor = cluster.by_addr[ip_word('10.0.1.2')].state()
        check(new_mayor['commit_num_recvd'] == new_mayor['commit_num_sent'] == 3, 'the new mayor heard its subnet')
        cluster.close()

        # 5. Sixteen members on one subnet: the mayor relays the COMMIT as one broadcast.
        names = [f'10.0.2.{i}' for i in range(1, 17)]
        cluster = Cluster(driver, names, logdir)
        order = sorted(cluster.nodes, key=lambda n: priority(n.name))
        leader = order[-1]
        ids = [n.id() for n in order]
        start = len(cluster.wire)
        cluster.run(leader, 'propose ' + ' '.join(f'{i.addr:x}:{i.inst:x}' for i in ids))
        mayor = order[0]
        relayed = [p for s, p in sent_of(cluster.wire, Kind.COMMIT, start) if s is mayor]
        check([p.to_id for p in relayed] == [Id(ip_word('10.0.2.255'), mayor.id().inst)] * 2,
              'one COMMIT to the subnet broadcast address, with the mayor\'s instance, and its own copy')
        for n in cluster.nodes:
            st = n.state()
            check(len(st['group']) == 16 and not st['committing_client'], f'{n.name} took the group')
        st = mayor.state()
        check(st['commit_num_sent'] == 16 and st['commit_num_recvd'] == 16, 'the mayor heard all sixteen')
        cluster.close()
    for f in FAULTS:
        print(f)
    return 1 if FAULTS else 0


if __name__ == '__main__':
    sys.exit(main())
