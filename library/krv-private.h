/* Declarations shared between the library's modules; never installed. */
#ifndef __KRV_PRIVATE_H__
#define __KRV_PRIVATE_H__

/* First: in TSan builds it turns the GLib lock calls below into announced ones. */
#include "krv-tsan.h"

#include <korvid/krvconfig.h>
#include <korvid/krvformat.h>
#include <korvid/krviterator.h>


#include <glib-object.h>
#include <glib.h>
#include <string.h>
#include <time.h>

/* Argument checks. The warning names the plain function (not the C++ signature that
 * G_STRFUNC gives) and the exact text of the failed expression. */
#define krv_return_if_fail(expr)                                                 \
  do {                                                                           \
    if (G_LIKELY (expr)) {                                                       \
    } else {                                                                     \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);                  \
      return;                                                                    \
    }                                                                            \
  } while (0)

#define krv_return_val_if_fail(expr, val)                                        \
  do {                                                                           \
    if (G_LIKELY (expr)) {                                                       \
    } else {                                                                     \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);                  \
      return (val);                                                              \
    }                                                                            \
  } while (0)

#define krv_return_if_reached()                                                  \
  do {                                                                           \
    g_log (G_LOG_DOMAIN, G_LOG_LEVEL_CRITICAL,                                   \
           "file %s: line %d (%s): should not be reached", __FILE__, __LINE__,   \
           __func__);                                                            \
    return;                                                                      \
  } while (0)

#define krv_return_val_if_reached(val)                                           \
  do {                                                                           \
    g_log (G_LOG_DOMAIN, G_LOG_LEVEL_CRITICAL,                                   \
           "file %s: line %d (%s): should not be reached", __FILE__, __LINE__,   \
           __func__);                                                            \
    return (val);                                                                \
  } while (0)

/* Checks of functions that take ownership of an argument: a refusal runs `drop`
 * (which releases what the caller handed over) before returning. */
#define krv_take_return_if_fail_drop(expr, drop)                                 \
  do {                                                                           \
    if (G_LIKELY (expr)) {                                                       \
    } else {                                                                     \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);                  \
      drop;                                                                      \
      return;                                                                    \
    }                                                                            \
  } while (0)

#define krv_take_return_val_if_fail_drop(expr, val, drop)                        \
  do {                                                                           \
    if (G_LIKELY (expr)) {                                                       \
    } else {                                                                     \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);                  \
      drop;                                                                      \
      return (val);                                                              \
    }                                                                            \
  } while (0)

#ifdef __cplusplus
/* RAII guards over GLib's locks, so no early return leaves a lock held. Like
 * std::unique_lock they can give the lock up and take it again; the destructor
 * releases it only while held. */
namespace krv {

template <typename Lock, void (*acquire) (Lock *), void (*release) (Lock *)>
class BasicLock {
 public:
  explicit BasicLock (Lock *m) noexcept : m_ (m) { lock (); }
  ~BasicLock () { if (held_) release (m_); }
  void lock () noexcept
  {
    acquire (m_);
    held_ = true;
  }
  void unlock () noexcept
  {
    release (m_);
    held_ = false;
  }
  bool held () const noexcept { return held_; }
  BasicLock (const BasicLock &) = delete;
  BasicLock &operator= (const BasicLock &) = delete;

