/* A set of sockets waited on with ppoll(2); a wakeup descriptor that stays
 * readable until consumed lets other threads interrupt the wait. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvpoll.h>

#include "krvwakeup.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <vector>

static KrvDebugCategory *poll_debug = NULL;

namespace {

/* Event kinds; read interest is read and accept, write interest write and
 * connect, close interest is always present. */
enum : guint {
  FD_READ_BIT = 0,
  FD_ACCEPT_BIT,
  FD_WRITE_BIT,
  FD_CONNECT_BIT,
  FD_CLOSE_BIT,
  FD_N_BITS
};
// These masks are used for interest, events and ignored, while the bit numbers also index
// errors[]. EV_WRITE, for example, is 1 << 2 = 4, and its error slot is errors[2].
constexpr guint EV_READ = 1u << FD_READ_BIT;
constexpr guint EV_ACCEPT = 1u << FD_ACCEPT_BIT;
constexpr guint EV_WRITE = 1u << FD_WRITE_BIT;
constexpr guint EV_CONNECT = 1u << FD_CONNECT_BIT;
constexpr guint EV_CLOSE = 1u << FD_CLOSE_BIT;

struct PollEntry {
  int fd;
  guint interest;
  guint events;            /* seen by the last wait */
  int errors[FD_N_BITS];   /* per kind, seen by the last wait */
  // Kinds the caller has asked to skip. Any nonzero value takes the whole entry out of the next
  // snapshot; the wait that reports it sets this back to 0.
  guint ignored;

  void clear_events ()
  {
    events = 0;
    for (int &e : errors)
      e = 0;
  }
};

}  // namespace

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT poll_debug

/* Locking: lock guards fds and the snapshot (active, ignored, generation).
 * waiting, control_pending, rebuild and flushing are atomics. */
struct _KrvPoll {
  GMutex lock;
  std::vector<PollEntry> fds;

  /* the wait snapshot: copies of the entries not ignored, and the sockets
   * left out of it */
  std::vector<PollEntry> active;
  std::vector<int> ignored;
  // Goes up with each rebuild, which lets a waiter notice that its copy of the snapshot is
  // outdated.
  guint generation = 0;

  krv::platform::Wakeup wakeup;

  gboolean controllable = FALSE;
  // A timer set admits several waiters at once and keeps its wakeups pending until the caller
  // consumes them.
  gboolean timer = FALSE;
  gint flushing = FALSE;

  gint waiting = 0;
  // Number of raised and not yet consumed wakeups. The descriptor is signalled once for the whole
  // group, not once for each.
  gint control_pending = 0;
  gint rebuild = TRUE;

  /* Only the boxed type takes more than the creator's reference. */
  gint refcount = 1;
};

static void
ensure_debug_category ()
{
  static gsize once = 0;
  if (g_once_init_enter (&once)) {
    KrvDebugCategory *cat = _krv_debug_get_category ("KRV_POLL");
    // Falls back to the default category, so the logging macros have one to use in either case.
    poll_debug = cat ? cat : KRV_CAT_DEFAULT;
    g_once_init_leave (&once, 1);
  }
}

/* The cached idx is trusted only when it still names the same socket. */
static PollEntry *
find_entry (std::vector<PollEntry> &entries, KrvPollFD *fd)
{
  gint n = (gint) entries.size ();
  // One KrvPollFD is looked up both in fds and in active, where positions differ once ignored
  // entries are left out. Its index may therefore go back and forth between the two, and this
  // check turns a wrong guess into a search.
  if (fd->idx >= 0 && fd->idx < n && entries[fd->idx].fd == fd->fd)
    return &entries[fd->idx];
  for (gint i = 0; i < n; i++) {
    if (entries[i].fd == fd->fd) {
      fd->idx = i;
      return &entries[i];
    }
  }
  fd->idx = -1;
  return NULL;
}

static int
map_errno (int err)
{
  switch (err) {
    case EBADF:
    case ENOTSOCK:
      return EBADF;
    case ENOMEM:
      return ENOMEM;
    case EINTR:
      return EINTR;
    default:
      return EINVAL;
  }
}

