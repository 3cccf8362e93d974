// The process-wide session handle table: turns a session handle back into its session,
// locked. A handle is the session's index in the table's heap (bits 8-31) and a sequence
// byte (bits 0-7) counting the handles the table ever made, so a handle whose session is
// gone, or whose slot was reused, is recognised as stale. The byte has 256 values: a
// handle kept past 255 further handles of its slot names the new session.
#pragma once

#include "mc_objects.h"

// Makes a handle for the session (stored in *out and ses_sess_hndl), which gains a
// reference for it. 18 without memory for the entry, 1 when the table cannot take it.
int imc_create_sess_hndl(mc_sess_hndl_t *out, imc_sess_t *sess);
// The session, locked: 5 for a handle that names no entry (or a stale one), 4 for a
// handle that was disabled (also while the lookup waited for the session's lock, which
// it takes with the table released), 1 when the session no longer holds the handle.
int imc_access_sess_by_hndl(mc_sess_hndl_t hndl, imc_sess_t **out);
// The same, and the handle is withdrawn: from now on it gives 4. The handle's reference
// is dropped (or, while other lookups still wait for the session, by the last of them);
// the caller, holding the lock, decides whether the session can go.
int imc_disable_sess_hndl(mc_sess_hndl_t hndl, imc_sess_t **out);
// Removes a disabled handle's entry (the handle then gives 5); an entry still pointing
// at a session, or a slot holding another handle, is left alone. Returns 0.
int imc_destroy_sess_hndl(mc_sess_hndl_t hndl);
// Iteration over the live sessions in index order: 1 with the handle stored, 0 at the
// end. Disabled entries are skipped.
int imc_first_sess_hndl(mc_sess_hndl_t *hndl);
int imc_next_sess_hndl(mc_sess_hndl_t *hndl);
