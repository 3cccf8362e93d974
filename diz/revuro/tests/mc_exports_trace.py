"""The trace half of mc_exports_test: `mcprobe all` called every function of the header
once, with "API" of "_MCA" at level 4; every traced function must have left its entry
data record (E+1: one item per argument) and its exit data record (E+3: the result
first), in the order of the calls, and the untraced families nothing. Every failure
names its function.

    mc_exports_trace.py MC_API_H MCPROBE_OUTPUT TRACE_FILE
"""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.environ["ZT_SOURCE_DIR"], "trace", "tests"))
import trfile  # noqa: E402

# E of each traced single function.
SINGLES = {
    "mc_start_session_1": 5, "mc_end_session_1": 9, "mc_get_descriptor_1": 13,
    "mc_free_descriptor_1": 17, "mc_dispatch_1": 21, "mc_start_cmd_grp_1": 25,
    "mc_cancel_cmd_grp_1": 29, "mc_send_cmd_grp_1": 33, "mc_send_cmd_grp_wait_1": 37,
    "mc_free_response_1": 41, "mc_start_session_2": 799, "mc_session_status_2": 926,
}
# E of each traced family, by its _bp member; _ap is E+4, _bc E+8, _ac E+12.
FAMILIES = {
    "mc_reg_event_select_bp_1": 45, "mc_reg_event_handle_bp_1": 61,
    "mc_reg_class_event_bp_1": 77, "mc_unreg_event_bp_1": 93,
    "mc_enumerate_resources_bp_1": 109, "mc_query_p_select_bp_1": 125,
    "mc_query_d_select_bp_1": 141, "mc_query_p_handle_bp_1": 157,
    "mc_query_d_handle_bp_1": 173, "mc_class_query_p_bp_1": 189,
    "mc_class_query_d_bp_1": 205, "mc_qdef_resource_class_bp_1": 221,
    "mc_qdef_p_attribute_bp_1": 237, "mc_qdef_d_attribute_bp_1": 253,
    "mc_qdef_sbs_bp_1": 269, "mc_qdef_sd_bp_1": 285, "mc_qdef_valid_values_bp_1": 301,
    "mc_qdef_actions_bp_1": 317, "mc_qdef_err_inject_bp_1": 333,
    "mc_qdef_dependencies_bp_1": 349, "mc_define_resource_bp_1": 365,
    "mc_undefine_resource_bp_1": 381, "mc_refresh_config_bp_1": 397,
    "mc_do_integrity_check_bp_1": 413, "mc_set_select_bp_1": 429,
    "mc_set_handle_bp_1": 445, "mc_class_set_bp_1": 461, "mc_invoke_action_bp_1": 477,
    "mc_invoke_class_action_bp_1": 493, "mc_online_bp_1": 509, "mc_offline_bp_1": 525,
    "mc_reset_bp_1": 541, "mc_validate_rsrc_hndl_bp_1": 557,
    "mc_get_control_log_bp_1": 573, "mc_reg_event_select_bp_2": 804,
    "mc_reg_event_handle_bp_2": 820, "mc_online_bp_2": 840, "mc_offline_bp_2": 857,
    "mc_query_event_bp_2": 874, "mc_reset_bp_2": 894, "mc_invoke_class_action_bp_2": 910,
}
# Families that only report they are not supported, with no trace point at all.
UNTRACED = ["mc_enum_constraints_bp_1", "mc_define_constraint_bp_1",
            "mc_undefine_constraint_bp_1", "mc_constraint_advisory_bp_1",
            "mc_inject_error_bp_1"]
VARIANTS = ("bp", "ap", "bc", "ac")
POINTER = struct.calcsize("P")


def variants(bp_name):
    head, tail = bp_name.rsplit("_bp_", 1)
    return ["%s_%s_%s" % (head, v, tail) for v in VARIANTS]


def record_ids():
    """Function name -> E, or None for an untraced one."""
    ids = dict(SINGLES)
    for bp, e in FAMILIES.items():
        for i, name in enumerate(variants(bp)):
            ids[name] = e + 4 * i
    for bp in UNTRACED:
        for name in variants(bp):
            ids[name] = None
    return ids


