"""Prints as hex the request gswire/supp.py lays out for the fields given:
request_bytes.py GSWIRE_DIR prime MG NODE SEQ LEVEL PNODE PINST PSERIAL PCLIENT PSUPP
request_bytes.py GSWIRE_DIR reflection MG NODE SEQ LEVEL PNODE PINST PSERIAL PCLIENT PSUPP PHASES LIMIT HEXVALUE"""
import sys

sys.path.insert(0, sys.argv[1])
import supp  # noqa: E402

kind = sys.argv[2]
mg, node, seq, level, pnode, pinst, pserial, pcl, psl = (int(a) for a in sys.argv[3:12])
proposer = supp.Id(pnode, pinst, pserial, pcl, psl)
if kind == "prime":
    h = supp.Header(mg, supp.PRIME_REQUEST, supp.REQUEST_OF[supp.PRIME_REQUEST], node, seq, level, proposer)
    print(supp.prime_request(h).hex())
else:
    h = supp.Header(mg, supp.SOURCE_REFLECTION, supp.REQUEST_OF[supp.SOURCE_REFLECTION], node, seq, level, proposer)
    print(supp.state_request(h, int(sys.argv[12]), int(sys.argv[13]), bytes.fromhex(sys.argv[14])).hex())