static short
poll_events_for (guint interest)
{
  // POLLRDHUP is requested even without read or write interest, so a peer closing its end is
  // noticed. POLLHUP and POLLERR are reported by poll without being asked for.
  short ev = POLLRDHUP;
  if (interest & (EV_READ | EV_ACCEPT))
    ev |= POLLIN;
  if (interest & (EV_WRITE | EV_CONNECT))
    ev |= POLLOUT;
  return ev;
}

/* What a wakeup of the platform wait means for one entry. */
static void
fetch_events (PollEntry *e, short revents)
{
  e->clear_events ();
  // Only the read and write kinds are recorded. Accept and connect show up as the same poll bits,
  // and fd_ctl switches them together with read and write.
  if ((revents & POLLIN) && (e->interest & EV_READ))
    e->events |= EV_READ;
  if ((revents & POLLOUT) && (e->interest & EV_WRITE))
    e->events |= EV_WRITE;
  if (revents & (POLLHUP | POLLRDHUP))
    e->events |= EV_CLOSE;
  if (revents & POLLERR) {
    int err = 0;
    socklen_t len = sizeof (err);
    // Reading SO_ERROR also clears it on the socket, so the value is kept in the entry. EIO stands
    // in when the descriptor is not a socket or has no error stored. An error counts as closed
    // too.
    if (getsockopt (e->fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err == 0)
      err = EIO;
    e->events |= EV_CLOSE;
    e->errors[FD_CLOSE_BIT] = err;
  }
}

/* Raising and consuming wakeups need no lock: only the transitions from and
 * to zero pending touch the wakeup object. A raise can slip in between the
 * count reaching zero and the reset, so whoever resets looks again and
 * signals anew for it. */
static void
resignal_if_pending (KrvPoll *set)
{
  if (g_atomic_int_get (&set->control_pending) > 0)
    krv::platform::wakeup_signal (&set->wakeup);
}

static gboolean
raise_wakeup (KrvPoll *set)
{
  gboolean result = TRUE;
  // Three raises in a row take the counter from 0 to 3 but signal once; the later two find the
  // descriptor already readable.
  if (g_atomic_int_add (&set->control_pending, 1) == 0) {
    KRV_LOG ("%p: raise", set);
    result = krv::platform::wakeup_signal (&set->wakeup);
    if (!result)
      errno = EACCES;
  }
  return result;
}

static gboolean
release_wakeup (KrvPoll *set)
{
  /* never below zero: a release with nothing raised says so and changes nothing */
  gint old;
  do {
    old = g_atomic_int_get (&set->control_pending);
    if (old <= 0) {
      errno = EWOULDBLOCK;
      return FALSE;
    }
  } while (!g_atomic_int_compare_and_exchange (&set->control_pending, old, old - 1));

  gboolean result = TRUE;
  if (old == 1) {
    KRV_LOG ("%p: release", set);
    result = krv::platform::wakeup_reset (&set->wakeup);
    resignal_if_pending (set);
  }
  return result;
}

/* Consumes every pending wakeup; returns how many there were. */
static gint
release_all_wakeups (KrvPoll *set)
{
  for (;;) {
    gint old = g_atomic_int_get (&set->control_pending);
    if (old == 0)
      return 0;
    // The exchange fails if another thread raised in between; the loop then reads the new count,
    // so that no wakeup is dropped uncounted.
    if (!g_atomic_int_compare_and_exchange (&set->control_pending, old, 0))
      continue;
    if (krv::platform::wakeup_reset (&set->wakeup)) {
      resignal_if_pending (set);
      return old;
    }
    g_atomic_int_add (&set->control_pending, 1);
  }
}

/* Bindings hold a poll set as a boxed value; a copy shares the set. */
static gpointer
poll_boxed_ref (gpointer set)
{
  g_atomic_int_inc (&static_cast<KrvPoll *> (set)->refcount);
  return set;
}

GType
krv_poll_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GType t = g_boxed_type_register_static ("KrvPoll", poll_boxed_ref,
                                            (GBoxedFreeFunc) krv_poll_free);
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

KrvPoll *
krv_poll_new (gboolean controllable)
{
  ensure_debug_category ();
  KrvPoll *set = new KrvPoll ();
  g_mutex_init (&set->lock);
  if (!krv::platform::wakeup_open (&set->wakeup)) {
    g_warning ("Can't create wakeup descriptor for poll set: %s", g_strerror (errno));
    g_mutex_clear (&set->lock);
    delete set;
    return NULL;
  }
  set->controllable = controllable;
  KRV_DEBUG ("controllable : %d", controllable);
  return set;
}

KrvPoll *
krv_poll_new_timer (void)
{
  KrvPoll *set = krv_poll_new (TRUE);
  if (set)
    set->timer = TRUE;
  return set;
}

void
krv_poll_free (KrvPoll *set)
{
  krv_return_if_fail (set != NULL);
  if (!g_atomic_int_dec_and_test (&set->refcount))
    return;
  KRV_DEBUG ("%p: freeing", set);
  krv::platform::wakeup_close (&set->wakeup);
  g_mutex_clear (&set->lock);
  delete set;
}

void
krv_poll_get_read_gpollfd (KrvPoll *set, GPollFD *fd)
{
  krv_return_if_fail (set != NULL);
  krv_return_if_fail (fd != NULL);
  // Lets a GLib main loop watch for pending wakeups. The descriptor stays owned by the set, so the
  // caller must not close it or use it after krv_poll_free.
  fd->fd = set->wakeup.read_fd;
  fd->events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  fd->revents = 0;
}

void
krv_poll_fd_init (KrvPollFD *fd)
{
  krv_return_if_fail (fd != NULL);
  fd->fd = -1;
  fd->idx = -1;
}

gboolean
krv_poll_add_fd (KrvPoll *set, KrvPollFD *fd)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  krv_return_val_if_fail (fd != NULL, FALSE);
  krv_return_val_if_fail (fd->fd >= 0, FALSE);

  krv::MutexLock guard (&set->lock);
  KRV_DEBUG ("%p: fd (fd:%d, idx:%d)", set, fd->fd, fd->idx);
  // Adding a socket twice succeeds and keeps its existing interest. A new one is watched for
  // closing only, until read or write is switched on.
  if (find_entry (set->fds, fd) == NULL) {
    PollEntry e{};
    e.fd = fd->fd;
    e.interest = EV_CLOSE;
    set->fds.push_back (e);
    fd->idx = (gint) set->fds.size () - 1;
    g_atomic_int_set (&set->rebuild, TRUE);
  }
  return TRUE;
}

