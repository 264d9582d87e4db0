/* The core elements: shared declarations of the plugin's sources. Not installed. */
#ifndef KRV_ELEMENTS_H
#define KRV_ELEMENTS_H

#include <korvid/korvid.h>

/* the plugin's GMutex and GCond uses announce themselves in TSan builds */
#include "../../platform/krvtsanlocks.h"

/* user-visible texts share the library's catalogue (the plugin's own sources
 * define the domain; a program using the element types directly needs none) */
#ifdef GETTEXT_PACKAGE
#include <glib/gi18n-lib.h>
#endif

G_BEGIN_DECLS

GType krv_base_src_get_type (void);
GType krv_base_sink_get_type (void);
GType krv_fake_src_get_type (void);
GType krv_fake_sink_get_type (void);
GType krv_identity_get_type (void);
GType krv_queue_get_type (void);
GType krv_tee_get_type (void);
GType krv_caps_filter_get_type (void);
GType krv_file_src_get_type (void);
GType krv_file_sink_get_type (void);

/* What fakesrc writes into its buffers; "pattern" counts bytes 0..255 across
 * buffers, so that a sink can check order and completeness. */
typedef enum {
  KRV_FAKE_SRC_FILL_ZERO,
  KRV_FAKE_SRC_FILL_PATTERN,
  KRV_FAKE_SRC_FILL_RANDOM
} KrvFakeSrcFillType;

/* Which end of a full queue loses data. */
typedef enum {
  KRV_QUEUE_NO_LEAK /*< nick=no >*/,
  KRV_QUEUE_LEAK_UPSTREAM /*< nick=upstream >*/,
  KRV_QUEUE_LEAK_DOWNSTREAM /*< nick=downstream >*/
} KrvQueueLeaky;


/* Marshals the "handoff" signals: (element, KrvBuffer, KrvPad). GLib's generic
 * marshaller does not know the mini-object fundamental type. */
void krv_elements_marshal_VOID__BUFFER_OBJECT (GClosure *closure, GValue *return_value,
                                               guint n_param_values, const GValue *param_values,
                                               gpointer invocation_hint, gpointer marshal_data);

/* Registers a "handoff"-style signal on `type`. */
guint krv_elements_new_handoff_signal (const gchar *name, GType type);

/* The file elements' URI handling: the protocols they take, and the local file name a
 * file:// URI on this host stands for (NULL for any other URI; free it). */
gchar **krv_elements_file_protocols (void);
gchar *krv_elements_file_uri_to_location (const gchar *uri);

/* Sets a file element's location (NULL when empty) and its file:// URI, under the
 * element's object lock, unless is_open_unlocked answers TRUE there: then it warns,
 * leaves both as they are and answers FALSE. After the lock it notifies "location"
 * and the new URI. Takes no argument over; the two fields belong to the lock. */
gboolean krv_elements_file_set_location (KrvElement *element, const gchar *element_name,
                                         gboolean (*is_open_unlocked) (KrvElement *element),
                                         gchar **location_field, gchar **uri_field,
                                         const gchar *location);

G_END_DECLS

#ifdef __cplusplus
namespace krvelements {

/* Holds a mutex for a scope, so that no early return leaves it held. It can give
 * the lock up and take it again; the destructor releases it only while held. */
class MutexLock {
 public:
  explicit MutexLock (GMutex *mutex) noexcept : mutex_ (mutex) { lock (); }
  ~MutexLock () { if (held_) g_mutex_unlock (mutex_); }
  void lock () noexcept
  {
    g_mutex_lock (mutex_);
    held_ = true;
  }
  void unlock () noexcept
  {
    g_mutex_unlock (mutex_);
    held_ = false;
  }
  bool held () const noexcept { return held_; }
  MutexLock (const MutexLock &) = delete;
  MutexLock &operator= (const MutexLock &) = delete;

 private:
  GMutex *mutex_;
  bool held_ = false;
};

/* Holds an object lock for a scope. */
class ObjectLock : public MutexLock {
 public:
  explicit ObjectLock (gpointer object) noexcept : MutexLock (KRV_OBJECT_GET_LOCK (object)) {}
};

/* Adds a static template to an element class, which keeps its own reference. */
inline void
add_static_template (KrvElementClass *klass, KrvStaticPadTemplate *templ)
{
  KrvPadTemplate *pad_template = krv_static_pad_template_get (templ);
  krv_element_class_add_pad_template (klass, pad_template);
  krv_object_unref (pad_template);
}

}  // namespace krvelements
#endif

#endif
