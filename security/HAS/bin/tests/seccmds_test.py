#!/usr/bin/env python3
"""The security commands on a harnessed host: hostpair, trusthosts, typedkeys (and
aclprune when it is built), their files, modes and messages. OpenSSL reads the RSA
public key that hostpair makes; strace watches the modes of the private key file."""
import os, re, shutil, subprocess, sys, tempfile

# SECCMD_BIN: the programs of another build (the sanitizer one) in place of the stage's.
BIN = os.environ.get("SECCMD_BIN", "/usr/sbin/kestiv/bin")
failures = []


def run(*argv, stdin=None):
    p = subprocess.run([os.path.join(BIN, argv[0])] + list(argv[1:]), capture_output=True,
                       text=True, stdin=stdin or subprocess.DEVNULL)
    return p.returncode, p.stdout, p.stderr


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def expect(argv, code, out=(), err=(), no_out=()):
    rc, o, e = run(*argv)
    check(rc == code, f"{argv}: exit {rc}, expected {code}\n{o}{e}")
    for s in out:
        check(s in o, f"{argv}: stdout lacks {s!r}:\n{o}")
    for s in err:
        check(s in e, f"{argv}: stderr lacks {s!r}:\n{e}")
    for s in no_out:
        check(s not in o, f"{argv}: stdout has {s!r}:\n{o}")
    return o, e


def mode(path):
    return oct(os.stat(path).st_mode & 0o7777)[2:]


