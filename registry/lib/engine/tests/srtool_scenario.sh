#!/usr/bin/env bash
# The registry from the shell, on a harnessed host: one srtool process makes a persistent
# tree under /var/zt/IW/registry and others read, select, copy and mount it; an open
# waits while flock(1) holds the tree's creation lock; codes of refused operations.
. "$(dirname "$0")/../../../../testhost/zt-harness.sh" || exit 1
require_harness "/var/zt/IW/registry"
set -u
T=/usr/lib/zt-test/srtool
R=/var/zt/IW/registry
fail() { echo "FAIL: $*" >&2; exit 1; }
same() { [ "$1" = "$2" ] || fail "$3: got [$1], want [$2]"; }

out=$($T -p $R <<'EOF'
mkdir /cfg
mktable /cfg/nodes id:uint32:key name:string weight:float64
add /cfg/nodes id=1 name=alpha weight=0.5
add /cfg/nodes id=2 name='b"eta' weight=2
add /cfg/nodes id=3 name=gamma weight=7.25
add /cfg/nodes id=3 name=dup weight=0
mkdir /cfg/x/y
EOF
)
same "$out" "error 406 (SR_DUPLICATE_KEY)
error 200 (SR_NO_DIRECTORY)" "made by the first process"

# Values that are no number of their column's type, or do not fit it, are refused
# (exit status 2) and nothing is stored; numbers that fit are taken whole.
for bad in id=abc id=99999999999 id=4294967296 id=-1 id=12x 'id= 7' weight=1e999 weight=0.5.5; do
  out=$($T -p $R add /cfg/nodes id=9 name=bad "$bad"); rc=$?
  [ $rc = 2 ] || fail "$bad: exit status $rc, want 2"
  case "$out" in "error: add: '"*"' is no "*" value") ;; *) fail "$bad: [$out]" ;; esac
done
same "$($T -p $R get /cfg/nodes 9 name)" "error 405 (SR_KEY_NOT_FOUND)" "nothing stored for a refused value"
same "$($T -p $R add /cfg/nodes id=0xFFFFFFFF name=top weight=-2.5e3; $T -p $R get /cfg/nodes 4294967295 weight)" "-2500" "the largest uint32"
same "$($T -p $R rmtable /nothing; echo $?)" "error 400 (SR_NO_TABLE)
1" "a failure names its code"
$T -p $R delrows /cfg/nodes 'id == 4294967295' || fail "delrows"
# A code of the selection service comes with the top bit set: 0x80000005 is its 5.
same "$($T -p $R delrows /cfg/nodes 'id / 0 == 1')" "error -2147483643 (selection or conversion failure 5)" \
  "a selection code"

# Another process reads what the first committed.
same "$($T -p $R rows /cfg/nodes)" 'id=1 name=alpha weight=0.5
id=2 name=b"eta weight=2
id=3 name=gamma weight=7.25' "rows"
same "$($T -p $R select /cfg/nodes 'weight > 1' name)" 'id=2 name=b"eta
id=3 name=gamma' "select"
same "$($T -p $R select /cfg/nodes 'name == "b\"eta"')" 'id=2 name=b"eta weight=2' "a quoted text"
same "$($T -p $R ls / recursive)" "directory persistent /cfg
container persistent /cfg
table persistent /cfg/nodes" "listing"

# Copies within the tree and their codes: into a new /backup, then into /backup/cfg,
# then refused.
out=$($T -p $R <<'EOF'
cp /cfg /backup
cp /cfg /backup
cp /cfg /backup
cp /cfg/nodes /backup/nodes
cp /cfg/nodes /backup/nodes overwrite
mv /backup/nodes /moved
ls /
rows /moved
EOF
)
same "$out" "error 214 (SR_ENTRY_EXISTS)
error 214 (SR_ENTRY_EXISTS)
directory persistent /backup
directory persistent /cfg
table persistent /moved
id=1 name=alpha weight=0.5
id=2 name=b\"eta weight=2
id=3 name=gamma weight=7.25" "copies"

# The creation lock held by flock(1): an open waits until it is let go.
exec 3< <(flock -x $R/Metadata/registry_creation_lock_file sh -c 'echo held; sleep 2')
read -r line <&3
same "$line" held "flock"
start=$(date +%s%N)
out=$($T -p $R rows /moved | head -1)
waited=$(( ($(date +%s%N) - start) / 1000000 ))
same "$out" "id=1 name=alpha weight=0.5" "after the lock"
[ "$waited" -ge 1000 ] || fail "the open did not wait for the creation lock (${waited} ms)"
exec 3<&-

# Nested trees: the persistent tree mounted beside a transient one.
out=$($T -n top <<EOF
mkdir /mnt
mountp /mnt reg $R
mount / scratch
ls /
ls /mnt/reg
cp /mnt/reg/moved /scratch/nodes
select /scratch/nodes 'id >= 2' name
mount /scratch x
umount /scratch/nodes
umount /scratch
ls /scratch
EOF
)
same "$out" "directory transient /mnt
mount transient /scratch
directory persistent /backup
directory persistent /cfg
table persistent /moved
id=2 name=b\"eta
id=3 name=gamma
error 205 (SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT)
error 25 (SR_ILLEGAL_OPERATION)
error 200 (SR_NO_DIRECTORY)" "mounts"
exit 0