gboolean
krv_poll_remove_fd (KrvPoll *set, KrvPollFD *fd)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  krv_return_val_if_fail (fd != NULL, FALSE);
  krv_return_val_if_fail (fd->fd >= 0, FALSE);

  krv::MutexLock guard (&set->lock);
  KRV_DEBUG ("%p: fd (fd:%d, idx:%d)", set, fd->fd, fd->idx);
  PollEntry *e = find_entry (set->fds, fd);
  if (e == NULL) {
    KRV_WARNING ("%p: couldn't find fd !", set);
    return FALSE;
  }
  /* the last entry moves into the hole; its owner's idx goes stale and the
   * lookup corrects it */
  *e = set->fds.back ();
  // With sockets 5, 7 and 9, removing 5 leaves 9, 7. The owner of 9 still holds index 2, which is
  // now out of range, so its next lookup searches and stores 0.
  set->fds.pop_back ();
  fd->idx = -1;
  g_atomic_int_set (&set->rebuild, TRUE);
  return TRUE;
}

static gboolean
fd_ctl (KrvPoll *set, KrvPollFD *fd, guint kinds, gboolean active)
{
  krv::MutexLock guard (&set->lock);
  PollEntry *e = find_entry (set->fds, fd);
  if (e == NULL) {
    KRV_WARNING ("%p: couldn't find fd !", set);
    return FALSE;
  }
  if (active)
    e->interest |= kinds;
  else
    e->interest &= ~kinds;
  // Once none of the ignored kinds is wanted any more, there is nothing left to skip. If read was
  // ignored and is now switched off, the socket returns to the snapshot for its remaining
  // interest.
  if ((e->interest & e->ignored) == 0)
    e->ignored = 0;
  // This does not interrupt a wait in progress; krv_poll_restart does that.
  g_atomic_int_set (&set->rebuild, TRUE);
  return TRUE;
}

