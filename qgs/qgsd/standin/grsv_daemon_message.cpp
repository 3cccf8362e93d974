// SDaemonMessage: a group message built from a group and a protocol through the wire
// layer (grsv_daemon_wire.h), and a received one handed to the protocols.
#include <grsv_daemon_message.h>
