/* filesink: writes every buffer to a file.
 *
 * The file is opened on READY->PAUSED, truncated unless "append" is set, and closed
 * on PAUSED->READY. A new segment in bytes moves the write position (not when
 * appending). Failures to open, write or close post an error message with the
 * system's reason. Handles file:// URIs. */
#include "krvbasesink.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

// Writes incoming buffers to a file descriptor that start opens and stop closes. The descriptor
// doubles as the open flag: -1 means closed, which makes render refuse data, makes segment events
// a no-op and lets the location be changed. Render and event both move the write position, so it
// mirrors where the next byte goes. Location and URI are set as a pair through one shared helper,
// whether the request comes from the property or from the URI interface.
KRV_DEBUG_CATEGORY_STATIC (krv_file_sink_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_file_sink_debug

using krvelements::ObjectLock;

typedef struct {
  KrvBaseSink parent;
  /* object lock */
  gchar *location;
  gchar *uri;
  gboolean append;
  // -1 while closed. Zero is a valid descriptor, so tests compare with >= 0.
  gint fd;
  guint64 position;   /* stream lock: bytes from the start of the file */
} KrvFileSink;

typedef struct {
  KrvBaseSinkClass parent_class;
} KrvFileSinkClass;

#define KRV_FILE_SINK(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), krv_file_sink_get_type (), KrvFileSink))

// Declared ahead because the type definition below refers to it, while its body needs functions
// that come later.
static void file_sink_uri_handler_init (gpointer g_iface, gpointer iface_data);

G_DEFINE_TYPE_WITH_CODE (KrvFileSink, krv_file_sink, KRV_TYPE_BASE_SINK,
                         G_IMPLEMENT_INTERFACE (KRV_TYPE_URI_HANDLER, file_sink_uri_handler_init))

namespace {

enum { PROP_0, PROP_LOCATION, PROP_APPEND };

}  // namespace

/* ---- the file ---- */

static gboolean
file_sink_start (KrvBaseSink *base)
{
  KrvFileSink *sink = KRV_FILE_SINK (base);

  KRV_OBJECT_LOCK (sink);
  // Works on a private copy, so the open call, which may block, and the error messages run without
  // the object lock and are unaffected by a concurrent change of the property.
  gchar *location = g_strdup (sink->location);
  gboolean append = sink->append;
  KRV_OBJECT_UNLOCK (sink);

  if (!location || !*location) {
    g_free (location);
    KRV_ELEMENT_ERROR (sink, RESOURCE, NOT_FOUND, (_("No file name specified for writing.")), (NULL));
    return FALSE;
  }

  // O_CLOEXEC keeps the descriptor from leaking into child programs. O_APPEND makes the system put
  // each write at the current end of the file, even if another process has extended it meanwhile.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = open (location, flags, 0666);
  if (fd < 0) {
    // Saved at once, since later library calls may overwrite errno before the message is built.
    int err = errno;
    KRV_ELEMENT_ERROR (sink, RESOURCE, OPEN_WRITE, (_("Could not open file \"%s\" for writing: %s"),
                                                    location, g_strerror (err)),
                       ("open (\"%s\") failed: %s", location, g_strerror (err)));
    g_free (location);
    return FALSE;
  }
  // A descriptor opened with O_APPEND still starts at offset 0, so the end is looked up to learn
  // the position. Appending to a file of 500 bytes starts at 500; where seeking fails, as on a
  // pipe, the -1 becomes 0 below.
  off_t end = append ? lseek (fd, 0, SEEK_END) : 0;
  KRV_DEBUG_OBJECT (sink, "opened \"%s\"%s", location, append ? " to append" : "");
  g_free (location);

  // The descriptor is published last, together with its position, so failures above leave the sink
  // marked closed.
  ObjectLock lock (sink);
  sink->fd = fd;
  sink->position = end > 0 ? (guint64) end : 0;
  return TRUE;
}

static gboolean
file_sink_stop (KrvBaseSink *base)
{
  KrvFileSink *sink = KRV_FILE_SINK (base);
  KRV_OBJECT_LOCK (sink);
  int fd = sink->fd;
  // Taking the descriptor out under the lock before closing it means that later readers find -1,
  // not a number the system may already have given to another file.
  sink->fd = -1;
  gchar *location = g_strdup (sink->location);
  KRV_OBJECT_UNLOCK (sink);

  gboolean ok = TRUE;
  // The result of close matters for written files, because some file systems report a delayed
  // write failure only here. A sink that was not opened skips the call and succeeds.
  if (fd >= 0 && close (fd) < 0) {
    int err = errno;
    KRV_ELEMENT_ERROR (sink, RESOURCE, CLOSE, (_("Error closing file \"%s\": %s"), location,
                                               g_strerror (err)),
                       (NULL));
    ok = FALSE;
  }
  g_free (location);
  return ok;
}

static KrvFlowReturn
file_sink_render (KrvBaseSink *base, KrvBuffer *buffer)
{
  KrvFileSink *sink = KRV_FILE_SINK (base);

  KRV_OBJECT_LOCK (sink);
  // Only the number is fetched under the lock; holding the lock across a slow write would block
  // property access for that long.
  int fd = sink->fd;
  KRV_OBJECT_UNLOCK (sink);
  if (fd < 0)
    return KRV_FLOW_WRONG_STATE;

  const guint8 *data = KRV_BUFFER_DATA (buffer);
  guint size = KRV_BUFFER_SIZE (buffer);
  guint done = 0;
  // One write may accept fewer bytes than asked for. With 1000 bytes and a first result of 600,
  // the next round writes 400 from data + 600. An empty buffer skips the loop and succeeds.
  while (done < size) {
    ssize_t n = write (fd, data + done, size - done);
    if (n < 0) {
      // A signal interrupted the call before any byte was written, so the same range is tried
      // again.
      if (errno == EINTR)
        continue;
      // Kept before the lock and g_strdup calls, which may change errno.
      int err = errno;
      KRV_OBJECT_LOCK (sink);
      gchar *location = g_strdup (sink->location);
      KRV_OBJECT_UNLOCK (sink);
      // A full disk gets its own error code, so an application can tell it from other write
      // failures.
      if (err == ENOSPC)
        KRV_ELEMENT_ERROR (sink, RESOURCE, NO_SPACE_LEFT,
                           (_("Error while writing to file \"%s\": %s"), location, g_strerror (err)),
                           ("write of %u bytes failed", size - done));
      else
        KRV_ELEMENT_ERROR (sink, RESOURCE, WRITE,
                           (_("Error while writing to file \"%s\": %s"), location, g_strerror (err)),
                           ("write of %u bytes failed", size - done));
      g_free (location);
      return KRV_FLOW_ERROR;
    }
    done += (guint) n;
  }
  // Added once, after the whole buffer is out, so the position does not move for a buffer that
  // failed.
  sink->position += size;
  return KRV_FLOW_OK;
}

static gboolean
file_sink_event (KrvBaseSink *base, KrvEvent *event)
{
  // Other events need no work here, and TRUE reports them as handled.
  if (KRV_EVENT_TYPE (event) != KRV_EVENT_NEWSEGMENT)
    return TRUE;
  KrvFileSink *sink = KRV_FILE_SINK (base);

  KrvFormat format;
  gint64 start;
  krv_event_parse_new_segment (event, NULL, NULL, &format, &start, NULL, NULL);
  KRV_OBJECT_LOCK (sink);
  int fd = sink->fd;
  gboolean append = sink->append;
  KRV_OBJECT_UNLOCK (sink);
  // These cases count as success without a seek: another format says nothing about bytes, appended
  // data goes to the end regardless, and a segment at the current position needs no move. After
  // 8192 bytes from the start, a segment at 8192 returns here, while one at 0 goes on to lseek.
  if (format != KRV_FORMAT_BYTES || start < 0 || append || fd < 0 ||
      (guint64) start == sink->position)
    return TRUE;

  KRV_DEBUG_OBJECT (sink, "moving to byte %" G_GINT64_FORMAT, start);
  if (lseek (fd, (off_t) start, SEEK_SET) == (off_t) -1) {
    int err = errno;
    KRV_ELEMENT_ERROR (sink, RESOURCE, SEEK, (_("Error while seeking in file \"%s\": %s"),
                                              sink->location, g_strerror (err)),
                       (NULL));
    return FALSE;
  }
  // Updated only after a successful seek, so a failed one leaves the old position in place.
  sink->position = (guint64) start;
  return TRUE;
}

static gboolean
file_sink_query (KrvBaseSink *base, KrvQuery *query)
{
  KrvFileSink *sink = KRV_FILE_SINK (base);
  switch (KRV_QUERY_TYPE (query)) {
    case KRV_QUERY_POSITION: {
      KrvFormat format;
      krv_query_parse_position (query, &format, NULL);
      // Bytes are the default format of this sink, so both formats get the same number and others
      // are declined.
      if (format != KRV_FORMAT_BYTES && format != KRV_FORMAT_DEFAULT)
        return FALSE;
      krv_query_set_position (query, format, (gint64) sink->position);
      return TRUE;
    }
    case KRV_QUERY_FORMATS:
      krv_query_set_formats (query, 2, KRV_FORMAT_DEFAULT, KRV_FORMAT_BYTES);
      return TRUE;
    case KRV_QUERY_URI: {
      ObjectLock lock (sink);
      krv_query_set_uri (query, sink->uri);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

/* ---- location and URI ---- */

/* Called with the object lock held. */
static gboolean
file_sink_is_open_unlocked (KrvElement *element)
{
  return KRV_FILE_SINK (element)->fd >= 0;
}

/* Sets the location unless the file is open. Takes neither argument. */
static gboolean
file_sink_set_location (KrvFileSink *sink, const gchar *location)
{
  // Passes the addresses of both strings so that location and URI are replaced together, and the
  // open check as a callback, which the helper runs under the object lock.
  return krv_elements_file_set_location (KRV_ELEMENT (sink), "filesink",
                                         file_sink_is_open_unlocked, &sink->location,
                                         &sink->uri, location);
}

static KrvURIType
file_sink_uri_get_type (void)
{
  return KRV_URI_SINK;
}

static const gchar *
file_sink_uri_get_uri (KrvURIHandler *handler)
{
  KrvFileSink *sink = KRV_FILE_SINK (handler);
  ObjectLock lock (sink);
  return sink->uri;
}

static gboolean
file_sink_uri_set_uri (KrvURIHandler *handler, const gchar *uri)
{
  gchar *location = krv_elements_file_uri_to_location (uri);
  // A URI that does not convert gives NULL and ends the test before the setter runs. The converted
  // string is ours to free either way.
  gboolean ok = location && file_sink_set_location (KRV_FILE_SINK (handler), location);
  g_free (location);
  return ok;
}

static void
file_sink_uri_handler_init (gpointer g_iface, gpointer)
{
  KrvURIHandlerInterface *iface = (KrvURIHandlerInterface *) g_iface;
  iface->get_type = file_sink_uri_get_type;
  iface->get_protocols = krv_elements_file_protocols;
  iface->get_uri = file_sink_uri_get_uri;
  iface->set_uri = file_sink_uri_set_uri;
}

/* ---- properties and lifecycle ---- */

static void
file_sink_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvFileSink *sink = KRV_FILE_SINK (object);
  switch (prop_id) {
    case PROP_LOCATION:
      // Called without the object lock: the helper's open check already runs under it, so a lock
      // around the whole switch, as in the getter, would be taken twice.
      file_sink_set_location (sink, g_value_get_string (value));
      break;
    case PROP_APPEND: {
      ObjectLock lock (sink);
      sink->append = g_value_get_boolean (value);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
file_sink_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvFileSink *sink = KRV_FILE_SINK (object);
  ObjectLock lock (sink);
  switch (prop_id) {
    case PROP_LOCATION:
      g_value_set_string (value, sink->location);
      break;
    case PROP_APPEND:
      g_value_set_boolean (value, sink->append);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
file_sink_finalize (GObject *object)
{
  KrvFileSink *sink = KRV_FILE_SINK (object);
  // Covers an instance destroyed while its file is still open. The parent's finalize comes last
  // because it ends the life of the instance.
  if (sink->fd >= 0)
    close (sink->fd);
  g_free (sink->location);
  g_free (sink->uri);
  G_OBJECT_CLASS (krv_file_sink_parent_class)->finalize (object);
}

static void
krv_file_sink_class_init (KrvFileSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);
  KrvBaseSinkClass *base_class = (KrvBaseSinkClass *) klass;

  KRV_DEBUG_CATEGORY_INIT (krv_file_sink_debug, "filesink", 0, "filesink element");

  gobject_class->set_property = file_sink_set_property;
  gobject_class->get_property = file_sink_get_property;
  gobject_class->finalize = file_sink_finalize;
  base_class->start = file_sink_start;
  base_class->stop = file_sink_stop;
  base_class->render = file_sink_render;
  base_class->event = file_sink_event;
  base_class->query = file_sink_query;

  const GParamFlags rw = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (
      gobject_class, PROP_LOCATION,
      g_param_spec_string ("location", "File Location", "Location of the file to write", NULL, rw));
  g_object_class_install_property (
      gobject_class, PROP_APPEND,
      g_param_spec_boolean ("append", "Append", "Append to the file instead of truncating it",
                            FALSE, rw));

  krv_element_class_set_details_simple (element_class, "File Sink", "Sink/File",
                                        "Write to a file", "Korvid developers");
  krvelements::add_static_template (element_class, &krv_base_sink_template);
}

static void
krv_file_sink_init (KrvFileSink *sink)
{
  // GObject zero-fills new instances, and 0 would look like an open descriptor, so the closed
  // value has to be set here.
  sink->fd = -1;
}
