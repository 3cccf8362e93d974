#!/usr/bin/env python3
"""hwcreds on a harnessed host through a pseudo-terminal (pexpect): the prompts with echo
off, stores, updates, mismatches, the end of input, the listing and queries by name and
address, the directory's mode, names that do not resolve or name no plain file, and the
stand-in libdecrypt.so turning a stored entry back into the typed password."""
import ctypes, os, re, select, stat, subprocess, sys, termios

import pexpect

# The stand-in libdecrypt.so of the sanitizer build needs the sanitizer's runtime first.
sys.path.insert(0, "/usr/lib/zt-test")
from zt_preload import sanitizer_runtime_first  # noqa: E402

sanitizer_runtime_first("/opt/nyl/lib/libdecrypt.so")

# SECCMD_BIN: the program of another build (the sanitizer one) in place of the stage's.
HW = os.path.join(os.environ.get("SECCMD_BIN", "/usr/sbin/kestiv/bin"), "hwcreds")
DIR = "/etc/opt/nyl/system_config/"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(*args, stdin=subprocess.DEVNULL):
    p = subprocess.run([HW] + list(args), capture_output=True, text=True, stdin=stdin)
    return p.returncode, p.stdout, p.stderr


def store(host, user, passwords, expect_end, code=0):
    """Types each password at its prompt; returns what the terminal showed."""
    child = pexpect.spawn(HW, [host, user], encoding="latin-1", timeout=30)
    shown = ""
    for i, pw in enumerate(passwords):
        child.expect_exact("Verifying, please re-enter password: " if i % 2 else "Password: ")
        shown += child.before + child.after
        child.sendline(pw)
    child.expect(expect_end)
    shown += child.before + child.after
    child.expect(pexpect.EOF)
    shown += child.before
    child.close()
    check(child.exitstatus == code, f"store {host} {user}: exit {child.exitstatus}\n{shown}")
    for pw in passwords:
        check(pw not in shown, f"the password {pw!r} was echoed:\n{shown}")
    return shown


def read_until(fd, text):
    got = b""
    while text not in got:
        r, _, _ = select.select([fd], [], [], 30)
        if not r:
            check(False, f"waiting for {text!r}, got {got!r}")
            break
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def decrypt(entry_bytes):
    lib = ctypes.CDLL("/opt/nyl/lib/libdecrypt.so")
    user, _, encrypted = entry_bytes.partition(b" ")
    out = ctypes.create_string_buffer(256)
    rc = lib.pw_decrypt(None, out, encrypted, len(encrypted))
    return rc, out.value.decode()


