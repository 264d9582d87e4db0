/* Scanning plugin files in a helper process: a plugin that crashes, exits or
 * hangs while loading takes the helper down, not the application. The parent
 * sends file names over one pipe and reads back, per file, the plugin's
 * registry chunks (or an empty answer for a file that did not load). */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpoll.h>
#include <korvid/krvregistry.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <deque>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_PLUGIN_LOADING

namespace {

enum : guint8 {
  PACKET_EXIT = 1,
  PACKET_LOAD_PLUGIN = 2,
  PACKET_SYNC = 3,
  PACKET_PLUGIN_DETAILS = 4,
  PACKET_VERSION = 5
};

}  // namespace

static constexpr guint HEADER_SIZE = 12;
static constexpr guint BUF_INIT_SIZE = 512;
static constexpr guint BUF_GROW_EXTRA = 512;
static constexpr guint64 BUF_MAX_SIZE = 0x2000000;
static constexpr guint8 HEADER_MAGIC[4] = { 0xbe, 0xfe, 0xc0, 0xae };
static constexpr guint32 LOADER_PROTOCOL_VERSION = 3;
static constexpr guint VERSION_FORMAT_LEN = 64;
static constexpr guint VERSION_PAYLOAD_LEN = 4 + VERSION_FORMAT_LEN;
static constexpr guint32 TAG_MASK = 0xffffff;

/* The bound on a scan that makes no progress, in seconds. */
static constexpr guint DEFAULT_SCANNER_TIMEOUT = 60;
/* How long a child whose pipes were closed gets to exit before it is killed. */
static constexpr gint64 CHILD_EXIT_GRACE_US = 2 * G_USEC_PER_SEC;

namespace {

struct PendingPlugin {
  guint32 tag;
  gchar *filename;
  gsize file_size;
  time_t file_mtime;
};

}  // namespace

static inline guint32
read_be32 (const guint8 *p)
{
  return ((guint32) p[0] << 24) | ((guint32) p[1] << 16) | ((guint32) p[2] << 8) | p[3];
}

static inline void
write_be32 (guint8 *p, guint32 v)
{
  p[0] = (guint8) (v >> 24);
  p[1] = (guint8) (v >> 16);
  p[2] = (guint8) (v >> 8);
  p[3] = (guint8) v;
}

/* Used from one thread at a time (the scanning thread, or the scanner's main). */
struct _KrvPluginLoader {
  KrvRegistry *registry;

  KrvPoll *fdset;
  KrvPollFD fd_w;
  KrvPollFD fd_r;

  gboolean child_running;
  GPid child_pid;
  /* a loader on descriptors it was handed has no scanner to restart */
  gboolean connected;

  gboolean is_child;
  gboolean got_plugin_details;

  guint8 *tx_buf;
  guint tx_buf_size;
  guint tx_buf_write;
  guint tx_buf_read;
  /* bytes of the packet at tx_buf_read already written */
  guint tx_packet_sent;
  guint32 next_tag;

  guint8 *rx_buf;
  guint rx_buf_size;
  gboolean rx_done;
  gboolean rx_got_sync;

  std::deque<PendingPlugin> pending;
  /* base names sent in this loader's life: answers arrive later than the scan
   * looks a name up, and the first directory scanned must win */
  GHashTable *sent_basenames;

  /* the parent gives up on a child that answers nothing for this long */
  gint64 timeout_us;
  gint64 last_activity;
};

static void put_packet (KrvPluginLoader *loader, guint type, guint32 tag,
                        const guint8 *payload, guint32 payload_len);
static gboolean exchange_packets (KrvPluginLoader *loader);
static gboolean plugin_loader_replay_pending (KrvPluginLoader *loader);
static void plugin_loader_create_blacklist_plugin (KrvPluginLoader *loader,
                                                   const PendingPlugin *entry);
static gboolean plugin_loader_load_details (KrvPluginLoader *loader, guint32 tag,
                                            const guint8 *payload, guint32 len);
static void plugin_loader_do_load (KrvPluginLoader *loader, const gchar *filename,
                                   guint32 tag);

static gint64
scanner_timeout_us (void)
{
  const gchar *env = g_getenv ("KRV_PLUGIN_SCANNER_TIMEOUT");
  guint64 seconds = DEFAULT_SCANNER_TIMEOUT;
  if (env && *env) {
    gchar *end = NULL;
    guint64 v = g_ascii_strtoull (env, &end, 10);
    if (end && *end == '\0' && v > 0 && v < G_MAXINT32)
      seconds = v;
  }
  return (gint64) seconds * G_USEC_PER_SEC;
}

