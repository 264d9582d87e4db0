/* The registry cache file: a header naming the format and the loading whitelist it
 * was written under, then one record per plugin. Written to a temporary file in the
 * same directory and renamed over the old one, so that a reader (another process
 * included) sees either the old file or the new one, never a torn one. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvplugin.h>
#include <korvid/krvregistry.h>
#include <korvid/krvregistrybinary.h>

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_REGISTRY

// Both directions depend on this size: the writer fills exactly this many bytes and the reader
// starts parsing right after them, so changing either length changes the file layout.
#define HEADER_SIZE (KRV_MAGIC_BINARY_REGISTRY_LEN + KRV_MAGIC_BINARY_VERSION_LEN)

/* ---- writing ---- */

static gboolean
plugin_file_unchanged (KrvPlugin *plugin)
{
  // A file that can't be examined, for instance because it was deleted, counts as changed.
  GStatBuf st;
  if (g_stat (plugin->filename, &st) != 0)
    return FALSE;
  // The stat values are cut to 32 bits before the comparison, so a size of 4294967306 bytes
  // compares as 10.
  return plugin->file_mtime == (guint32) st.st_mtime &&
         plugin->file_size == (guint32) st.st_size;
}

// Returns TRUE once every byte is handed to the kernel, at once when len is 0. On FALSE, errno is
// still that of the failed write and part of the data may already be in the file.
static gboolean
write_all (int fd, const guint8 *data, gsize len)
{
  while (len > 0) {
    ssize_t n = write (fd, data, len);
    if (n < 0) {
      // A signal arrived before anything was written; data and len are untouched, so the same
      // range is tried again.
      if (errno == EINTR)
        continue;
      return FALSE;
    }
    // write may accept less than asked: with len 100 and n 60, data moves on 60 bytes and the loop
    // runs again for the remaining 40.
    data += n;
    len -= (gsize) n;
  }
  return TRUE;
}

/* Replaces location by the image; errno tells why when it returns FALSE. */
static gboolean
replace_file (const gchar *location, const guint8 *data, gsize len)
{
  gchar *tmp = g_strconcat (location, ".tmpXXXXXX", NULL);
  // The call overwrites the X characters in tmp with the name it picked, so tmp is the real path
  // for the rename and unlink below.
  int fd = g_mkstemp_full (tmp, O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    // g_free may alter errno, so the reason is kept aside and put back for the caller.
    int errsv = errno;
    g_free (tmp);
    errno = errsv;
    return FALSE;
  }
  // fsync comes before the rename so that the new name doesn't point at data that has yet to reach
  // the disk. It is skipped when the write failed, which leaves errno from the write.
  gboolean ok = write_all (fd, data, len) && fsync (fd) == 0;
  int errsv = errno;
  // The descriptor is closed in every case, but a close error is recorded only if nothing failed
  // earlier, so that errsv keeps the first cause.
  if (close (fd) != 0 && ok) {
    ok = FALSE;
    errsv = errno;
  }
  if (ok && g_rename (tmp, location) != 0) {
    ok = FALSE;
    errsv = errno;
  }
  // After a successful rename the temporary name is gone; only a failure leaves a file to remove.
  if (!ok)
    g_unlink (tmp);
  g_free (tmp);
  errno = errsv;
  return ok;
}