 private:
  Lock *m_;
  bool held_ = false;
};

/* Wrappers rather than the GLib functions themselves: in TSan builds those are
 * macros (krvtsanlocks.h) announcing each use. */
inline void mutex_acquire (GMutex *m) { g_mutex_lock (m); }
inline void mutex_release (GMutex *m) { g_mutex_unlock (m); }
inline void rec_mutex_acquire (GRecMutex *m) { g_rec_mutex_lock (m); }
inline void rec_mutex_release (GRecMutex *m) { g_rec_mutex_unlock (m); }

using MutexLock = BasicLock<GMutex, mutex_acquire, mutex_release>;
using RecMutexLock = BasicLock<GRecMutex, rec_mutex_acquire, rec_mutex_release>;

/* A linked pad pair's object locks, taken in the one order the library allows
 * (the source pad's, then the sink pad's) and released in reverse. */
class PadPairLock {
 public:
  PadPairLock (GMutex *srcpad_lock, GMutex *sinkpad_lock) noexcept
      : first_ (srcpad_lock), second_ (sinkpad_lock)
  {
    lock ();
  }
  ~PadPairLock () { if (held_) unlock (); }
  void lock () noexcept
  {
    g_mutex_lock (first_);
    g_mutex_lock (second_);
    held_ = true;
  }
  void unlock () noexcept
  {
    g_mutex_unlock (second_);
    g_mutex_unlock (first_);
    held_ = false;
  }
  bool held () const noexcept { return held_; }
  PadPairLock (const PadPairLock &) = delete;
  PadPairLock &operator= (const PadPairLock &) = delete;

 private:
  GMutex *first_;
  GMutex *second_;
  bool held_ = false;
};

/* Walks it to its end and frees it. visit gets each item with the reference the
 * iterator gave and answers whether to go on. On RESYNC, on_resync runs (to drop
 * what the walk gathered so far, or to keep it: each caller says which) and the
 * walk starts over. Answers DONE once every item was seen, OK when visit stopped
 * the walk, ERROR when the iterator failed. */
template <typename Visit, typename OnResync>
KrvIteratorResult
iterator_walk (KrvIterator *it, Visit &&visit, OnResync &&on_resync)
{
  for (;;) {
    gpointer item = NULL;
    KrvIteratorResult res = krv_iterator_next (it, &item);
    if (res == KRV_ITERATOR_OK) {
      if (visit (item))
        continue;
    } else if (res == KRV_ITERATOR_RESYNC) {
      krv_iterator_resync (it);
      on_resync ();
      continue;
    }
    krv_iterator_free (it);
    return res;
  }
}

/* on_resync for walks whose result stays valid when the walk starts over. */
inline void keep_on_resync () noexcept {}

/* A growable text buffer whose appends are inlined: value and caps text is
 * written in many small pieces, and an out-of-line append per piece costs
 * more than the copying. */
class TextBuffer {
 public:
  TextBuffer () = default;
  ~TextBuffer () { if (data_ != inline_) g_free (data_); }
  TextBuffer (const TextBuffer &) = delete;
  TextBuffer &operator= (const TextBuffer &) = delete;

  void append (const char *s, gsize n)
  {
    memcpy (reserve (n), s, n);
    len_ += n;
  }
  void append (const char *s) { append (s, strlen (s)); }
  template <gsize N>
  void literal (const char (&s)[N]) { append (s, N - 1); }
  void push (char c)
  {
    *reserve (1) = c;
    len_++;
  }
  /* Room for n more bytes at the end; commit what was written with advance. */
  char *reserve (gsize n)
  {
    if (G_UNLIKELY (len_ + n > cap_))
      grow (n);
    return data_ + len_;
  }
  void advance (gsize n) { len_ += n; }
  const char *data () const { return data_; }
  gsize size () const { return len_; }