static KrvPluginLoader *
plugin_loader_new (KrvRegistry *registry)
{
  KrvPluginLoader *loader = g_new0 (KrvPluginLoader, 1);
  new (&loader->pending) std::deque<PendingPlugin> ();

  if (registry)
    loader->registry = (KrvRegistry *) krv_object_ref (registry);
  loader->fdset = krv_poll_new (FALSE);
  krv_poll_fd_init (&loader->fd_w);
  krv_poll_fd_init (&loader->fd_r);

  loader->tx_buf_size = BUF_INIT_SIZE;
  loader->tx_buf = (guint8 *) g_malloc (BUF_INIT_SIZE);
  loader->rx_buf_size = BUF_INIT_SIZE;
  loader->rx_buf = (guint8 *) g_malloc (BUF_INIT_SIZE);
  loader->timeout_us = scanner_timeout_us ();
  loader->sent_basenames = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
  return loader;
}

static void
set_cloexec (int fd)
{
  int flags = fcntl (fd, F_GETFD);
  if (flags >= 0)
    fcntl (fd, F_SETFD, flags | FD_CLOEXEC);
}

static void
set_nonblocking (int fd)
{
  int flags = fcntl (fd, F_GETFL);
  if (flags >= 0)
    fcntl (fd, F_SETFL, flags | O_NONBLOCK);
}

static void
attach_fds (KrvPluginLoader *loader, int fd_r, int fd_w)
{
  loader->fd_r.fd = fd_r;
  loader->fd_w.fd = fd_w;
  krv_poll_add_fd (loader->fdset, &loader->fd_w);
  krv_poll_add_fd (loader->fdset, &loader->fd_r);
  krv_poll_fd_ctl_read (loader->fdset, &loader->fd_r, TRUE);
}

/* Waits for the child to go; one that does not within the grace period (or
 * at once, with `kill_first`) is killed. Either way it is reaped. */
static void
reap_child (GPid pid, gboolean kill_first)
{
  if (pid <= 0)
    return;
  if (kill_first)
    kill (pid, SIGKILL);
  gint64 deadline = g_get_monotonic_time () + CHILD_EXIT_GRACE_US;
  for (;;) {
    int status;
    pid_t r = waitpid (pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR))
      break;
    if (r == 0) {
      if (g_get_monotonic_time () >= deadline) {
        KRV_DEBUG ("plugin scanner %d did not exit, killing it", (int) pid);
        kill (pid, SIGKILL);
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
          ;
        break;
      }
      g_usleep (2000);
    }
  }
  g_spawn_close_pid (pid);
}

static void
close_child_full (KrvPluginLoader *loader, gboolean kill_first)
{
  if (loader->is_child || !loader->child_running)
    return;

  krv_poll_remove_fd (loader->fdset, &loader->fd_w);
  krv_poll_remove_fd (loader->fdset, &loader->fd_r);
  if (loader->fd_w.fd >= 0)
    close (loader->fd_w.fd);
  if (loader->fd_r.fd >= 0)
    close (loader->fd_r.fd);
  loader->fd_w.fd = loader->fd_r.fd = -1;

  reap_child (loader->child_pid, kill_first);
  loader->child_pid = 0;
  loader->child_running = FALSE;
  /* whatever was queued for that child is meaningless to the next one */
  loader->tx_buf_write = loader->tx_buf_read = loader->tx_packet_sent = 0;
}

static void
krv_plugin_loader_close_child (KrvPluginLoader *loader)
{
  close_child_full (loader, FALSE);
}

static gboolean
plugin_loader_sync (KrvPluginLoader *loader)
{
  put_packet (loader, PACKET_SYNC, 0, NULL, 0);
  loader->rx_got_sync = FALSE;
  while (!loader->rx_got_sync) {
    /* a scanner that already said goodbye answers nothing more */
    if (loader->rx_done || !exchange_packets (loader))
      return FALSE;
  }
  return TRUE;
}