// Builds the whole image in memory first, so the file system is touched only when the content is
// complete and a second attempt can reuse the same bytes.
gboolean
krv_registry_binary_write_cache (KrvRegistry *registry, const char *location)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), FALSE);
  krv_return_val_if_fail (location != NULL, FALSE);

  KRV_INFO ("Building binary registry cache image");

  GByteArray *image = g_byte_array_sized_new (64 * 1024);
  guint8 header[HEADER_SIZE];
  // The version string is copied without its NUL, so these zeros supply the terminator that
  // check_header compares, and pad the rest of the field.
  memset (header, 0, sizeof (header));
  memcpy (header, KRV_MAGIC_BINARY_REGISTRY_STR, KRV_MAGIC_BINARY_REGISTRY_LEN);
  memcpy (header + KRV_MAGIC_BINARY_REGISTRY_LEN, KRV_MAGIC_BINARY_VERSION_STR,
          strlen (KRV_MAGIC_BINARY_VERSION_STR));
  g_byte_array_append (image, header, sizeof (header));

  // Stored as four raw bytes in the machine's own byte order; the reader copies them back the same
  // way.
  guint32 filter_env_hash = _krv_plugin_whitelist_hash ();
  g_byte_array_append (image, (const guint8 *) &filter_env_hash, sizeof (filter_env_hash));
  KRV_LOG ("Saved global header (filter_env_hash=0x%08x)", filter_env_hash);

  /* oldest first, so that reading back rebuilds the list in the same order */
  GList *plugins = krv_registry_get_plugin_list (registry);
  for (GList *walk = g_list_last (plugins); walk; walk = walk->prev) {
    KrvPlugin *plugin = KRV_PLUGIN_CAST (walk->data);
    if (!plugin->filename)
      continue;
    // Only plugins flagged as cached are checked against the disk; a stale one is left out of the
    // new file. Others are saved without a stat.
    if ((plugin->flags & KRV_PLUGIN_FLAG_CACHED) && !plugin_file_unchanged (plugin))
      continue;
    // A plugin that fails to save is logged and the loop goes on, so it doesn't affect the return
    // value.
    if (!_krv_registry_chunks_save_plugin (image, 0, registry, plugin))
      KRV_ERROR ("Can't write binary plugin information for \"%s\"", plugin->filename);
  }
  krv_plugin_list_free (plugins);

  KRV_INFO ("Writing binary registry cache");
  gboolean ok = replace_file (location, image->data, image->len);
  if (!ok) {
    /* the directory may not exist yet */
    gchar *dir = g_path_get_dirname (location);
    g_mkdir_with_parents (dir, 0777);
    g_free (dir);
    // The second attempt follows any failure, not just a missing directory, and its outcome and
    // errno are what the caller gets.
    ok = replace_file (location, image->data, image->len);
  }
  // Logging and freeing may change errno, so it is saved here and restored just before the return.
  int errsv = errno;
  if (!ok)
    KRV_ERROR ("Failed to write to cache file: %s", g_strerror (errsv));
  g_byte_array_free (image, TRUE);
  errno = errsv;
  return ok;
}

/* ---- reading ---- */

static gboolean
check_header (const guint8 *data, gsize size)
{
  static const guint8 magic[] = { 0xc0, 0xde, 0xf0, 0x0d };

  KRV_DEBUG ("Reading/casting for KrvBinaryRegistryMagic at address %p", (gpointer) data);
  // This must precede the comparisons, which read the magic and version fields without further
  // bounds checks.
  if (size < HEADER_SIZE) {
    KRV_WARNING ("Not enough data for binary registry magic structure");
    return FALSE;
  }
  if (memcmp (data, magic, sizeof (magic)) != 0) {
    KRV_WARNING ("Binary registry magic is different : %02x%02x%02x%02x != %02x%02x%02x%02x",
                 magic[0], magic[1], magic[2], magic[3], data[0], data[1], data[2], data[3]);
    return FALSE;
  }
  /* the terminating NUL counts: 0.10.30.10 is not 0.10.30.1 */
  const gchar *version = (const gchar *) data + KRV_MAGIC_BINARY_REGISTRY_LEN;
  if (memcmp (version, KRV_MAGIC_BINARY_VERSION_STR,
              strlen (KRV_MAGIC_BINARY_VERSION_STR) + 1) != 0) {
    // The field in a foreign file may lack a NUL, so the copy is bounded by the field length
    // before it is printed as a string.
    gchar *shown = g_strndup (version, KRV_MAGIC_BINARY_VERSION_LEN);
    KRV_WARNING ("Binary registry magic version is different : %s != %s",
                 KRV_MAGIC_BINARY_VERSION_STR, shown);
    g_free (shown);
    return FALSE;
  }
  return TRUE;
}

