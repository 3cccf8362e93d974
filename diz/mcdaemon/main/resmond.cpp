// The DIZ daemon resmond: each area above the base registers its handlers, then the
// base's start-up runs and hands over to the control loop.
#include "resmond_cdb.h"
#include "resmond_client.h"
#include "resmond_dcfg.h"
#include "resmond_engine.h"
#include "resmond_evreg.h"
#include "resmond_gsi.h"
#include "resmond_intake.h"
#include "resmond_rm.h"
#include "resmond_start.h"

int main(int argc, char **argv)
{
    resmond_register_cdb();
    resmond_register_client();
    resmond_register_intake();
    resmond_register_rm();
    resmond_register_engine();
    resmond_register_events();
    resmond_register_peer_domain();
    resmond_register_peer_group();
    resmond_main(argc, argv);
}