static gboolean
krv_plugin_loader_try_helper (KrvPluginLoader *loader, const gchar *location)
{
  KRV_LOG ("Trying to spawn krv-plugin-scanner helper at %s", location);

  gchar *argv[] = { (gchar *) location, (gchar *) "-l", NULL };
  GPid pid = 0;
  gint child_stdin = -1, child_stdout = -1;
  GError *error = NULL;
  /* GLib closes every descriptor but the three standard ones in the child */
  if (!g_spawn_async_with_pipes (NULL, argv, NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL,
                                 &pid, &child_stdin, &child_stdout, NULL, &error)) {
    KRV_DEBUG ("spawning %s failed: %s", location, error ? error->message : "?");
    g_clear_error (&error);
    return FALSE;
  }
  /* no other child of this process may inherit our ends */
  set_cloexec (child_stdin);
  set_cloexec (child_stdout);
  /* writes never block, so a child busy writing to us cannot deadlock us;
   * reads wait for the rest of a packet no longer than the timeout */
  set_nonblocking (child_stdin);
  set_nonblocking (child_stdout);

  attach_fds (loader, child_stdout, child_stdin);
  loader->child_pid = pid;
  loader->child_running = TRUE;
  loader->rx_done = FALSE;
  loader->tx_buf_write = loader->tx_buf_read = loader->tx_packet_sent = 0;
  loader->last_activity = g_get_monotonic_time ();

  put_packet (loader, PACKET_VERSION, 0, NULL, 0);
  if (!plugin_loader_sync (loader)) {
    krv_plugin_loader_close_child (loader);
    return FALSE;
  }
  return TRUE;
}

static gboolean
krv_plugin_loader_spawn (KrvPluginLoader *loader)
{
  if (loader->child_running)
    return TRUE;
  if (loader->connected || loader->is_child)
    return FALSE;

  gboolean res = FALSE;
  const gchar *env = g_getenv ("KRV_PLUGIN_SCANNER");
  if (env && *env) {
    KRV_LOG ("Trying KRV_PLUGIN_SCANNER env var: %s", env);
    res = krv_plugin_loader_try_helper (loader, env);
  }
  if (!res) {
    KRV_LOG ("Trying installed plugin scanner");
    res = krv_plugin_loader_try_helper (loader, KRV_SCANNER_PATH);
    if (!res)
      KRV_INFO ("No krv-plugin-scanner available, or not working");
  }
  return res;
}

/* ---- packets ---- */

static void
put_packet (KrvPluginLoader *loader, guint type, guint32 tag, const guint8 *payload,
            guint32 payload_len)
{
  if ((guint64) loader->tx_buf_write + HEADER_SIZE + payload_len >= loader->tx_buf_size) {
    guint new_size = loader->tx_buf_write + payload_len + HEADER_SIZE + BUF_GROW_EXTRA;
    KRV_LOG ("Expanding tx buf from %d to %d for packet of size %d",
             loader->tx_buf_size, new_size, payload_len);
    loader->tx_buf = (guint8 *) g_realloc (loader->tx_buf, new_size);
    loader->tx_buf_size = new_size;
  }

  guint8 *out = loader->tx_buf + loader->tx_buf_write;
  out[0] = (guint8) type;
  out[1] = (guint8) (tag >> 16);
  out[2] = (guint8) (tag >> 8);
  out[3] = (guint8) tag;
  write_be32 (out + 4, payload_len);
  memcpy (out + 8, HEADER_MAGIC, 4);
  if (payload_len)
    memcpy (out + HEADER_SIZE, payload, payload_len);
  loader->tx_buf_write += HEADER_SIZE + payload_len;

  if (loader->fd_w.fd >= 0)
    krv_poll_fd_ctl_write (loader->fdset, &loader->fd_w, TRUE);
}

/* Makes room for `extra` bytes at the end of the transmit buffer. */
static void
tx_reserve (KrvPluginLoader *loader, gsize extra)
{
  gsize needed = (gsize) loader->tx_buf_write + extra;
  if (needed < loader->tx_buf_size)
    return;
  gsize grown = MAX ((gsize) loader->tx_buf_size * 5 / 4, needed) + BUF_GROW_EXTRA;
  KRV_LOG ("Expanding tx buf from %d to %d for chunk of size %d", loader->tx_buf_size,
           (gint) grown, (gint) extra);
  loader->tx_buf = (guint8 *) g_realloc (loader->tx_buf, grown);
  loader->tx_buf_size = (guint) grown;
}

/* Waits for `fd` to become ready; the parent gives up after the scanner
 * timeout, the scanner waits as long as it takes. */
static gboolean
wait_fd (KrvPluginLoader *loader, int fd, short events)
{
  struct pollfd p = { fd, events, 0 };
  int timeout_ms = loader->is_child ? -1 : (int) (loader->timeout_us / 1000);
  for (;;) {
    int r = poll (&p, 1, timeout_ms);
    if (r > 0)
      return TRUE;
    if (r == 0) {
      KRV_DEBUG ("timed out waiting on fd %d", fd);
      return FALSE;
    }
    if (errno != EINTR && errno != EAGAIN)
      return FALSE;
  }
}

