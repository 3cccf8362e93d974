// The start-up of the group services daemon grsvd: main's work, in a library so that the
// test program grsvd_probe runs the very same start over the tests' settable clock.
#ifndef GRSVD_MAIN_H
#define GRSVD_MAIN_H

// argv[1] is the daemon's name; everything else comes from the environment (the QGSD_*
// settings and HA_DOMAIN_TYPE). Returns only when the controller connection cannot be
// made (1000 plus the start-up library's code); otherwise the daemon ends through exit
// (an EExitRC code) or its fatal assertion.
int grsvd_main(int argc, char **argv);

// Fills every layer's slots in the layers below it (the reports of grsv_reports.h, the
// listeners of the topology client, the broadcast layer, the meta groups and the name
// server), bottom up. grsvd_main calls it first; a test program that runs the layers
// without the daemon's start calls it too.
void grsvd_register_layers();

// Called once, when set, after the start-up has made the layers and before the dispatcher
// runs: the test stage's gsd_harness opens its command socket there. Null in grsvd.
extern void (*grsvd_before_dispatch)();

#endif