gboolean
krv_poll_fd_ctl_write (KrvPoll *set, KrvPollFD *fd, gboolean active)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  krv_return_val_if_fail (fd != NULL, FALSE);
  krv_return_val_if_fail (fd->fd >= 0, FALSE);
  KRV_DEBUG ("%p: fd (fd:%d, idx:%d), active : %d", set, fd->fd, fd->idx, active);
  return fd_ctl (set, fd, EV_WRITE | EV_CONNECT, active);
}

gboolean
krv_poll_fd_ctl_read (KrvPoll *set, KrvPollFD *fd, gboolean active)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  krv_return_val_if_fail (fd != NULL, FALSE);
  krv_return_val_if_fail (fd->fd >= 0, FALSE);
  KRV_DEBUG ("%p: fd (fd:%d, idx:%d), active : %d", set, fd->fd, fd->idx, active);
  return fd_ctl (set, fd, EV_READ | EV_ACCEPT, active);
}

void
krv_poll_fd_ignored (KrvPoll *set, KrvPollFD *fd)
{
  krv_return_if_fail (set != NULL);
  krv_return_if_fail (fd != NULL);
  krv_return_if_fail (fd->fd >= 0);

  krv::MutexLock guard (&set->lock);
  KRV_DEBUG ("%p: fd (fd:%d, idx:%d)", set, fd->fd, fd->idx);
  PollEntry *e = find_entry (set->fds, fd);
  if (e != NULL) {
    e->ignored = e->interest & (EV_READ | EV_WRITE);
    g_atomic_int_set (&set->rebuild, TRUE);
  }
}

/* Readiness as the last wait saw it, from the wait's snapshot. */
static gboolean
query_events (KrvPoll *set, KrvPollFD *fd, guint kinds, bool errors)
{
  krv::MutexLock guard (&set->lock);
  // Sockets that were added or ignored since the last rebuild are not in the snapshot, so asking
  // about them logs a warning and yields FALSE.
  PollEntry *e = find_entry (set->active, fd);
  if (e == NULL) {
    KRV_WARNING ("%p: couldn't find fd !", set);
    return FALSE;
  }
  if (!errors)
    return (e->events & kinds) != 0;
  for (guint bit = 0; bit < FD_N_BITS; bit++)
    if ((kinds & (1u << bit)) && e->errors[bit] != 0)
      return TRUE;
  return FALSE;
}

gboolean
krv_poll_fd_has_closed (KrvPoll *set, KrvPollFD *fd)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  krv_return_val_if_fail (fd != NULL, FALSE);
  krv_return_val_if_fail (fd->fd >= 0, FALSE);
  KRV_DEBUG ("%p: fd (fd:%d, idx:%d)", set, fd->fd, fd->idx);
  return query_events (set, fd, EV_CLOSE, false);
}

gboolean
krv_poll_fd_has_error (KrvPoll *set, KrvPollFD *fd)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  krv_return_val_if_fail (fd != NULL, FALSE);
  krv_return_val_if_fail (fd->fd >= 0, FALSE);
  KRV_DEBUG ("%p: fd (fd:%d, idx:%d)", set, fd->fd, fd->idx);
  return query_events (set, fd, EV_CLOSE | EV_READ | EV_WRITE | EV_ACCEPT | EV_CONNECT, true);
}