static gboolean
read_nbytes (KrvPluginLoader *loader, guint8 *buf, gsize n)
{
  gsize got = 0;
  while (got < n) {
    ssize_t r = read (loader->fd_r.fd, buf + got, n - got);
    if (r > 0) {
      got += (gsize) r;
    } else if (r == 0) {
      return FALSE;
    } else if (errno == EAGAIN) {
      if (!wait_fd (loader, loader->fd_r.fd, POLLIN))
        return FALSE;
    } else if (errno != EINTR) {
      return FALSE;
    }
  }
  return TRUE;
}

/* write(2) that cannot raise SIGPIPE in the application: a dead child shows
 * up as EPIPE instead. */
static ssize_t
write_nosigpipe (int fd, const guint8 *buf, gsize n)
{
  sigset_t pipe_set, old_set, pending;
  sigemptyset (&pipe_set);
  sigaddset (&pipe_set, SIGPIPE);
  sigpending (&pending);
  gboolean was_pending = sigismember (&pending, SIGPIPE) == 1;
  pthread_sigmask (SIG_BLOCK, &pipe_set, &old_set);

  ssize_t r = write (fd, buf, n);
  int saved = errno;
  if (r < 0 && saved == EPIPE && !was_pending) {
    struct timespec zero = { 0, 0 };
    while (sigtimedwait (&pipe_set, NULL, &zero) < 0 && errno == EINTR)
      ;
  }
  pthread_sigmask (SIG_SETMASK, &old_set, NULL);
  errno = saved;
  return r;
}

static gboolean
handle_rx_packet (KrvPluginLoader *loader, guint type, guint32 tag, const guint8 *payload,
                  guint32 payload_len)
{
  switch (type) {
    case PACKET_EXIT:
      krv_poll_fd_ctl_read (loader->fdset, &loader->fd_r, FALSE);
      if (loader->is_child)
        put_packet (loader, PACKET_EXIT, 0, NULL, 0);
      loader->rx_done = TRUE;
      return TRUE;

    case PACKET_LOAD_PLUGIN: {
      if (!loader->is_child)
        return TRUE;
      /* the name must be a terminated string inside the payload */
      const gchar *filename = (const gchar *) payload;
      if (payload_len == 0 || memchr (payload, '\0', payload_len) == NULL) {
        put_packet (loader, PACKET_PLUGIN_DETAILS, tag, NULL, 0);
        return TRUE;
      }
      KRV_DEBUG ("Plugin scanner loading file %s. tag %u", filename, tag);
      plugin_loader_do_load (loader, filename, tag);
      return TRUE;
    }

    case PACKET_SYNC:
      if (loader->is_child) {
        KRV_LOG ("Got SYNC in child - replying");
        put_packet (loader, PACKET_SYNC, tag, NULL, 0);
      } else {
        loader->rx_got_sync = TRUE;
      }
      return TRUE;

    case PACKET_PLUGIN_DETAILS:
      if (loader->is_child)
        return TRUE;
      return plugin_loader_load_details (loader, tag, payload, payload_len);

    case PACKET_VERSION:
      if (loader->is_child) {
        guint8 version_info[VERSION_PAYLOAD_LEN];
        memset (version_info, 0, sizeof (version_info));
        write_be32 (version_info, LOADER_PROTOCOL_VERSION);
        memcpy (version_info + 4, KRV_MAGIC_BINARY_VERSION_STR,
                sizeof (KRV_MAGIC_BINARY_VERSION_STR));
        KRV_LOG ("Got VERSION in child - replying %u", LOADER_PROTOCOL_VERSION);
        put_packet (loader, PACKET_VERSION, tag, version_info, sizeof (version_info));
        return TRUE;
      } else {
        if (payload_len < VERSION_PAYLOAD_LEN)
          return FALSE;
        guint32 child_version = read_be32 (payload);
        KRV_LOG ("Got VERSION %u from child. Ours is %u", child_version,
                 LOADER_PROTOCOL_VERSION);
        if (child_version != LOADER_PROTOCOL_VERSION)
          return FALSE;
        const gchar *theirs = (const gchar *) payload + 4;
        if (memcmp (theirs, KRV_MAGIC_BINARY_VERSION_STR,
                    sizeof (KRV_MAGIC_BINARY_VERSION_STR)) != 0) {
          gchar *shown = g_strndup (theirs, VERSION_FORMAT_LEN);
          KRV_LOG ("Binary chunk format of child is different. Ours: %s, child %s\n",
                   KRV_MAGIC_BINARY_VERSION_STR, shown);
          g_free (shown);
          return FALSE;
        }
        return TRUE;
      }

    default:
      return FALSE;
  }
}

