/* Korvid: a set of sockets to wait on, interruptible from other threads. */
#ifndef __KRV_POLL_H__
#define __KRV_POLL_H__

#include <glib.h>
#include <korvid/krvconfig.h>
#include <korvid/krvclock.h>

KRV_BEGIN_DECLS

typedef struct _KrvPoll KrvPoll;

/* A socket as the caller knows it; idx caches its position in the set. */
typedef struct {
  int fd;

  /*< private >*/
  gint idx;
} KrvPollFD;

#define KRV_POLL_FD_INIT { -1, -1 }

KrvPoll *krv_poll_new (gboolean controllable);
KrvPoll *krv_poll_new_timer (void);
void krv_poll_free (KrvPoll *set);

void krv_poll_get_read_gpollfd (KrvPoll *set, GPollFD *fd);

void krv_poll_fd_init (KrvPollFD *fd);

gboolean krv_poll_add_fd (KrvPoll *set, KrvPollFD *fd);
gboolean krv_poll_remove_fd (KrvPoll *set, KrvPollFD *fd);

gboolean krv_poll_fd_ctl_write (KrvPoll *set, KrvPollFD *fd, gboolean active);
gboolean krv_poll_fd_ctl_read (KrvPoll *set, KrvPollFD *fd, gboolean active);
/* Leaves the socket out of the next wait, which then returns at once and
 * counts it as ready; the wait after that watches it again. */
void krv_poll_fd_ignored (KrvPoll *set, KrvPollFD *fd);

gboolean krv_poll_fd_has_closed (KrvPoll *set, KrvPollFD *fd);
gboolean krv_poll_fd_has_error (KrvPoll *set, KrvPollFD *fd);
gboolean krv_poll_fd_can_read (KrvPoll *set, KrvPollFD *fd);
gboolean krv_poll_fd_can_write (KrvPoll *set, KrvPollFD *fd);

/* Returns the number of ready sockets, 0 on timeout, or -1 with errno set:
 * EPERM (a second waiter on a controllable set), EBUSY (flushing), EINTR
 * (a signal arrived), EBADF, ENOMEM or EINVAL. */
gint krv_poll_wait (KrvPoll *set, KrvClockTime timeout);

gboolean krv_poll_set_controllable (KrvPoll *set, gboolean controllable);
void krv_poll_restart (KrvPoll *set);
void krv_poll_set_flushing (KrvPoll *set, gboolean flushing);

gboolean krv_poll_write_control (KrvPoll *set);
/* Consumes one wakeup raised by krv_poll_write_control; with none pending it
 * returns FALSE with errno EWOULDBLOCK and leaves the count at zero. */
gboolean krv_poll_read_control (KrvPoll *set);

KRV_END_DECLS

#endif /* __KRV_POLL_H__ */