 private:
  void grow (gsize n)
  {
    gsize cap = MAX (cap_ * 2, len_ + n);
    if (data_ == inline_) {
      char *d = (char *) g_malloc (cap);
      memcpy (d, data_, len_);
      data_ = d;
    } else {
      data_ = (char *) g_realloc (data_, cap);
    }
    cap_ = cap;
  }
  char inline_[512];
  char *data_ = inline_;
  gsize len_ = 0;
  gsize cap_ = sizeof (inline_);
};

/* Records that are made and dropped by the thousand (caps, structures, list
 * storage) keep a few freed blocks per thread for the next of their kind. Not
 * under AddressSanitizer, which is to see every use of a freed block. */
#if defined(__SANITIZE_ADDRESS__)
#define KRV_RECYCLE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRV_RECYCLE_BLOCKS 0
#endif
#endif
#ifndef KRV_RECYCLE_BLOCKS
#define KRV_RECYCLE_BLOCKS 1
#endif

/* One thread's freed blocks of one kind. The owner keeps a pointer to it in
 * a thread variable and registers it with a GPrivate whose notify frees the
 * blocks and the cache and clears that variable. */
struct BlockCache {
  static constexpr guint SIZE = 16;
  guint n;
  gpointer blocks[SIZE];
};

/* A kept block, or NULL. */
inline gpointer
block_cache_pop (BlockCache *cache) noexcept
{
  if (!KRV_RECYCLE_BLOCKS || cache == NULL || cache->n == 0)
    return NULL;
  return cache->blocks[--cache->n];
}

/* Keeps block in *cache (made and registered with key when missing); FALSE
 * when it is full, and the block is the caller's to free. */
inline bool
block_cache_push (BlockCache **cache, GPrivate *key, gpointer block) noexcept
{
  if (!KRV_RECYCLE_BLOCKS)
    return false;
  if (G_UNLIKELY (*cache == NULL)) {
    *cache = g_new0 (BlockCache, 1);
    g_private_set (key, *cache);
  }
  if ((*cache)->n == BlockCache::SIZE)
    return false;
  (*cache)->blocks[(*cache)->n++] = block;
  return true;
}

/* For the GPrivate's notify: frees the kept blocks with free_block, then the
 * cache (the notify then clears the owner's thread variable). */
inline void
block_cache_free (gpointer cache, GDestroyNotify free_block) noexcept
{
  BlockCache *c = (BlockCache *) cache;
  for (guint i = 0; i < c->n; i++)
    free_block (c->blocks[i]);
  g_free (c);
}

}  // namespace krv

/* krvvalue: appends what krv_value_serialize gives for value ("NULL" for none),
 * without an allocation per value for the common types. */
G_GNUC_INTERNAL void _krv_value_append_serialized (krv::TextBuffer &out,
                                                   const GValue *value);
#endif

/* For the library's own modules only: whatever is declared from here on is hidden
 * from the shared library (as if each declaration were G_GNUC_INTERNAL). */
G_BEGIN_DECLS
#pragma GCC visibility push(hidden)

/* ---- krv (initialisation) ---- */

/* Set from the command line during initialisation, read by the registry update:
 * --krv-plugin-path entries in the order given, --krv-plugin-load names newest
 * first, and --krv-disable-registry-update. */
extern GList *_krv_plugin_paths;
extern GList *_krv_preload_plugins;
extern gboolean _krv_disable_registry_update;
/* KRV_DEBUG_DUMP_DOT_DIR, or NULL when graph dumps are off. */
extern gchar *_krv_debug_dump_dot_dir;
/* Provided by krvregistry: takes the default registry out under its lock and
 * drops the reference (called by krv_deinit). */
void _krv_registry_cleanup (void);

/* ---- krvinfo (debug logging) ---- */

/* Nanoseconds since debug logging started (the time in log lines). */
guint64 _krv_debug_elapsed_time (void);

/* ---- krvtrace ---- */

struct _KrvAllocTrace;
/* The record's remembered members are GLib type instances (objects, mini objects). */
void _krv_alloc_trace_mark_instances (struct _KrvAllocTrace *trace);

/* ---- krvutils / krvminiobject / krviterator / krvatomicqueue ---- */

/* Why the last element-level link made by this thread failed: element and pad
 * names on both sides and, when caps were the cause, the first field whose values
 * do not meet. The linking helpers set it; error texts read it. NULL when the last
 * link succeeded or none was tried. */
struct _KrvPad;
struct _KrvCaps;
void _krv_link_failure_clear (void);
void _krv_link_failure_set (const gchar *format, ...) G_GNUC_PRINTF (1, 2);
/* Explains a krv_pad_link_full result for these two pads. */
void _krv_link_failure_set_pads (struct _KrvPad *srcpad, struct _KrvPad *sinkpad, gint ret);
const gchar *_krv_link_failure_get (void);
/* The same for negotiation at run time: the pad code notes why a pad refused caps
 * (returning not-negotiated); an error posted by the same thread whose debug text
 * names "not-negotiated" gets the note appended. Takes and returns `debug`. */
