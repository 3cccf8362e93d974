#!/usr/bin/python3
"""Stand-in, for tests only, for the topology daemon's control command, which the daemon
runs as "tpsvctrl -r" when a peer's packet carries another configuration instance. It
appends one line to /var/zt-test/tpsvctrl.log: its arguments, "-r". The
daemon closes its standard output and error first, so the file is all a test can read.

With -r it then takes the cluster's machines list, /var/zt-shared/machines.lst (the
directory every node of a test cluster shares), into the daemon's run directory and
asks the daemon to refresh: through the controller when the controller runs the daemon,
else with SIGHUP to the daemon that started this command. Only a regular file of that
fixed directory is taken, with no link followed, and it replaces the node's list in one
rename, so the daemon never reads half a list. Exit status 0, or 1 with a message; any
other arguments print the usage and exit 2, nothing logged."""
import os
import signal
import stat
import subprocess
import sys

LOG = "/var/zt-test/tpsvctrl.log"
SHARED_DIR = "/var/zt-shared"
RUN_DIR = "/var/ha/run/tpsv"
LIST = "machines.lst"
DAEMON = "/usr/sbin/kestiv/bin/tpsvd"
SVCLS = "/usr/sbin/kestiv/bin/svcls"
REFRESH = "/usr/lib/zt-test/tpsvrefresh"
MAX_LIST = 16 << 20


class Refused(Exception):
    pass


def open_dir(path):
    """A directory of root's that nobody else may write, opened without following a link."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    st = os.fstat(fd)
    if st.st_uid != os.geteuid() or st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        os.close(fd)
        raise Refused(f"{path} may be written by others")
    return fd


def read_shared_list():
    dfd = open_dir(SHARED_DIR)
    try:
        # O_NONBLOCK: a FIFO put there must not hold the command.
        fd = os.open(LIST, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=dfd)
    except OSError as e:
        raise Refused(f"{SHARED_DIR}/{LIST}: {e.strerror}") from e
    finally:
        os.close(dfd)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise Refused(f"{SHARED_DIR}/{LIST} is not a regular file")
        if st.st_uid != os.geteuid() or st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            raise Refused(f"{SHARED_DIR}/{LIST} may be written by others")
        if st.st_size > MAX_LIST:
            raise Refused(f"{SHARED_DIR}/{LIST} is larger than {MAX_LIST} bytes")
        chunks, total = [], 0
        while True:
            b = os.read(fd, 65536)
            if not b:
                break
            total += len(b)
            if total > MAX_LIST:
                raise Refused(f"{SHARED_DIR}/{LIST} grew past {MAX_LIST} bytes")
            chunks.append(b)
        return b"".join(chunks)
    finally:
        os.close(fd)


def install_list(data):
    dfd = open_dir(RUN_DIR)
    tmp = f".{LIST}.{os.getpid()}"
    try:
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644,
                     dir_fd=dfd)
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.fsync(fd)
        finally:
            os.close(fd)
        os.rename(tmp, LIST, src_dir_fd=dfd, dst_dir_fd=dfd)
        os.fsync(dfd)
    except BaseException:
        try:
            os.unlink(tmp, dir_fd=dfd)
        except OSError:
            pass
        raise
    finally:
        os.close(dfd)


def controller_pid():
    """The process id of tpsv as the controller lists it when active, else None."""
    try:
        out = subprocess.run([SVCLS, "-s", "tpsv"], capture_output=True, text=True, timeout=30,
                             check=False).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 3 and words[0] == "tpsv" and words[-1] == "active" and words[-2].isdigit():
            return int(words[-2])
    return None


def parent_daemon():
    """This command's parent when it is the topology daemon, else None."""
    ppid = os.getppid()
    try:
        exe = os.readlink(f"/proc/{ppid}/exe")
    except OSError:
        return None
    return ppid if exe == DAEMON else None


def ask_refresh():
    daemon, served = parent_daemon(), controller_pid()
    if served is not None and (daemon is None or daemon == served):
        # The controller library prints the daemon's answer (2523-300 on a bad list).
        return subprocess.run([REFRESH, "tpsv"], check=False).returncode
    if daemon is not None:
        os.kill(daemon, signal.SIGHUP)
        return 0
    raise Refused("no topology daemon to ask: the controller runs none and no daemon started this command")


def main():
    # "-r" is the one request; anything else is refused before it is logged.
    if sys.argv[1:] == ["--help"]:
        print("usage: tpsvctrl -r\nTakes the cluster's machines list into the topology daemon (a refresh).")
        return 0
    if sys.argv[1:] != ["-r"]:
        print("usage: tpsvctrl -r", file=sys.stderr)
        return 2
    os.makedirs(os.path.dirname(LOG), exist_ok=True)
    with open(LOG, "a", encoding="utf-8") as f:
        f.write(" ".join(sys.argv[1:]) + "\n")
    try:
        install_list(read_shared_list())
        return 1 if ask_refresh() != 0 else 0
    except (Refused, OSError) as e:
        print(f"tpsvctrl: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
