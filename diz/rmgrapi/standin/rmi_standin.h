// What the stand-ins record, for the tests: the calls of the default callbacks, and a
// hold on the stand-in scheduler, which otherwise ends as soon as the quiesce is asked.
#pragma once

#include <stdint.h>

// The callback slots of the three default tables, by table and slot number.
enum rmi_standin_table { RMI_STANDIN_RMCP = 0, RMI_STANDIN_RCCP = 1, RMI_STANDIN_RCP = 2 };
uint32_t rmi_standin_calls(rmi_standin_table table, int slot);
void rmi_standin_reset_calls(void);

// While held, the scheduler takes no request (the quiesce waits).
void rmi_standin_hold_scheduler(bool hold);
