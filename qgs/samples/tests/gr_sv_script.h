/* The scripted libgr_sv's own calls, for test programs that drive it from inside (the
 * others set it up through its environment, described in gr_sv_script.cpp). */
#ifndef ZT_GR_SV_SCRIPT_H
#define ZT_GR_SV_SCRIPT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The descriptor gr_sv_setup hands out and gr_sv_dispatch reads notification lines from
 * (the read end of a pipe the test writes; made non-blocking by the caller). */
void gr_sv_script_set_input(int fd);
/* One more answer for the next use of the call named (after those already scripted). */
void gr_sv_script_answer(const char *call, int rc);

#ifdef __cplusplus
}
#endif

#endif