// Parses an image held in memory: header, whitelist hash, then plugin records until the data runs
// out. The caller keeps ownership of data.
gboolean
_krv_registry_binary_read_data (KrvRegistry *registry, const guint8 *data, gsize size,
                                const gchar *location)
{
  const guint8 *end = data + size;
  gint64 start = g_get_monotonic_time ();
  KRV_DEBUG ("File data at address %p", (gpointer) data);

  if (size < HEADER_SIZE || data == NULL) {
    KRV_ERROR ("No or broken registry header for file at %s", location);
    return FALSE;
  }
  if (!check_header (data, size)) {
    KRV_ERROR ("Binary registry type not recognized (invalid magic) for file at %s", location);
    return FALSE;
  }

  const guint8 *in = data + HEADER_SIZE;
  guint32 filter_env_hash;
  if ((gsize) (end - in) < sizeof (filter_env_hash)) {
    KRV_WARNING ("Failed reading element KrvRegistryChunkGlobalHeader. Have %d bytes need %i",
                 (int) (end - in), (int) sizeof (filter_env_hash));
    KRV_WARNING ("Reading global header failed");
    KRV_ERROR ("Couldn't read global header chunk");
    return FALSE;
  }
  // memcpy avoids any alignment demand on the position after the header.
  memcpy (&filter_env_hash, in, sizeof (filter_env_hash));
  in += sizeof (filter_env_hash);

  // A different hash is not an error: the function returns TRUE without loading a single plugin,
  // so callers can't take TRUE to mean that plugins were added.
  if (filter_env_hash != _krv_plugin_whitelist_hash ()) {
    KRV_INFO ("Plugin loading filter environment changed, ignoring plugin cache to force "
              "update with new filter environment");
    return TRUE;
  }

  if ((gsize) (end - in) <= 16) {
    KRV_INFO ("No binary plugins structure to read");
  } else {
    // A tail of 16 bytes or fewer is ignored: with 17 bytes left a record is attempted, with 16
    // the loop ends. The loader must move in forward but not past end, since a negative difference
    // cast to gsize would turn into a huge count.
    while ((gsize) (end - in) > 16) {
      KRV_DEBUG ("reading binary registry %u(%x)/%u", (guint) (in - data), (guint) (in - data),
                 (guint) size);
      // One bad record ends the whole read with FALSE; nothing here undoes the records processed
      // before it.
      if (!_krv_registry_chunks_load_plugin (registry, data, &in, end, NULL)) {
        KRV_ERROR ("Problem while reading binary registry %s", location);
        return FALSE;
      }
    }
  }

  KRV_INFO ("loaded %s in %lf seconds", location,
            (double) (g_get_monotonic_time () - start) / G_USEC_PER_SEC);
  return TRUE;
}

gboolean
krv_registry_binary_read_cache (KrvRegistry *registry, const char *location)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), FALSE);
  krv_return_val_if_fail (location != NULL, FALSE);

  GError *err = NULL;
  gchar *contents = NULL;
  gsize size = 0;

  // Mapping is tried first and an ordinary read is the fallback. An empty file maps with NULL
  // contents and size 0, which the header check then rejects.
  GMappedFile *mapped = g_mapped_file_new (location, FALSE, &err);
  if (mapped) {
    contents = g_mapped_file_get_contents (mapped);
    size = g_mapped_file_get_length (mapped);
  } else {
    KRV_INFO ("Unable to mmap file %s : %s", location, err ? err->message : "");
    // err must be NULL again before it is passed to the next GLib call.
    g_clear_error (&err);
    if (!g_file_get_contents (location, &contents, &size, &err)) {
      KRV_INFO ("Unable to read file %s : %s", location, err ? err->message : "");
      g_clear_error (&err);
      return FALSE;
    }
  }

  gboolean result =
      _krv_registry_binary_read_data (registry, (const guint8 *) contents, size, location);
  // mapped tells which way the buffer was obtained, and so how to release it; contents belongs to
  // the mapping when there is one and must not be freed then.
  if (mapped)
    g_mapped_file_unref (mapped);
  else
    g_free (contents);
  return result;
}

// Reports failure without looking at its arguments, as does the write counterpart below.
gboolean
krv_registry_xml_read_cache (KrvRegistry *, const char *)
{
  return FALSE;
}

gboolean
krv_registry_xml_write_cache (KrvRegistry *, const char *)
{
  return FALSE;
}