/* Grows the receive buffer so that `need` bytes fit. */
static void
rx_reserve (KrvPluginLoader *loader, gsize need)
{
  if (need < loader->rx_buf_size)
    return;
  gsize new_size = need + BUF_GROW_EXTRA;
  KRV_DEBUG ("Expanding rx buf from %d to %d", loader->rx_buf_size, (gint) new_size);
  loader->rx_buf = (guint8 *) g_realloc (loader->rx_buf, new_size);
  loader->rx_buf_size = (guint) new_size;
}

static gboolean
read_one (KrvPluginLoader *loader)
{
  if (!read_nbytes (loader, loader->rx_buf, HEADER_SIZE)) {
    KRV_LOG ("Failed reading packet header");
    return FALSE;
  }
  const guint8 *in = loader->rx_buf;
  if (memcmp (in + 8, HEADER_MAGIC, 4) != 0) {
    KRV_WARNING ("Invalid packet (bad magic number) received from plugin scanner subprocess");
    return FALSE;
  }
  guint type = in[0];
  guint32 tag = ((guint32) in[1] << 16) | ((guint32) in[2] << 8) | in[3];
  guint32 payload_len = read_be32 (in + 4);
  if ((guint64) payload_len + HEADER_SIZE > BUF_MAX_SIZE) {
    KRV_WARNING ("Received excessively large packet for plugin scanner subprocess");
    return FALSE;
  }

  if (payload_len > 0) {
    /* grow with the data that actually arrives, so that a peer announcing a
     * large packet and sending little costs little */
    gsize got = 0;
    while (got < payload_len) {
      gsize step = MIN ((gsize) payload_len - got, MAX (got, (gsize) 65536));
      rx_reserve (loader, HEADER_SIZE + got + step);
      if (!read_nbytes (loader, loader->rx_buf + HEADER_SIZE + got, step)) {
        KRV_ERROR ("Packet payload read failed");
        return FALSE;
      }
      got += step;
    }
  } else {
    KRV_LOG ("No payload to read for 0 length packet type %d tag %u", type, tag);
  }

  return handle_rx_packet (loader, type, tag, loader->rx_buf + HEADER_SIZE, payload_len);
}

/* Writes (the rest of) the packet at tx_buf_read. FALSE on a fatal error;
 * `*blocked` when the pipe is full and the rest must wait. */
static gboolean
write_one (KrvPluginLoader *loader, gboolean *blocked)
{
  *blocked = FALSE;
  guint8 *out = loader->tx_buf + loader->tx_buf_read;
  guint avail = loader->tx_buf_write - loader->tx_buf_read;

  if (avail < HEADER_SIZE)
    return FALSE;
  if (memcmp (out + 8, HEADER_MAGIC, 4) != 0) {
    KRV_ERROR ("Packet magic number is missing. Memory corruption detected");
    return FALSE;
  }
  guint64 len = (guint64) read_be32 (out + 4) + HEADER_SIZE;
  if (len > avail) {
    KRV_ERROR ("Indicated packet size is too large. Corruption detected");
    return FALSE;
  }
  if (loader->tx_packet_sent == 0)
    KRV_LOG ("Writing packet of size %d bytes to fd %d", (gint) len, loader->fd_w.fd);

  while (loader->tx_packet_sent < len) {
    ssize_t r = write_nosigpipe (loader->fd_w.fd, out + loader->tx_packet_sent,
                                 len - loader->tx_packet_sent);
    if (r > 0) {
      loader->tx_packet_sent += (guint) r;
    } else if (r < 0 && errno == EAGAIN) {
      *blocked = TRUE;
      return TRUE;
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return FALSE;
    }
  }
  loader->tx_buf_read += (guint) len;
  loader->tx_packet_sent = 0;
  return TRUE;
}

/* A parent waiting on a child that has made no progress for the timeout. */
static gboolean
child_timed_out (KrvPluginLoader *loader)
{
  if (loader->is_child || !loader->child_running || loader->child_pid <= 0)
    return FALSE;
  return g_get_monotonic_time () - loader->last_activity > loader->timeout_us;
}