void _krv_negotiation_failure_set (const gchar *format, ...) G_GNUC_PRINTF (1, 2);
gchar *_krv_negotiation_failure_annotate (gchar *debug);
void _krv_pad_note_not_negotiated (struct _KrvPad *pad, struct _KrvCaps *caps);
/* Where two caps fail to meet: «field "rate": 44100 against 48000», a media-type
 * difference, or an empty side; NULL when they can intersect. Free with g_free. */
gchar *_krv_caps_describe_mismatch (const struct _KrvCaps *caps1, const struct _KrvCaps *caps2);

/* ---- krvvalue / krvparamspecs / krvdatetime ---- */
/* Fills the value-table and operation registries; called once from krv_init. */
void _krv_value_initialize (void);

/* The library's own value types (ranges, fractions, fourccs, lists, arrays),
 * set once by _krv_value_initialize; zero before. */
#define _KRV_N_FAST_VALUE_TYPES 8
extern GType _krv_fast_value_types[_KRV_N_FAST_VALUE_TYPES];

/* What G_IS_VALUE answers, without GLib's type-node lookup for the scalar
 * types and the library's own: the caps paths check every value they touch. */
static inline gboolean
_krv_is_value (const GValue *value)
{
  if (value == NULL)
    return FALSE;
  GType type = G_VALUE_TYPE (value);
  if (type >= G_TYPE_CHAR && type <= G_TYPE_STRING)
    return TRUE;
  if (type == G_TYPE_INVALID)
    return FALSE;
  for (int i = 0; i < _KRV_N_FAST_VALUE_TYPES; i++)
    if (type == _krv_fast_value_types[i] && type != 0)
      return TRUE;
  return g_type_check_value (value);
}
/* A module defining this before including this header checks values that way;
 * argument-check texts keep the macro's name, since they are its spelling. */
#ifdef KRV_FAST_VALUE_CHECKS
#undef G_IS_VALUE
#define G_IS_VALUE(value) (_krv_is_value ((const GValue *) (value)))
#endif
/* TRUE when a string must be written quoted: empty, exactly "NULL", or holding a
 * character outside letters, digits and "_-+/:.". */
gboolean _krv_value_string_needs_quoting (const gchar *s);
/* GLib's date-time ordering of the wrapped values (-1, 0, 1). */
gint _krv_date_time_compare (const struct _KrvDateTime *a, const struct _KrvDateTime *b);

/* ---- krvstructure / krvcaps ---- */

struct _KrvStructure;
/* One entry of a structure's fields array. */
typedef struct {
  GQuark name;
  GValue value;
} KrvStructureField;
/* krvvalue: g_value_init (on a zeroed value) and g_value_unset without the type
 * lookup for the library's own and the scalar types. */
void _krv_value_init (GValue *value, GType type);
void _krv_value_unset (GValue *value);
/* krvvalue: krv_value_intersect of values known to be valid. */
gboolean _krv_value_intersect (GValue *dest, const GValue *value1, const GValue *value2);
/* krvvalue: krv_value_deserialize of the token [s, s + len), which ends in a NUL. */
gboolean _krv_value_deserialize_token (GValue *dest, const gchar *s, gsize len);
/* krvvalue: moves element to the end of a list or array value, leaving it unset. */
void _krv_value_collection_take (GValue *collection, GValue *element);
/* Appends the structure's text (ending in ";") to s. */
void _krv_structure_append_to_string (const struct _KrvStructure *structure, GString *s);
/* The intersection of two structures as caps intersect them, or NULL when the
 * names differ or a common field does not intersect. */
struct _KrvStructure *_krv_structure_intersect (const struct _KrvStructure *s1,
                                                const struct _KrvStructure *s2);

/* ---- krvbuffer / krvbufferlist / krvevent / krvquery / krvformat / krvsegment / krvtaglist ---- */
/* Init steps called from krv_init. */
void _krv_format_initialize (void);
void _krv_buffer_initialize (void);
void _krv_buffer_list_initialize (void);
void _krv_event_initialize (void);
void _krv_query_initialize (void);
void _krv_tag_initialize (void);

