#!/bin/sh
# dizcdb of the test stage (/usr/lib/zt-test/dizcdb): the package installed beside it.
exec python3 /usr/lib/zt-test/python/dizcdb "$@"