def main():
    with open("/etc/hosts", "a") as f:
        f.write("127.0.0.1 cp1\n10.9.8.7 cp2\n")
    # The first run makes the directory, exactly 0600.
    rc, out, err = run()
    check((rc, out, err) == (0, "", ""), f"empty listing: {rc} {out!r} {err!r}")
    check(stat.S_IMODE(os.stat(DIR).st_mode) == 0o600, "directory mode")

    shown = store("cp1", "admin", ["s3cret", "s3cret"], "hwcreds: Entry created.")
    check(re.search(r"Password: .*\r?\nVerifying, please re-enter password: ", shown, re.S),
          f"prompts: {shown!r}")
    entry = DIR + "127.0.0.1"
    check(stat.S_IMODE(os.stat(entry).st_mode) == 0o400, "entry mode")
    data = open(entry, "rb").read()
    check(data.startswith(b"admin ") and b"s3cret" not in data and b"\n" not in data[:6],
          f"entry {data!r}")
    check(decrypt(data) == (0, "s3cret"), f"pw_decrypt: {decrypt(data)}")
    check(os.path.exists(DIR + ".key"), "no key file")

    line = "127.0.0.1         admin\n"
    for args in [(), ("cp1",), ("127.0.0.1",)]:
        rc, out, _ = run(*args)
        check((rc, out) == (0, line), f"hwcreds {args}: {rc} {out!r}")

    # The same host again: updated, one file, nothing left beside it.
    store("127.0.0.1", "root", ["pw2", "pw2"], "hwcreds: Entry updated.")
    check(sorted(os.listdir(DIR)) == [".key", "127.0.0.1"], f"files: {os.listdir(DIR)}")
    check(decrypt(open(entry, "rb").read()) == (0, "pw2"), "updated password")

    # Two different passwords ask again.
    shown = store("cp2", "op", ["one", "two", "three", "three"], "hwcreds: Entry created.")
    check(re.search(r"\r?\nMismatch - try again\r?\n", shown), f"mismatch: {shown!r}")
    check(decrypt(open(DIR + "10.9.8.7", "rb").read()) == (0, "three"), "after the mismatch")

    # A name that does not resolve but is a plain file name is kept as typed.
    store("bmc-7", "u", ["qz9", "qz9"], "hwcreds: Entry created.")
    rc, out, _ = run()
    check(out == "10.9.8.7          op\n127.0.0.1         root\nbmc-7             u\n",
          f"listing: {out!r}")

    # The terminal's modes come back after a store; the end of input at a prompt (the
    # terminal hung up) ends the command with 2561-740, nothing stored.
    master, slave = os.openpty()
    before = termios.tcgetattr(master)
    proc = subprocess.Popen([HW, "cp2", "op"], stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True)
    os.close(slave)
    shown = read_until(master, b"Password: ")
    os.write(master, b"pw\n")
    shown += read_until(master, b"password: ")
    os.write(master, b"pw\n")
    shown += read_until(master, b"Entry updated.")
    check(proc.wait(timeout=30) == 0, f"store on a pty: {shown!r}")
    check(termios.tcgetattr(master) == before, "the terminal's modes were not restored")
    os.close(master)

    master, slave = os.openpty()
    proc = subprocess.Popen([HW, "cp9", "u"], stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True)
    os.close(slave)
    read_until(master, b"Password: ")
    os.write(master, b"half\n")
    read_until(master, b"password: ")
    os.close(master)
    check(proc.wait(timeout=30) == 1, "the end of input did not end the command with 1")
    check(not os.path.exists(DIR + "cp9"), "stored at the end of input")

    # A symbolic link where a fixed temporary name would be is never written through.
    open("/tmp/victim", "w").write("keep")
    os.symlink("/tmp/victim", entry + ".shadow")
    store("cp1", "admin", ["x", "x"], "hwcreds: Entry updated.")
    check(open("/tmp/victim").read() == "keep", "wrote through a link")
    os.unlink(entry + ".shadow")

    table = [
        (["h", "u"], 1, "hwcreds: 2561-742 Unable to set terminal echo state.\n"),
        (["../x", "u"], 1, 'hwcreds: 2561-737 Host name/IP address "../x" cannot be resolved.\n'),
        ([".hidden", "u"], 1, "2561-737"),
        (["nosuch"], 1, "hwcreds: 2561-736 Entry not found.\n"),
        (["-x"], 5, "hwcreds: 2561-739 Unrecognized flag: x\nhwcreds: 2561-738 Incorrect number"
                    " of arguments entered.\nhwcreds: Usage: hwcreds [-h]|[host_name|ip_address"
                    " [user_id]]\n"),
        (["a", "b", "c"], 5, "hwcreds: 2561-738 Incorrect number of arguments entered.\n"
                             "hwcreds: Usage:"),
        (["-h"], 0, "hwcreds: Usage: hwcreds [-h]|[host_name|ip_address [user_id]]\n"),
    ]
    for args, code, text in table:
        rc, out, err = run(*args)
        check(rc == code and text in err, f"hwcreds {args}: {rc} {err!r}")
    check(not os.path.exists(DIR + "h") and not os.path.exists("/etc/opt/nyl/x"),
          "a refused store left a file")

    os.chmod(DIR, 0o700)
    for args in [(), ("cp1",), ("cp1", "u")]:
        rc, out, err = run(*args)
        check(rc == 4 and err == "hwcreds: 2561-741 File access permissions for "
              "/etc/opt/nyl/system_config/ violated.\n", f"0700 {args}: {rc} {err!r}")
    print(f"{len(failures)} failures" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
