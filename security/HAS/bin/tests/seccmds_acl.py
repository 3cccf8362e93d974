"""aclprune's part of seccmds_test: stanzas removed through the agent's ACL file editor,
the backup copy, the verbose lines, the exit codes of a bad option, no arguments, an
invalid file and a file locked by another editor (flock, as the editor locks)."""
import fcntl, os, subprocess, time

ACL = """# the DIZ access control list
S1
\troot@LOCALHOST\t*\trw
\tLOCALHOST\t*\tr

S2
\tops@node1\tC\tr
S3
\troot@LOCALHOST\t*\trw
"""


def test_aclprune(t, expect, check):
    acl = os.path.join(t, "acl")
    with open(acl, "w") as f:
        f.write(ACL)
    expect(["aclprune", "-f", acl, "-v", "S1"], 0,
           out=[f'removing stanza "S1" from ACL file {acl}\n'
                f"success! Original file has been backed up to {acl}.orig\n"])
    now = open(acl).read()
    check("S1" not in now and "S2\n\tops@node1" in now and "# the DIZ" in now, f"after S1:\n{now}")
    check(open(acl + ".orig").read() == ACL, "the backup is not the file before")
    out, _ = expect(["aclprune", "-v", "-f", acl, "S3", "S2"], 0)
    check(out.index('"S3"') < out.index('"S2"'), f"order: {out}")
    check(open(acl).read().strip() == "# the DIZ access control list", open(acl).read())
    expect(["aclprune", "-f", acl, "S9"], 0, no_out=["removing"])
    rc = subprocess.run(["sh", "-c", "/usr/sbin/kestiv/bin/aclprune -x >/dev/null; echo $?"],
                        capture_output=True, text=True).stdout.strip()
    check(rc == "154", f"-x: the shell saw {rc}")
    table = [
        (["-x"], 154, ["\nRemoves entire stanzas from the DIZ ACL file.\n\nusage: ",
                       "default location /var/zt/cfg/ztdiz.acls\n"]),
        ([], 1, ["Removes entire stanzas"]),
        (["-h"], 0, ["666 - bad arguments\n"]),
        (["-f"], 154, ["Removes entire stanzas"]),
        (["-v", "-f", acl], 0, [f"success! Original file has been backed up to {acl}.orig\n"]),
    ]
    for argv, code, out in table:
        expect(["aclprune"] + argv, code, out=out)
    bad = os.path.join(t, "no", "acl")
    o, _ = expect(["aclprune", "-f", bad, "S1"], 1)
    check(o == "", f"an invalid file without -v printed {o!r}")
    expect(["aclprune", "-v", "-f", bad, "S1"], 1, out=[f'File "{bad}" not valid\n'])
    # Another editor holds the file: 2 after the editor's wait, the file as it was.
    with open(acl, "w") as f:
        f.write(ACL)
    holder = open(acl)
    fcntl.flock(holder, fcntl.LOCK_EX)
    expect(["aclprune", "-f", acl, "S1"], 2)
    fcntl.flock(holder, fcntl.LOCK_UN)
    holder.close()
    check(open(acl).read() == ACL, "changed while locked")
