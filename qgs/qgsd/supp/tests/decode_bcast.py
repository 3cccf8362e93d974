"""Prints one line of a protocol broadcast as gswire/supp.py reads it (the fields the
broadcast tests compare): decode_bcast.py GSWIRE_DIR FILE."""
import sys

sys.path.insert(0, sys.argv[1])
import supp  # noqa: E402


def hexed(v):
    return "-" if v is None else v.hex()


with open(sys.argv[2], "rb") as fh:
    m = supp.Bcast.decode(fh.read())
announced = "-" if m.announced is None else ",".join(str(i) for i in m.announced)
print(f"type={m.header.type} phases={m.phases} phase={m.phase} contents={m.contents()} "
      f"proposed={hexed(m.proposed_state)} pbm={hexed(m.pbm)} source={hexed(m.source_state)} "
      f"announced={announced}")