def item_size(param):
    """The bytes of an argument's item in the entry record: a pointer its own width, a
    resource handle by value 20, every other value 4."""
    param = " ".join(param.split())
    kind = param.rsplit(" ", 1)[0]
    if "*" in param or re.search(r"_cb(_\d)?_t$", kind):
        return POINTER
    return 20 if kind == "zt_resource_handle_t" else 4


def prototypes(header):
    """Name -> the item sizes of its arguments, parsed from the header's prototypes."""
    text = re.sub(r"/\*.*?\*/", "", open(header).read(), flags=re.S)
    out = {}
    for m in re.finditer(r"^ZT_EXPORT\s+int\s+(mc_[a-z0-9_]+)\s*\(([^)]*)\)\s*;", text, re.M):
        params = [p for p in m.group(2).split(",") if p.strip() != "void"]
        out[m.group(1)] = [item_size(p) for p in params]
    return out


def probe_calls(path):
    """The (function, result) pairs mcprobe printed, in order."""
    calls, name = [], None
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("call="):
            name = line[5:]
        elif line.startswith("result=") and name is not None:
            calls.append((name, int(line[7:])))
            name = None
    return calls


def stray(records, between, beside, ids, owner, where):
    """Failures for records out of place: each charged to the function whose identifier it
    is, else to the untraced calls made where they lie (or to the calls beside them)."""
    untraced = [n for n, _ in between if ids.get(n) is None] or beside
    charged = {}
    for r in records:
        charged.setdefault(owner.get(r.trace_id, ", ".join(untraced)), []).append(r.trace_id)
    return ["%s: records %s %s" % (who, got, where) for who, got in charged.items()]


def main():
    header, probe_out, trace = sys.argv[1:4]
    protos = prototypes(header)
    calls = probe_calls(probe_out)
    ids = record_ids()
    owner = {e + i: n for n, e in ids.items() if e is not None for i in range(4)}
    failures = []

    called = [n for n, _ in calls]
    for name in sorted(protos):
        if name not in ids:
            failures.append("%s: no record identifiers known (neither traced nor untraced)" % name)
        if called.count(name) != 1:
            failures.append("%s: called %d times by mcprobe all, not once" % (name, called.count(name)))
    for name in sorted(set(called) - set(protos)):
        failures.append("%s: called by mcprobe all but not in the header" % name)

    _, records = trfile.ring(trfile.read(trace))
    records = [r for r in records if r.component == "_MCA"]
    traced = sum(1 for n in protos if ids.get(n) is not None)
    print("calls %d, traced %d, untraced %d, _MCA records %d"
          % (len(calls), traced, len(protos) - traced, len(records)))

    # Walk the records along the calls: each traced call's entry then exit; whatever
    # lies elsewhere is charged to the calls it came between.
    j, last = 0, -1
    for index, (name, result) in enumerate(calls):
        e = ids.get(name)
        if e is None or name not in protos:
            continue
        for kind, rid in (("entry", e + 1), ("exit", e + 3)):
            k = next((i for i in range(j, len(records)) if records[i].trace_id == rid), None)
            if k is None:
                failures.append("%s: no %s record %d" % (name, kind, rid))
                continue
            if k > j:
                beside = [n for n, _ in calls[max(last, 0):index + 1]]
                failures += stray(records[j:k], calls[last + 1:index], beside, ids, owner,
                                  "before the %s record of %s" % (kind, name))
            r, j = records[k], k + 1
            if r.type != trfile.DATA:
                failures.append("%s: %s record %d is of type %d" % (name, kind, rid, r.type))
                continue
            sizes = [len(b) for b in r.blocks()]
            if kind == "entry" and sizes != protos[name]:
                failures.append("%s: entry items of %s bytes, the arguments want %s"
                                % (name, sizes, protos[name]))
            if kind == "exit" and (not r.blocks() or r.blocks()[0] != struct.pack("<i", result)):
                failures.append("%s: exit record does not begin with the result %d" % (name, result))
        last = index
    if j < len(records):
        failures += stray(records[j:], calls[last + 1:], [calls[last][0]] if calls else [], ids, owner,
                          "after the last traced call")

    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