static gboolean
exchange_packets (KrvPluginLoader *loader)
{
  /* a closed connection has nothing to exchange */
  if (loader->fd_r.fd < 0 || loader->fd_w.fd < 0)
    return FALSE;
  for (;;) {
    gint res;
    do {
      res = krv_poll_wait (loader->fdset, KRV_SECOND);
    } while (res == -1 && (errno == EINTR || errno == EAGAIN));
    if (res < 0)
      return FALSE;

    KRV_LOG ("Poll res = %d. %d bytes pending for write", res,
             loader->tx_buf_write - loader->tx_buf_read);

    if (child_timed_out (loader)) {
      KRV_WARNING ("Plugin scanner made no progress in %d seconds, killing it",
                   (gint) (loader->timeout_us / G_USEC_PER_SEC));
      close_child_full (loader, TRUE);
      return FALSE;
    }

    /* a wait that timed out leaves the previous wait's readiness in the set:
     * only a wait that saw something says anything about the descriptors */
    if (res > 0 && !loader->rx_done) {
      /* read what a dying child wrote before we look at the hang-up */
      if (krv_poll_fd_can_read (loader->fdset, &loader->fd_r)) {
        if (!read_one (loader)) {
          krv_plugin_loader_close_child (loader);
          return FALSE;
        }
        loader->last_activity = g_get_monotonic_time ();
      } else if (krv_poll_fd_has_error (loader->fdset, &loader->fd_r) ||
                 krv_poll_fd_has_closed (loader->fdset, &loader->fd_r)) {
        KRV_LOG ("read fd %d closed/errored", loader->fd_r.fd);
        krv_plugin_loader_close_child (loader);
        return FALSE;
      }
    }

    if (loader->tx_buf_read >= loader->tx_buf_write)
      return TRUE;
    if (res == 0)
      continue;

    if (krv_poll_fd_has_error (loader->fdset, &loader->fd_w) ||
        krv_poll_fd_has_closed (loader->fdset, &loader->fd_w)) {
      KRV_ERROR ("write fd %d closed/errored", loader->fd_w.fd);
      krv_plugin_loader_close_child (loader);
      return FALSE;
    }
    if (!krv_poll_fd_can_write (loader->fdset, &loader->fd_w))
      continue;

    gboolean blocked;
    if (!write_one (loader, &blocked)) {
      krv_plugin_loader_close_child (loader);
      return FALSE;
    }
    if (blocked)
      continue;
    loader->last_activity = g_get_monotonic_time ();
    if (loader->tx_buf_read >= loader->tx_buf_write) {
      krv_poll_fd_ctl_write (loader->fdset, &loader->fd_w, FALSE);
      loader->tx_buf_write = loader->tx_buf_read = 0;
      return TRUE;
    }
  }
}

/* ---- the parent's side ---- */

static void
pending_free (PendingPlugin &entry)
{
  g_clear_pointer (&entry.filename, g_free);
}

static void
pending_pop (KrvPluginLoader *loader)
{
  pending_free (loader->pending.front ());
  loader->pending.pop_front ();
}

static void
queue_load (KrvPluginLoader *loader, const PendingPlugin &entry)
{
  put_packet (loader, PACKET_LOAD_PLUGIN, entry.tag, (const guint8 *) entry.filename,
              (guint32) strlen (entry.filename) + 1);
}

static gboolean
plugin_loader_load_details (KrvPluginLoader *loader, guint32 tag, const guint8 *payload,
                            guint32 len)
{
  KRV_LOG ("Received plugin details from child w/ tag %u. %d bytes info", tag, (gint) len);

  /* requests the child skipped answering are forgotten */
  while (!loader->pending.empty () && loader->pending.front ().tag < tag)
    pending_pop (loader);
  gboolean answered = !loader->pending.empty () && loader->pending.front ().tag == tag;

  if (len > 0) {
    KrvPlugin *plugin = NULL;
    const guint8 *in = payload;
    /* the packet starts HEADER_SIZE bytes before its payload: alignment counts from there */
    if (!loader->registry ||
        !_krv_registry_chunks_load_plugin (loader->registry, payload - HEADER_SIZE, &in,
                                           payload + len, &plugin)) {
      KRV_ERROR ("Problems loading plugin details with tag %u from scanner", tag);
      return FALSE;
    }
    plugin->flags &= ~(guint) KRV_PLUGIN_FLAG_CACHED;
    KRV_LOG ("marking plugin %p as registered as %s", plugin, plugin->filename);
    plugin->registered = TRUE;
    loader->got_plugin_details = TRUE;
  } else if (answered) {
    plugin_loader_create_blacklist_plugin (loader, &loader->pending.front ());
    loader->got_plugin_details = TRUE;
  }

  /* only the answered entry leaves: an unmatched tag says nothing of the head */
  if (answered)
    pending_pop (loader);
  return TRUE;
}