def pem_bits(token_hex):
    """Reads the token's key (form 0x12: bits, modulus, counted exponent) into a
    DER SubjectPublicKeyInfo and asks OpenSSL what it holds."""
    key = bytes.fromhex(token_hex)
    check(key[0] == 0x12, f"public key form {key[0]:#x}")
    bits = int.from_bytes(key[1:3], "big")
    k = (bits + 7) // 8
    n = int.from_bytes(key[3:3 + k], "big")
    elen = key[3 + k]
    e = int.from_bytes(key[4 + k:4 + k + elen], "big")

    def der(tag, body):
        ln = len(body)
        if ln < 128:
            return bytes([tag, ln]) + body
        lb = ln.to_bytes((ln.bit_length() + 7) // 8, "big")
        return bytes([tag, 0x80 | len(lb)]) + lb + body

    def integer(v):
        b = v.to_bytes(v.bit_length() // 8 + 1, "big")
        return der(0x02, b)

    rsa = der(0x30, integer(n) + integer(e))
    algo = der(0x30, bytes.fromhex("06092a864886f70d0101010500"))
    spki = der(0x30, algo + der(0x03, b"\0" + rsa))
    p = subprocess.run(["openssl", "rsa", "-pubin", "-inform", "DER", "-noout", "-text"],
                       input=spki, capture_output=True)
    return p.stdout.decode() + p.stderr.decode(), n, e


def test_hostpair(t):
    q, p = os.path.join(t, "q"), os.path.join(t, "p")
    expect(["hostpair", "-n", "-m", "RSA512", "-q", q, "-p", p], 0)
    check((mode(q), mode(p)) == ("400", "444"), f"modes {mode(q)} {mode(p)}")
    before = (open(q, "rb").read(), open(p, "rb").read())
    # The files exist: no -f leaves both as they were.
    o, e = expect(["hostpair", "-n", "-q", q, "-p", p], 4,
                  err=["2650-966 hostpair Failure: The private key file already exists on\n"
                       "this system.  As a precaution", "'-f' option."])
    check((open(q, "rb").read(), open(p, "rb").read()) == before, "files changed without -f")
    out, _ = expect(["hostpair", "-d", "-p", p], 0, out=["\n(generation method: rsa512)\n"])
    token = out.split("\n")[0]
    text, n, e = pem_bits(token)
    check("Public-Key: (512 bit)" in text, f"openssl: {text}")
    # The private key (form 0x11: modulus and private exponent) undoes the public one.
    key = open(q, "rb").read()[12:]
    check(key[0] == 0x11 and int.from_bytes(key[1:3], "big") == 512, "private key form")
    d = int.from_bytes(key[3 + 64:3 + 128], "big")
    check(int.from_bytes(key[3:3 + 64], "big") == n, "the files' moduli differ")
    check(pow(pow(123456789, e, n), d, n) == 123456789, "the key pair does not invert")

    # -f replaces both through new files; the private one is never above 0600.
    trace = os.path.join(t, "trace")
    r = subprocess.run(["strace", "-f", "-y", "-o", trace, "-e",
                        "trace=openat,open,creat,chmod,fchmod,fchmodat",
                        os.path.join(BIN, "hostpair"), "-n", "-f", "-q", q, "-p", p],
                       capture_output=True, text=True,
                       # The leak checker cannot run under a tracer (a sanitizer build).
                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    check(r.returncode == 0, f"hostpair -n -f: {r.returncode} {r.stderr}")
    seen = 0
    for line in open(trace):
        # The key file itself, or its new file (opened beside it by name in its directory).
        if (q not in line and '"q.zt' not in line) or p + "." in line:
            continue
        for m in re.findall(r"\b0[0-7]{3,4}\b", line):
            seen += 1
            check(int(m, 8) & 0o077 == 0, f"private key mode {m}: {line.strip()}")
    check(seen >= 2, f"strace saw {seen} modes of the private file")
    check((mode(q), mode(p)) == ("400", "444"), f"modes after -f {mode(q)} {mode(p)}")
    check(open(q, "rb").read() != before[0], "-f kept the old key")
    check(sorted(os.listdir(t)) == ["p", "q", "trace"], f"left behind: {os.listdir(t)}")
    out2, _ = expect(["hostpair", "-d", "-p", p], 0, out=["(generation method: rsa1024)"])
    check("Public-Key: (1024 bit)" in pem_bits(out2.split("\n")[0])[0], "rsa1024 key size")

    x = os.path.join(t, "x")
    table = [
        ([], 4, ["2650-961", "Syntax:"]),
        (["-n", "-m", "rsa-512", "-q", x + "q", "-p", x + "p"], 4, ["2650-965", "\t rsa-512\n"]),
        (["-n", "-i"], 4, ["2650-963", "\t -i and -n\n"]),
        (["-d", "-i"], 4, ["2650-963", "\t -d and -i\n"]),
        (["-d", "-n"], 4, ["2650-963", "\t -d and -n\n"]),
        (["-q", "a", "-q", "b", "-n"], 4, ["2650-962", "\t -q\n"]),
        (["-z"], 4, ["2650-964"]),
        (["-m"], 4, ["2650-964"]),
        (["-f"], 4, ["2650-961"]),
        (["-d", "-p", os.path.join(t, "none", "p")], 21, ["2650-979", t + "/none\n"]),
        (["-n", "-q", os.path.join(t, "none", "q"), "-p", x], 21, ["2650-972", t + "/none\n"]),
    ]
    for argv, code, err in table:
        expect(["hostpair"] + argv, code, err=err)
    check(not os.path.exists(x + "q") and not os.path.exists(x), "a refused run made files")
    expect(["hostpair", "-h"], 0, out=["hostpair: Generates keys", "-q privatekeyfile"])
    expect(["hostpair", "-i"], 0, out=["\t rsa512            \t RSA key generation method, 512-bit",
                                       "The default method used by this command is 'rsa1024'\n"])
    return token


def test_trusthosts(t, token):
    thl = os.path.join(t, "thl")
    open(thl, "w").close()
    ident = token  # the public key's bytes, as hostpair -d prints them
    expect(["trusthosts", "-a", "-n", "h1", "-m", "rsa1024", "-p", ident, "-f", thl], 0)
    out, _ = expect(["trusthosts", "-l", "-f", thl], 0)
    check(out == "trusthosts: Contents of trusted host list file:\n--------------------\n"
                 "Host name: h1\nIdentifier Generation Method: rsa1024\nIdentifier Value:\n"
                 + ident + "\n--------------------\n", f"listing:\n{out}")
    # A second add replaces; -a with -l prints the list after the change.
    expect(["trusthosts", "-a", "-l", "-n", "h1", "-m", "RSA512", "-p", "00ff", "-f", thl], 0,
           out=["Identifier Generation Method: rsa512\nIdentifier Value:\n00ff\n"], no_out=[ident])
    expect(["trusthosts", "-a", "-n", "a0", "-m", "rsa512", "-p", "0a", "-f", thl], 0)
    out, _ = expect(["trusthosts", "-l", "-f", thl], 0)
    check(out.index("Host name: a0") < out.index("Host name: h1"), "listing not sorted")
    expect(["trusthosts", "-d", "-n", "h1", "-f", thl], 0,
           out=["trusthosts: The following host was removed from the trusted host list:\n\th1\n"])
    expect(["trusthosts", "-d", "-n", "h1", "-f", thl], 16, err=["2650-989", "\th1\n"])
    expect(["trusthosts", "-d", "-l", "-n", "h1", "-f", thl], 16, no_out=["Contents"])
    table = [
        (["-a", "-n", "h1", "-p", "x"], 4,
         ["2650-991 trusthosts Failure: The '-m' option must be specified when\n"
          "using the '-a' option.\n", "Syntax:"]),
        (["-a", "-m", "rsa512", "-p", "00"], 4, ["The '-n' option must be specified when\nusing the '-a'"]),
        (["-d"], 4, ["The '-n' option must be specified when\nusing the '-d'"]),
        (["-l", "-m", "rsa512", "-m", "rsa512"], 4, ["2650-988", "\t -m\n"]),
        (["-a", "-d", "-n", "h"], 4, ["2650-990", "\t -a and -d\n"]),
        ([], 4, ["2650-987"]),
        (["-f", "-l"], 4, ["2650-994"]),
        (["-l", "-f", ""], 4, ["2650-994"]),
        (["-a", "-n", "h", "-m", "rsa-1", "-p", "00"], 4, ["2650-992", "\t rsa-1\n"]),
        (["-l", "-f", os.path.join(t, "missing")], 21, ["2650-986", "\t " + t + "\n"]),
        (["-a", "-n", "h", "-m", "rsa512", "-p", "0g", "-f", thl], 4, ["2650-983", "sec_set_host_token"]),
    ]
    for argv, code, err in table:
        expect(["trusthosts"] + argv, code, err=err)
    expect(["trusthosts", "-h"], 0, out=["trusthosts: Displays and modifies"])


def test_typedkeys(t):
    k = os.path.join(t, "k")
    add = ["typedkeys", "-a", "-f", k, "-t", "DES_MD5", "-k", "0123456789abcdef", "-v", "1"]
    expect(add, 0)
    check(mode(k) == "600", f"key file mode {mode(k)}")
    out, _ = expect(["typedkeys", "-l", "-f", k], 0,
                    out=["Number of keys in file: 1\n", "Active Key Version:     1\n",
                         "Key Value Length:       8\n", "Key Type Name:          des_md5\n",
                         "MD5 formatted message digests\n", "DES encryption of digests\n",
                         "Key File Path Name:     " + k + "\n"],
                    no_out=["0123456789abcdef", "0123456789ABCDEF"])
    check(out.startswith("=" * 50 + "\n") and out.endswith("=" * 50 + "\n"), out)
    expect(add, 9, err=["2650-563", "Key file path name: " + k, "Requested key version: 1\n"])
    expect(["typedkeys", "-d", "-f", k, "-v", "1"], 9, err=["2650-565"])
    expect(["typedkeys", "-a", "-f", k, "-t", "des_md5", "-k", "1032547698badcfe"], 0)
    expect(["typedkeys", "-a", "-f", k, "-t", "des_md5", "-k", "fedcba9876543210", "-v", "7"], 0)
    out, _ = expect(["typedkeys", "-l", "-f", k, "-v", "2"], 0,
                    out=["Key Version Number:     2\n", "Key Value Length:       8\n"],
                    no_out=["Key File Path Name", "Number of keys", "===="])
    expect(["typedkeys", "-l", "-f", k], 0,
           out=["Number of keys in file: 3\n", "Active Key Version:     7\n"])
    expect(["typedkeys", "-d", "-l", "-f", k, "-v", "2"], 0, out=["Number of keys in file: 2\n"])
    expect(["typedkeys", "-d", "-f", k, "-v", "2"], 9, err=["2650-567", "Requested version number: 2\n"])
    expect(["typedkeys", "-l", "-f", k, "-v", "2"], 9, err=["2650-567"])
    expect(["typedkeys", "-d", "-f", k, "-v", "1", "-t", "des_cbc"], 4, err=["2650-564"])
    expect(["typedkeys", "-a", "-f", k, "-t", "des_cbc", "-k", "0123456789abcdef"], 27, err=["2650-564"])
    cbc = os.path.join(t, "cbc")
    expect(["typedkeys", "-a", "-f", cbc, "-t", "DES_CBC", "-k", "0123456789abcdef"], 0)
    expect(["typedkeys", "-l", "-f", cbc], 0, out=["Key Type Name:          des_cbc\n",
                                                  "CBC formatted message digests\n"])
    x = os.path.join(t, "x")
    table = [
        (["-a", "-f", x, "-t", "des_md5", "-k", "123"], 4, ["2650-554"]),
        (["-a", "-f", x, "-t", "des_md5", "-k", "0g"], 4, ["2650-554"]),
        (["-a", "-f", x, "-t", "des_md5", "-k", "ab" * 1025], 4, ["2650-555"]),
        (["-a", "-f", x, "-t", "des-cbc", "-k", "00"], 4, ["2650-552"]),
        (["-a", "-f", x, "-t", "des_md5", "-k", "00", "-v", "1x"], 4, ["2650-553"]),
        (["-l", "-l"], 4, ["2650-549", "\t -l\n", "Syntax:"]),
        (["-a", "-d", "-f", x], 4, ["2650-551", "\t -a and -d\n"]),
        (["-a", "-f", x, "-t", "des_md5"], 4, ["2650-548"]),
        (["-d", "-f", x], 4, ["2650-548"]),
        ([], 4, ["2650-548", "Syntax:"]),
        (["-q", "-l", "-f", x], 4, ["2650-550"]),
        (["-l", "-f", x], 37, ["2650-561", "\t " + x + "\n"]),
    ]
    for argv, code, err in table:
        expect(["typedkeys"] + argv, code, err=err)
    check(not os.path.exists(x), "a refused add made the file")
    rc, o, e = run("typedkeys", "-h")
    check(rc == 0 and "typedkeys: Displays and manages" in e and o == "", f"-h: {rc} {o} {e}")


def test_catalogues(t):
    """A catalogue text is used where it asks for the built-in inserts, the built-in text
    where it does not; a locale name with a "/" counts as C."""
    src = os.path.join(t, "xx.msg")
    with open(src, "w") as f:
        f.write("$set 1\n20 KATALOG: required options not provided.\\n\n"
                "21 KATALOG %1$d %2$s\\n\n")
    os.makedirs("/usr/lib/nls/msg/xx", exist_ok=True)
    subprocess.run(["gencat", "/usr/lib/nls/msg/xx/zthas.cat", src], check=True)
    env = dict(os.environ, LANG="xx")
    env.pop("LC_MESSAGES", None)
    hp = os.path.join(BIN, "hostpair")
    r = subprocess.run([hp, "-f"], capture_output=True, text=True, env=env)
    check(r.stderr.startswith("KATALOG: required options"), f"catalogue text: {r.stderr[:80]!r}")
    r = subprocess.run([hp, "-q", "a", "-q", "b", "-n"], capture_output=True, text=True, env=env)
    check("KATALOG" not in r.stderr and "2650-962" in r.stderr and "\t -q\n" in r.stderr,
          f"a text of other inserts was used: {r.stderr[:80]!r}")
    os.makedirs(os.path.join(t, "xx"), exist_ok=True)
    shutil.copy("/usr/lib/nls/msg/xx/zthas.cat", os.path.join(t, "xx", "zthas.cat"))
    env["LANG"] = "../../../.." + t + "/xx"
    r = subprocess.run([hp, "-f"], capture_output=True, text=True, env=env)
    check(r.stderr.startswith("2650-961"), f"a locale path was followed: {r.stderr[:80]!r}")
    shutil.rmtree("/usr/lib/nls/msg/xx")


def main():
    t = tempfile.mkdtemp(prefix="seccmds.")
    try:
        for d in ("hp", "th", "tk", "cat"):
            os.mkdir(os.path.join(t, d))
        token = test_hostpair(t + "/hp")
        test_trusthosts(t + "/th", token)
        test_typedkeys(t + "/tk")
        test_catalogues(t + "/cat")
        if os.path.exists(os.path.join(BIN, "aclprune")):
            import seccmds_acl
            os.mkdir(t + "/acl")
            seccmds_acl.test_aclprune(t + "/acl", expect, check)
    finally:
        shutil.rmtree(t, ignore_errors=True)
    print(f"{len(failures)} failures" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.exit(main())