/* krvquery: the position, duration and convert conveniences shared by elements
 * and pads; run sends the query to target. The public wrappers check the
 * arguments. */
struct _KrvQuery;
typedef gboolean (*KrvQueryRunFunc) (gpointer target, struct _KrvQuery *query);
gboolean _krv_query_run_position (KrvQueryRunFunc run, gpointer target, KrvFormat *format,
                                  gint64 *cur);
gboolean _krv_query_run_duration (KrvQueryRunFunc run, gpointer target, KrvFormat *format,
                                  gint64 *duration);
gboolean _krv_query_run_convert (KrvQueryRunFunc run, gpointer target, KrvFormat src_format,
                                 gint64 src_val, KrvFormat *dest_format, gint64 *dest_val);

/* ---- krvmessage / krverror / krvbus ---- */

void _krv_message_initialize (void);

/* krvminiobject: instances of type are kept for reuse when released; init
 * (run after zeroing) must be the type's instance-init, touching no parent's. */
void _krv_mini_object_set_recycled (GType type, GInstanceInitFunc init);
/* Marshals signals whose one argument is a mini object (the generic marshaller
 * cannot unpack those), for handlers returning a boolean or nothing. */
void _krv_marshal_mini_object (GClosure *closure, GValue *return_value, guint n_param_values,
                               const GValue *param_values, gpointer invocation_hint,
                               gpointer marshal_data);

/* A poster blocked until its message has been released (the bus's ASYNC reply).
 * The message's lock and cond point into this record, and the message keeps a
 * pointer to it so that finalisation can mark it released under the lock: a
 * woken poster then tells a real release from a spurious wakeup. */
typedef struct {
  GMutex lock;
  GCond cond;
  gboolean released;
} KrvMessageWaiter;

#define _KRV_MESSAGE_WAITER(message) ((message)->_krv_reserved[0])

/* ---- krvpad / krvghostpad / krvchildproxy ---- */

/* "element.pad" naming the pad's peer, or NULL when unlinked (XML persistence). */
gchar *_krv_pad_peer_text (struct _KrvPad *pad);

/* ---- krvplugin / krvpluginfeature / krvregistry / krvregistrybinary ---- */

struct _KrvPlugin;
struct _KrvRegistry;

/* Called once by initialisation: reads the loading whitelist and registers the
 * static plugins queued before it. */
void _krv_plugin_initialize (void);

/* One krv_plugin_add_dependency call. */
typedef struct {
  guint flags;
  gchar **env_vars;
  gchar **paths;
  gchar **names;
  guint32 env_hash;
  guint32 stat_hash;
} KrvPluginDep;

struct _KrvPluginPrivate {
  /* KrvPluginDep records, owned, in the order they were added */
  GList *deps;
  struct _KrvStructure *cache_data;
};

/* Whether a dependency's environment or watched files changed since the hashes
 * stored in the plugin were computed. */
gboolean _krv_plugin_deps_env_vars_changed (struct _KrvPlugin *plugin);
gboolean _krv_plugin_deps_changed (struct _KrvPlugin *plugin);
void _krv_plugin_dep_free (KrvPluginDep *dep);
/* Whether the default registry (if there is one yet) still lists the plugin. */
gboolean _krv_registry_lists_plugin (struct _KrvPlugin *plugin);
/* 0 without a loading whitelist; written into the cache's global header. */
guint32 _krv_plugin_whitelist_hash (void);

/* One scan of plugin directories (krv_registry_scan_path or the update at
 * initialisation). helper_state: 0 a helper process may still be started,
 * 1 everything loads in process; helper: the out-of-process loader once started. */
typedef struct {
  struct _KrvRegistry *registry;
  gint helper_state;
  gpointer helper;
  gboolean changed;
} KrvRegistryScanContext;

/* The one place a plugin file gets loaded during a scan: a new or changed file
 * found at filename. This is where an out-of-process loader takes over when
 * context->helper_state allows it; it loads in process otherwise. TRUE when the
 * registry changed. */
