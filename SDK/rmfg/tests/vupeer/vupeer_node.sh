#!/usr/bin/env bash
# vupeer_node: a harnessed node made ready for the test manager VuPeer (test stage only,
# /usr/lib/zt-test/vupeer_node), before tools/run --resmond starts the DIZ daemon there.
#   vupeer_node cdb              the node's class database as an installation assembles it
#                                (classdbgen over the installed class definitions, the
#                                test database and vupeer.json), VuPeer.mdef in rmdefs
#   vupeer_node define [ENV...]  the subsystem VuPeer (vupeer_rm with ENV, NAME=VALUE
#                                words, as its arguments; its output in /run/vupeer.out
#                                and .err), when it is not defined yet
#   vupeer_node nodes N:ID...    the node list its QOR.PeerNode serves
#   vupeer_node ctl [LINE]       one request on its control socket (without LINE, the
#                                line from standard input); the answer on stdout
# Exit status 0 when done, 1 on failure, 2 for a bad command line, 3 outside the harness.
set -euo pipefail
[ "${ZT_TESTHOST:-}" = 1 ] || { echo "vupeer_node: runs only inside the harness (it writes the system's paths)" >&2; exit 3; }
here=/usr/lib/zt-test
export PATH=/usr/sbin/kestiv/bin:$PATH

case "${1:-}" in
cdb)
  cluster=$(cat /var/zt/cfg/current_cluster)
  mkdir -p "/var/zt/$cluster/cfg" /usr/sbin/kestiv/cfg/rmdefs
  install -m 0644 "$here/cdb/VuPeer.mdef" /usr/sbin/kestiv/cfg/rmdefs/VuPeer.mdef
  defs=$(mktemp -d)
  trap 'rm -rf "$defs"' EXIT
  inputs="" maps=()
  if [ -s /usr/sbin/kestiv/cfg/classids.map ] && compgen -G '/usr/sbin/kestiv/cfg/rmdefs/*.cdef' >/dev/null; then
    inputs=/usr/sbin/kestiv/cfg/rmdefs
    maps+=(/usr/sbin/kestiv/cfg/classids.map)
  fi
  "$here/dizcdb" mkcdef "$here/cdb/test.json" "$defs/test" "$defs/test.map" 2>/dev/null
  "$here/dizcdb" mkcdef "$here/cdb/vupeer.json" "$defs/vupeer" "$defs/vupeer.map"
  inputs=${inputs:+$inputs:}$defs/test:$defs/vupeer
  cat "${maps[@]}" "$defs/test.map" "$defs/vupeer.map" >"$defs/classids.map"
  DIZ_CLASSDBGEN_INPUT_DIRECTORY=$inputs DIZ_CLASSDBGEN_OUTPUT_DIRECTORY=/var/zt/$cluster/cfg \
    DIZ_CLASSDBGEN_OUTPUT_FILENAME=mc.cdb classdbgen "$defs/classids.map" >/dev/null
  ;;
define)
  shift
  svcls -s VuPeer >/dev/null 2>&1 || svcadd -s VuPeer -p "$here/vupeer_rm" -a "$*" -u root -o /run/vupeer.out -e /run/vupeer.err >/dev/null
  ;;
nodes)
  shift
  : >/var/zt/cfg/vupeer.nodes
  for n in "$@"; do
    echo "${n%%:*} ${n#*:}" >>/var/zt/cfg/vupeer.nodes
  done
  chmod 0644 /var/zt/cfg/vupeer.nodes
  ;;
ctl)
  shift
  if [ $# -ge 1 ]; then
    printf '%s\n' "$*" | socat -t 120 - UNIX-CONNECT:/run/vupeer.ctl
  else
    socat -t 120 - UNIX-CONNECT:/run/vupeer.ctl
  fi
  ;;
*)
  echo "usage: vupeer_node cdb | define [ENV...] | nodes N:ID... | ctl [LINE]" >&2
  exit 2
  ;;
esac
