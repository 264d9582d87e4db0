/* filesrc: reads a file, pushing it in "blocksize" pieces or serving pull requests.
 *
 * The file is opened on READY->PAUSED (or when a peer activates pull mode first) and
 * closed on PAUSED->READY. It is seekable in bytes and answers a duration query in
 * bytes with its size. A file that cannot be opened fails the state change with an
 * error message naming it. Handles file:// URIs. */
#include "krvbasesrc.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Serves byte ranges of a file through create, which the base source calls with an offset and a
// length. Start opens the file and decides between two ways of reading: regular files are seekable
// and read by offset, while pipes and the like are read in sequence and have no size. Descriptor,
// size and seekable flag are published together under the object lock and reset by stop. Reads use
// a copy of the descriptor, so they run with the lock released.
KRV_DEBUG_CATEGORY_STATIC (krv_file_src_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_file_src_debug

using krvelements::ObjectLock;

typedef struct {
  KrvBaseSrc parent;
  /* object lock */
  gchar *location;
  gchar *uri;
  // -1 while closed; 0 would be a valid descriptor.
  gint fd;
  // Last known size in bytes. It stays 0 for anything but a regular file, and get_size refreshes
  // it.
  guint64 size;
  gboolean seekable;
} KrvFileSrc;

typedef struct {
  KrvBaseSrcClass parent_class;
} KrvFileSrcClass;

#define KRV_FILE_SRC(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), krv_file_src_get_type (), KrvFileSrc))

static void file_src_uri_handler_init (gpointer g_iface, gpointer iface_data);

G_DEFINE_TYPE_WITH_CODE (KrvFileSrc, krv_file_src, KRV_TYPE_BASE_SRC,
                         G_IMPLEMENT_INTERFACE (KRV_TYPE_URI_HANDLER, file_src_uri_handler_init))

namespace {

enum { PROP_0, PROP_LOCATION };

}  // namespace

/* ---- the file ---- */

static gboolean
file_src_start (KrvBaseSrc *base)
{
  KrvFileSrc *src = KRV_FILE_SRC (base);

  KRV_OBJECT_LOCK (src);
  // Copied so that the open call and the error messages run without the object lock, unaffected by
  // a concurrent property change.
  gchar *location = g_strdup (src->location);
  KRV_OBJECT_UNLOCK (src);

  if (!location || !*location) {
    g_free (location);
    KRV_ELEMENT_ERROR (src, RESOURCE, NOT_FOUND, (_("No file name specified for reading.")), (NULL));
    return FALSE;
  }

  int fd = open (location, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A missing file is reported as NOT_FOUND, apart from permission and other failures, so an
    // application can react to it differently.
    if (err == ENOENT)
      KRV_ELEMENT_ERROR (src, RESOURCE, NOT_FOUND, (_("Could not open file \"%s\" for reading: %s"),
                                                    location, g_strerror (err)),
                         ("open (\"%s\") failed: %s", location, g_strerror (err)));
    else
      KRV_ELEMENT_ERROR (src, RESOURCE, OPEN_READ, (_("Could not open file \"%s\" for reading: %s"),
                                                    location, g_strerror (err)),
                         ("open (\"%s\") failed: %s", location, g_strerror (err)));
    g_free (location);
    return FALSE;
  }

  struct stat st;
  if (fstat (fd, &st) < 0 || S_ISDIR (st.st_mode)) {
    int err = S_ISDIR (st.st_mode) ? EISDIR : errno;
    KRV_ELEMENT_ERROR (src, RESOURCE, OPEN_READ, (_("Could not open file \"%s\" for reading: %s"),
                                                  location, g_strerror (err)),
                       ("\"%s\" is not a readable file", location));
    close (fd);
    g_free (location);
    return FALSE;
  }
  // Only regular files have an st_size that gives the amount of data to read; for a pipe or a
  // device it does not.
  gboolean regular = S_ISREG (st.st_mode);
  KRV_DEBUG_OBJECT (src, "opened \"%s\", %" G_GINT64_FORMAT " bytes", location, (gint64) st.st_size);
  g_free (location);

  ObjectLock lock (src);
  src->fd = fd;
  src->size = regular ? (guint64) st.st_size : 0;
  // Seeking by 0 from the current position moves nothing and merely tests whether the descriptor
  // can seek. The size and the flag are set in the same locked section as the descriptor, so
  // readers do not see a half-opened state.
  src->seekable = regular && lseek (fd, 0, SEEK_CUR) != (off_t) -1;
  return TRUE;
}

static gboolean
file_src_stop (KrvBaseSrc *base)
{
  KrvFileSrc *src = KRV_FILE_SRC (base);
  ObjectLock lock (src);
  // The check makes a repeated stop harmless: the second call finds -1 and does not close a number
  // that may belong to another file by then.
  if (src->fd >= 0) {
    close (src->fd);
    src->fd = -1;
  }
  // Cleared so that values from this file do not carry over to the next one opened.
  src->size = 0;
  src->seekable = FALSE;
  return TRUE;
}

static gboolean
file_src_get_size (KrvBaseSrc *base, guint64 *size)
{
  KrvFileSrc *src = KRV_FILE_SRC (base);
  ObjectLock lock (src);
  // FALSE means that the size is unknown, which differs from a regular file of 0 bytes: that one
  // returns TRUE with 0.
  if (src->fd < 0 || !src->seekable)
    return FALSE;
  /* the file may have grown since it was opened */
  struct stat st;
  // If fstat fails, the size from the last successful look is used instead.
  if (fstat (src->fd, &st) == 0)
    src->size = (guint64) st.st_size;
  *size = src->size;
  return TRUE;
}

static gboolean
file_src_is_seekable (KrvBaseSrc *base)
{
  KrvFileSrc *src = KRV_FILE_SRC (base);
  ObjectLock lock (src);
  return src->seekable;
}

// Reads up to length bytes into a new buffer, looping until it is full or the file ends. With
// length 4096 and a file of 10000 bytes, offsets 0 and 4096 give full buffers, 8192 gives 1808
// bytes, and 10000 gives KRV_FLOW_UNEXPECTED.
static KrvFlowReturn
file_src_create (KrvBaseSrc *base, guint64 offset, guint length, KrvBuffer **out)
{
  KrvFileSrc *src = KRV_FILE_SRC (base);

  KRV_OBJECT_LOCK (src);
  // Copied so that the object lock is not held during a read that may block.
  int fd = src->fd;
  gboolean seekable = src->seekable;
  KRV_OBJECT_UNLOCK (src);
  if (fd < 0)
    return KRV_FLOW_WRONG_STATE;

  KrvBuffer *buffer = krv_buffer_try_new_and_alloc (length);
  if (!buffer) {
    KRV_ELEMENT_ERROR (src, RESOURCE, READ, (NULL), ("could not allocate %u bytes", length));
    return KRV_FLOW_ERROR;
  }

  guint done = 0;
  while (done < length) {
    // pread takes its offset as an argument and leaves the file position alone, so requests may
    // come in any order. With read the data follows on from the previous call, and the offset
    // serves only to stamp the buffer.
    ssize_t n = seekable ? pread (fd, KRV_BUFFER_DATA (buffer) + done, length - done,
                                  (off_t) (offset + done))
                         : read (fd, KRV_BUFFER_DATA (buffer) + done, length - done);
    if (n < 0) {
      // Interrupted by a signal before any data arrived; the bytes read so far are kept and the
      // same range is tried again.
      if (errno == EINTR)
        continue;
      // Saved before the unref, which may change errno. The buffer is released here because the
      // caller gets none on failure.
      int err = errno;
      krv_buffer_unref (buffer);
      KRV_ELEMENT_ERROR (src, RESOURCE, READ, (_("Could not read from file \"%s\": %s"),
                                               src->location, g_strerror (err)),
                         ("read at offset %" G_GUINT64_FORMAT " failed", offset + done));
      return KRV_FLOW_ERROR;
    }
    // Zero bytes mean end of file, whereas a short positive count is normal for a pipe and just
    // leads to another round.
    if (n == 0)
      break;
    done += (guint) n;
  }
  // The end is reported only when nothing was read; a partly filled buffer goes out first and the
  // following call finds the end. A request for 0 bytes is not taken for the end and yields an
  // empty buffer.
  if (done == 0 && length > 0) {
    KRV_DEBUG_OBJECT (src, "end of file at %" G_GUINT64_FORMAT, offset);
    krv_buffer_unref (buffer);
    return KRV_FLOW_UNEXPECTED;
  }
  // Trims the buffer to what was read. Offsets are in bytes, so the end offset is the start of the
  // data that follows: 8192 + 1808 = 10000 in the example above.
  KRV_BUFFER_SIZE (buffer) = done;
  KRV_BUFFER_OFFSET (buffer) = offset;
  KRV_BUFFER_OFFSET_END (buffer) = offset + done;
  *out = buffer;
  return KRV_FLOW_OK;
}

static gboolean
file_src_query (KrvBaseSrc *base, KrvQuery *query)
{
  // Only the URI is answered here; FALSE marks other queries as not handled by this hook.
  if (KRV_QUERY_TYPE (query) != KRV_QUERY_URI)
    return FALSE;
  KrvFileSrc *src = KRV_FILE_SRC (base);
  ObjectLock lock (src);
  krv_query_set_uri (query, src->uri);
  return TRUE;
}

/* ---- location and URI ---- */

/* Called with the object lock held. */
static gboolean
file_src_is_open_unlocked (KrvElement *element)
{
  KrvFileSrc *src = KRV_FILE_SRC (element);
  // The base source's started flag counts as open too, so the location is locked in either case,
  // not just while a descriptor is held.
  return src->fd >= 0 || src->parent.started;
}

/* Sets the location unless the file is open. Takes neither argument. */
static gboolean
file_src_set_location (KrvFileSrc *src, const gchar *location)
{
  // Hands over both string addresses so that location and URI change together, with the open check
  // as a callback that runs under the object lock.
  return krv_elements_file_set_location (KRV_ELEMENT (src), "filesrc", file_src_is_open_unlocked,
                                         &src->location, &src->uri, location);
}

static KrvURIType
file_src_uri_get_type (void)
{
  return KRV_URI_SRC;
}

static const gchar *
file_src_uri_get_uri (KrvURIHandler *handler)
{
  KrvFileSrc *src = KRV_FILE_SRC (handler);
  /* the string lives as long as the location */
  ObjectLock lock (src);
  return src->uri;
}

static gboolean
file_src_uri_set_uri (KrvURIHandler *handler, const gchar *uri)
{
  gchar *location = krv_elements_file_uri_to_location (uri);
  // Conversion failure gives NULL and skips the setter, so the old location stays. The temporary
  // string is freed on both paths.
  gboolean ok = location && file_src_set_location (KRV_FILE_SRC (handler), location);
  g_free (location);
  return ok;
}

static void
file_src_uri_handler_init (gpointer g_iface, gpointer)
{
  KrvURIHandlerInterface *iface = (KrvURIHandlerInterface *) g_iface;
  iface->get_type = file_src_uri_get_type;
  iface->get_protocols = krv_elements_file_protocols;
  iface->get_uri = file_src_uri_get_uri;
  iface->set_uri = file_src_uri_set_uri;
}

/* ---- properties and lifecycle ---- */

static void
file_src_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  switch (prop_id) {
    case PROP_LOCATION:
      // No lock is taken around this call, since the helper's open check runs with the object lock
      // already held.
      file_src_set_location (KRV_FILE_SRC (object), g_value_get_string (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
file_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvFileSrc *src = KRV_FILE_SRC (object);
  ObjectLock lock (src);
  switch (prop_id) {
    case PROP_LOCATION:
      g_value_set_string (value, src->location);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
file_src_finalize (GObject *object)
{
  KrvFileSrc *src = KRV_FILE_SRC (object);
  // Closes a file that was still open when the last reference went away; the strings are freed
  // before the parent's finalize, after which the instance must not be touched.
  if (src->fd >= 0)
    close (src->fd);
  g_free (src->location);
  g_free (src->uri);
  G_OBJECT_CLASS (krv_file_src_parent_class)->finalize (object);
}

static void
krv_file_src_class_init (KrvFileSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);
  KrvBaseSrcClass *base_class = (KrvBaseSrcClass *) klass;

  KRV_DEBUG_CATEGORY_INIT (krv_file_src_debug, "filesrc", 0, "filesrc element");

  gobject_class->set_property = file_src_set_property;
  gobject_class->get_property = file_src_get_property;
  gobject_class->finalize = file_src_finalize;
  base_class->format = KRV_FORMAT_BYTES;
  // Set along with a byte format because create can serve an arbitrary offset of a regular file;
  // for other files is_seekable returns FALSE at run time.
  base_class->random_access = TRUE;
  base_class->start = file_src_start;
  base_class->stop = file_src_stop;
  base_class->get_size = file_src_get_size;
  base_class->is_seekable = file_src_is_seekable;
  base_class->create = file_src_create;
  base_class->query = file_src_query;

  g_object_class_install_property (
      gobject_class, PROP_LOCATION,
      g_param_spec_string ("location", "File Location", "Location of the file to read", NULL,
                           (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  krv_element_class_set_details_simple (element_class, "File Source", "Source/File",
                                        "Read from a file", "Korvid developers");
  krvelements::add_static_template (element_class, &krv_base_src_template);
}

static void
krv_file_src_init (KrvFileSrc *src)
{
  // Overrides the zero that GObject fills in, which would otherwise pass for an open descriptor
  // and make finalize close it.
  src->fd = -1;
}
