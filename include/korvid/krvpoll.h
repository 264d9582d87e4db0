/* Korvid: a set of sockets to wait on, interruptible from other threads. */
#ifndef __KRV_POLL_H__
#define __KRV_POLL_H__

#include <glib.h>
#include <korvid/krvconfig.h>
#include <korvid/krvclock.h>

KRV_BEGIN_DECLS

/**
 * KrvPoll:
 *
 * A set of sockets to wait on, whose wait other threads can interrupt: a
 * controllable set wakes its waiter on krv_poll_restart() and
 * krv_poll_set_flushing(); a timer set is woken by krv_poll_write_control().
 * Opaque; its boxed type is %KRV_TYPE_POLL, whose copies share the set.
 */
typedef struct _KrvPoll KrvPoll;

#define KRV_TYPE_POLL (krv_poll_get_type ())

/**
 * krv_poll_get_type:
 *
 * The boxed type of #KrvPoll; a boxed copy shares the set, which lives until
 * krv_poll_free() or g_boxed_free() has been called for each.
 *
 * Returns: the #GType of #KrvPoll
 */
GType krv_poll_get_type (void);

/**
 * KrvPollFD:
 * @fd: the socket, -1 when none
 *
 * A socket as the caller knows it; initialise it with krv_poll_fd_init() or
 * %KRV_POLL_FD_INIT. The set caches its position in it.
 */
/* A socket as the caller knows it; idx caches its position in the set. */
typedef struct {
  int fd;

  /*< private >*/
  gint idx;
} KrvPollFD;

#define KRV_POLL_FD_INIT { -1, -1 }

/**
 * krv_poll_new:
 * @controllable: whether other threads may interrupt a wait
 *
 * Creates an empty set.
 *
 * Returns: (transfer full) (nullable): the new set, or %NULL when the wakeup
 *   descriptor cannot be created; free it with krv_poll_free()
 */
KrvPoll *krv_poll_new (gboolean controllable);
/**
 * krv_poll_new_timer:
 *
 * Creates a controllable set for use as a timer: without sockets, woken only
 * by krv_poll_write_control() or its timeout.
 *
 * Returns: (transfer full) (nullable): the new set, or %NULL when the wakeup
 *   descriptor cannot be created
 */
KrvPoll *krv_poll_new_timer (void);
/**
 * krv_poll_free:
 * @set: (transfer full): the set
 *
 * Frees the set; nobody may be waiting on it.
 */
void krv_poll_free (KrvPoll *set);

/**
 * krv_poll_get_read_gpollfd:
 * @set: the set
 * @fd: (out caller-allocates): receives the descriptor
 *
 * Gives the descriptor that becomes readable when the set is woken, for
 * watching it from a #GMainContext.
 */
void krv_poll_get_read_gpollfd (KrvPoll *set, GPollFD *fd);

/**
 * krv_poll_fd_init:
 * @fd: (out caller-allocates): the socket record
 *
 * Initialises a socket record to no socket.
 */
void krv_poll_fd_init (KrvPollFD *fd);

/**
 * krv_poll_add_fd:
 * @set: the set
 * @fd: a socket record with a socket
 *
 * Adds a socket to the set, watching for it to close; adding it again does
 * nothing. Thread-safe.
 *
 * Returns: %TRUE when the socket is in the set
 */
gboolean krv_poll_add_fd (KrvPoll *set, KrvPollFD *fd);
/**
 * krv_poll_remove_fd:
 * @set: the set
 * @fd: a socket record
 *
 * Removes a socket from the set. Thread-safe.
 *
 * Returns: %FALSE when the socket was not in the set
 */
gboolean krv_poll_remove_fd (KrvPoll *set, KrvPollFD *fd);

/**
 * krv_poll_fd_ctl_write:
 * @set: the set
 * @fd: a socket in the set
 * @active: whether to watch it for writing
 *
 * Starts or stops watching a socket for writing.
 *
 * Returns: %FALSE when the socket is not in the set
 */
gboolean krv_poll_fd_ctl_write (KrvPoll *set, KrvPollFD *fd, gboolean active);
/**
 * krv_poll_fd_ctl_read:
 * @set: the set
 * @fd: a socket in the set
 * @active: whether to watch it for reading
 *
 * Starts or stops watching a socket for reading.
 *
 * Returns: %FALSE when the socket is not in the set
 */
