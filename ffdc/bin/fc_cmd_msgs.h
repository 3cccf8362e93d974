// The message sets of the failure data commands in "ffdc.cat" (set 1 is the
// library's): the built-in default texts of each set, indexed by message number, entry 0
// reserved, and the text for a number outside the table. They must stay the same as
// the sets of ffdc/lib/msg/ffdc.msg.
#ifndef FC_CMD_MSGS_H
#define FC_CMD_MSGS_H

#include "fc_cmd.h"

#define FC_MSGS_FDINIT 20
#define FC_MSGS_FDTEST 10
#define FC_MSGS_FDLOGEVENT 23
#define FC_MSGS_FDSHOWID 7
#define FC_MSGS_FDSTACKVIEW 48
#define FC_MSGS_FDDECODE 25
#define FC_MSGS_FDPUSH 26
#define FC_MSGS_FDREPORT 18
#define FC_MSGS_FDCHECK 15
#define FC_MSGS_FDCLEAN 12

extern "C" {
extern const char *const fc_mesgtbl_fdinit_cmd[FC_MSGS_FDINIT];
extern const char fc_badid_fdinit_cmd[];
extern const char *const fc_mesgtbl_fdtest_cmd[FC_MSGS_FDTEST];
extern const char fc_badid_fdtest_cmd[];
extern const char *const fc_mesgtbl_fdlogevent_cmd[FC_MSGS_FDLOGEVENT];
extern const char fc_badid_fdlogevent_cmd[];
extern const char *const fc_mesgtbl_fdshowid_cmd[FC_MSGS_FDSHOWID];
extern const char fc_badid_fdshowid_cmd[];
extern const char *const fc_mesgtbl_fdstackview_cmd[FC_MSGS_FDSTACKVIEW];
extern const char fc_badid_fdstackview_cmd[];
extern const char *const fc_mesgtbl_fddecode_cmd[FC_MSGS_FDDECODE];
extern const char fc_badid_fddecode_cmd[];
extern const char *const fc_mesgtbl_fdpush_cmd[FC_MSGS_FDPUSH];
extern const char fc_badid_fdpush_cmd[];
extern const char *const fc_mesgtbl_fdreport_cmd[FC_MSGS_FDREPORT];
extern const char fc_badid_fdreport_cmd[];
extern const char *const fc_mesgtbl_fdcheck_cmd[FC_MSGS_FDCHECK];
extern const char fc_badid_fdcheck_cmd[];
extern const char *const fc_mesgtbl_fdclean_cmd[FC_MSGS_FDCLEAN];
extern const char fc_badid_fdclean_cmd[];
}

namespace fccmd {

// The sets as the message printer takes them.
inline const MsgSet fdinit_set{2, fc_mesgtbl_fdinit_cmd, FC_MSGS_FDINIT, fc_badid_fdinit_cmd};
inline const MsgSet fdtest_set{3, fc_mesgtbl_fdtest_cmd, FC_MSGS_FDTEST, fc_badid_fdtest_cmd};
inline const MsgSet fdlogevent_set{4, fc_mesgtbl_fdlogevent_cmd, FC_MSGS_FDLOGEVENT,
                                   fc_badid_fdlogevent_cmd};
inline const MsgSet fdshowid_set{5, fc_mesgtbl_fdshowid_cmd, FC_MSGS_FDSHOWID,
                                 fc_badid_fdshowid_cmd};
inline const MsgSet fdstackview_set{6, fc_mesgtbl_fdstackview_cmd, FC_MSGS_FDSTACKVIEW,
                                    fc_badid_fdstackview_cmd};
inline const MsgSet fddecode_set{7, fc_mesgtbl_fddecode_cmd, FC_MSGS_FDDECODE,
                                 fc_badid_fddecode_cmd};
inline const MsgSet fdpush_set{8, fc_mesgtbl_fdpush_cmd, FC_MSGS_FDPUSH, fc_badid_fdpush_cmd};
inline const MsgSet fdreport_set{9, fc_mesgtbl_fdreport_cmd, FC_MSGS_FDREPORT,
                                 fc_badid_fdreport_cmd};
inline const MsgSet fdcheck_set{10, fc_mesgtbl_fdcheck_cmd, FC_MSGS_FDCHECK,
                                fc_badid_fdcheck_cmd};
inline const MsgSet fdclean_set{11, fc_mesgtbl_fdclean_cmd, FC_MSGS_FDCLEAN,
                                fc_badid_fdclean_cmd};

// Every set, for the test that compares them with the installed catalog.
inline const MsgSet *const all_sets[] = {&fdinit_set,    &fdtest_set,      &fdlogevent_set,
                                         &fdshowid_set,  &fdstackview_set, &fddecode_set,
                                         &fdpush_set,    &fdreport_set,    &fdcheck_set,
                                         &fdclean_set};

} // namespace fccmd

#endif