static void
plugin_loader_create_blacklist_plugin (KrvPluginLoader *loader, const PendingPlugin *entry)
{
  KrvPlugin *plugin = (KrvPlugin *) g_object_new (KRV_TYPE_PLUGIN, NULL);

  plugin->filename = g_strdup (entry->filename);
  plugin->file_mtime = (guint32) entry->file_mtime;
  plugin->file_size = (guint32) entry->file_size;
  plugin->flags |= KRV_PLUGIN_FLAG_BLACKLISTED;

  gchar *base = g_path_get_basename (entry->filename);
  plugin->basename = base;
  plugin->desc.name = g_intern_string (base);
  plugin->desc.description = "Plugin for blacklisted file";
  plugin->desc.version = "0.0.0";
  plugin->desc.license = "BLACKLIST";
  plugin->desc.source = plugin->desc.license;
  plugin->desc.package = plugin->desc.license;
  plugin->desc.origin = plugin->desc.license;

  KRV_DEBUG ("Adding blacklist plugin '%s'", plugin->desc.name);
  if (loader->registry)
    krv_registry_add_plugin (loader->registry, plugin);
  else
    krv_object_unref (plugin);
}

static gboolean
plugin_loader_replay_pending (KrvPluginLoader *loader)
{
  while (krv_plugin_loader_spawn (loader)) {
    gboolean failed = FALSE;
    /* one at a time, so the file the scanner dies on is known */
    while (!loader->pending.empty ()) {
      PendingPlugin &entry = loader->pending.front ();
      guint32 tag = entry.tag;
      KRV_DEBUG ("Synchronously loading plugin file %s", entry.filename);
      queue_load (loader, entry);
      if (!plugin_loader_sync (loader)) {
        failed = TRUE;
        break;
      }
      /* a scanner that synced without answering is not waited for again */
      if (!loader->pending.empty () && loader->pending.front ().tag == tag)
        pending_pop (loader);
    }
    if (!failed)
      return TRUE;

    if (!loader->pending.empty ()) {
      KRV_ERROR ("Plugin file %s failed to load. Blacklisting",
                 loader->pending.front ().filename);
      plugin_loader_create_blacklist_plugin (loader, &loader->pending.front ());
      loader->got_plugin_details = TRUE;
      pending_pop (loader);
    }

    if (loader->pending.empty ())
      return TRUE;
    if (!krv_plugin_loader_spawn (loader))
      return FALSE;
    for (const PendingPlugin &entry : loader->pending)
      queue_load (loader, entry);
    if (exchange_packets (loader))
      return TRUE;
  }
  return FALSE;
}

static gboolean
plugin_loader_free (KrvPluginLoader *loader)
{
  if (loader->child_running) {
    put_packet (loader, PACKET_EXIT, 0, NULL, 0);
    while (loader->child_running && !loader->rx_done) {
      if (exchange_packets (loader))
        continue;
      /* the child died with files outstanding: finish them, then say goodbye
       * to the new child; one that dies on EXIT itself is not restarted */
      if (loader->pending.empty () || !plugin_loader_replay_pending (loader))
        break;
      put_packet (loader, PACKET_EXIT, 0, NULL, 0);
    }
    krv_plugin_loader_close_child (loader);
  } else if (!loader->is_child && !loader->connected) {
    /* nothing is open */
  } else {
    if (loader->fd_w.fd >= 0)
      close (loader->fd_w.fd);
    if (loader->fd_r.fd >= 0 && loader->fd_r.fd != loader->fd_w.fd)
      close (loader->fd_r.fd);
  }

  krv_poll_free (loader->fdset);
  g_free (loader->rx_buf);
  g_free (loader->tx_buf);
  g_clear_pointer (&loader->registry, krv_object_unref);

  for (PendingPlugin &entry : loader->pending)
    pending_free (entry);
  g_hash_table_destroy (loader->sent_basenames);
  loader->pending.~deque ();

  gboolean got = loader->got_plugin_details;
  g_free (loader);
  return got;
}

/* ---- the scanner's side ---- */