gboolean _krv_registry_scan_plugin_file (KrvRegistryScanContext *context,
                                         const gchar *filename, gsize file_size,
                                         time_t file_mtime);

/* The cache chunks of one plugin, on any memory buffer (the cache file, or a
 * packet from a scanner process).
 * Save appends the plugin's records (plugin element, strings, features,
 * dependencies) to out; a record that must be aligned starts at a position p with
 * (p - align_origin) % 4 == 0. FALSE (out unchanged) when the plugin cannot be
 * saved.
 * Load reads one plugin record starting at *in, never past end, aligning relative
 * to base; on success the plugin (CACHED, borrowed: the registry holds it) is in
 * the registry and *in points after its record. */
gboolean _krv_registry_chunks_save_plugin (GByteArray *out, guint align_origin,
                                           struct _KrvRegistry *registry,
                                           struct _KrvPlugin *plugin);
gboolean _krv_registry_chunks_load_plugin (struct _KrvRegistry *registry, const guint8 *base,
                                           const guint8 **in, const guint8 *end,
                                           struct _KrvPlugin **plugin);

/* Reads a whole cache image (as krv_registry_binary_read_cache does with the file's
 * contents); location only names it in the log. */
gboolean _krv_registry_binary_read_data (struct _KrvRegistry *registry, const guint8 *data,
                                         gsize size, const gchar *location);

/* The cache file's header: magic, version text, and the global header. */
#define KRV_MAGIC_BINARY_REGISTRY_STR "\xc0\xde\xf0\x0d"
#define KRV_MAGIC_BINARY_REGISTRY_LEN 4
#define KRV_MAGIC_BINARY_VERSION_STR "0.10.30.1"
#define KRV_MAGIC_BINARY_VERSION_LEN 64

/* ---- krvpluginloader ---- */

/* Scans plugin files in a krv-plugin-scanner process. new starts no process
 * yet; load starts one when needed and queues the file (FALSE when no scanner
 * can be started: load in process then); free finishes every queued file, ends
 * the process and returns whether any plugin details (or blacklist entries)
 * reached the registry. Files whose scanner crashed, exited or hung (beyond
 * KRV_PLUGIN_SCANNER_TIMEOUT seconds) are added to the registry blacklisted. */
typedef struct _KrvPluginLoader KrvPluginLoader;
KrvPluginLoader *_krv_plugin_loader_new (struct _KrvRegistry *registry);
gboolean _krv_plugin_loader_load (KrvPluginLoader *loader, const gchar *filename,
                                  gsize file_size, time_t file_mtime);
gboolean _krv_plugin_loader_free (KrvPluginLoader *loader);
/* A parent side on descriptors it did not spawn (tests, fuzzing): it reads
 * from fd_r, writes to fd_w, closes both when freed and never starts a scanner. */
KrvPluginLoader *_krv_plugin_loader_new_connected (struct _KrvRegistry *registry,
                                                   int fd_r, int fd_w);
/* Round trip of a SYNC packet; FALSE when the connection failed (and is closed). */
gboolean _krv_plugin_loader_sync (KrvPluginLoader *loader);
/* The scanner program's whole work: answers on standard input and output. Exported
 * (the program is outside the library), unlike everything else here. */
__attribute__ ((visibility ("default"))) gboolean _krv_plugin_loader_client_run (void);

/* ---- krvpreset ---- */
/* Replaces the user and system preset directories for types whose paths are not
 * computed yet (NULL: the standard place). For tests. */
void _krv_preset_set_directories (const gchar *user_dir, const gchar *system_dir);
/* ---- krvparse / description ---- */

struct _KrvParseContext;
/* Builds the element a description describes (description/grammar.y); errors go to
 * *error (first one only). */
struct _KrvElement *_krv_parse_launch (const gchar *description, GError **error,
                                       struct _KrvParseContext *context, guint flags);
void _krv_parse_context_add_missing (struct _KrvParseContext *context, const gchar *name);

#pragma GCC visibility pop
G_END_DECLS

#endif /* __KRV_PRIVATE_H__ */