gboolean
krv_poll_fd_can_read (KrvPoll *set, KrvPollFD *fd)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  krv_return_val_if_fail (fd != NULL, FALSE);
  krv_return_val_if_fail (fd->fd >= 0, FALSE);
  KRV_DEBUG ("%p: fd (fd:%d, idx:%d)", set, fd->fd, fd->idx);
  return query_events (set, fd, EV_READ | EV_ACCEPT, false);
}

gboolean
krv_poll_fd_can_write (KrvPoll *set, KrvPollFD *fd)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  krv_return_val_if_fail (fd != NULL, FALSE);
  krv_return_val_if_fail (fd->fd >= 0, FALSE);
  KRV_DEBUG ("%p: fd (fd:%d, idx:%d)", set, fd->fd, fd->idx);
  return query_events (set, fd, EV_WRITE, false);
}

/* Rebuilds the snapshot, under the lock. Returns an errno value, 0 on success. */
static int
rebuild_snapshot_unlocked (KrvPoll *set)
{
  set->active.clear ();
  set->ignored.clear ();
  set->generation++;
  for (const PollEntry &e : set->fds) {
    if (e.ignored != 0) {
      set->ignored.push_back (e.fd);
      continue;
    }
    /* the platform refuses to watch what is not an open descriptor */
    if (fcntl (e.fd, F_GETFD) < 0)
      return map_errno (errno);
    PollEntry copy = e;
    copy.clear_events ();
    set->active.push_back (copy);
  }
  return 0;
}

/* Rebuilds the snapshot when the set changed since the last wait. Returns an
 * errno value, 0 on success. */
static int
refresh_snapshot (KrvPoll *set)
{
  if (!g_atomic_int_compare_and_exchange (&set->rebuild, TRUE, FALSE))
    return 0;
  krv::MutexLock guard (&set->lock);
  int err = rebuild_snapshot_unlocked (set);
  if (err != 0) {
    /* watch again once the caller fixed the set */
    g_atomic_int_set (&set->rebuild, TRUE);
  }
  return err;
}

/* The descriptors of one platform wait: the wakeup first, then the snapshot's.
 * Returns whether sockets were left out, which makes the wait only a look. */
static bool
fill_pollfds (KrvPoll *set, std::vector<struct pollfd> &pfds, guint *generation)
{
  krv::MutexLock guard (&set->lock);
  pfds.resize (set->active.size () + 1);
  pfds[0].fd = set->wakeup.read_fd;
  pfds[0].events = POLLIN;
  pfds[0].revents = 0;
  for (size_t k = 0; k < set->active.size (); k++) {
    pfds[k + 1].fd = set->active[k].fd;
    pfds[k + 1].events = poll_events_for (set->active[k].interest);
    pfds[k + 1].revents = 0;
  }
  *generation = set->generation;
  return !set->ignored.empty ();
}

/* The sockets left out of the wait count as ready once, then are watched
 * again. Called with the lock held. */
static gint
readmit_ignored_unlocked (KrvPoll *set)
{
  for (int ifd : set->ignored) {
    KrvPollFD key = { ifd, -1 };
    PollEntry *e = find_entry (set->fds, &key);
    if (e)
      e->ignored = 0;
  }
  gint n = (gint) set->ignored.size ();
  set->ignored.clear ();
  g_atomic_int_set (&set->rebuild, TRUE);
  return n;
}

/* Stores what the platform wait saw in the snapshot taken at `generation`;
 * returns the number of ready sockets, or -1 with *err set. */
static gint
collect_events (KrvPoll *set, const std::vector<struct pollfd> &pfds, guint generation,
                int *err)
{
  gint result = 0;
  krv::MutexLock guard (&set->lock);
  /* a timer set may have rebuilt the snapshot meanwhile: then the readiness
   * belongs to entries that are gone */
  if (generation == set->generation) {
    for (size_t k = 0; k < set->active.size (); k++) {
      PollEntry &e = set->active[k];
      short rev = pfds[k + 1].revents;
      if (rev == 0) {
        e.clear_events ();
        continue;
      }
      if (rev & POLLNVAL) {
        *err = EBADF;
        g_atomic_int_set (&set->rebuild, TRUE);
        return -1;
      }
      fetch_events (&e, rev);
      result++;
    }
  }
  if (!set->ignored.empty ())
    result += readmit_ignored_unlocked (set);
  return result;
}