static void
plugin_loader_do_load (KrvPluginLoader *loader, const gchar *filename, guint32 tag)
{
  GError *error = NULL;
  KrvPlugin *plugin = krv_plugin_load_file (filename, &error);
  if (!plugin) {
    KRV_DEBUG ("%s did not load: %s", filename, error ? error->message : "?");
    g_clear_error (&error);
    put_packet (loader, PACKET_PLUGIN_DETAILS, tag, NULL, 0);
    return;
  }

  /* the packet is built whole, header first, so that the chunks' alignment
   * counts from the start of the packet */
  GByteArray *packet = g_byte_array_new ();
  guint8 header[HEADER_SIZE] = { PACKET_PLUGIN_DETAILS, (guint8) (tag >> 16),
                                 (guint8) (tag >> 8), (guint8) tag, 0, 0, 0, 0,
                                 HEADER_MAGIC[0], HEADER_MAGIC[1], HEADER_MAGIC[2],
                                 HEADER_MAGIC[3] };
  g_byte_array_append (packet, header, HEADER_SIZE);
  if (!_krv_registry_chunks_save_plugin (packet, 0, krv_registry_get_default (), plugin) ||
      (guint64) packet->len > BUF_MAX_SIZE) {
    KRV_ERROR ("Can't write details of plugin %s", filename);
    put_packet (loader, PACKET_PLUGIN_DETAILS, tag, NULL, 0);
  } else {
    write_be32 (packet->data + 4, packet->len - HEADER_SIZE);
    tx_reserve (loader, packet->len);
    memcpy (loader->tx_buf + loader->tx_buf_write, packet->data, packet->len);
    loader->tx_buf_write += packet->len;
    if (loader->fd_w.fd >= 0)
      krv_poll_fd_ctl_write (loader->fdset, &loader->fd_w, TRUE);
  }
  g_byte_array_unref (packet);
  krv_object_unref (plugin);
}

/* ---- entry points ---- */

KrvPluginLoader *
_krv_plugin_loader_new (KrvRegistry *registry)
{
  return plugin_loader_new (registry);
}

KrvPluginLoader *
_krv_plugin_loader_new_connected (KrvRegistry *registry, int fd_r, int fd_w)
{
  KrvPluginLoader *loader = plugin_loader_new (registry);
  loader->connected = TRUE;
  loader->child_running = TRUE;
  set_nonblocking (fd_w);
  set_nonblocking (fd_r);
  attach_fds (loader, fd_r, fd_w);
  loader->last_activity = g_get_monotonic_time ();
  return loader;
}

gboolean
_krv_plugin_loader_load (KrvPluginLoader *loader, const gchar *filename, gsize file_size,
                         time_t file_mtime)
{
  krv_return_val_if_fail (loader != NULL, FALSE);
  krv_return_val_if_fail (filename != NULL, FALSE);

  gchar *basename = g_path_get_basename (filename);
  if (g_hash_table_contains (loader->sent_basenames, basename)) {
    KRV_DEBUG ("plugin already registered from path \"%s\"", filename);
    g_free (basename);
    return TRUE;
  }

  if (!krv_plugin_loader_spawn (loader)) {
    g_free (basename);
    return FALSE;
  }
  g_hash_table_add (loader->sent_basenames, basename);

  PendingPlugin entry = { loader->next_tag, g_strdup (filename), file_size, file_mtime };
  loader->next_tag = (loader->next_tag + 1) & TAG_MASK;
  KRV_LOG ("Sending file %s to child. tag %u", filename, entry.tag);
  loader->pending.push_back (entry);
  queue_load (loader, entry);

  if (!exchange_packets (loader))
    return plugin_loader_replay_pending (loader);
  return TRUE;
}

gboolean
_krv_plugin_loader_sync (KrvPluginLoader *loader)
{
  krv_return_val_if_fail (loader != NULL, FALSE);
  if (!loader->child_running)
    return FALSE;
  return plugin_loader_sync (loader);
}

gboolean
_krv_plugin_loader_free (KrvPluginLoader *loader)
{
  krv_return_val_if_fail (loader != NULL, FALSE);
  return plugin_loader_free (loader);
}

gboolean
_krv_plugin_loader_client_run (void)
{
  KrvPluginLoader *loader = plugin_loader_new (NULL);
  loader->is_child = TRUE;

  /* The protocol keeps private copies of the pipes; a plugin that prints or
   * reads on the standard streams gets standard error and /dev/null. */
  int fd_w = fcntl (1, F_DUPFD_CLOEXEC, 3);
  int fd_r = fcntl (0, F_DUPFD_CLOEXEC, 3);
  if (fd_w < 0 || fd_r < 0) {
    if (fd_w >= 0)
      close (fd_w);
    if (fd_r >= 0)
      close (fd_r);
    plugin_loader_free (loader);
    return TRUE;
  }
  dup2 (2, 1);
  int null_fd = open ("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2 (null_fd, 0);
    close (null_fd);
  }

  attach_fds (loader, fd_r, fd_w);
  KRV_DEBUG ("Plugin scanner child running. Waiting for instructions");

  while (!loader->rx_done && exchange_packets (loader))
    ;

  plugin_loader_free (loader);
  return TRUE;
}
