/* A manual-reset wakeup object that poll(2) can watch: once signalled, its
 * descriptor stays readable for every waiter until it is reset. Linux uses an
 * eventfd; elsewhere a non-blocking pipe stands in. Header-only. */
#ifndef __KRV_PLATFORM_WAKEUP_H__
#define __KRV_PLATFORM_WAKEUP_H__

#include <errno.h>
#include <stdint.h>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

namespace krv {
namespace platform {

struct Wakeup {
  int read_fd = -1;
  int write_fd = -1;
};

/* Returns FALSE with errno set when no descriptor could be created. */
inline bool
wakeup_open (Wakeup *w)
{
#if defined(__linux__)
  int fd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0)
    return false;
  w->read_fd = w->write_fd = fd;
  return true;
#else
  int fds[2];
  if (pipe (fds) < 0)
    return false;
  for (int fd : fds) {
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
    fcntl (fd, F_SETFD, FD_CLOEXEC);
  }
  w->read_fd = fds[0];
  w->write_fd = fds[1];
  return true;
#endif
}

inline void
wakeup_close (Wakeup *w)
{
  if (w->read_fd >= 0)
    close (w->read_fd);
  if (w->write_fd >= 0 && w->write_fd != w->read_fd)
    close (w->write_fd);
  w->read_fd = w->write_fd = -1;
}

/* Signalling an already signalled object is harmless: the counter (or the
 * pipe) just holds more. A full pipe is as signalled as it gets. */
inline bool
wakeup_signal (Wakeup *w)
{
#if defined(__linux__)
  uint64_t one = 1;
  for (;;) {
    ssize_t r = write (w->write_fd, &one, sizeof (one));
    if (r == (ssize_t) sizeof (one))
      return true;
    if (r < 0 && errno == EINTR)
      continue;
    /* EAGAIN: the counter is at its maximum, still readable */
    return r < 0 && errno == EAGAIN;
  }
#else
  char c = 1;
  for (;;) {
    ssize_t r = write (w->write_fd, &c, 1);
    if (r == 1)
      return true;
    if (r < 0 && errno == EINTR)
      continue;
    return r < 0 && errno == EAGAIN;
  }
#endif
}

/* Drains the object; resetting an unsignalled one succeeds. */
inline bool
wakeup_reset (Wakeup *w)
{
  char buf[64];
  for (;;) {
    ssize_t r = read (w->read_fd, buf, sizeof (buf));
    if (r > 0) {
#if defined(__linux__)
      return true;
#else
      continue;
#endif
    }
    if (r < 0 && errno == EINTR)
      continue;
    return r < 0 && errno == EAGAIN;
  }
}

}  // namespace platform
}  // namespace krv

#endif
