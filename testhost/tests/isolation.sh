#!/usr/bin/env bash
# The harness must give a command the system's fixed paths, private and holding only
# the staged installation, its own host name, IPC objects and service names, and
# leave the host exactly as it was.
set -euo pipefail
harness=$(realpath "$1") stage=$2 cmake=$3 stage_script=$4
marker="zt-isolation-$$-$RANDOM"
fail() { echo "FAIL: $*" >&2; exit 1; }
ipc_count() { cat /proc/sysvipc/sem /proc/sysvipc/msg /proc/sysvipc/shm | grep -vc '^ *key' || true; }

# /root keeps its mode inside, but where it holds a tree the harness shares (a clone in
# root's home, a build tree there with its stage), whose path it opens to every user:
# then it gains the search bits alone. The trees are those the harness shares: its
# checkout, the stage, ZT_SOURCE_DIR, ZT_BINARY_DIR and an outer harness's.
root_mode() {
  local m p inherited=()
  m=$(stat -c %a /root)
  [ -z "${ZT_TESTHOST_BINDS:-}" ] || mapfile -t inherited <<<"$ZT_TESTHOST_BINDS"
  for p in "$(dirname "$harness")/.." "$stage" "${ZT_SOURCE_DIR:-}" "${ZT_BINARY_DIR:-}" "${inherited[@]}"; do
    [ -n "$p" ] && [ -d "$p" ] || continue
    case "$(realpath -e -- "$p")/" in
      /root/*) [ $((8#$m & 1)) -eq 1 ] || m=$(printf '%o' $((8#$m | 8#011))) ;;
    esac
  done
  echo "$m"
}

before=$(ls -A /etc /var /usr/sbin /sbin 2>/dev/null | md5sum)
host_ipc=$(ipc_count)
host_name=$(cat /proc/sys/kernel/hostname)

"$harness" --stage "$stage" -- bash -euc '
  m=$1 root_mode=$2 stage=$3
  fail() { echo "inside: $*" >&2; exit 1; }
  for d in /var/zt /var/adm/ffdc /var/ha /usr/sbin/kestiv /etc/svcdb; do
    [ -d "$d" ] || fail "missing $d"
    [ "$(ls -A "$d")" = "$(ls -A "$stage$d" 2>/dev/null)" ] || fail "$d holds more than the stage"
  done
  [ -f /usr/share/locale/C/LC_MESSAGES/zt_cu.cat ] || fail "catalog not staged"
  [ "$(stat -c %a /root)" = "$root_mode" ] || fail "/root lost its mode"
  for f in /etc/zt_node_id /var/zt/probe /var/adm/ffdc/probe /usr/sbin/kestiv/probe \
           /etc/svcdb/probe /root/probe /run/probe /tmp/probe; do
    echo "$m" >"$f"
    [ "$(cat "$f")" = "$m" ] || fail "$f not written"
  done
  # The master makes its socket and directories itself.
  for d in /dev/SVC /dev/.SVC-unix /var/adm/SVC; do
    [ ! -e "$d" ] || fail "$d exists"
  done
  python3 -c "import socket; socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).bind(\"/dev/SVC\")" \
    && [ -S /dev/SVC ] || fail "no socket can be bound at /dev/SVC"

  # The controller looks its port up under "svc" and under "src", for both protocols.
  for q in svc/udp svc/tcp src/udp src/tcp; do
    [ "$(getent services "$q" | awk "{print \$2}")" = "6789/${q#*/}" ] || fail "service $q"
  done
  [ "$(getent services 6789/udp | awk "{print \$1}")" = svc ] || fail "port 6789 is not svc only"
  # The DIZ daemon: its clients on TCP, its peers on UDP, one port.
  for q in diz/tcp diz/udp; do
    [ "$(getent services "$q" | awk "{print \$2}")" = "6790/${q#*/}" ] || fail "service $q"
  done

  # System V IPC starts empty and what is made here stays here.
  [ "$(cat /proc/sysvipc/sem /proc/sysvipc/msg /proc/sysvipc/shm | grep -vc "^ *key")" = 0 ] ||
    fail "IPC objects of the host are visible"
  ipcmk -S 1 >/dev/null && ipcmk -Q >/dev/null && ipcmk -M 4096 >/dev/null
  [ "$(grep -vc "^ *key" /proc/sysvipc/sem)" = 1 ] || fail "no semaphore made"
  grep -qs . /dev/mqueue/* && fail "POSIX queues are shared"
  python3 -c "import os; os.close(os.open(\"/dev/mqueue/zt-probe\", os.O_CREAT | os.O_RDWR, 0o600))" ||
    fail "no POSIX message queue file system"
  true
' _ "$marker" "$(root_mode)" "$stage" || fail "inside the harness"

# A second run starts from scratch again.
"$harness" --stage "$stage" -- bash -c '! grep -qs . /var/zt/probe /tmp/probe /root/probe /etc/svcdb/probe &&
                                       [ ! -e /dev/mqueue/zt-probe ]' ||
  fail "state leaked between runs"

for f in /etc/zt_node_id /var/zt/probe /var/adm/ffdc/probe /usr/sbin/kestiv/probe /etc/svcdb/probe \
         /var/adm/SVC/probe /root/probe /run/probe /tmp/probe; do
  if grep -qs "$marker" "$f"; then fail "host file $f was written"; fi
done
after=$(ls -A /etc /var /usr/sbin /sbin 2>/dev/null | md5sum)
[ "$before" = "$after" ] || fail "entries of the host's /etc, /var or /usr/sbin came or went"
[ "$(ipc_count)" = "$host_ipc" ] || fail "IPC objects reached the host"

# The host name: the host's unless given, and a change stays inside.
[ "$("$harness" -- cat /proc/sys/kernel/hostname)" = "$host_name" ] || fail "host name not kept"
[ "$("$harness" --hostname zt-probe -- sh -c 'cat /etc/hostname; hostname' | sort -u)" = zt-probe ] ||
  fail "--hostname"
"$harness" -- sh -c 'echo zt-renamed >/proc/sys/kernel/hostname'
[ "$(cat /proc/sys/kernel/hostname)" = "$host_name" ] || fail "host name changed on the host"

# The controller's daemons are started from /sbin. The host merges /sbin into /usr/sbin,
# so a program installed in either is found at /sbin (staged by the stage script from a
# hand-written install script).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 0755 "$tmp" # read by the harness without root too
mkdir "$tmp/build"
for d in svcmaster svcwatchd; do printf '#!/bin/sh\necho %s "$@"\n' "$d" >"$tmp/$d"; done
chmod +x "$tmp/svcmaster" "$tmp/svcwatchd"
cat >"$tmp/build/cmake_install.cmake" <<EOF
if(NOT CMAKE_INSTALL_COMPONENT OR CMAKE_INSTALL_COMPONENT STREQUAL "Unspecified")
  file(INSTALL DESTINATION /usr/sbin TYPE PROGRAM FILES "$tmp/svcmaster")
  file(INSTALL DESTINATION /sbin TYPE PROGRAM FILES "$tmp/svcwatchd")
endif()
EOF
"$cmake" -DSTAGE="$tmp/stage" -DBUILD="$tmp/build" -P "$stage_script" || fail "stage script"
[ "$("$harness" --stage "$tmp/stage" -- sh -c '/sbin/svcmaster up; /sbin/svcwatchd')" = \
  "$(printf 'svcmaster up\nsvcwatchd')" ] || fail "the daemons are not at /sbin"
# A directory at the top that only the stage has is there too, and writable.
mkdir "$tmp/stage/zt-stage-only" && echo staged >"$tmp/stage/zt-stage-only/file"
[ "$("$harness" --stage "$tmp/stage" -- sh -c 'echo more >>/zt-stage-only/file; cat /zt-stage-only/file')" = \
  "$(printf 'staged\nmore')" ] || fail "a top directory of the stage alone"
[ "$(cat "$tmp/stage/zt-stage-only/file")" = staged ] || fail "the stage was written"

# Staged again while in use (another ctest run, tools/run): a file that did not change
# is the same file, one no longer installed goes. The hand-written script above leaves
# no manifest, so this one writes the manifests cmake's generated scripts write.
ln "$tmp/stage/usr/sbin/svcmaster" "$tmp/held" # a second name keeps its inode number taken
cat >>"$tmp/build/cmake_install.cmake" <<EOF
if(CMAKE_INSTALL_COMPONENT STREQUAL "standins")
  file(WRITE "$tmp/build/install_manifest_standins.txt" "")
else()
  file(WRITE "$tmp/build/install_manifest.txt" "/usr/sbin/svcmaster\n/sbin/svcwatchd\n")
endif()
EOF
"$cmake" -DSTAGE="$tmp/stage" -DBUILD="$tmp/build" -P "$stage_script" || fail "stage script, again"
[ "$tmp/held" -ef "$tmp/stage/usr/sbin/svcmaster" ] || fail "an unchanged file was staged anew"
[ ! -e "$tmp/stage/zt-stage-only/file" ] || fail "a file no longer installed stayed in the stage"
[ -x "$tmp/stage/usr/sbin/svcwatchd" ] || fail "the stage lost a daemon"

# /etc/hosts from --hosts; a private network has loopback only, and its name server
# answers from that file at once.
printf '127.0.0.1\tlocalhost\n10.250.0.7\tzt-seven\n' >"$tmp/hosts"
"$harness" --net --name-server --hosts "$tmp/hosts" -- bash -euc '
  fail() { echo "inside: $*" >&2; exit 1; }
  ip -o link show | grep -q "lo:" && [ "$(ip -o link show | grep -vc "lo:")" -eq 0 ] ||
    fail "network namespace"
  [ "$(host zt-seven)" = "zt-seven has address 10.250.0.7" ] || fail "host zt-seven"
  host 10.250.0.7 | grep -q "pointer zt-seven\.$" || fail "host 10.250.0.7"
  ! host 10.250.0.8 >/dev/null || fail "an unknown address was found"
  ! host zt-eight >/dev/null || fail "an unknown name was found"
' || fail "private network"
# Without root the harness runs in a user namespace mapped to root: the same private
# paths and names (tried where an unprivileged user may reach the harness and make one).
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(id -u)" -eq 0 ] && "${nobody[@]}" sh -c "test -x '$harness' && unshare --user true" 2>/dev/null; then
  (cd / && "${nobody[@]}" "$harness" --net --name-server --hostname zt-user --hosts "$tmp/hosts" -- bash -euc '
    fail() { echo "inside, without root: $*" >&2; exit 1; }
    [ "$(id -u)" = 0 ] && [ "$(hostname)" = zt-user ] || fail "not root of its own host"
    for f in /var/zt/probe /etc/svcdb/probe /root/probe /etc/zt_node_id; do
      echo x >"$f" || fail "$f"
    done
    [ "$(getent services src/tcp | awk "{print \$2}")" = 6789/tcp ] || fail "services"
    host zt-seven >/dev/null || fail "name server"') || fail "harness without root"
fi
echo "isolation ok"
