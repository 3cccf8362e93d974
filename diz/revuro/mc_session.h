// The session's connection and what the session start needs around it: the path to the
// daemon (mc_commpath), the reader and writer threads (mc_rdwr_commpath), the security
// state of the handshake (mc_security), the locale and converters (mc_i18n), the start
// time (mc_time) and the program name (mc_proginfo). Every int result is 0 or an error
// number made the thread's current error.
#pragma once

#include "mc_objects.h"

// ---- Path ---------------------------------------------------------------------------------
// Session locked. Connects to the first reachable contact point (null or 0: the local
// daemon), the socket close-on-exec; 2 when none could be reached.
int imc_open_commpath(imc_sess_t *sess, zt_contact_t *contacts, zt_uint32_t count);
// Wakes a thread blocked on the socket; the socket stays open.
void imc_shutdown_commpath(imc_sess_t *sess);
void imc_close_commpath(imc_sess_t *sess);
void imc_close_commpath_fd(int fd);
// The local socket's path for a cluster name: 1 when the name is not one directory
// name or the path does not fit.
int imc_local_socket_path(const char *cluster, char *path, size_t size);

// How long a start's handshake may run before the start fails (error 2, as when the
// daemon goes away): MC_SESS_START_TIMEOUT seconds; a test sets a shorter one.
extern int imc_start_timeout_ms;

// ---- Threads ------------------------------------------------------------------------------
// Session locked for each but the join.
int imc_session_create_rdwr_threads(imc_sess_t *sess);
void imc_session_cancel_wait_rdwr_threads(imc_sess_t *sess);
int imc_session_identify_rdwr_threads(imc_sess_t *sess, int min_state, pthread_t *ids, int *count);
void imc_session_join_rdwr_threads(const pthread_t *ids, int count);

// The framing rules every response group must keep beyond its header's own checks.
constexpr zt_uint32_t IMC_RSP_GROUP_MAX = 1u << 30;    // a larger group fails the session
constexpr zt_uint64_t IMC_BATCH_BYTES_MAX = 64u << 20; // a batch's buffers, but one larger response
constexpr zt_uint32_t IMC_BATCH_BUFFERS_MAX = 1024;

// Session and group locked, the message's header built: with nothing queued for the
// writer and nothing in its hands, the sender writes the message itself as far as the
// socket takes it without waiting (order stays the message ids': nothing can be ahead
// of it). True when it went whole (the caller frees it); false leaves what is left
// (pmg_sent) to the writer, which also meets any failure of the socket.
bool imc_send_at_once(imc_sess_t *sess, imc_pmsg_cmdgrp_t *msg);

// Session locked: one response or event the reader has read, classified and queued (or
// handled at once): 0, or an error number made current (the response freed).
int imc_reader_queue_pmsg(imc_sess_t *sess, imc_pmsg_rsp_link_t *link);

// Session locked: every command group told that the session stopped (its flags and
// error copied, its waiter or dispatcher handed the group's notice).
void imc_signal_cmdgrp_recv_queues(imc_sess_t *sess);
// Session locked, its stop marked: every group told, every waiter woken, and the
// descriptor made readable where no dispatcher is left to hand the stop on.
void imc_wake_stopped_session(imc_sess_t *sess);

// Session locked, in a caller's wait for its group's answer (`*leading` false at the
// first call): while no other thread reads the socket and nothing but callers' answers
// is expected, the caller takes the reading role and reads one response and what came
// with it, queued as the reader would (the lock released meanwhile); true then, and
// `*leading` stays true while it holds the role. False when another thread reads (the
// caller waits to be handed its answer). imc_reading_done gives the role up (to the
// reader thread when it is needed): called once the caller's answer came, and on every
// way out of the wait.
bool imc_read_for_answer(imc_sess_t *sess, imc_cmdgrp_t *grp, bool *leading);
void imc_reading_done(imc_sess_t *sess, bool *leading);
// Session locked: something was queued for `grp`'s waiter. When that waiter holds the
// reading role and this is another thread, its wait for input is cut short: its answer
// (or its group's end) came another way than its own reading.
void imc_reading_waiter_wanted(imc_sess_t *sess, const imc_cmdgrp_t *grp);
// Session locked: something nobody waits for will be read (a group sent without
// waiting, a caller blocked for its answer): a free reading role goes to the reader.
void imc_reader_wanted(imc_sess_t *sess);

// The reader's work on one descriptor, for the fuzz target: reads, converts, checks and
// classifies until the connection ends or fails; returns 0 at end of file, 3 for a lost
// connection, else the error number (the error kept in *err when not null).
int imc_reader_run(imc_sess_t *sess, int fd, cu_error_t **err);

// ---- Security -----------------------------------------------------------------------------
constexpr int IMC_MAX_AUTH_ROUNDS = 16;
int imc_sec_start_session(imc_sess_t *sess);
int imc_sec_setup_socket(imc_sess_t *sess, bool tcp);
void imc_sec_undo_setup_socket(imc_sess_t *sess);
int imc_sec_get_auth_methods(imc_sess_t *sess, void **list, zt_uint32_t *length, zt_uint32_t *count);
int imc_sec_reconcile_auth_methods(imc_sess_t *sess, const void *data, zt_uint32_t length);
int imc_sec_get_client_creds(imc_sess_t *sess, void **token, zt_uint32_t *length);
int imc_sec_authenticate_server(imc_sess_t *sess, const void *data, zt_uint32_t length, bool *done);
void imc_sec_cleanup_session(imc_sess_t *sess);

// ---- Locale, time, program ----------------------------------------------------------------
int imc_set_session_i18n_info(imc_sess_t *sess);
int imc_set_session_time(imc_sess_t *sess);
void imc_get_progname(char *buffer, size_t size);
