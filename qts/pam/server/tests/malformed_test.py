#!/usr/bin/env python3
"""Packets that do not hold what they claim, built with the independent Python reading
of the formats (qts/pam/tests/tpsvwire) and fed to one daemon's process_message_3p
(tpsv_proto_node): each must be dropped and counted in numInvalidMesg, reach no
handler, send nothing and end nothing. A few well-formed packets beside them must pass.

    malformed_test.py TPSV_PROTO_NODE
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.environ.get('ZT_SOURCE_DIR', '.'), 'qts/pam/tests'))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proto_node import ProtoNode  # noqa: E402
from tpsvwire.bodies import encode_config, encode_ids, grace_section, ConfigEntry  # noqa: E402
from tpsvwire.packet import Id, Kind, Packet, ip_word  # noqa: E402

ME = '10.0.0.1'
PEER = Id(ip_word('10.0.0.2'), 1700000000 | 8 << 27)
GROUP = Id(ip_word('10.0.0.2'), 1699999990 | 8 << 27)
# Calls the acceptance checks make before any handler.
CHECKS = {'check_diff_mach_inst', 'refresh_quiesce_must_ignore_message'}


def words(*w):
    return struct.pack(f'<{len(w)}i', *w)


def entry(n):
    return ConfigEntry('en0', 16 * n, 0, ip_word(f'10.0.0.{n}'), ip_word(f'10.0.0.{n}'))


TWO = encode_ids([PEER, GROUP])


def cases(my_id):
    def packet(kind, body=b'', length=None, status=1, vers=(1, 6)):
        return Packet(kind, body, length=length, vers=vers, from_id=PEER, from_group=GROUP, to_id=my_id,
                      to_group=GROUP, status=status).encode()

    ids = encode_ids([PEER])
    return [
        # (why, bytes, dropped)
        ('len above the bytes received', packet(Kind.DISSOLVE_GROUP, b'\0' * 40, length=100), True),
        ('len above 9488', packet(Kind.DISSOLVE_GROUP, b'\0' * 9488, length=9489)[:76 + 9488], True),
        ('a negative len', packet(Kind.DISSOLVE_GROUP, b'', length=-1), True),
        ('a header cut short', packet(Kind.DISSOLVE_GROUP)[:60], True),
        ('a PING shorter than 16 bytes', packet(Kind.PING, TWO[:12]), True),
        ('a PING shorter than its second id', packet(Kind.PING, TWO[:16]), True),
        ('last_id 1025', packet(Kind.COMMIT, words(1025) + b'\0' * 8 * 1026), True),
        ('an id array past len', packet(Kind.COMMIT, words(3) + ids[4:] * 2), True),
        ('a commit of no member', packet(Kind.COMMIT, words(-1)), True),
        ('last_id -2', packet(Kind.COMMIT_BROADCAST, words(-2)), True),
        ('last_node 64', packet(Kind.PTC, words(64) + b''.join(entry(1).encode() for _ in range(65))), True),
        ('configuration entries past len', packet(Kind.PTC, words(2) + entry(1).encode() + entry(2).encode()), True),
        ('a cut grace section', packet(Kind.COMMIT, ids + grace_section(30)[:12]), True),
        ('a grace of negative seconds', packet(Kind.COMMIT, ids + grace_section(-5)), True),
        ('a grace of a million microseconds', packet(Kind.COMMIT, ids + grace_section(1, 1000000)), True),
        ('a section head cut', packet(Kind.COMMIT, ids + words(7)), True),
        ('a grace request with a cut section', packet(Kind.GRACE_REQUEST, grace_section(30)[:12]), True),
        ('a msg_len above len', packet(Kind.GROUP_CONNECTIVITY_BROADCAST, words(1, 100) + b'\0' * 12), True),
        ('a negative msg_len', packet(Kind.GROUP_CONNECTIVITY_BROADCAST, words(1, -4) + b'\0' * 12), True),
        ('a PING_BROADCAST shorter than a PING', packet(Kind.PING_BROADCAST, TWO[:16]), True),
        ('a configuration broadcast of 65 entries', packet(Kind.ADAPTER_CONFIGURATION_BROADCAST,
                                                            GROUP.encode() + words(1, 64) + b'\0' * 20 * 65), True),
        ('a configuration broadcast past len', packet(Kind.ADAPTER_CONFIGURATION_BROADCAST,
                                                       GROUP.encode() + words(1, 3) + entry(1).encode()), True),
        ('a proclaim whose adapter record is cut', packet(Kind.GROUP_PROCLAIM, TWO + b'\0' * 50), True),
        ('a proclaim array past len', packet(Kind.GROUP_PROCLAIM, words(5) + TWO[4:]), True),
        ('a node connectivity array past len', packet(Kind.NODE_CONNECTIVITY, words(16) + b'\0' * 40), True),
        ('a 1.0 join whose array passes len', packet(Kind.JOIN_REQUEST, words(9) + ids[4:], vers=(1, 0)), True),
        ('a group status of 7', packet(Kind.DISSOLVE_GROUP, status=7), True),
        # Well-formed neighbours of the cases above: taken.
        ('a PING of 20 bytes', packet(Kind.PING, TWO), False),
        ('a commit with its grace', packet(Kind.COMMIT, ids + grace_section(30)), False),
        ('a PTC of two entries', packet(Kind.PTC, encode_config([entry(1), entry(2)])), False),
        ('a msg_len of the whole body', packet(Kind.GROUP_CONNECTIVITY_BROADCAST, words(1, 20) + b'\0' * 12), False),
        ('a proclaim with its 112-byte record', packet(Kind.GROUP_PROCLAIM, TWO + b'\0' * 112), False),
    ]


STRANGER = Id(ip_word('10.0.0.9'), 1700000000 | 8 << 27)


def measured_cases(my_id):
    """Bodies the membership handlers measure themselves: the handler is reached, drops
    the packet and counts it once, sends nothing and leaves the state as it was. Then
    packets from a sender the configuration does not hold, dropped before any handler
    without being counted."""
    def packet(kind, body=b'', sender=PEER, requestor=None):
        return Packet(kind, body, from_id=sender, from_group=GROUP, to_id=my_id, to_group=GROUP, status=1,
                      requestor=sender.addr if requestor is None else requestor).encode()

    ids = encode_ids([PEER])
    entries = encode_config([entry(2)])
    return [
        # (why, bytes, the handler reached, counted)
        ('a join of 1026 ids', packet(Kind.JOIN_REQUEST, words(1025) + PEER.encode() * 1026), 'handle_join_3p', True),
        ('a join of no id', packet(Kind.JOIN_REQUEST, words(-1)), 'handle_join_3p', True),
        ('a join whose ids pass len', packet(Kind.JOIN_REQUEST, words(2) + PEER.encode()), 'handle_join_3p', True),
        ('a join of 65 entries', packet(Kind.JOIN_REQUEST, ids + words(64) + entry(2).encode() * 65),
         'handle_join_3p', True),
        ('a join whose entries pass len', packet(Kind.JOIN_REQUEST, ids + words(3) + entry(2).encode()),
         'handle_join_3p', True),
        ('a join cut inside its entry count', packet(Kind.JOIN_REQUEST, ids + entries[:2]), 'handle_join_3p', True),
        ('a grace record sent as a join', packet(Kind.JOIN_REQUEST, grace_section(30)), 'handle_join_3p', True),
        ('a 4-byte death in family', packet(Kind.DEATH_IN_FAMILY, PEER.encode()[:4]), 'handle_death_3p', True),
        ('an empty death in family', packet(Kind.DEATH_IN_FAMILY), 'handle_death_3p', True),
        ('a heartbeat grace record cut at 12 bytes', packet(Kind.HEART_BEAT, words(1699999990, 0, 5)),
         'handle_heartbeat', True),
        ('a heartbeat of one byte', packet(Kind.HEART_BEAT, b'\1'), 'handle_heartbeat', True),
        ('a grace request of negative seconds', packet(Kind.GRACE_REQUEST, grace_section(-1)), None, True),
        ('a grace request of a million microseconds', packet(Kind.GRACE_REQUEST, grace_section(0, 1000000)),
         None, True),
        ('a death in family body sent as a heartbeat', packet(Kind.HEART_BEAT, PEER.encode()), 'handle_heartbeat',
         True),
        ('an adapter record alone as a proclaim', packet(Kind.GROUP_PROCLAIM, words(4) + b'\0' * 108), None, True),
        ('a join from an unconfigured sender', packet(Kind.JOIN_REQUEST, ids + entries, STRANGER), None, False),
        ('a heartbeat from an unconfigured sender for another', packet(Kind.HEART_BEAT, b'', STRANGER,
                                                                        ip_word('10.0.0.8')), None, False),
        ('a proclaim from an unconfigured sender', packet(Kind.GROUP_PROCLAIM, encode_ids([STRANGER, GROUP]),
                                                          STRANGER), None, False),
        ('a death in family from an unconfigured sender', packet(Kind.DEATH_IN_FAMILY, PEER.encode(), STRANGER),
         None, False),
    ]


def check_measured(node, faults):
    """The second table: each packet refused as its row says, nothing sent, the state
    unchanged; a configured sender's address as requestor lets the stranger's packet in.
    It starts on a fresh network: the first table's PTC left a commit running."""
    cmd = node.cmd
    cmd(f'net 0 {ME} 10.0.0.2 10.0.0.3')
    for why, raw, handler, counted in measured_cases(Id(*node.state()['my_id'])):
        before, invalid_before = node.state(), cmd('state')[2]
        sent, calls, invalid, _ = cmd('packet ' + raw.hex())
        handlers = [c for c in calls if c not in CHECKS]
        want = [handler] if handler else []
        if invalid != invalid_before + (1 if counted else 0) or handlers != want or sent or node.local:
            faults.append(f'{why}: invalid {invalid} (was {invalid_before}), handlers {handlers}, '
                          f'{len(sent) + len(node.local)} sent')
        if node.state() != before:
            faults.append(f'{why}: the state changed')
    # The neighbour of the unconfigured rows: relayed for a configured adapter, taken.
    raw = Packet(Kind.DEATH_IN_FAMILY, PEER.encode(), from_id=STRANGER, from_group=GROUP,
                 to_id=Id(*node.state()['my_id']), to_group=GROUP, status=1, requestor=PEER.addr).encode()
    calls = cmd('packet ' + raw.hex())[1]
    if 'handle_death_3p' not in calls:
        faults.append(f'a death in family relayed for a configured adapter: handlers {calls}')


def main():
    node = ProtoNode(sys.argv[1])
    cmd = node.cmd
    faults = []
    cmd(f'net 0 {ME} 10.0.0.2 10.0.0.3')
    counted = 0
    for why, raw, dropped in cases(Id(*node.state()['my_id'])):
        sent, calls, invalid, _ = cmd('packet ' + raw.hex())
        handlers = [c for c in calls if c not in CHECKS]
        if dropped:
            ok = invalid == counted + 1 and not handlers and not sent
        else:
            ok = invalid == counted
        if not ok:
            faults.append(f'{why}: invalid {invalid} (was {counted}), handlers {handlers}, {len(sent)} sent')
        counted = invalid
    check_measured(node, faults)
    # Still alive and answering, and it ends as it should.
    if cmd('state')[3] is None:
        faults.append('no state after the table')
    if node.quit() != 0:
        faults.append(f'exit status {node.p.returncode}')
    for f in faults:
        print('FAULT:', f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