/* One platform wait over the set; returns as krv_poll_wait does, with *err
 * set for -1. */
static gint
wait_once (KrvPoll *set, KrvClockTime timeout, std::vector<struct pollfd> &pfds, int *err)
{
  guint generation;
  bool have_ignored = fill_pollfds (set, pfds, &generation);

  struct timespec ts, *tsp = NULL;
  if (have_ignored) {
    ts.tv_sec = 0;
    ts.tv_nsec = 0;
    tsp = &ts;
  } else if (KRV_CLOCK_TIME_IS_VALID (timeout)) {
    ts.tv_sec = (time_t) (timeout / KRV_SECOND);
    ts.tv_nsec = (long) (timeout % KRV_SECOND);
    tsp = &ts;
  }

  int r = ppoll (pfds.data (), pfds.size (), tsp, NULL);
  if (r == 0 && !have_ignored)
    return 0;
  if (r < 0) {
    *err = map_errno (errno);
    return -1;
  }
  if (pfds[0].revents != 0)
    return 1;
  return collect_events (set, pfds, generation, err);
}

gint
krv_poll_wait (KrvPoll *set, KrvClockTime timeout)
{
  krv_return_val_if_fail (set != NULL, -1);

  KRV_DEBUG ("timeout :%" KRV_TIME_FORMAT, KRV_TIME_ARGS (timeout));

  if (g_atomic_int_add (&set->waiting, 1) > 0 && !set->timer) {
    g_atomic_int_add (&set->waiting, -1);
    errno = EPERM;
    return -1;
  }
  if (g_atomic_int_get (&set->flushing)) {
    g_atomic_int_add (&set->waiting, -1);
    errno = EBUSY;
    return -1;
  }

  gint result;
  int err = 0;
  std::vector<struct pollfd> pfds;
  bool restarting;
  do {
    restarting = false;

    int rerr = refresh_snapshot (set);
    if (rerr != 0) {
      g_atomic_int_add (&set->waiting, -1);
      errno = rerr;
      return -1;
    }

    result = wait_once (set, timeout, pfds, &err);

    if (!set->timer) {
      gint pending = release_all_wakeups (set);
      if (pending > 0 && result == 1)
        restarting = true;
    }

    if (g_atomic_int_get (&set->flushing)) {
      result = -1;
      err = EBUSY;
      break;
    }
  } while (restarting);

  g_atomic_int_add (&set->waiting, -1);
  if (result < 0)
    errno = err;
  return result;
}

gboolean
krv_poll_set_controllable (KrvPoll *set, gboolean controllable)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  KRV_LOG ("%p: controllable : %d", set, controllable);
  set->controllable = controllable;
  return TRUE;
}

void
krv_poll_restart (KrvPoll *set)
{
  krv_return_if_fail (set != NULL);
  // With nobody waiting no wakeup is needed, because the next wait sees the rebuild flag on its
  // own.
  if (set->controllable && g_atomic_int_get (&set->waiting) > 0)
    raise_wakeup (set);
}

void
krv_poll_set_flushing (KrvPoll *set, gboolean flushing)
{
  krv_return_if_fail (set != NULL);
  g_atomic_int_set (&set->flushing, flushing);
  if (flushing && set->controllable && g_atomic_int_get (&set->waiting) > 0)
    raise_wakeup (set);
}

// Makes waiters of a timer set return 1, and keeps doing so until a matching krv_poll_read_control
// consumes the wakeup.
gboolean
krv_poll_write_control (KrvPoll *set)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  krv_return_val_if_fail (set->timer, FALSE);
  return raise_wakeup (set);
}

gboolean
krv_poll_read_control (KrvPoll *set)
{
  krv_return_val_if_fail (set != NULL, FALSE);
  krv_return_val_if_fail (set->timer, FALSE);
  return release_wakeup (set);
}