gboolean krv_poll_fd_ctl_read (KrvPoll *set, KrvPollFD *fd, gboolean active);
/**
 * krv_poll_fd_ignored:
 * @set: the set
 * @fd: a socket in the set
 *
 * Leaves the socket out of the next wait, which then returns at once and
 * counts it as ready; the wait after that watches it again.
 */
void krv_poll_fd_ignored (KrvPoll *set, KrvPollFD *fd);

/**
 * krv_poll_fd_has_closed:
 * @set: the set
 * @fd: a socket in the set
 *
 * Tells what the last wait found for a socket.
 *
 * Returns: %TRUE when the peer closed the socket
 */
gboolean krv_poll_fd_has_closed (KrvPoll *set, KrvPollFD *fd);
/**
 * krv_poll_fd_has_error:
 * @set: the set
 * @fd: a socket in the set
 *
 * Tells what the last wait found for a socket.
 *
 * Returns: %TRUE when the socket has an error
 */
gboolean krv_poll_fd_has_error (KrvPoll *set, KrvPollFD *fd);
/**
 * krv_poll_fd_can_read:
 * @set: the set
 * @fd: a socket in the set
 *
 * Tells what the last wait found for a socket.
 *
 * Returns: %TRUE when the socket can be read without blocking
 */
gboolean krv_poll_fd_can_read (KrvPoll *set, KrvPollFD *fd);
/**
 * krv_poll_fd_can_write:
 * @set: the set
 * @fd: a socket in the set
 *
 * Tells what the last wait found for a socket.
 *
 * Returns: %TRUE when the socket can be written without blocking
 */
gboolean krv_poll_fd_can_write (KrvPoll *set, KrvPollFD *fd);

/**
 * krv_poll_wait:
 * @set: the set
 * @timeout: how long to wait at most, %KRV_CLOCK_TIME_NONE for ever
 *
 * Blocks until a socket is ready, the timeout passes or, on a controllable
 * set, another thread wakes the wait. Only one thread may wait on a
 * controllable set at a time.
 *
 * Returns: the number of ready sockets, 0 on timeout or wakeup, or -1 with errno
 *   set: EPERM (a second waiter on a controllable set), EBUSY (flushing),
 *   EINTR (a signal arrived), EBADF, ENOMEM or EINVAL
 */
gint krv_poll_wait (KrvPoll *set, KrvClockTime timeout);

/**
 * krv_poll_set_controllable:
 * @set: the set
 * @controllable: whether other threads may interrupt a wait
 *
 * Makes the set controllable or not.
 *
 * Returns: %TRUE
 */
gboolean krv_poll_set_controllable (KrvPoll *set, gboolean controllable);
/**
 * krv_poll_restart:
 * @set: a controllable set
 *
 * Wakes the current wait, so that it returns and the waiter can wait again
 * with changed sockets. Thread-safe; does nothing when nobody waits.
 */
void krv_poll_restart (KrvPoll *set);
/**
 * krv_poll_set_flushing:
 * @set: the set
 * @flushing: whether waits must fail
 *
 * While flushing, waits return -1 with EBUSY at once; setting it wakes the
 * current wait of a controllable set. Thread-safe.
 */
void krv_poll_set_flushing (KrvPoll *set, gboolean flushing);

/**
 * krv_poll_write_control:
 * @set: a timer set
 *
 * Raises one wakeup: the next wait (or the current one) returns. Wakeups
 * count up; krv_poll_read_control() consumes them one at a time. Thread-safe.
 *
 * Returns: %TRUE when the wakeup was raised
 */
gboolean krv_poll_write_control (KrvPoll *set);
/**
 * krv_poll_read_control:
 * @set: a timer set
 *
 * Consumes one wakeup raised by krv_poll_write_control(). Thread-safe.
 *
 * Returns: %TRUE when a wakeup was consumed; with none pending %FALSE with errno
 *   EWOULDBLOCK, and the count stays at zero
 */
gboolean krv_poll_read_control (KrvPoll *set);

KRV_END_DECLS

#endif /* __KRV_POLL_H__ */
