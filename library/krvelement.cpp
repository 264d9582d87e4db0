/* Elements: pads, the state machine, message posting, clock and times. */
#include "krv-private.h"

#include <korvid/krvbin.h>
#include <korvid/krvbus.h>
#include <korvid/krvclock.h>
#include <korvid/krvelement.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krverror.h>
#include <korvid/krvevent.h>
#include <korvid/krvghostpad.h>
#include <korvid/krvindex.h>
#include <korvid/krvinfo.h>
#include <korvid/krviterator.h>
#include <korvid/krvmessage.h>
#include <korvid/krvobject.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvquery.h>
#include <korvid/krvstructure.h>
#include <korvid/krvutils.h>

#include <errno.h>
#include <libxml/tree.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#undef KRV_CAT_CURRENT
// Implements the base element: it owns pads, carries a bus, a clock and times, moves through
// states, posts messages and links to other elements. A state request records its target under the
// object lock, then runs the class handler; the handler's result commits the step, and a commit
// short of the target starts the next one. Threads waiting for a state sleep on a condition paired
// with the same object lock. Linking finds or requests pads, compares their caps and, across bins,
// puts ghost pads in between. Many public calls check their arguments and dispatch through the
// class record, so a subclass can replace the default.
#define KRV_CAT_CURRENT KRV_CAT_STATES

/* Locking (see the header): the state lock is held for a whole set-state and
 * around send_event; the object lock guards the state fields, the pad lists and
 * counts, bus, clock, base_time, start_time and the locked-state flag. It is never
 * held while a virtual operation runs, a message is posted or a signal is emitted.
 * Order: state lock, element object lock, pad object lock. */

G_STATIC_ASSERT (KRV_STATE_CHANGE_NULL_TO_READY ==
                  KRV_STATE_TRANSITION (KRV_STATE_NULL, KRV_STATE_READY));
// The default change handler switches on the named constants, while set_state and continue_state
// build their transition with the macro. If the two ever disagreed, a computed step would fall
// into the handler's default branch, so the build stops instead.
G_STATIC_ASSERT (KRV_STATE_CHANGE_READY_TO_PAUSED ==
                  KRV_STATE_TRANSITION (KRV_STATE_READY, KRV_STATE_PAUSED));
G_STATIC_ASSERT (KRV_STATE_CHANGE_PAUSED_TO_PLAYING ==
                  KRV_STATE_TRANSITION (KRV_STATE_PAUSED, KRV_STATE_PLAYING));
G_STATIC_ASSERT (KRV_STATE_CHANGE_PLAYING_TO_PAUSED ==
                  KRV_STATE_TRANSITION (KRV_STATE_PLAYING, KRV_STATE_PAUSED));
G_STATIC_ASSERT (KRV_STATE_CHANGE_PAUSED_TO_READY ==
                  KRV_STATE_TRANSITION (KRV_STATE_PAUSED, KRV_STATE_READY));
G_STATIC_ASSERT (KRV_STATE_CHANGE_READY_TO_NULL ==
                  KRV_STATE_TRANSITION (KRV_STATE_READY, KRV_STATE_NULL));

enum { PAD_ADDED, PAD_REMOVED, NO_MORE_PADS, LAST_SIGNAL };

// Signal ids in the order of the enum above, filled once by class_init and used at each emission.
static guint krv_element_signals[LAST_SIGNAL] = {0};
// Set in class_init. Dispose, finalize and the two XML handlers chain up through it, so it has to
// be in place before an instance exists.
static KrvObjectClass *parent_class = NULL;

static gpointer krv_element_save_thyself (KrvObject *object, gpointer parent);
static void krv_element_restore_thyself (KrvObject *object, gpointer self);
// The key under which a type carries its factory; base_class_init reads the factory with it.
static GQuark elementclass_factory_quark = 0;

static void krv_element_class_init (gpointer g_class, gpointer class_data);
static void krv_element_init (GTypeInstance *instance, gpointer g_class);
static void krv_element_base_class_init (gpointer g_class);
static void krv_element_base_class_finalize (gpointer g_class);
static void krv_element_dispose (GObject *object);
static void krv_element_finalize (GObject *object);

static KrvStateChangeReturn krv_element_change_state_func (KrvElement *element,
                                                           KrvStateChange transition);
static KrvStateChangeReturn krv_element_set_state_func (KrvElement *element, KrvState state);
static KrvStateChangeReturn krv_element_get_state_func (KrvElement *element, KrvState *state,
                                                        KrvState *pending,
                                                        KrvClockTime timeout);
static void krv_element_set_bus_func (KrvElement *element, KrvBus *bus);
static gboolean krv_element_default_query (KrvElement *element, KrvQuery *query);
static gboolean krv_element_default_send_event (KrvElement *element, KrvEvent *event);

/* ---- type registration ---- */

GType
krv_element_get_type (void)
{
  // GLib's once pair lets concurrent first callers register the type a single time. Later calls
  // see a non-zero id and skip the block.
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id)) {
    // The base functions run for this class and again for each class derived from it, which
    // per-class data such as pad templates needs. The class_init function runs for this class
    // alone.
    static const GTypeInfo element_info = {
      sizeof (KrvElementClass),
      krv_element_base_class_init,
      krv_element_base_class_finalize,
      krv_element_class_init,
      NULL,
      NULL,
      sizeof (KrvElement),
      0,
      krv_element_init,
      NULL
    };
    GType type = g_type_register_static (KRV_TYPE_OBJECT, "KrvElement", &element_info,
                                         G_TYPE_FLAG_ABSTRACT);
    // The quark is set before the id is published, so whoever obtains the type through this
    // function finds the key ready.
    elementclass_factory_quark =
        g_quark_from_static_string (KRV_ELEMENT_CLASS_FACTORY_QUARK_NAME);
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

// Fills the class record with the defaults. A derived class starts from a copy of it, so a handler
// the subclass leaves alone stays the one set here. Handlers not set here, such as set_clock,
// provide_clock, set_index or release_pad, stay NULL unless a subclass provides them, which is why
// the dispatching functions test them first.
static void
krv_element_class_init (gpointer g_class, gpointer)
{
  KrvElementClass *klass = KRV_ELEMENT_CLASS (g_class);
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  parent_class = KRV_OBJECT_CLASS (g_type_class_peek_parent (klass));

  gobject_class->dispose = krv_element_dispose;
  gobject_class->finalize = krv_element_finalize;
  KRV_OBJECT_CLASS (klass)->save_thyself = krv_element_save_thyself;
  KRV_OBJECT_CLASS (klass)->restore_thyself = krv_element_restore_thyself;

  // The struct offset names the class slot that serves as the default handler. With
  // G_SIGNAL_RUN_LAST that slot runs after the handlers connected in the ordinary way.
  krv_element_signals[PAD_ADDED] =
      g_signal_new ("pad-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvElementClass, pad_added), NULL, NULL,
                    g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, KRV_TYPE_PAD);
  krv_element_signals[PAD_REMOVED] =
      g_signal_new ("pad-removed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvElementClass, pad_removed), NULL, NULL,
                    g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, KRV_TYPE_PAD);
  krv_element_signals[NO_MORE_PADS] =
      g_signal_new ("no-more-pads", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvElementClass, no_more_pads), NULL, NULL,
                    g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);

  klass->change_state = KRV_DEBUG_FUNCPTR (krv_element_change_state_func);
  klass->set_state = KRV_DEBUG_FUNCPTR (krv_element_set_state_func);
  klass->get_state = KRV_DEBUG_FUNCPTR (krv_element_get_state_func);
  klass->set_bus = KRV_DEBUG_FUNCPTR (krv_element_set_bus_func);
  klass->query = KRV_DEBUG_FUNCPTR (krv_element_default_query);
  klass->send_event = KRV_DEBUG_FUNCPTR (krv_element_default_send_event);
}

/* Details, templates and metadata belong to each class alone: the copy GLib made
 * of the parent's class record is cleared here. */
static void
krv_element_base_class_init (gpointer g_class)
{
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (g_class);

  memset (&element_class->details, 0, sizeof (KrvElementDetails));
  element_class->padtemplates = NULL;
  element_class->numpadtemplates = 0;
  element_class->pad_templ_cookie = 0;
  element_class->meta_data = NULL;

  // The same text gives the same quark wherever it is registered, so setting it here or in the
  // type registration yields one key.
  if (elementclass_factory_quark == 0)
    elementclass_factory_quark =
        g_quark_from_static_string (KRV_ELEMENT_CLASS_FACTORY_QUARK_NAME);
  // Type data belongs to the exact type and is not inherited. A subclass without its own entry
  // gets NULL here, even when its parent has a factory.
  element_class->elementfactory = (struct _KrvElementFactory *) g_type_get_qdata (
      G_TYPE_FROM_CLASS (element_class), elementclass_factory_quark);
  KRV_DEBUG ("type %s : factory %p", G_OBJECT_CLASS_NAME (element_class),
             (gpointer) element_class->elementfactory);
}

// Releases what the class collected: the template references taken by add_pad_template, the four
// detail strings and the metadata. GLib calls it once for each class being torn down, so one class
// does not touch the lists of another.
static void
krv_element_base_class_finalize (gpointer g_class)
{
  KrvElementClass *klass = KRV_ELEMENT_CLASS (g_class);

  g_list_free_full (klass->padtemplates, (GDestroyNotify) krv_object_unref);
  klass->padtemplates = NULL;
  klass->numpadtemplates = 0;
  g_free (klass->details.longname);
  g_free (klass->details.klass);
  g_free (klass->details.description);
  g_free (klass->details.author);
  memset (&klass->details, 0, sizeof (KrvElementDetails));
  g_clear_pointer (&klass->meta_data, krv_structure_free);
}

/* ---- instance lifecycle ---- */

static void
krv_element_init (GTypeInstance *instance, gpointer)
{
  KrvElement *element = KRV_ELEMENT_CAST (instance);

  // A new element is at rest: target equals current state, and VOID_PENDING in both next and
  // pending is the mark for "no change in progress" that the state code tests. The stored result
  // starts as SUCCESS, so a first get_state answers at once instead of waiting.
  KRV_STATE (element) = KRV_STATE_NULL;
  KRV_STATE_TARGET (element) = KRV_STATE_NULL;
  KRV_STATE_NEXT (element) = KRV_STATE_VOID_PENDING;
  KRV_STATE_PENDING (element) = KRV_STATE_VOID_PENDING;
  KRV_STATE_RETURN (element) = KRV_STATE_CHANGE_SUCCESS;

  // The lock is recursive because set_state holds it while the change handler runs, and code
  // reached from there may set a state or send an event on the same element in the same thread.
  g_rec_mutex_init (&element->state_lock);
  g_cond_init (&element->state_cond);
}

static void
krv_element_dispose (GObject *object)
{
  KrvElement *element = KRV_ELEMENT_CAST (object);

  KRV_CAT_INFO_OBJECT (KRV_CAT_REFCOUNTING, element, "dispose");

  if (KRV_STATE (element) != KRV_STATE_NULL) {
    g_critical ("\nTrying to dispose element %s, but it is in %s%s instead of the NULL state.\n"
                "You need to explicitly set elements to the NULL state before\n"
                "dropping the final reference, to allow them to clean up.\n"
                "This problem may also be caused by a refcounting bug in the\n"
                "application or some element.\n",
                KRV_STR_NULL (KRV_OBJECT_NAME (element)),
                krv_element_state_get_name (KRV_STATE (element)),
                KRV_ELEMENT_IS_LOCKED_STATE (element) ? " (locked)" : "");
    return;
  }

  /* remove_pad takes the lists' entries out one by one */
  KRV_OBJECT_LOCK (element);
  // The head is read anew on each round, because the lock has to be dropped for remove_pad, which
  // takes it itself and emits a signal. An empty entry or a refused removal ends the loop;
  // otherwise the same head would come back forever. Each path leaves the loop with the lock held.
  while (element->pads) {
    KrvPad *pad = KRV_PAD_CAST (element->pads->data);
    KRV_OBJECT_UNLOCK (element);
    if (pad == NULL || !krv_element_remove_pad (element, pad)) {
      g_critical ("could not remove pads from element %s",
                  KRV_STR_NULL (KRV_OBJECT_NAME (element)));
      KRV_OBJECT_LOCK (element);
      break;
    }
    KRV_OBJECT_LOCK (element);
  }
  // The two references are taken out of the fields under the lock and dropped after it, since a
  // last unref can run foreign dispose code that must not meet this lock held.
  KrvClock *clock = (KrvClock *) g_steal_pointer (&element->clock);
  KrvBus *bus = (KrvBus *) g_steal_pointer (&element->bus);
  KRV_OBJECT_UNLOCK (element);

  g_clear_pointer (&clock, krv_object_unref);
  g_clear_pointer (&bus, krv_object_unref);

  KRV_CAT_INFO_OBJECT (KRV_CAT_REFCOUNTING, element, "parent class dispose");
  G_OBJECT_CLASS (parent_class)->dispose (object);
}

static void
krv_element_finalize (GObject *object)
{
  KrvElement *element = KRV_ELEMENT_CAST (object);

  KRV_CAT_INFO_OBJECT (KRV_CAT_REFCOUNTING, element, "finalize");

  KRV_STATE_LOCK (element);
  g_cond_clear (&element->state_cond);
  KRV_STATE_UNLOCK (element);
  g_rec_mutex_clear (&element->state_lock);

  G_OBJECT_CLASS (parent_class)->finalize (object);
}

/* ---- class ---- */

void
krv_element_class_add_pad_template (KrvElementClass *klass, KrvPadTemplate *templ)
{
  krv_return_if_fail (KRV_IS_ELEMENT_CLASS (klass));
  krv_return_if_fail (KRV_IS_PAD_TEMPLATE (templ));
  // A second template with the same name text is refused, so a lookup by name has one answer.
  krv_return_if_fail (krv_element_class_get_pad_template (klass, templ->name_template) == NULL);

  // The class keeps a reference of its own, given back in base_class_finalize. Appending keeps
  // registration order, which matters to searches that take the first match, such as the one in
  // krv_element_get_request_pad.
  klass->padtemplates = g_list_append (klass->padtemplates, krv_object_ref (templ));
  klass->numpadtemplates++;
  klass->pad_templ_cookie++;
}

// Compares the raw template text: "sink_%d" finds the template of that name, while "sink_0" does
// not. Matching a concrete name against a pattern is the work of krv_element_get_request_pad. The
// result is borrowed from the class.
KrvPadTemplate *
krv_element_class_get_pad_template (KrvElementClass *element_class, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_CLASS (element_class), NULL);
  krv_return_val_if_fail (name != NULL, NULL);

  for (GList *walk = element_class->padtemplates; walk; walk = walk->next) {
    KrvPadTemplate *templ = KRV_PAD_TEMPLATE_CAST (walk->data);
    if (strcmp (templ->name_template, name) == 0)
      return templ;
  }
  return NULL;
}

// Hands out the class's own list, not a copy. Callers must neither free it nor drop references on
// its entries.
GList *
krv_element_class_get_pad_template_list (KrvElementClass *element_class)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_CLASS (element_class), NULL);
  return element_class->padtemplates;
}

// Returns a new string on both paths, so the owner can free the result without knowing which was
// taken. Text that is not valid UTF-8 is replaced by a marker and reported. The value must not be
// NULL; the public setters check that before they get here.
static gchar *
details_string (const gchar *what, const gchar *value)
{
  if (!g_utf8_validate (value, -1, NULL)) {
    g_warning ("Invalid UTF-8 in %s: %s", what, value);
    return g_strdup ("[ERROR: invalid UTF-8]");
  }
  return g_strdup (value);
}

static void
set_details (KrvElementClass *klass, const gchar *longname, const gchar *classification,
             const gchar *description, const gchar *author)
{
  KrvElementDetails *details = &klass->details;

  g_free (details->longname);
  g_free (details->klass);
  g_free (details->description);
  g_free (details->author);
  details->longname = details_string ("longname", longname);
  details->klass = details_string ("klass", classification);
  details->description = details_string ("description", description);
  details->author = details_string ("author", author);
}

static void
set_meta_data (KrvElementClass *klass, const gchar *field, const gchar *value)
{
  // The structure is made with the first field, so a class without an icon name or documentation
  // address keeps NULL here.
  if (klass->meta_data == NULL)
    klass->meta_data = krv_structure_empty_new ("metadata");
  krv_structure_set (klass->meta_data, field, G_TYPE_STRING, value, NULL);
}

// The argument is evaluated several times, so pass a plain pointer. The four strings have to be
// present because details_string reads them without a NULL test.
#define KRV_IS_ELEMENT_DETAILS(details)                                          \
  ((details) != NULL && (details)->longname != NULL && (details)->klass != NULL && \
   (details)->description != NULL && (details)->author != NULL)

void
krv_element_class_set_details (KrvElementClass *klass, const KrvElementDetails *details)
{
  krv_return_if_fail (KRV_IS_ELEMENT_CLASS (klass));
  krv_return_if_fail (KRV_IS_ELEMENT_DETAILS (details));

  set_details (klass, details->longname, details->klass, details->description,
               details->author);
}

void
krv_element_class_set_details_simple (KrvElementClass *klass, const gchar *longname,
                                      const gchar *classification, const gchar *description,
                                      const gchar *author)
{
  krv_return_if_fail (KRV_IS_ELEMENT_CLASS (klass));
  krv_return_if_fail (longname != NULL);
  krv_return_if_fail (classification != NULL);
  krv_return_if_fail (description != NULL);
  krv_return_if_fail (author != NULL);

  set_details (klass, longname, classification, description, author);
}

void
krv_element_class_set_icon_name (KrvElementClass *klass, const gchar *name)
{
  krv_return_if_fail (KRV_IS_ELEMENT_CLASS (klass));
  krv_return_if_fail (name != NULL);

  set_meta_data (klass, "icon-name", name);
}

void
krv_element_class_set_documentation_uri (KrvElementClass *klass, const gchar *uri)
{
  krv_return_if_fail (KRV_IS_ELEMENT_CLASS (klass));
  krv_return_if_fail (uri != NULL);

  set_meta_data (klass, "doc-uri", uri);
}

/* ---- names ---- */

static const gchar *
unknown_name (gint value)
{
  /* Interned: the caller cannot free it, and each value costs one string once. */
  gchar *text = g_strdup_printf ("UNKNOWN!(%d)", value);
  const gchar *result = g_intern_string (text);
  g_free (text);
  return result;
}

/* C callers may pass any integer: the bits are read without loading them as the
 * enumeration, which could not hold them. */
template <typename Enum>
static inline gint
raw_value (const Enum *value)
{
  // The copy below moves exactly one int, so the build stops if an enumeration has another size.
  G_STATIC_ASSERT (sizeof (Enum) == sizeof (gint));
  gint raw;
  memcpy (&raw, value, sizeof raw);
  return raw;
}

const gchar *
krv_element_state_get_name (KrvState state)
{
  // The known states give literals, and any other integer is turned into text such as
  // "UNKNOWN!(99)". In both cases the string stays valid and must not be freed by the caller.
  switch (raw_value (&state)) {
    case KRV_STATE_VOID_PENDING:
      return "VOID_PENDING";
    case KRV_STATE_NULL:
      return "NULL";
    case KRV_STATE_READY:
      return "READY";
    case KRV_STATE_PLAYING:
      return "PLAYING";
    case KRV_STATE_PAUSED:
      return "PAUSED";
    default:
      return unknown_name (raw_value (&state));
  }
}

const gchar *
krv_element_state_change_return_get_name (KrvStateChangeReturn state_ret)
{
  switch (raw_value (&state_ret)) {
    case KRV_STATE_CHANGE_FAILURE:
      return "FAILURE";
    case KRV_STATE_CHANGE_SUCCESS:
      return "SUCCESS";
    case KRV_STATE_CHANGE_ASYNC:
      return "ASYNC";
    case KRV_STATE_CHANGE_NO_PREROLL:
      return "NO PREROLL";
    default:
      return unknown_name (raw_value (&state_ret));
  }
}

/* ---- clocking ---- */

gboolean
krv_element_requires_clock (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  // The class decides: an element needs a clock exactly when its class has a set_clock handler.
  // The state, or a clock already set, plays no part.
  return KRV_ELEMENT_GET_CLASS (element)->set_clock != NULL;
}

gboolean
krv_element_provides_clock (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  return KRV_ELEMENT_GET_CLASS (element)->provide_clock != NULL;
}

// Passes on whatever the handler returns and takes no reference itself. A class without the
// handler gives NULL.
KrvClock *
krv_element_provide_clock (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  if (oclass->provide_clock)
    return oclass->provide_clock (element);
  return NULL;
}

gboolean
krv_element_set_clock (KrvElement *element, KrvClock *clock)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  krv_return_val_if_fail (clock == NULL || KRV_IS_CLOCK (clock), FALSE);

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, element, "setting clock %p", (gpointer) clock);

  // The class is asked first, with no object lock held, and may refuse. After a refusal the old
  // clock stays in the field and the caller gets FALSE. Without a handler the clock is simply
  // stored.
  if (oclass->set_clock && !oclass->set_clock (element, clock))
    return FALSE;

  KRV_OBJECT_LOCK (element);
  // The new reference is taken before the old one is dropped, so setting the clock that is already
  // there cannot destroy it in between. The old clock is released after the unlock, because its
  // last unref may run dispose code.
  KrvClock *old = element->clock;
  element->clock = clock ? KRV_CLOCK (krv_object_ref (clock)) : NULL;
  KRV_OBJECT_UNLOCK (element);
  if (old)
    krv_object_unref (old);
  return TRUE;
}

KrvClock *
krv_element_get_clock (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);

  // Reading the field and taking the reference happen under one lock. Otherwise a concurrent
  // set_clock could drop the last reference between the two steps. The caller owns the returned
  // reference; with no clock the result is NULL.
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  KrvClock *result = element->clock;
  if (result)
    krv_object_ref (result);
  return result;
}

/* Replaces one of the element's times, logging it under `name`. */
static void
set_time_field (KrvElement *element, KrvClockTime KrvElement::*field, const gchar *name,
                KrvClockTime time)
{
  KRV_OBJECT_LOCK (element);
  // The pointer to member lets base_time and start_time share this code. The old value is saved
  // under the lock, so the log line can be written after it is released.
  KrvClockTime old = element->*field;
  element->*field = time;
  KRV_OBJECT_UNLOCK (element);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, element,
                        "set %s=%" KRV_TIME_FORMAT ", old %" KRV_TIME_FORMAT, name,
                        KRV_TIME_ARGS (time), KRV_TIME_ARGS (old));
}

static KrvClockTime
get_time_field (KrvElement *element, KrvClockTime KrvElement::*field)
{
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  return element->*field;
}

void
krv_element_set_base_time (KrvElement *element, KrvClockTime time)
{
  krv_return_if_fail (KRV_IS_ELEMENT (element));
  set_time_field (element, &KrvElement::base_time, "base_time", time);
}

KrvClockTime
krv_element_get_base_time (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), KRV_CLOCK_TIME_NONE);
  return get_time_field (element, &KrvElement::base_time);
}

void
krv_element_set_start_time (KrvElement *element, KrvClockTime time)
{
  krv_return_if_fail (KRV_IS_ELEMENT (element));
  set_time_field (element, &KrvElement::start_time, "start_time", time);
}

KrvClockTime
krv_element_get_start_time (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), KRV_CLOCK_TIME_NONE);
  return get_time_field (element, &KrvElement::start_time);
}

/* ---- indexes ---- */

gboolean
krv_element_is_indexable (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  return KRV_ELEMENT_GET_CLASS (element)->set_index != NULL;
}

void
krv_element_set_index (KrvElement *element, struct _KrvIndex *index)
{
  krv_return_if_fail (KRV_IS_ELEMENT (element));
  krv_return_if_fail (index == NULL || KRV_IS_INDEX (index));

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  // Without a set_index handler the call has no effect, and krv_element_is_indexable tells a
  // caller so beforehand.
  if (oclass->set_index)
    oclass->set_index (element, index);
}

struct _KrvIndex *
krv_element_get_index (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  if (oclass->get_index)
    return oclass->get_index (element);
  return NULL;
}

/* ---- bus ---- */

static void
krv_element_set_bus_func (KrvElement *element, KrvBus *bus)
{
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_PARENTAGE, element, "setting bus to %p", (gpointer) bus);

  // The same exchange as for the clock: reference the new bus, swap under the lock, release the
  // old one after it. A NULL bus detaches the element, after which post_message drops its
  // messages.
  KRV_OBJECT_LOCK (element);
  KrvBus *old = element->bus;
  element->bus = bus ? KRV_BUS (krv_object_ref (bus)) : NULL;
  KRV_OBJECT_UNLOCK (element);
  if (old)
    krv_object_unref (old);
}

void
krv_element_set_bus (KrvElement *element, KrvBus *bus)
{
  krv_return_if_fail (KRV_IS_ELEMENT (element));
  krv_return_if_fail (bus == NULL || KRV_IS_BUS (bus));

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  if (oclass->set_bus)
    oclass->set_bus (element, bus);
}

// Returns a reference taken under the lock, or NULL when there is no bus, so the bus outlives a
// set_bus that replaces it right after this call.
KrvBus *
krv_element_get_bus (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  KrvBus *result = element->bus;
  if (result)
    krv_object_ref (result);
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_BUS, element, "got bus %p", (gpointer) result);
  return result;
}

/* ---- pads ---- */

gboolean
krv_element_add_pad (KrvElement *element, KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  // The pad's fields are copied under its own lock, which is released before the element's lock is
  // taken. Taking the element lock while still holding the pad's would reverse the lock order and
  // could deadlock against get_static_pad.
  KRV_OBJECT_LOCK (pad);
  g_autofree gchar *pad_name = g_strdup (KRV_PAD_NAME (pad));
  gboolean flushing = KRV_PAD_IS_FLUSHING (pad);
  KrvPadDirection direction = KRV_PAD_DIRECTION (pad);
  KRV_OBJECT_UNLOCK (pad);

  KRV_CAT_INFO_OBJECT (KRV_CAT_ELEMENT_PADS, element, "adding pad '%s'",
                       KRV_STR_NULL (pad_name));

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  // Pad names must be unique within the element, because get_static_pad returns the first pad
  // whose name matches.
  if (G_UNLIKELY (pad_name != NULL && !krv_object_check_uniqueness (element->pads, pad_name))) {
    g_critical ("Padname %s is not unique in element %s, not adding", pad_name,
                KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
    return FALSE;
  }
  /* Refused before parenting, so that a refused pad stays exactly as it was. */
  if (G_UNLIKELY (direction != KRV_PAD_SRC && direction != KRV_PAD_SINK)) {
    g_critical ("Trying to add pad %s to element %s, but it has no direction",
                KRV_STR_NULL (pad_name), KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
    return FALSE;
  }
  // This fails when the pad already has a parent. It is the last check, so the lists and counts
  // below change only for a pad that now belongs to the element. Parenting is undone by the
  // unparent call in remove_pad.
  if (G_UNLIKELY (!krv_object_set_parent (KRV_OBJECT_CAST (pad), KRV_OBJECT_CAST (element)))) {
    g_critical ("Pad %s already has parent when trying to add to element %s",
                KRV_STR_NULL (pad_name), KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
    return FALSE;
  }

  // Above READY, or on the way to PAUSED, the activation pass of the state change may be over, so
  // the pad could miss it. Its flushing flag is therefore cleared here, after a warning to the
  // caller.
  if (flushing &&
      (KRV_STATE (element) > KRV_STATE_READY || KRV_STATE_NEXT (element) == KRV_STATE_PAUSED)) {
    g_warning ("adding flushing pad '%s' to running element '%s', you need to use "
               "krv_pad_set_active(pad,TRUE) before adding it.",
               KRV_STR_NULL (pad_name), KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
    KRV_OBJECT_LOCK (pad);
    KRV_PAD_UNSET_FLUSHING (pad);
    KRV_OBJECT_UNLOCK (pad);
  }

  // Each pad is listed twice: in the list for its direction and in the list of both directions.
  // Prepending makes the newest pad come first, and the functions that take "the first pad" depend
  // on that order.
  if (direction == KRV_PAD_SRC) {
    element->srcpads = g_list_prepend (element->srcpads, pad);
    element->numsrcpads++;
  } else {
    element->sinkpads = g_list_prepend (element->sinkpads, pad);
    element->numsinkpads++;
  }
  element->pads = g_list_prepend (element->pads, pad);
  element->numpads++;
  // Iterators and activate_pads compare this cookie to notice that the lists changed under them.
  // It has to change under the same lock as the lists.
  element->pads_cookie++;
  // The lock is dropped before the signal, because a handler may call back into the element, for
  // instance to look up a pad, and would block on it.
  guard.unlock ();

  g_signal_emit (element, krv_element_signals[PAD_ADDED], 0, pad);
  return TRUE;
}

// Works in three stages: check the parent under the pad's lock, unlink the pad from its peer with
// neither lock held, then take it off the lists under the element's lock. The signal and the
// unparenting come last. A call that returns FALSE has not changed the lists itself.
gboolean
krv_element_remove_pad (KrvElement *element, KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  krv::MutexLock pad_guard (KRV_OBJECT_GET_LOCK (pad));
  KrvObject *parent = KRV_OBJECT_PARENT (pad);
  if (G_UNLIKELY (parent != KRV_OBJECT_CAST (element))) {
    /* Names are copied one object at a time rather than taking the other
     * element's lock under the pad's, which would invert the lock order. */
    if (parent)
      krv_object_ref (parent);
    gchar *pad_name = g_strdup (KRV_PAD_NAME (pad));
    pad_guard.unlock ();
    gchar *parent_name = parent ? krv_object_get_name (parent) : g_strdup ("''");
    gchar *element_name = krv_object_get_name (KRV_OBJECT_CAST (element));
    g_critical ("Padname %s:%s does not belong to element %s when removing",
                KRV_STR_NULL (parent_name), KRV_STR_NULL (pad_name),
                KRV_STR_NULL (element_name));
    g_free (parent_name);
    g_free (pad_name);
    g_free (element_name);
    g_clear_pointer (&parent, krv_object_unref);
    return FALSE;
  }
  pad_guard.unlock ();

  KRV_CAT_INFO_OBJECT (KRV_CAT_ELEMENT_PADS, element, "removing pad '%s'",
                       KRV_STR_NULL (KRV_PAD_NAME (pad)));

  // krv_pad_unlink wants the source pad first, so the arguments depend on which side this pad is.
  // The peer carries a reference from the lookup that is dropped here.
  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer) {
    if (KRV_PAD_IS_SRC (pad))
      krv_pad_unlink (pad, peer);
    else
      krv_pad_unlink (peer, pad);
    krv_object_unref (peer);
  }

  // No lock was held during the unlink, so the earlier parent check may be stale by now. The list
  // itself is asked again, which keeps two racing removals from counting the same pad twice.
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  if (G_UNLIKELY (g_list_find (element->pads, pad) == NULL)) {
    /* a concurrent removal of the same pad got here first */
    guard.unlock ();
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_ELEMENT_PADS, element, "pad was removed meanwhile");
    return FALSE;
  }
  // The direction picks the same list and count that add_pad used, so the totals stay in step with
  // the lists.
  switch (KRV_PAD_DIRECTION (pad)) {
    case KRV_PAD_SRC:
      element->srcpads = g_list_remove (element->srcpads, pad);
      element->numsrcpads--;
      break;
    case KRV_PAD_SINK:
      element->sinkpads = g_list_remove (element->sinkpads, pad);
      element->numsinkpads--;
      break;
    default:
      g_critical ("Removing pad without direction???");
      break;
  }
  element->pads = g_list_remove (element->pads, pad);
  element->numpads--;
  element->pads_cookie++;
  guard.unlock ();

  /* the element's reference keeps the pad alive through the handlers */
  g_signal_emit (element, krv_element_signals[PAD_REMOVED], 0, pad);
  krv_object_unparent (KRV_OBJECT_CAST (pad));
  return TRUE;
}

// Only emits the signal and records nothing, so a later add_pad still works.
void
krv_element_no_more_pads (KrvElement *element)
{
  krv_return_if_fail (KRV_IS_ELEMENT (element));
  g_signal_emit (element, krv_element_signals[NO_MORE_PADS], 0);
}

// Compares names under the locks of the element and then of each pad in turn, which is the
// documented order. The found pad is referenced before the element lock is released, so a
// concurrent removal cannot free it. It searches existing pads of both directions and requests
// none.
KrvPad *
krv_element_get_static_pad (KrvElement *element, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);
  krv_return_val_if_fail (name != NULL, NULL);

  KrvPad *result = NULL;
  KRV_OBJECT_LOCK (element);
  for (GList *walk = element->pads; walk; walk = walk->next) {
    KrvPad *pad = KRV_PAD_CAST (walk->data);
    KRV_OBJECT_LOCK (pad);
    gboolean eq = KRV_PAD_NAME (pad) != NULL && strcmp (KRV_PAD_NAME (pad), name) == 0;
    KRV_OBJECT_UNLOCK (pad);
    if (eq) {
      result = KRV_PAD_CAST (krv_object_ref (pad));
      break;
    }
  }
  KRV_OBJECT_UNLOCK (element);

  if (result == NULL)
    KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "no such pad '%s' in element \"%s\"", name,
                  KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
  else
    KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "found pad %s:%s", KRV_DEBUG_PAD_NAME (result));
  return result;
}

/* Whether `rest` is a complete decimal number that fits the conversion letter. */
static gboolean
conversion_matches (gchar conversion, const gchar *rest, gboolean request_range)
{
  gchar *end = NULL;
  if (conversion == 'd') {
    // strtoll reports overflow through errno, so it is cleared first. The end pointer catches the
    // rest: for "12x" it stops at the x and for empty text it stays at the start, and both are
    // refused.
    errno = 0;
    gint64 value = g_ascii_strtoll (rest, &end, 10);
    if (end == rest || *end != '\0' || errno == ERANGE)
      return FALSE;
    // With request_range the number has to fit 32 bits. Without it the limits are wider: for "%d"
    // the text "3000000000" passes the looser test and fails the strict one, because it exceeds
    // G_MAXINT32.
    if (request_range)
      return value >= G_MININT32 && value <= G_MAXINT32;
    return value != G_MINLONG && value != G_MAXLONG;
  }
  if (conversion == 'u') {
    /* strtoull accepts a sign; a negated number is no unsigned one */
    if (*rest == '-' || *rest == '+')
      return FALSE;
    errno = 0;
    guint64 value = g_ascii_strtoull (rest, &end, 10);
    if (end == rest || *end != '\0' || errno == ERANGE)
      return FALSE;
    if (request_range)
      return value <= G_MAXUINT32;
    return value != G_MAXULONG;
  }
  // Other conversion letters, such as s, put no condition on the text.
  return TRUE;
}

/* Whether `name` is a valid name for a pad of `templ`, logging the check that
 * failed as an argument check of krv_element_request_pad. */
static gboolean
request_name_is_valid (KrvPadTemplate *templ, const gchar *name)
{
  // The checks report under the name of the public function, so the log points at the call the
  // application knows.
  const gchar *func = "krv_element_request_pad";
  const gchar *percent = strchr (templ->name_template, '%');

  // A name that itself contains a percent sign, or a template without one, leaves nothing to
  // parse, so the texts have to be equal. "src_%d" is accepted for the template "src_%d" and
  // "src_%u" is not.
  if (strchr (name, '%') != NULL || percent == NULL) {
    if (strcmp (name, templ->name_template) != 0) {
      g_return_if_fail_warning (G_LOG_DOMAIN, func,
                                "strcmp (name, templ->name_template) == 0");
      return FALSE;
    }
    return TRUE;
  }

  // For the template "sink_%d" the prefix is the five characters before the percent sign.
  // "sink_12" passes and leaves "12" for the number check, "sink_" is refused because nothing
  // follows the prefix, and "src_12" fails the prefix comparison.
  gsize prefix = (gsize) (percent - templ->name_template);
  if (strncmp (templ->name_template, name, prefix) != 0) {
    g_return_if_fail_warning (G_LOG_DOMAIN, func,
                              "strncmp (templ->name_template, name, prefix) == 0");
    return FALSE;
  }
  if (strlen (name) <= prefix) {
    g_return_if_fail_warning (G_LOG_DOMAIN, func, "strlen (name) > prefix");
    return FALSE;
  }
  if (!conversion_matches (percent[1], name + prefix, TRUE)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, func,
                              percent[1] == 'd'
                                  ? "value >= G_MININT && value <= G_MAXINT && *end == '\\0'"
                                  : "value <= G_MAXUINT && *end == '\\0'");
    return FALSE;
  }
  return TRUE;
}

// Shared end of both request functions. A given name is checked against the template first; a NULL
// name skips the checks and leaves the choice to the element. The result is a new reference for
// the caller, or NULL when the name is refused, the class has no request handler or the handler
// declines.
static KrvPad *
request_pad (KrvElement *element, KrvPadTemplate *templ, const gchar *name,
             const KrvCaps *caps)
{
  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);

  if (name) {
    if (!request_name_is_valid (templ, name))
      return NULL;
    // An existing pad of that name is only reported. The request still goes on to the class
    // handler, which decides what happens.
    KrvPad *existing = krv_element_get_static_pad (element, name);
    if (existing) {
      krv_object_unref (existing);
      g_critical ("Element %s already has a pad named %s, the behaviour of "
                  " krv_element_get_request_pad() for existing pads is undefined!",
                  KRV_STR_NULL (KRV_ELEMENT_NAME (element)), name);
    }
  }

  KrvPad *newpad = NULL;
  // The fuller handler wins when the class has both, since it is the one that also receives the
  // caps. With the plain handler the caps are dropped.
  if (oclass->request_new_pad_full)
    newpad = oclass->request_new_pad_full (element, templ, name, caps);
  else if (oclass->request_new_pad)
    newpad = oclass->request_new_pad (element, templ, name);

  // The handler's pad is treated as borrowed from the element, so the caller gets a reference of
  // its own. It has to be unreferenced in addition to releasing the pad.
  if (newpad)
    krv_object_ref (newpad);
  return newpad;
}

// Finds the request template that fits the name, then hands over to request_pad. A name with a
// percent sign is taken as the template's own name. Otherwise templates are tried in registration
// order, and the first one that equals the name or whose pattern fits it is used.
KrvPad *
krv_element_get_request_pad (KrvElement *element, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);
  krv_return_val_if_fail (name != NULL, NULL);

  KrvElementClass *klass = KRV_ELEMENT_GET_CLASS (element);
  KrvPadTemplate *templ = NULL;
  const gchar *req_name = NULL;

  if (strchr (name, '%') != NULL) {
    /* the template itself: the element picks the name */
    templ = krv_element_class_get_pad_template (klass, name);
    if (templ == NULL || templ->presence != KRV_PAD_REQUEST)
      return NULL;
  } else {
    for (GList *walk = klass->padtemplates; walk; walk = walk->next) {
      KrvPadTemplate *candidate = KRV_PAD_TEMPLATE_CAST (walk->data);
      if (candidate->presence != KRV_PAD_REQUEST)
        continue;
      KRV_CAT_DEBUG (KRV_CAT_PADS, "comparing %s to %s", name, candidate->name_template);
      // An exact match settles it before any pattern is tried, which also covers request templates
      // without a conversion.
      if (strcmp (name, candidate->name_template) == 0) {
        templ = candidate;
        break;
      }
      const gchar *percent = strchr (candidate->name_template, '%');
      if (percent == NULL)
        continue;
      // For the name "src_3" and the template "src_%d" the prefix is 4 and the rest is "3", which
      // fits. The looser number test is used for the search; request_pad repeats it with the
      // 32-bit range, so an oversized number finds its template here and is then refused with a
      // logged check.
      gsize prefix = (gsize) (percent - candidate->name_template);
      if (strncmp (candidate->name_template, name, prefix) == 0 && strlen (name) > prefix &&
          conversion_matches (percent[1], name + prefix, FALSE)) {
        templ = candidate;
        break;
      }
    }
    if (templ == NULL)
      return NULL;
    req_name = name;
  }

  return request_pad (element, templ, req_name, NULL);
}

KrvPad *
krv_element_request_pad (KrvElement *element, KrvPadTemplate *templ, const gchar *name,
                         const KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);
  krv_return_val_if_fail (templ != NULL, NULL);
  krv_return_val_if_fail (templ->presence == KRV_PAD_REQUEST, NULL);

  return request_pad (element, templ, name, caps);
}

// Existing pads come first and a request is made only when none has the name. The caller gets a
// reference either way but is not told which case applied, and a requested pad needs
// krv_element_release_request_pad as well as the unref. Use the two separate functions where that
// difference matters.
KrvPad *
krv_element_get_pad (KrvElement *element, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);
  krv_return_val_if_fail (name != NULL, NULL);

  KrvPad *pad = krv_element_get_static_pad (element, name);
  if (pad == NULL)
    pad = krv_element_get_request_pad (element, name);
  return pad;
}

// The class handler does the release when there is one; otherwise the pad is simply removed. The
// caller's own reference is not touched, so it still has to be dropped, as drop_named_pad does.
void
krv_element_release_request_pad (KrvElement *element, KrvPad *pad)
{
  krv_return_if_fail (KRV_IS_ELEMENT (element));
  krv_return_if_fail (KRV_IS_PAD (pad));

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  if (oclass->release_pad)
    oclass->release_pad (element, pad);
  else
    krv_element_remove_pad (element, pad);
}

// Each pad is referenced as the iterator hands it out, so a walk over the pads has to unref the
// items it receives.
static KrvIteratorItem
iterate_pad (KrvIterator *, gpointer pad)
{
  krv_object_ref (pad);
  return KRV_ITERATOR_ITEM_PASS;
}

static KrvIterator *
iterate_pad_list (KrvElement *element, GList **padlist)
{
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  // The iterator gets the address of the list head, the lock and the cookie, so it can tell when
  // the list changed and start again from the current head. It also holds a reference on the
  // element, given back through the dispose function, because these addresses lie inside the
  // element.
  return krv_iterator_new_list (KRV_TYPE_PAD, KRV_OBJECT_GET_LOCK (element),
                                &element->pads_cookie, padlist, krv_object_ref (element),
                                iterate_pad, (KrvIteratorDisposeFunction) krv_object_unref);
}

KrvIterator *
krv_element_iterate_pads (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);
  return iterate_pad_list (element, &element->pads);
}

KrvIterator *
krv_element_iterate_src_pads (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);
  return iterate_pad_list (element, &element->srcpads);
}

KrvIterator *
krv_element_iterate_sink_pads (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);
  return iterate_pad_list (element, &element->sinkpads);
}

/* ---- events and queries ---- */

/* The first pad of the list (newest first) that has a peer, referenced. */
static KrvPad *
first_linked_pad (KrvElement *element, GList *KrvElement::*list)
{
  KrvPad *result = NULL;
  // The link state of each pad is read under that pad's lock, nested inside the element's. The
  // reference is taken before the element lock goes, so the pad stays valid for the caller, who
  // has to unref it.
  KRV_OBJECT_LOCK (element);
  for (GList *walk = element->*list; walk; walk = walk->next) {
    KrvPad *pad = KRV_PAD_CAST (walk->data);
    KRV_OBJECT_LOCK (pad);
    gboolean linked = KRV_PAD_IS_LINKED (pad);
    KRV_OBJECT_UNLOCK (pad);
    if (linked) {
      result = KRV_PAD_CAST (krv_object_ref (pad));
      break;
    }
  }
  KRV_OBJECT_UNLOCK (element);
  return result;
}

// Picks one linked pad by the event's direction: a source pad for a downstream event, a sink pad
// otherwise. The event is consumed on both paths, either dropped here when no pad is linked or
// handed to the push.
static gboolean
krv_element_default_send_event (KrvElement *element, KrvEvent *event)
{
  KrvPad *pad = KRV_EVENT_IS_DOWNSTREAM (event)
                    ? first_linked_pad (element, &KrvElement::srcpads)
                    : first_linked_pad (element, &KrvElement::sinkpads);
  if (pad == NULL) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_EVENT, element, "can't send %s event on element %s",
                          KRV_EVENT_TYPE_NAME (event),
                          KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
    krv_event_unref (event);
    return FALSE;
  }
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_EVENT, element, "pushing %s event to pad %s:%s",
                        KRV_EVENT_TYPE_NAME (event), KRV_DEBUG_PAD_NAME (pad));
  gboolean result = krv_pad_push_event (pad, event);
  krv_object_unref (pad);
  return result;
}

gboolean
krv_element_send_event (KrvElement *element, KrvEvent *event)
{
  // The caller gives up the event even when the element is invalid, so it is released before the
  // failed check is reported.
  if (G_UNLIKELY (!KRV_IS_ELEMENT (element))) {
    if (event != NULL && KRV_IS_EVENT (event))
      krv_event_unref (event);
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "KRV_IS_ELEMENT (element)");
    return FALSE;
  }
  krv_return_val_if_fail (event != NULL, FALSE);

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);

  // Holding the state lock across the handler keeps a set_state from another thread out until the
  // event has been dealt with. The object lock stays free, since the handlers take it themselves.
  KRV_STATE_LOCK (element);
  gboolean result;
  if (oclass->send_event) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_EVENT, element, "send %s event on element %s",
                          KRV_EVENT_TYPE_NAME (event),
                          KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
    result = oclass->send_event (element, event);
  } else {
    result = krv_element_default_send_event (element, event);
  }
  KRV_STATE_UNLOCK (element);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_EVENT, element, "return %d", result);
  return result;
}

gboolean
krv_element_seek (KrvElement *element, gdouble rate, KrvFormat format, KrvSeekFlags flags,
                  KrvSeekType cur_type, gint64 cur, KrvSeekType stop_type, gint64 stop)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);

  // Arguments that make no valid seek give no event, and the call then fails without reaching the
  // element. Otherwise send_event takes over the event, so nothing is left to release here.
  KrvEvent *event = krv_event_new_seek (rate, format, flags, cur_type, cur, stop_type, stop);
  if (event == NULL)
    return FALSE;
  return krv_element_send_event (element, event);
}

const KrvQueryType *
krv_element_get_query_types (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);

  // Without a handler of its own the element answers with the query types of the pad linked
  // upstream, found through its newest linked sink pad. With no such link the result is NULL.
  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  if (oclass->get_query_types)
    return oclass->get_query_types (element);

  const KrvQueryType *result = NULL;
  KrvPad *pad = first_linked_pad (element, &KrvElement::sinkpads);
  if (pad) {
    KrvPad *peer = krv_pad_get_peer (pad);
    if (peer) {
      result = krv_pad_get_query_types (peer);
      krv_object_unref (peer);
    }
    krv_object_unref (pad);
  }
  return result;
}

// Asks one pad only: the newest source pad, linked or not, and its answer is final even when it is
// FALSE. Just an element without source pads turns to the peer of its first linked sink pad, which
// passes the query upstream.
static gboolean
krv_element_default_query (KrvElement *element, KrvQuery *query)
{
  KrvPad *pad = NULL;
  KRV_OBJECT_LOCK (element);
  // The reference is taken under the lock because the pad is queried after the lock is released
  // and could be removed meanwhile.
  if (element->srcpads)
    pad = KRV_PAD_CAST (krv_object_ref (element->srcpads->data));
  KRV_OBJECT_UNLOCK (element);

  gboolean result = FALSE;
  if (pad) {
    result = krv_pad_query (pad, query);
    krv_object_unref (pad);
    return result;
  }

  pad = first_linked_pad (element, &KrvElement::sinkpads);
  if (pad) {
    KrvPad *peer = krv_pad_get_peer (pad);
    if (peer) {
      result = krv_pad_query (peer, query);
      krv_object_unref (peer);
    }
    krv_object_unref (pad);
  }
  return result;
}

gboolean
krv_element_query (KrvElement *element, KrvQuery *query)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  krv_return_val_if_fail (query != NULL, FALSE);

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  gboolean result;
  if (oclass->query) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_PADS, element, "send query on element %s",
                          KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
    result = oclass->query (element, query);
  } else {
    result = krv_element_default_query (element, query);
  }
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_PADS, element, "return %d", result);
  return result;
}

/* ---- messages ---- */

gboolean
krv_element_post_message (KrvElement *element, KrvMessage *message)
{
  // The message is consumed on this path too, so a caller need not care which of the checks
  // failed.
  if (G_UNLIKELY (!KRV_IS_ELEMENT (element))) {
    if (message != NULL && KRV_IS_MESSAGE (message))
      krv_message_unref (message);
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "KRV_IS_ELEMENT (element)");
    return FALSE;
  }
  krv_return_val_if_fail (message != NULL, FALSE);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  KrvBus *bus = element->bus;
  // With no bus there is nobody to read the message, so it is released and FALSE returned. This is
  // the normal case for an element outside a pipeline, hence a debug line and no warning.
  if (G_UNLIKELY (bus == NULL)) {
    guard.unlock ();
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_MESSAGE, element, "not posting message %p: no bus",
                          (gpointer) message);
    krv_message_unref (message);
    return FALSE;
  }
  // The extra reference keeps the bus alive once the lock is released, since set_bus may replace
  // it while the message is being posted.
  krv_object_ref (bus);
  guard.unlock ();

  gboolean result = krv_bus_post (bus, message);
  krv_object_unref (bus);
  return result;
}

gchar *
_krv_element_error_printf (const gchar *format, ...)
{
  // A missing or empty format gives NULL, which krv_element_message_full understands as "use the
  // standard text for this error code" or, for the debug string, "no details".
  if (format == NULL || format[0] == '\0')
    return NULL;

  va_list args;
  va_start (args, format);
  gchar *buffer = g_strdup_vprintf (format, args);
  va_end (args);
  return buffer;
}

void
krv_element_message_full (KrvElement *element, KrvMessageType type, GQuark domain, gint code,
                          gchar *text, gchar *debug, const gchar *file,
                          const gchar *function, gint line)
{
  /* the two strings are ours on every path */
  if (G_UNLIKELY (!KRV_IS_ELEMENT (element))) {
    g_free (text);
    g_free (debug);
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "KRV_IS_ELEMENT (element)");
    return;
  }
  if (G_UNLIKELY (type != KRV_MESSAGE_ERROR && type != KRV_MESSAGE_WARNING &&
                  type != KRV_MESSAGE_INFO)) {
    g_free (text);
    g_free (debug);
    g_return_if_fail_warning (
        G_LOG_DOMAIN, __func__,
        "(type == KRV_MESSAGE_ERROR) || (type == KRV_MESSAGE_WARNING) || (type == KRV_MESSAGE_INFO)");
    return;
  }

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_MESSAGE, element, "start");
  // Errors alone get their debug text extended, and the returned string replaces the one passed
  // in. From here on the new pointer is the one to free.
  if (type == KRV_MESSAGE_ERROR)
    debug = _krv_negotiation_failure_annotate (debug);

  gchar *sent_text;
  // Without a text of its own the message carries the standard one for the domain and code. Either
  // way sent_text ends up as a string this function owns and frees at the end.
  if (text == NULL || text[0] == '\0') {
    g_free (text);
    sent_text = krv_error_get_message (domain, code);
  } else {
    sent_text = text;
  }

  gchar *path = krv_object_get_path_string (KRV_OBJECT_CAST (element));
  gchar *sent_debug;
  // The result reads like "file.c(42): func (): /path:" with the details on the next line; without
  // details it ends after the path. Missing parts are replaced through KRV_STR_NULL, so the format
  // never receives a NULL string.
  if (debug != NULL && debug[0] != '\0')
    sent_debug = g_strdup_printf ("%s(%d): %s (): %s:\n%s", KRV_STR_NULL (file), line,
                                  KRV_STR_NULL (function), KRV_STR_NULL (path), debug);
  else
    sent_debug = g_strdup_printf ("%s(%d): %s (): %s", KRV_STR_NULL (file), line,
                                  KRV_STR_NULL (function), KRV_STR_NULL (path));
  g_free (path);
  g_free (debug);

  KRV_CAT_INFO_OBJECT (KRV_CAT_ERROR_SYSTEM, element, "posting message: %s",
                       KRV_STR_NULL (sent_text));

  // GError needs a message, so an unavailable standard text becomes an empty one. The error and
  // the debug string remain owned here after the message is made, and both are freed below.
  GError *error = g_error_new_literal (domain, code, sent_text ? sent_text : "");
  KrvMessage *message = NULL;
  switch (type) {
    case KRV_MESSAGE_ERROR:
      message = krv_message_new_error (KRV_OBJECT_CAST (element), error, sent_debug);
      break;
    case KRV_MESSAGE_WARNING:
      message = krv_message_new_warning (KRV_OBJECT_CAST (element), error, sent_debug);
      break;
    // The type was checked on entry, so what reaches the default case is an info message.
    default:
      message = krv_message_new_info (KRV_OBJECT_CAST (element), error, sent_debug);
      break;
  }
  if (message)
    krv_element_post_message (element, message);

  KRV_CAT_INFO_OBJECT (KRV_CAT_ERROR_SYSTEM, element, "posted %s message: %s",
                       type == KRV_MESSAGE_ERROR ? "error"
                       : type == KRV_MESSAGE_WARNING ? "warning"
                                                     : "info",
                       KRV_STR_NULL (sent_text));

  g_error_free (error);
  g_free (sent_debug);
  g_free (sent_text);
}

/* ---- states ---- */

gboolean
krv_element_is_locked_state (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  return KRV_ELEMENT_IS_LOCKED_STATE (element);
}

// Sets or clears the flag and returns TRUE only when that changed something, so a caller can tell
// whether it has to undo the lock later.
gboolean
krv_element_set_locked_state (KrvElement *element, gboolean locked_state)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  gboolean old = KRV_ELEMENT_IS_LOCKED_STATE (element);
  // The negations bring both values to 0 or 1 before comparing, since a gboolean may hold another
  // non-zero number. A request of 2 on a locked element thus counts as already locked.
  if (G_UNLIKELY (!old == !locked_state)) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "elements %s was already in locked state %d",
                          KRV_STR_NULL (KRV_ELEMENT_NAME (element)), old);
    return FALSE;
  }
  if (locked_state) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "locking state of element %s",
                          KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
    KRV_OBJECT_FLAG_SET (element, KRV_ELEMENT_LOCKED_STATE);
  } else {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "unlocking state of element %s",
                          KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
    KRV_OBJECT_FLAG_UNSET (element, KRV_ELEMENT_LOCKED_STATE);
  }
  return TRUE;
}

gboolean
krv_element_sync_state_with_parent (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);

  KrvObject *parent = krv_object_get_parent (KRV_OBJECT_CAST (element));
  if (parent == NULL)
    return FALSE;
  if (!KRV_IS_ELEMENT (parent)) {
    /* only an element parent has states to follow */
    krv_object_unref (parent);
    return FALSE;
  }

  // Both state fields are read under one lock, so they belong to the same moment. The parent is
  // kept alive by the reference from get_parent, dropped after the log line.
  KRV_OBJECT_LOCK (parent);
  KrvState parent_current = KRV_STATE (parent);
  KrvState parent_pending = KRV_STATE_PENDING (parent);
  KRV_OBJECT_UNLOCK (parent);

  // A parent in the middle of a change is followed to where it is heading. With the parent in
  // PAUSED and PLAYING pending, the element is set to PLAYING; with nothing pending it gets
  // PAUSED.
  KrvState target = parent_pending != KRV_STATE_VOID_PENDING ? parent_pending : parent_current;
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element,
                        "syncing state (%s) to parent %s %s (%s, %s)",
                        krv_element_state_get_name (KRV_STATE (element)),
                        KRV_STR_NULL (KRV_OBJECT_NAME (parent)),
                        krv_element_state_get_name (target),
                        krv_element_state_get_name (parent_current),
                        krv_element_state_get_name (parent_pending));
  krv_object_unref (parent);

  // ASYNC and NO_PREROLL count as success here, because the change is under way or done. FAILURE
  // alone gives FALSE.
  return krv_element_set_state (element, target) != KRV_STATE_CHANGE_FAILURE;
}

/* How long get_state may wait for a change: FALSE for not at all, else until
 * *end_time or, with *forever, without limit. */
static gboolean
state_wait_deadline (KrvClockTime timeout, gboolean *forever, gint64 *end_time)
{
  *forever = !KRV_CLOCK_TIME_IS_VALID (timeout);
  if (*forever)
    return TRUE;
  // The timeout is in nanoseconds and GLib's monotonic clock in microseconds. A timeout of 1500
  // becomes 1 microsecond, while 999 rounds down to 0 and is treated as no wait at all.
  guint64 us = timeout / 1000;
  if (us == 0)
    return FALSE;
  /* a wait this long is as good as forever, and stays clear of overflow */
  if (us > (guint64) (G_MAXINT64 / 2))
    *forever = TRUE;
  else
    *end_time = g_get_monotonic_time () + (gint64) us;
  return TRUE;
}

/* Waits, object lock held, until the change pending when the state cookie was
 * `cookie` ended (committed, aborted) or was overtaken by a new target; FALSE
 * when the time ran out. */
static gboolean
wait_for_state_change_unlocked (KrvElement *element, guint32 cookie, gboolean forever,
                                gint64 end_time)
{
  KRV_CAT_INFO_OBJECT (KRV_CAT_STATES, element, "waiting for element to commit state");
  /* Any other wakeup is spurious and waited out. */
  do {
    // The wait gives up the object lock while sleeping and holds it again on return, so the fields
    // have to be read afresh after each wakeup. Sleeping goes on only while the cookie is
    // unchanged, the result is still ASYNC and something is still pending.
    if (forever)
      KRV_STATE_WAIT (element);
    else if (!KRV_STATE_TIMED_WAIT (element, end_time))
      return FALSE;
  } while (cookie == element->state_cookie &&
           KRV_STATE_RETURN (element) == KRV_STATE_CHANGE_ASYNC &&
           KRV_STATE_PENDING (element) != KRV_STATE_VOID_PENDING);
  return TRUE;
}

// Reports the stored state and result at once unless an asynchronous change is pending and the
// timeout allows a wait. After a wait the outcome is worked out from the fields, in order: time
// ran out, overtaken by a new target, arrived, failed. The output pointers may be NULL.
static KrvStateChangeReturn
krv_element_get_state_func (KrvElement *element, KrvState *state, KrvState *pending,
                            KrvClockTime timeout)
{
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "getting state");

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  KrvStateChangeReturn ret = KRV_STATE_RETURN (element);
  KrvState old_pending = KRV_STATE_PENDING (element);

  gboolean forever = FALSE;
  gint64 end_time = 0;
  /* without a wait at all, what is there is reported */
  if (ret == KRV_STATE_CHANGE_ASYNC && old_pending != KRV_STATE_VOID_PENDING &&
      state_wait_deadline (timeout, &forever, &end_time)) {
    // The cookie stands for the target being waited for. set_state raises it when the target
    // changes, which is how the waiter below learns that its change was replaced.
    guint32 cookie = element->state_cookie;
    if (!wait_for_state_change_unlocked (element, cookie, forever, end_time)) {
      KRV_CAT_INFO_OBJECT (KRV_CAT_STATES, element, "timed out");
      ret = KRV_STATE_CHANGE_ASYNC;
    } else if (cookie != element->state_cookie) {
      // The state that was waited for is no longer the goal, so both outputs are set to
      // VOID_PENDING and the call fails instead of reporting a state of the newer change.
      KRV_CAT_INFO_OBJECT (KRV_CAT_STATES, element, "interruped");
      if (state)
        *state = KRV_STATE_VOID_PENDING;
      if (pending)
        *pending = KRV_STATE_VOID_PENDING;
      return KRV_STATE_CHANGE_FAILURE;
    } else if (old_pending == KRV_STATE (element)) {
      KRV_CAT_LOG_OBJECT (KRV_CAT_STATES, element, "got success");
      ret = KRV_STATE_CHANGE_SUCCESS;
    } else {
      KRV_CAT_LOG_OBJECT (KRV_CAT_STATES, element, "got failure");
      ret = KRV_STATE_CHANGE_FAILURE;
    }
    // A commit clears the pending state, so nothing pending means success, even when it happened
    // just as the timeout ran out. An abort leaves the pending state in place, so its FAILURE from
    // above survives this test.
    if (KRV_STATE_PENDING (element) == KRV_STATE_VOID_PENDING) {
      KRV_CAT_LOG_OBJECT (KRV_CAT_STATES, element, "nothing pending");
      ret = KRV_STATE_CHANGE_SUCCESS;
    }
  }

  if (state)
    *state = KRV_STATE (element);
  if (pending)
    *pending = KRV_STATE_PENDING (element);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "state current: %s, pending: %s, result: %s",
                        krv_element_state_get_name (KRV_STATE (element)),
                        krv_element_state_get_name (KRV_STATE_PENDING (element)),
                        krv_element_state_change_return_get_name (ret));
  return ret;
}

/* The count changes under the object lock the wait releases, so a broadcaster
 * holding that lock (or reading after a change it made under it) sees every
 * thread that could miss its wakeup. */
void
_krv_element_state_wait (KrvElement *element)
{
  g_atomic_int_inc (&element->_krv_state_waiters);
  g_cond_wait (KRV_STATE_GET_COND (element), KRV_OBJECT_GET_LOCK (element));
  g_atomic_int_add (&element->_krv_state_waiters, -1);
}

gboolean
_krv_element_state_timed_wait (KrvElement *element, gint64 end_time)
{
  g_atomic_int_inc (&element->_krv_state_waiters);
  // The count goes down on both outcomes, signalled or timed out, because continue_state reads it
  // to decide whether anyone needs waking.
  gboolean signalled =
      g_cond_wait_until (KRV_STATE_GET_COND (element), KRV_OBJECT_GET_LOCK (element), end_time);
  g_atomic_int_add (&element->_krv_state_waiters, -1);
  return signalled;
}

// A class without a get_state handler gives FAILURE and leaves the two outputs as the caller set
// them.
KrvStateChangeReturn
krv_element_get_state (KrvElement *element, KrvState *state, KrvState *pending,
                       KrvClockTime timeout)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), KRV_STATE_CHANGE_FAILURE);

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  if (oclass->get_state)
    return oclass->get_state (element, state, pending, timeout);
  return KRV_STATE_CHANGE_FAILURE;
}

// Ends a pending change as failed and wakes the waiters. State, next and pending keep their
// values: get_state relies on the pending state to tell an abort from a commit, and the next
// set_state clears the leftovers. With nothing pending, or a failure already recorded, it does
// nothing.
void
krv_element_abort_state (KrvElement *element)
{
  krv_return_if_fail (KRV_IS_ELEMENT (element));

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  KrvState pending = KRV_STATE_PENDING (element);
  if (pending != KRV_STATE_VOID_PENDING &&
      KRV_STATE_RETURN (element) != KRV_STATE_CHANGE_FAILURE) {
    KRV_CAT_INFO_OBJECT (KRV_CAT_STATES, element, "aborting state from %s to %s",
                         krv_element_state_get_name (KRV_STATE (element)),
                         krv_element_state_get_name (pending));
    KRV_STATE_RETURN (element) = KRV_STATE_CHANGE_FAILURE;
    KRV_STATE_BROADCAST (element);
  }
}

// Must be called without the object lock, since posting takes it to read the bus.
static void
post_state_changed (KrvElement *element, KrvState old_state, KrvState new_state,
                    KrvState pending)
{
  KrvMessage *message = krv_message_new_state_changed (KRV_OBJECT_CAST (element), old_state,
                                                       new_state, pending);
  if (message)
    krv_element_post_message (element, message);
}

// Commits the step in progress: the next state becomes the current one. If that is not yet the
// pending state, the following step is started through krv_element_change_state, which calls back
// here after a success. From READY to PLAYING this runs twice, first committing PAUSED and then
// PLAYING. An element that answered ASYNC gets here later, when its change is complete.
KrvStateChangeReturn
krv_element_continue_state (KrvElement *element, KrvStateChangeReturn ret)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), KRV_STATE_CHANGE_FAILURE);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  // The previous result is kept because it decides below whether a message is posted when the
  // state did not actually move.
  KrvStateChangeReturn old_ret = KRV_STATE_RETURN (element);
  KRV_STATE_RETURN (element) = ret;
  KrvState pending = KRV_STATE_PENDING (element);

  // Nothing is in progress, so there is nothing to commit. The given result has still been stored
  // and is what get_state will report.
  if (pending == KRV_STATE_VOID_PENDING) {
    guard.unlock ();
    KRV_CAT_INFO_OBJECT (KRV_CAT_STATES, element, "nothing pending");
    return ret;
  }

  KrvState old_state = KRV_STATE (element);
  KrvState old_next = KRV_STATE_NEXT (element);
  KrvState current = old_next;
  KRV_STATE (element) = current;

  // More steps remain. The stored result goes back to ASYNC so that get_state keeps waiting for
  // the final target, and waiters are not woken for an intermediate state. The lock is dropped
  // before the message and the next handler run.
  if (pending != current) {
    KrvState next = KRV_STATE_GET_NEXT (current, pending);
    KrvStateChange transition = KRV_STATE_TRANSITION (current, next);
    KRV_STATE_NEXT (element) = next;
    KRV_STATE_RETURN (element) = KRV_STATE_CHANGE_ASYNC;
    guard.unlock ();

    KRV_CAT_INFO_OBJECT (KRV_CAT_STATES, element,
                         "committing state from %s to %s, pending %s, next %s",
                         krv_element_state_get_name (old_state),
                         krv_element_state_get_name (current),
                         krv_element_state_get_name (pending),
                         krv_element_state_get_name (next));
    post_state_changed (element, old_state, current, pending);

    KRV_CAT_INFO_OBJECT (KRV_CAT_STATES, element, "continue state change %s to %s, final %s",
                         krv_element_state_get_name (current),
                         krv_element_state_get_name (next),
                         krv_element_state_get_name (pending));
    return krv_element_change_state (element, transition);
  }

  // Both fields return to VOID_PENDING together. From here on set_state sees an idle element and
  // get_state has nothing to wait for.
  KRV_STATE_PENDING (element) = KRV_STATE_VOID_PENDING;
  KRV_STATE_NEXT (element) = KRV_STATE_VOID_PENDING;
  guard.unlock ();

  KRV_CAT_INFO_OBJECT (KRV_CAT_STATES, element, "completed state change to %s",
                       krv_element_state_get_name (current));
  // A change to the state the element was already in would post a pointless message. The exception
  // is an earlier ASYNC result: after lost_state the element commits the same state again, PAUSED
  // to PAUSED for example, and the application has to hear of it.
  if (old_ret == KRV_STATE_CHANGE_ASYNC || old_state != current)
    post_state_changed (element, old_state, current, KRV_STATE_VOID_PENDING);

  /* The change above was made under the lock: a waiter that checked before it
   * is counted by now, one that checks after it does not wait. */
  if (g_atomic_int_get (&element->_krv_state_waiters) > 0) {
    guard.lock ();
    g_cond_broadcast (KRV_STATE_GET_COND (element));
    guard.unlock ();
  }
  return ret;
}

// Puts a settled element back into an unfinished change to the state it already has, or to PAUSED
// when it was playing. It then stays ASYNC until continue_state commits it again. After a recorded
// failure nothing happens.
void
krv_element_lost_state_full (KrvElement *element, gboolean new_base_time)
{
  krv_return_if_fail (KRV_IS_ELEMENT (element));

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  if (KRV_STATE_RETURN (element) == KRV_STATE_CHANGE_FAILURE) {
    guard.unlock ();
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "not losing state: we had a failure");
    return;
  }

  if (KRV_STATE_PENDING (element) != KRV_STATE_VOID_PENDING) {
    guard.unlock ();
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "busy changing state, only async-start");
    // A change is already pending, so the state fields are left to it. The async-start message
    // alone is posted.
    KrvMessage *message = krv_message_new_async_start (KRV_OBJECT_CAST (element), TRUE);
    if (message)
      krv_element_post_message (element, message);
    return;
  }

  KrvState old_state = KRV_STATE (element);
  KrvState new_state = old_state == KRV_STATE_PLAYING ? KRV_STATE_PAUSED : old_state;

  // State, next and pending all get the same value, so the later continue_state finds its target
  // reached in one step. From PLAYING the three become PAUSED, and get_state waits because the
  // result is ASYNC.
  KRV_STATE (element) = new_state;
  KRV_STATE_NEXT (element) = new_state;
  KRV_STATE_PENDING (element) = new_state;
  KRV_STATE_RETURN (element) = KRV_STATE_CHANGE_ASYNC;
  // The running time starts again from zero when a new base time was asked for; otherwise the
  // stored start_time is kept.
  if (new_base_time)
    element->start_time = 0;
  guard.unlock ();

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "lost state of %s to %s",
                        krv_element_state_get_name (old_state),
                        krv_element_state_get_name (new_state));

  // Old, new and pending state are the same in this message; the pending part tells the
  // application that the element is on its way to that state again.
  post_state_changed (element, new_state, new_state, new_state);
  KrvMessage *message = krv_message_new_async_start (KRV_OBJECT_CAST (element), new_base_time);
  if (message)
    krv_element_post_message (element, message);
}

void
krv_element_lost_state (KrvElement *element)
{
  krv_element_lost_state_full (element, TRUE);
}

// Dispatches to the class so that a subclass can handle the request itself. The default is
// krv_element_set_state_func, and a class without a handler fails.
KrvStateChangeReturn
krv_element_set_state (KrvElement *element, KrvState state)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), KRV_STATE_CHANGE_FAILURE);

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  if (oclass->set_state)
    return oclass->set_state (element, state);
  return KRV_STATE_CHANGE_FAILURE;
}

static KrvStateChangeReturn
krv_element_set_state_func (KrvElement *element, KrvState state)
{
  KRV_CAT_INFO_OBJECT (KRV_CAT_STATES, element, "set_state to %s",
                       krv_element_state_get_name (state));

  // The state lock is taken before the object lock and kept until the handler has returned, so two
  // requests from different threads run one after the other. The object lock only covers the
  // bookkeeping.
  krv::RecMutexLock state_guard (KRV_STATE_GET_LOCK (element));
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));

  if (KRV_STATE_RETURN (element) == KRV_STATE_CHANGE_FAILURE) {
    /* a failed change does not block a new request */
    KRV_STATE_NEXT (element) = KRV_STATE_VOID_PENDING;
    KRV_STATE_PENDING (element) = KRV_STATE_VOID_PENDING;
    KRV_STATE_RETURN (element) = KRV_STATE_CHANGE_SUCCESS;
  }

  // The cookie moves only when the target differs from the last one. Repeating the same request
  // therefore does not interrupt threads already waiting for that target.
  if (state != KRV_STATE_TARGET (element)) {
    element->state_cookie++;
    KRV_STATE_TARGET (element) = state;
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "setting target state to %s",
                          krv_element_state_get_name (state));
  }

  // The old values are saved before the pending state is overwritten, because the decision below
  // compares the new request with the change that was under way.
  KrvState old_pending = KRV_STATE_PENDING (element);
  KrvState old_next = KRV_STATE_NEXT (element);
  KrvState current = KRV_STATE (element);
  KRV_STATE_PENDING (element) = state;

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element,
                        "current %s, old_pending %s, next %s, old return %s",
                        krv_element_state_get_name (current),
                        krv_element_state_get_name (old_pending),
                        krv_element_state_get_name (old_next),
                        krv_element_state_change_return_get_name (KRV_STATE_RETURN (element)));

  if (old_pending != KRV_STATE_VOID_PENDING) {
    // The running change will pass through or end at the requested state, so only the pending
    // state is updated and continue_state goes on from there. With PLAYING pending and PAUSED
    // next, a new request for PAUSED stops at the step already in progress, and no second handler
    // is started.
    if (state >= old_pending || state == old_next) {
      KRV_STATE_RETURN (element) = KRV_STATE_CHANGE_ASYNC;
      guard.unlock ();
      state_guard.unlock ();
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "element was busy with async state change");
      return KRV_STATE_CHANGE_ASYNC;
    }
    // Suppose the element is in READY with PAUSED as its next, unfinished step, and READY is
    // requested. Taking PAUSED as the start gives a PAUSED to READY transition, so what the upward
    // step already did, such as activating pads, is undone. Starting from READY would skip that.
    if (state < old_next && KRV_STATE_RETURN (element) == KRV_STATE_CHANGE_ASYNC) {
      /* an upward asynchronous change is reversed from where it was heading */
      current = old_next;
    }
  }

  // Picks the next step towards the target, not the target itself. Going from READY to PLAYING,
  // the next state is PAUSED, and continue_state works out the following step after that one is
  // committed.
  KrvState next = KRV_STATE_GET_NEXT (current, state);
  KrvStateChange transition = KRV_STATE_TRANSITION (current, next);
  KRV_STATE_NEXT (element) = next;
  // When the element is already in the requested state the stored result is left alone, because
  // the default change handler returns it for a transition that goes nowhere.
  if (current != next)
    KRV_STATE_RETURN (element) = KRV_STATE_CHANGE_ASYNC;

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "%s: setting state from %s to %s",
                        next != state ? "intermediate" : "final",
                        krv_element_state_get_name (current),
                        krv_element_state_get_name (next));

  // Wakes the threads in get_state. If the cookie moved they return a failure for their outdated
  // target; otherwise they find the change still pending and go on waiting.
  KRV_STATE_BROADCAST (element);
  guard.unlock ();

  // The handler runs without the object lock, since it takes that lock itself for the pads and the
  // clock. The state lock is still held.
  KrvStateChangeReturn ret = krv_element_change_state (element, transition);

  state_guard.unlock ();
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "returned %s",
                        krv_element_state_change_return_get_name (ret));
  return ret;
}

// Runs the class handler for one step and acts on its result: a failure aborts the change, success
// or NO_PREROLL commits it through continue_state, and ASYNC leaves it open until someone commits
// it later. As continue_state may start the next step from here, the returned value can be that of
// a later step.
KrvStateChangeReturn
krv_element_change_state (KrvElement *element, KrvStateChange transition)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), KRV_STATE_CHANGE_FAILURE);

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  KrvState current = KRV_STATE_TRANSITION_CURRENT (transition);
  KrvState next = KRV_STATE_TRANSITION_NEXT (transition);

  // Stays a failure when the class has no change_state handler, so the change is aborted instead
  // of hanging.
  KrvStateChangeReturn ret = KRV_STATE_CHANGE_FAILURE;
  if (oclass->change_state)
    ret = oclass->change_state (element, transition);

  /* the operation may come from C code that returned any integer */
  gint raw_ret = raw_value (&ret);
  switch (raw_ret) {
    case KRV_STATE_CHANGE_FAILURE:
      KRV_CAT_INFO_OBJECT (KRV_CAT_STATES, element, "have FAILURE change_state return");
      krv_element_abort_state (element);
      break;
    case KRV_STATE_CHANGE_ASYNC: {
      KRV_OBJECT_LOCK (element);
      // The target is read under the lock, as set_state writes it there. The final target decides
      // and not the next state of this step.
      KrvState target = KRV_STATE_TARGET (element);
      KRV_OBJECT_UNLOCK (element);
      if (target > KRV_STATE_READY) {
        KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "element will change state ASYNC");
        break;
      }
      /* nothing waits for a change to READY or below: commit at once */
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "forcing commit state %s <= %s",
                            krv_element_state_get_name (next),
                            krv_element_state_get_name (KRV_STATE_READY));
      ret = krv_element_continue_state (element, KRV_STATE_CHANGE_SUCCESS);
      break;
    }
    case KRV_STATE_CHANGE_SUCCESS:
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "element changed state SUCCESS");
      // The result passed in becomes the stored one when this was the last step, and comes back as
      // the result of the last step started otherwise.
      ret = krv_element_continue_state (element, ret);
      break;
    case KRV_STATE_CHANGE_NO_PREROLL:
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "element changed state NO_PREROLL");
      ret = krv_element_continue_state (element, ret);
      break;
    default:
      g_critical ("%s: unknown return value %d from a state change function",
                  KRV_STR_NULL (KRV_ELEMENT_NAME (element)), raw_ret);
      KRV_OBJECT_LOCK (element);
      // The result is stored directly as a failure, so the next set_state clears the leftover next
      // and pending states before starting over.
      KRV_STATE_RETURN (element) = KRV_STATE_CHANGE_FAILURE;
      KRV_OBJECT_UNLOCK (element);
      ret = KRV_STATE_CHANGE_FAILURE;
      break;
  }

  KRV_CAT_LOG_OBJECT (KRV_CAT_STATES, element, "exit state change %s -> %s: %s",
                      krv_element_state_get_name (current), krv_element_state_get_name (next),
                      krv_element_state_change_return_get_name (ret));
  return ret;
}

namespace {

/* The element's source pads then its sink pads, each with a reference, read
 * under one lock instead of an iterator each. */
struct PadSnapshot {
  // Up to eight pads fit into the object without an allocation; five source and four sink pads,
  // nine in all, go to the heap. The pads pointer shows which storage is in use, and the
  // destructor compares it before freeing.
  KrvPad *inline_pads[8];
  KrvPad **pads = inline_pads;
  // nsrc marks where the source pads end: entries 0 to nsrc - 1 are source pads, and nsrc to n - 1
  // are sink pads.
  guint nsrc = 0, n = 0;
  guint32 cookie = 0;

  explicit PadSnapshot (KrvElement *element)
  {
    krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
    // The cookie is read under the same lock as the lists, so a later comparison tells exactly
    // whether this copy is still current.
    cookie = element->pads_cookie;
    guint total = g_list_length (element->srcpads) + g_list_length (element->sinkpads);
    if (total > G_N_ELEMENTS (inline_pads))
      pads = g_new (KrvPad *, total);
    for (GList *l = element->srcpads; l; l = l->next)
      pads[n++] = KRV_PAD_CAST (krv_object_ref (l->data));
    nsrc = n;
    for (GList *l = element->sinkpads; l; l = l->next)
      pads[n++] = KRV_PAD_CAST (krv_object_ref (l->data));
  }
  // Drops one reference for each collected pad, with the element lock no longer held by this
  // object, so a last unref may run dispose code.
  ~PadSnapshot ()
  {
    for (guint i = 0; i < n; i++)
      krv_object_unref (pads[i]);
    if (pads != inline_pads)
      g_free (pads);
  }
  // A copy would drop the same references twice and could point into the inline storage of another
  // object.
  PadSnapshot (const PadSnapshot &) = delete;
  PadSnapshot &operator= (const PadSnapshot &) = delete;
};

}  // namespace

/* Every pad gets its turn even after one failed. */
static gboolean
activate_pad_range (KrvPad **pads, guint n, gboolean active)
{
  // The loop does not stop at a failure, so the remaining pads still follow the requested mode and
  // the failure shows only in the result.
  gboolean result = TRUE;
  for (guint i = 0; i < n; i++)
    if (!krv_pad_set_active (pads[i], active))
      result = FALSE;
  return result;
}

/* Pads added or removed meanwhile make the whole pass start again, on the new
 * set of pads. */
static gboolean
activate_pads (KrvElement *element, gboolean active)
{
  for (;;) {
    // The snapshot lives for one round and drops its references before the next begins. Pads are
    // activated with no element lock held, because activation can call back into the element.
    PadSnapshot snap (element);
    // Source pads come first. When one of them fails, the sink pads are not touched and the state
    // step fails.
    if (!activate_pad_range (snap.pads, snap.nsrc, active)) {
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_ELEMENT_PADS, element, "source pads_activate failed");
      return FALSE;
    }
    if (!activate_pad_range (snap.pads + snap.nsrc, snap.n - snap.nsrc, active)) {
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_ELEMENT_PADS, element, "sink pads_activate failed");
      return FALSE;
    }
    // Deactivated pads also lose their negotiated caps, so a later activation starts without the
    // old format.
    if (!active)
      for (guint i = 0; i < snap.n; i++)
        krv_pad_set_caps (snap.pads[i], NULL);

    KRV_OBJECT_LOCK (element);
    // If the list changed during the pass, a new pad may have been missed. The next round covers
    // the current set, and pads already in the requested mode are simply set again.
    gboolean changed = element->pads_cookie != snap.cookie;
    KRV_OBJECT_UNLOCK (element);
    if (!changed)
      break;
  }
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_ELEMENT_PADS, element, "pads_activate successful");
  return TRUE;
}

// The work common to elements for one step. Going up to PAUSED activates the pads; going down to
// READY or NULL deactivates them, resets the base time and drops the clock. The steps between
// PAUSED and PLAYING, and from NULL to READY, need nothing here. Subclasses that override the
// handler have to chain up to get this.
static KrvStateChangeReturn
krv_element_change_state_func (KrvElement *element, KrvStateChange transition)
{
  KrvState state = KRV_STATE_TRANSITION_CURRENT (transition);
  KrvState next = KRV_STATE_TRANSITION_NEXT (transition);

  // Happens when the requested state is the current one. The last stored result is repeated, so an
  // element that ended in NO_PREROLL reports that again rather than a plain success.
  if (next == KRV_STATE_VOID_PENDING || state == next) {
    KRV_OBJECT_LOCK (element);
    KrvStateChangeReturn last = KRV_STATE_RETURN (element);
    KRV_OBJECT_UNLOCK (element);
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_STATES, element, "element is already in the %s state",
                          krv_element_state_get_name (state));
    return last;
  }

  KRV_CAT_LOG_OBJECT (KRV_CAT_STATES, element, "default handler tries setting state from %s to %s (%04x)",
                      krv_element_state_get_name (state), krv_element_state_get_name (next),
                      (guint) transition);

  KrvStateChangeReturn result = KRV_STATE_CHANGE_SUCCESS;
  switch (transition) {
    case KRV_STATE_CHANGE_NULL_TO_READY:
    case KRV_STATE_CHANGE_PAUSED_TO_PLAYING:
    case KRV_STATE_CHANGE_PLAYING_TO_PAUSED:
      break;
    case KRV_STATE_CHANGE_READY_TO_PAUSED:
      // Pads activated before the failing one are not deactivated again in this branch; the
      // failure is returned and the change is aborted by the caller.
      if (!activate_pads (element, TRUE))
        result = KRV_STATE_CHANGE_FAILURE;
      break;
    case KRV_STATE_CHANGE_PAUSED_TO_READY:
    // Both downward steps share the code. Deactivating pads a second time on the way from READY to
    // NULL also covers pads added in between.
    case KRV_STATE_CHANGE_READY_TO_NULL: {
      if (!activate_pads (element, FALSE))
        result = KRV_STATE_CHANGE_FAILURE;
      else
        krv_element_set_base_time (element, 0);
      // The clock goes even when the pads failed to deactivate, while the base time is reset only
      // after a success. The reference is dropped outside the lock, as in dispose.
      KRV_OBJECT_LOCK (element);
      KrvClock *clock = (KrvClock *) g_steal_pointer (&element->clock);
      KRV_OBJECT_UNLOCK (element);
      g_clear_pointer (&clock, krv_object_unref);
      break;
    }
    default:
      // Steps without a case of their own are reported but count as success, so the state change
      // still goes on.
      g_warning ("Unhandled state change from %s to %s", krv_element_state_get_name (state),
                 krv_element_state_get_name (next));
      break;
  }
  return result;
}

/* ---- factory ---- */

struct _KrvElementFactory *
krv_element_get_factory (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);
  // Borrowed from the class, so the caller must not unref it. It is NULL for a type that has no
  // factory attached.
  return KRV_ELEMENT_GET_CLASS (element)->elementfactory;
}

/* ---- XML ---- */

/* The text a property value is saved as. */
static gchar *
xml_value_text (const GValue *value)
{
  // Strings are saved bare, since g_strdup_value_contents would add quotes and escapes that the
  // reading side takes literally. An unset string gives NULL here and so an empty node, which
  // restoring turns into NULL again.
  GType type = G_VALUE_TYPE (value);
  if (type == G_TYPE_STRING)
    return g_value_dup_string (value);
  // Enumerations are written as numbers, so a value without a registered name can be saved as
  // well.
  if (G_TYPE_IS_ENUM (type))
    return g_strdup_printf ("%d", g_value_get_enum (value));
  if (type == G_TYPE_INT64)
    return g_strdup_printf ("%" G_GINT64_FORMAT, g_value_get_int64 (value));
  if (type == KRV_TYPE_STRUCTURE && g_value_get_boxed (value) == NULL)
    return g_strdup ("NULL");
  return g_strdup_value_contents (value);
}

// Writes name, factory type, readable properties and pads as children of the given node, in that
// order, then lets the parent class add its part. The same node is returned.
static gpointer
krv_element_save_thyself (KrvObject *object, gpointer parent)
{
  KrvElement *element = KRV_ELEMENT_CAST (object);
  xmlNodePtr node = (xmlNodePtr) parent;

  gchar *name = krv_object_get_name (object);
  // xmlNewTextChild escapes characters such as the ampersand and the less-than sign, which
  // xmlNewChild would not. Names and values can contain them, so the text variant is used for
  // content.
  xmlNewTextChild (node, NULL, (const xmlChar *) "name", (const xmlChar *) name);
  g_free (name);

  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  if (oclass->elementfactory) {
    const gchar *fname =
        krv_plugin_feature_get_name (KRV_PLUGIN_FEATURE (oclass->elementfactory));
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_XML, element, "have factory %s", fname);
    xmlNewTextChild (node, NULL, (const xmlChar *) "type", (const xmlChar *) fname);
  }

  guint nspecs = 0;
  // The listing includes the properties inherited from parent classes. The array belongs to the
  // caller, the specs in it do not, so only the array is freed.
  GParamSpec **specs = g_object_class_list_properties (G_OBJECT_GET_CLASS (object), &nspecs);
  for (guint i = 0; i < nspecs; i++) {
    GParamSpec *spec = specs[i];
    // Asking for a property that cannot be read would cause a GLib warning and leave the value
    // empty.
    if (!(spec->flags & G_PARAM_READABLE))
      continue;
    GValue value = G_VALUE_INIT;
    g_value_init (&value, spec->value_type);
    g_object_get_property (G_OBJECT (element), spec->name, &value);
    xmlNodePtr param = xmlNewChild (node, NULL, (const xmlChar *) "param", NULL);
    xmlNewTextChild (param, NULL, (const xmlChar *) "name", (const xmlChar *) spec->name);
    gchar *contents = xml_value_text (&value);
    xmlNewTextChild (param, NULL, (const xmlChar *) "value", (const xmlChar *) contents);
    g_free (contents);
    g_value_unset (&value);
  }
  g_free (specs);

  /* oldest first; the pads are saved without the lock held */
  GList *pads = NULL;
  KRV_OBJECT_LOCK (element);
  for (GList *l = element->pads; l; l = l->next)
    pads = g_list_prepend (pads, krv_object_ref (l->data));
  KRV_OBJECT_UNLOCK (element);
  for (GList *l = pads; l; l = l->next) {
    KrvPad *pad = KRV_PAD_CAST (l->data);
    // The lock was released after the copy, so a pad may have been removed by now. One that has
    // lost this parent is left out.
    if (KRV_OBJECT_PARENT (pad) == KRV_OBJECT_CAST (element)) {
      xmlNodePtr padtag = xmlNewChild (node, NULL, (const xmlChar *) "pad", NULL);
      krv_object_save_thyself (KRV_OBJECT_CAST (pad), padtag);
    }
  }
  g_list_free_full (pads, (GDestroyNotify) krv_object_unref);

  if (parent_class->save_thyself)
    parent_class->save_thyself (object, parent);
  return parent;
}

/* The text of the first child element called `name`, or NULL. */
static gchar *
xml_child_text (xmlNodePtr node, const char *name)
{
  for (xmlNodePtr c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && strcmp ((const char *) c->name, name) == 0) {
      // libxml allocates this text with its own allocator, so it is copied into GLib memory and
      // released with xmlFree. Callers can then use g_free.
      xmlChar *t = xmlNodeGetContent (c);
      gchar *r = g_strdup ((const gchar *) t);
      xmlFree (t);
      return r;
    }
  return NULL;
}

// Goes through the children twice: properties first, then pads, so the pads are loaded into an
// element that already has its saved settings. Other child elements, such as the name, are skipped
// here, and the parent class handles the node last.
static void
krv_element_restore_thyself (KrvObject *object, gpointer self)
{
  KrvElement *element = KRV_ELEMENT_CAST (object);
  xmlNodePtr node = (xmlNodePtr) self;

  for (xmlNodePtr child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || strcmp ((const char *) child->name, "param") != 0)
      continue;
    gchar *name = xml_child_text (child, "name");
    gchar *value = xml_child_text (child, "value");
    // The property is looked up to learn its type. A string property takes the direct route below;
    // other names go to krv_util_set_object_arg, which parses the text.
    GParamSpec *spec =
        name ? g_object_class_find_property (G_OBJECT_GET_CLASS (element), name) : NULL;
    if (spec && spec->value_type == G_TYPE_STRING) {
      /* strings are saved as they are: taken literally ("NULL" and quotes included),
       * and an empty node is the unset string */
      if ((spec->flags & G_PARAM_WRITABLE) && !(spec->flags & G_PARAM_CONSTRUCT_ONLY))
        g_object_set (element, spec->name, (value && *value) ? value : NULL, NULL);
    } else if (name && value) {
      // Both parts have to be there; a param node without a name or a value is ignored.
      krv_util_set_object_arg (G_OBJECT (element), name, value);
    }
    g_free (name);
    g_free (value);
  }

  for (xmlNodePtr child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || strcmp ((const char *) child->name, "pad") != 0)
      continue;
    /* a ghost pad is written without its target and cannot be rebuilt here */
    gboolean ghost = FALSE;
    for (xmlNodePtr c = child->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && strcmp ((const char *) c->name, "ghostpad") == 0)
        ghost = TRUE;
    if (ghost) {
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_XML, element, "skipping a saved ghost pad");
      continue;
    }
    krv_pad_load_and_link (child, object);
  }

  // Chains up only when the parent class has a handler, since the slot may be empty.
  if (parent_class->restore_thyself)
    parent_class->restore_thyself (object, self);
}

/* ---- linking and convenience utilities ---- */

/* Ghost pads made while linking across bins are named from this one counter. */
static std::atomic<guint> link_ghost_pad_index{0};

/* The cheap checks done while searching for a partner pad. */
static gboolean
pads_could_link (KrvPad *srcpad, KrvPad *sinkpad)
{
  // Both pads stay locked for the whole test, so the answers on peer, direction and parent belong
  // to one moment. The result can be out of date once the guard is gone; the later
  // krv_pad_link_full makes the actual decision.
  krv::PadPairLock guard (KRV_OBJECT_GET_LOCK (srcpad), KRV_OBJECT_GET_LOCK (sinkpad));

  if (KRV_PAD_PEER (srcpad) != NULL) {
    KRV_CAT_INFO (KRV_CAT_PADS, "Source pad %s:%s has a peer, failed",
                  KRV_DEBUG_PAD_NAME (srcpad));
    return FALSE;
  }
  if (KRV_PAD_PEER (sinkpad) != NULL) {
    KRV_CAT_INFO (KRV_CAT_PADS, "Sink pad %s:%s has a peer, failed",
                  KRV_DEBUG_PAD_NAME (sinkpad));
    return FALSE;
  }
  if (!KRV_PAD_IS_SRC (srcpad)) {
    KRV_CAT_INFO (KRV_CAT_PADS, "Src pad %s:%s is not source pad, failed",
                  KRV_DEBUG_PAD_NAME (srcpad));
    return FALSE;
  }
  if (!KRV_PAD_IS_SINK (sinkpad)) {
    KRV_CAT_INFO (KRV_CAT_PADS, "Sink pad %s:%s is not sink pad, failed",
                  KRV_DEBUG_PAD_NAME (sinkpad));
    return FALSE;
  }
  if (KRV_PAD_PARENT (srcpad) == NULL) {
    KRV_CAT_INFO (KRV_CAT_PADS, "Src pad %s:%s has no parent, failed",
                  KRV_DEBUG_PAD_NAME (srcpad));
    return FALSE;
  }
  if (KRV_PAD_PARENT (sinkpad) == NULL) {
    KRV_CAT_INFO (KRV_CAT_PADS, "Sink pad %s:%s has no parent, failed",
                  KRV_DEBUG_PAD_NAME (sinkpad));
    return FALSE;
  }
  return TRUE;
}

/* Ancestors of an element, outermost first, each referenced. */
static std::vector<KrvObject *>
ancestors_of (KrvElement *element)
{
  std::vector<KrvObject *> chain;
  KrvObject *parent = krv_object_get_parent (KRV_OBJECT_CAST (element));
  while (parent) {
    // Each parent goes in front of the ones found so far, which leaves the outermost at index 0
    // and the direct parent at the end. Each entry carries the reference krv_object_get_parent
    // gave, which unref_all drops.
    chain.insert (chain.begin (), parent);
    parent = krv_object_get_parent (parent);
  }
  return chain;
}

static void
unref_all (std::vector<KrvObject *> &objects)
{
  for (KrvObject *o : objects)
    krv_object_unref (o);
  objects.clear ();
}

/* A ghost pad for `pad` on `bin`, active when the bin runs, added to it; NULL when it
 * cannot be added. Borrowed: the bin owns it. */
static KrvPad *
ghost_up (KrvElement *bin, KrvPad *pad)
{
  // The counter is atomic, so links made in parallel threads get different names: ghost0, ghost1
  // and so on across the whole process.
  gchar *name = g_strdup_printf ("ghost%d", (gint) link_ghost_pad_index.fetch_add (1));
  KrvPad *gpad = krv_ghost_pad_new (name, pad);
  g_free (name);
  if (gpad == NULL)
    return NULL;

  // The state lock of the bin is held from reading its state to adding the pad. Otherwise the bin
  // could change state in between, and the pad would be added in the wrong mode.
  krv::RecMutexLock state_guard (KRV_STATE_GET_LOCK (bin));
  KrvState current = KRV_STATE_VOID_PENDING, next = KRV_STATE_VOID_PENDING;
  // The timeout of 0 returns what is there without waiting, which is needed while the state lock
  // is held.
  krv_element_get_state (bin, &current, &next, 0);
  // The pad is activated before it is added, because add_pad warns about a flushing pad on a
  // running element. The test matches the one in add_pad.
  if (current > KRV_STATE_READY || next == KRV_STATE_PAUSED)
    krv_pad_set_active (gpad, TRUE);
  if (!krv_element_add_pad (bin, gpad)) {
    g_warning ("Pad named %s already exists in element %s\n", KRV_STR_NULL (KRV_PAD_NAME (gpad)),
               KRV_STR_NULL (KRV_ELEMENT_NAME (bin)));
    krv_object_unref (gpad);
    return NULL;
  }
  return gpad;
}

/* Ghosts `pad` out of the bins of `chain` deeper than `depth`, innermost first,
 * remembering each ghost pad in `made`; the outermost pad, or NULL when a ghost
 * pad could not be made. */
static KrvPad *
ghost_out_of (const std::vector<KrvObject *> &chain, size_t depth, KrvPad *pad,
              std::vector<KrvPad *> &made)
{
  // The chain ends with the direct parent, so the loop goes from the inside out. For the chain
  // top, A, B and depth 0, it makes a ghost pad on B and then one on A that targets the first. The
  // chain must not be empty, or the start index would wrap around; the caller checks that.
  for (size_t i = chain.size () - 1; i > depth; i--) {
    KrvPad *g = ghost_up (KRV_ELEMENT_CAST (chain[i]), pad);
    if (g == NULL) {
      _krv_link_failure_set ("could not ghost %s:%s on %s", KRV_DEBUG_PAD_NAME (pad),
                             KRV_STR_NULL (KRV_OBJECT_NAME (chain[i])));
      return NULL;
    }
    // Recorded at once, so a failure further out can still take the inner ghost pads away again.
    made.push_back (g);
    pad = g;
  }
  return pad;
}

/* Takes the ghost pads of a failed link off their bins again, newest first. */
static void
remove_ghost_pads (const std::vector<KrvPad *> &made)
{
  // Newest first means an outer ghost pad goes before the inner one it targets. The owner is
  // looked up from the pad, because the list mixes bins of both sides.
  for (auto it = made.rbegin (); it != made.rend (); ++it) {
    KrvPad *g = *it;
    KrvElement *owner = krv_pad_get_parent_element (g);
    if (owner == NULL || !krv_element_remove_pad (owner, g))
      g_warning ("Couldn't remove pad %s from element %s", KRV_STR_NULL (KRV_PAD_NAME (g)),
                 owner ? KRV_STR_NULL (KRV_ELEMENT_NAME (owner)) : "(NULL)");
    g_clear_pointer (&owner, krv_object_unref);
  }
}

/* Links src and sink, whose elements have the ancestor chains up1 and up2
 * (outermost first, sharing their top), through ghost pads on every bin below
 * the deepest one both pass through. */
static gboolean
link_through_ghost_pads (KrvPad *src, KrvPad *sink, const std::vector<KrvObject *> &up1,
                         const std::vector<KrvObject *> &up2, KrvPadLinkCheck flags)
{
  // Finds the last index at which both chains hold the same bin. With the source in top, A, B and
  // the sink in top, C, index 1 differs, so depth stays 0. The source then gets ghost pads on B
  // and A, the sink one on C, and the outer pads meet inside top.
  size_t depth = 0;
  while (depth + 1 < up1.size () && depth + 1 < up2.size () && up1[depth + 1] == up2[depth + 1])
    depth++;

  std::vector<KrvPad *> made;
  KrvPad *outer_src = ghost_out_of (up1, depth, src, made);
  // The sink side is tried only when the source side worked. If either gives NULL, the reason is
  // already recorded and the cleanup below runs.
  KrvPad *outer_sink = outer_src ? ghost_out_of (up2, depth, sink, made) : NULL;
  gboolean ok = FALSE;
  if (outer_sink) {
    KrvPadLinkReturn ret = krv_pad_link_full (outer_src, outer_sink, flags);
    // A failure is recorded for the original pads and not for the ghost pads, since those are the
    // ones the caller knows and the ghost pads are about to go.
    if (ret == KRV_PAD_LINK_OK)
      ok = TRUE;
    else
      _krv_link_failure_set_pads (src, sink, ret);
  }
  if (!ok)
    remove_ghost_pads (made);
  return ok;
}

/* Links two pads of elements anywhere under one common ancestor, ghosting them out
 * of their bins as far as needed. Ghost pads made for a failed link go again. */
static gboolean
link_maybe_ghosting (KrvPad *src, KrvPad *sink, KrvPadLinkCheck flags)
{
  // Both lookups return references that are dropped on each way out. A pad without a parent
  // element has no place in the hierarchy from which ghosting could start.
  KrvElement *e1 = krv_pad_get_parent_element (src);
  KrvElement *e2 = krv_pad_get_parent_element (sink);
  if (e1 == NULL || e2 == NULL) {
    KRV_CAT_WARNING (KRV_CAT_ELEMENT_PADS, "Trying to ghost a pad that doesn't have a parent: %p",
                     (void *) (e1 == NULL ? src : sink));
    _krv_link_failure_set ("%s:%s has no parent element",
                           KRV_DEBUG_PAD_NAME (e1 == NULL ? src : sink));
    g_clear_pointer (&e1, krv_object_unref);
    g_clear_pointer (&e2, krv_object_unref);
    return FALSE;
  }

  std::vector<KrvObject *> up1 = ancestors_of (e1);
  std::vector<KrvObject *> up2 = ancestors_of (e2);
  KrvObject *p1 = up1.empty () ? NULL : up1.back ();
  KrvObject *p2 = up2.empty () ? NULL : up2.back ();
  gboolean ok = FALSE;

  // The direct parents are compared. Two elements that are both outside any bin have NULL on both
  // sides and also count as being together, so they are linked directly.
  if (p1 == p2) {
    KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "%s and %s in same bin, no need for ghost pads",
                  KRV_STR_NULL (KRV_ELEMENT_NAME (e1)), KRV_STR_NULL (KRV_ELEMENT_NAME (e2)));
    KrvPadLinkReturn ret = krv_pad_link_full (src, sink, flags);
    if (ret != KRV_PAD_LINK_OK)
      _krv_link_failure_set_pads (src, sink, ret);
    ok = ret == KRV_PAD_LINK_OK;
  } else {
    KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "%s and %s not in same bin, making ghost pads",
                  KRV_STR_NULL (KRV_ELEMENT_NAME (e1)), KRV_STR_NULL (KRV_ELEMENT_NAME (e2)));
    // Both chains need at least one entry and the same outermost bin; link_through_ghost_pads
    // relies on both conditions for its indexes.
    if (up1.empty () || up2.empty () || up1.front () != up2.front ()) {
      g_warning ("Trying to connect elements that don't share a common ancestor: %s and %s",
                 KRV_STR_NULL (KRV_ELEMENT_NAME (e1)), KRV_STR_NULL (KRV_ELEMENT_NAME (e2)));
      _krv_link_failure_set ("%s and %s share no common ancestor",
                             KRV_STR_NULL (KRV_ELEMENT_NAME (e1)),
                             KRV_STR_NULL (KRV_ELEMENT_NAME (e2)));
    } else {
      ok = link_through_ghost_pads (src, sink, up1, up2, flags);
    }
  }

  unref_all (up1);
  unref_all (up2);
  krv_object_unref (e1);
  krv_object_unref (e2);
  return ok;
}

/* A static pad of that name, else one requested by name; referenced. */
static KrvPad *
static_or_request_pad (KrvElement *element, const gchar *name, gboolean *requested)
{
  *requested = FALSE;
  // Existing pads are preferred, and the flag tells the caller whether the pad has to be released
  // later. It is set only for a request that succeeded.
  KrvPad *pad = krv_element_get_static_pad (element, name);
  if (pad == NULL) {
    pad = krv_element_get_request_pad (element, name);
    *requested = pad != NULL;
  }
  return pad;
}

/* The element's pads, each referenced, in the order of its list. */
static std::vector<KrvPad *>
pads_of (KrvElement *element)
{
  std::vector<KrvPad *> pads;
  // A copy with references allows the caller to work on the pads without the element lock, which
  // linking and peer lookups need.
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  for (GList *walk = element->pads; walk; walk = walk->next)
    pads.push_back (KRV_PAD_CAST (krv_object_ref (walk->data)));
  return pads;
}

static void
unref_pads (std::vector<KrvPad *> &pads)
{
  for (KrvPad *p : pads)
    krv_object_unref (p);
  pads.clear ();
}

static gboolean
pad_has_peer (KrvPad *pad)
{
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (pad));
  return KRV_PAD_PEER (pad) != NULL;
}

/* When no pair could even be tried, say why: the caps of the first free pads on
 * both sides (or the named ones), or which side has no free pad. */
static void
explain_no_pair (KrvElement *src, KrvPad *srcpad, KrvElement *dest, KrvPad *destpad)
{
  // Pads named by the caller are taken as they are. Otherwise the first pad of the right direction
  // without a peer stands for its side; if both sides have one, the format is given as the reason.
  // A missing source pad is reported before a missing sink pad.
  std::vector<KrvPad *> s = pads_of (src), d = pads_of (dest);
  KrvPad *fs = srcpad, *fd = destpad;
  for (KrvPad *p : s)
    if (fs == NULL && KRV_PAD_IS_SRC (p) && !pad_has_peer (p))
      fs = p;
  for (KrvPad *p : d)
    if (fd == NULL && KRV_PAD_IS_SINK (p) && !pad_has_peer (p))
      fd = p;
  if (fs && fd)
    _krv_link_failure_set_pads (fs, fd, KRV_PAD_LINK_NOFORMAT);
  else if (fs == NULL)
    _krv_link_failure_set ("%s has no unlinked source pad", KRV_STR_NULL (KRV_ELEMENT_NAME (src)));
  else
    _krv_link_failure_set ("%s has no unlinked sink pad", KRV_STR_NULL (KRV_ELEMENT_NAME (dest)));
  unref_pads (s);
  unref_pads (d);
}

gboolean
krv_element_link (KrvElement *src, KrvElement *dest)
{
  return krv_element_link_pads (src, NULL, dest, NULL);
}

// Links the elements in pairs: for a, b, c it links a to b, then b to c. The list must end with
// NULL, since that is what stops the loop. It stops at the first pair that fails, and the links
// made before that stay.
gboolean
krv_element_link_many (KrvElement *element_1, KrvElement *element_2, ...)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element_1), FALSE);
  krv_return_val_if_fail (KRV_IS_ELEMENT (element_2), FALSE);

  gboolean res = TRUE;
  va_list args;
  va_start (args, element_2);
  while (element_2) {
    if (!krv_element_link (element_1, element_2)) {
      res = FALSE;
      break;
    }
    element_1 = element_2;
    element_2 = va_arg (args, KrvElement *);
  }
  va_end (args);
  return res;
}

gboolean
krv_element_link_filtered (KrvElement *src, KrvElement *dest, KrvCaps *filter)
{
  return krv_element_link_pads_filtered (src, NULL, dest, NULL, filter);
}

gboolean
krv_element_link_pads (KrvElement *src, const gchar *srcpadname, KrvElement *dest,
                       const gchar *destpadname)
{
  return krv_element_link_pads_full (src, srcpadname, dest, destpadname,
                                     KRV_PAD_LINK_CHECK_DEFAULT);
}

/* Looks up the pad called `name` of element for a link (a static pad, else a
 * requested one: *requested says which) into *pad, referenced; FALSE, with the
 * reason set, when there is none, it has the other direction or a peer. */
static gboolean
named_link_pad (KrvElement *element, const gchar *name, KrvPadDirection direction,
                KrvPad **pad, gboolean *requested)
{
  *pad = static_or_request_pad (element, name, requested);
  // When this returns FALSE after finding a pad, the pad is still set and referenced. The caller
  // drops it, and releases it if it was requested, so nothing is cleaned up here.
  if (*pad == NULL) {
    KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "no pad %s:%s", KRV_STR_NULL (KRV_ELEMENT_NAME (element)),
                   name);
    _krv_link_failure_set ("%s has no pad \"%s\"", KRV_STR_NULL (KRV_ELEMENT_NAME (element)),
                           name);
    return FALSE;
  }
  if (KRV_PAD_DIRECTION (*pad) != direction) {
    gboolean src = direction == KRV_PAD_SRC;
    KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS,
                   src ? "pad %s:%s is no src pad" : "pad %s:%s is no sink pad",
                   KRV_DEBUG_PAD_NAME (*pad));
    _krv_link_failure_set (src ? "%s:%s is not a source pad" : "%s:%s is not a sink pad",
                           KRV_DEBUG_PAD_NAME (*pad));
    return FALSE;
  }
  // A named pad that is already linked is refused rather than relinked. The peer is looked up to
  // name it in the reason and is unreferenced right after.
  KrvPad *peer = krv_pad_get_peer (*pad);
  if (peer) {
    KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "pad %s:%s is already linked to %s:%s",
                   KRV_DEBUG_PAD_NAME (*pad), KRV_DEBUG_PAD_NAME (peer));
    _krv_link_failure_set ("%s:%s is already linked to %s:%s", KRV_DEBUG_PAD_NAME (*pad),
                           KRV_DEBUG_PAD_NAME (peer));
    krv_object_unref (peer);
    return FALSE;
  }
  return TRUE;
}

/* Gives a named pad back: released first when `release` and it was requested. */
static void
drop_named_pad (KrvElement *element, KrvPad **pad, gboolean release)
{
  if (*pad == NULL)
    return;
  // The release comes before the unref, because the element needs a live pad to take back.
  if (release)
    krv_element_release_request_pad (element, *pad);
  g_clear_pointer (pad, krv_object_unref);
}

/* Links the first free candidate of `direction` that finds a partner: the
 * named one when given, else a compatible pad of `other`. */
static gboolean
link_first_candidate (const std::vector<KrvPad *> &candidates, KrvPadDirection direction,
                      KrvElement *other, KrvPad *named_partner, KrvPadLinkCheck flags)
{
  gboolean from_src = direction == KRV_PAD_SRC;
  for (KrvPad *cand : candidates) {
    KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS,
                   from_src ? "trying src pad %s:%s" : "trying dest pad %s:%s",
                   KRV_DEBUG_PAD_NAME (cand));
    // The candidate list is a copy taken earlier, so it can hold pads of the other direction and
    // pads linked since. Both are passed over.
    if (KRV_PAD_DIRECTION (cand) != direction || pad_has_peer (cand))
      continue;
    // Both sources of a partner give a reference, which makes the unref below right in either
    // case. Without a named partner, the search may request a new pad from the other element.
    KrvPad *partner = named_partner ? KRV_PAD_CAST (krv_object_ref (named_partner))
                                    : krv_element_get_compatible_pad (other, cand, NULL);
    if (partner == NULL)
      continue;
    // The candidate may be on either side, so the two are put into source and sink order here. A
    // failed attempt moves on to the next candidate.
    KrvPad *srcpad = from_src ? cand : partner;
    KrvPad *sinkpad = from_src ? partner : cand;
    gboolean linked = link_maybe_ghosting (srcpad, sinkpad, flags);
    if (linked)
      KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "linked pad %s:%s to pad %s:%s",
                    KRV_DEBUG_PAD_NAME (srcpad), KRV_DEBUG_PAD_NAME (sinkpad));
    krv_object_unref (partner);
    if (linked)
      return TRUE;
  }
  return FALSE;
}

/* The last resort: a pad requested from each side's compatible request templates. */
static gboolean
link_request_pads (KrvElement *src, KrvElement *dest, KrvPadLinkCheck flags)
{
  KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "we might have request pads on both sides, checking...");
  // Both lists belong to the classes and are only read. Every pair of a request source template of
  // src and a request sink template of dest with compatible caps is tried until one links.
  GList *srctempls = krv_element_class_get_pad_template_list (KRV_ELEMENT_GET_CLASS (src));
  GList *desttempls = krv_element_class_get_pad_template_list (KRV_ELEMENT_GET_CLASS (dest));
  for (GList *s = srctempls; s; s = s->next) {
    KrvPadTemplate *st = KRV_PAD_TEMPLATE_CAST (s->data);
    /* only src's source templates: the other way round would link dest to src */
    if (st->presence != KRV_PAD_REQUEST || st->direction != KRV_PAD_SRC)
      continue;
    for (GList *d = desttempls; d; d = d->next) {
      KrvPadTemplate *dt = KRV_PAD_TEMPLATE_CAST (d->data);
      if (dt->presence != KRV_PAD_REQUEST || dt->direction != KRV_PAD_SINK ||
          !krv_caps_is_always_compatible (st->caps, dt->caps))
        continue;
      // Passing the template's own text as the name satisfies the name check in request_pad, which
      // wants equality for a name with a percent sign.
      KrvPad *sp = krv_element_request_pad (src, st, st->name_template, NULL);
      KrvPad *dp = krv_element_request_pad (dest, dt, dt->name_template, NULL);
      gboolean linked = sp && dp && link_maybe_ghosting (sp, dp, flags);
      if (linked)
        KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "linked pad %s:%s to pad %s:%s",
                      KRV_DEBUG_PAD_NAME (sp), KRV_DEBUG_PAD_NAME (dp));
      // After a failed try both pads are released to their elements before the next pair, so
      // failed attempts leave no request pads. After a success just the references go. A pad that
      // could not be requested is NULL and is skipped.
      drop_named_pad (src, &sp, !linked);
      drop_named_pad (dest, &dp, !linked);
      if (linked)
        return TRUE;
    }
  }
  KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "no link possible from %s to %s",
                 KRV_STR_NULL (KRV_ELEMENT_NAME (src)), KRV_STR_NULL (KRV_ELEMENT_NAME (dest)));
  // A recorded reason comes from an attempt that was really made and says more than a general
  // explanation, so it is kept.
  if (_krv_link_failure_get () == NULL)
    explain_no_pair (src, NULL, dest, NULL);
  return FALSE;
}

/* A link from the named source pad to destpad, else to a compatible pad of dest. */
static gboolean
link_from_named_src (KrvElement *src, KrvPad *srcpad, KrvElement *dest, KrvPadLinkCheck flags)
{
  if (link_first_candidate ({srcpad}, KRV_PAD_SRC, dest, NULL, flags))
    return TRUE;
  KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "no link possible from %s:%s to %s",
                 KRV_DEBUG_PAD_NAME (srcpad), KRV_STR_NULL (KRV_ELEMENT_NAME (dest)));
  if (_krv_link_failure_get () == NULL)
    explain_no_pair (src, srcpad, dest, NULL);
  return FALSE;
}

/* A link without a named source pad: from each free source pad of src, then to
 * each free sink pad of dest (destpad alone when named), then between request
 * pads. */
static gboolean
link_by_search (KrvElement *src, KrvElement *dest, KrvPad *destpad, KrvPadLinkCheck flags)
{
  /* both lists as they were before the search requested any pad */
  std::vector<KrvPad *> srcpads = pads_of (src);
  std::vector<KrvPad *> destpads;
  if (destpad == NULL)
    destpads = pads_of (dest);

  // First the free source pads of src look for a partner: the named sink pad if there is one, else
  // a compatible pad of dest. If that fails, the search turns round and starts from the sink side,
  // which can make src provide a request pad.
  gboolean res = link_first_candidate (srcpads, KRV_PAD_SRC, dest, destpad, flags);
  if (!res && destpad)
    res = link_first_candidate ({destpad}, KRV_PAD_SINK, src, NULL, flags);
  else if (!res)
    res = link_first_candidate (destpads, KRV_PAD_SINK, src, NULL, flags);
  unref_pads (srcpads);
  unref_pads (destpads);
  if (res)
    return TRUE;

  // With a named sink pad the request pass is skipped, because it would link some other pad of
  // dest than the one asked for.
  if (destpad) {
    KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "no link possible from %s to %s:%s",
                   KRV_STR_NULL (KRV_ELEMENT_NAME (src)), KRV_DEBUG_PAD_NAME (destpad));
    if (_krv_link_failure_get () == NULL)
      explain_no_pair (src, NULL, dest, destpad);
    return FALSE;
  }
  return link_request_pads (src, dest, flags);
}

// The heart of linking by pads. Named pads are looked up or requested first, then one of three
// ways follows: both named link directly, a named source searches dest, and the rest goes to
// link_by_search. The reason for a failure is kept for the caller until the next link attempt.
gboolean
krv_element_link_pads_full (KrvElement *src, const gchar *srcpadname, KrvElement *dest,
                            const gchar *destpadname, KrvPadLinkCheck flags)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (src), FALSE);
  krv_return_val_if_fail (KRV_IS_ELEMENT (dest), FALSE);

  // An old reason has to go first, because the helpers add a general explanation only when none is
  // recorded.
  _krv_link_failure_clear ();
  KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "trying to link element %s:%s to element %s:%s",
                KRV_STR_NULL (KRV_ELEMENT_NAME (src)), srcpadname ? srcpadname : "(any)",
                KRV_STR_NULL (KRV_ELEMENT_NAME (dest)), destpadname ? destpadname : "(any)");

  KrvPad *srcpad = NULL, *destpad = NULL;
  gboolean src_requested = FALSE, dest_requested = FALSE;
  /* A failed link gives back the named pads it requested. */
  auto drop_named = [&] (gboolean failed) {
    drop_named_pad (src, &srcpad, failed && src_requested);
    drop_named_pad (dest, &destpad, failed && dest_requested);
  };

  // The source is looked up before the sink. If the sink lookup fails, a source pad that was
  // requested just before is released as well; a pad not looked up yet is NULL and is skipped.
  if ((srcpadname && !named_link_pad (src, srcpadname, KRV_PAD_SRC, &srcpad, &src_requested)) ||
      (destpadname &&
       !named_link_pad (dest, destpadname, KRV_PAD_SINK, &destpad, &dest_requested))) {
    drop_named (TRUE);
    return FALSE;
  }

  gboolean res;
  if (srcpad && destpad)
    res = link_maybe_ghosting (srcpad, destpad, flags);
  else if (srcpad)
    res = link_from_named_src (src, srcpad, dest, flags);
  else
    res = link_by_search (src, dest, destpad, flags);
  // After a success the references go but the requested pads stay with their elements. Candidates
  // that failed before the successful one may have left a reason, so it is cleared.
  drop_named (!res);
  if (res)
    _krv_link_failure_clear ();
  return res;
}

// With a filter, a capsfilter element is placed between the two: it joins the bin of src, takes
// that bin's state, and both halves are linked by ordinary pad links. On success it stays in the
// bin. If either half fails, it is set to NULL and removed. Without a filter this is a plain link.
gboolean
krv_element_link_pads_filtered (KrvElement *src, const gchar *srcpadname, KrvElement *dest,
                                const gchar *destpadname, KrvCaps *filter)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (src), FALSE);
  krv_return_val_if_fail (KRV_IS_ELEMENT (dest), FALSE);

  if (filter == NULL) {
    if (krv_element_link_pads (src, srcpadname, dest, destpadname))
      return TRUE;
    KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "Could not link pads: %s:%s - %s:%s",
                  KRV_STR_NULL (KRV_ELEMENT_NAME (src)), KRV_STR_NULL (srcpadname),
                  KRV_STR_NULL (KRV_ELEMENT_NAME (dest)), KRV_STR_NULL (destpadname));
    return FALSE;
  }
  krv_return_val_if_fail (KRV_IS_CAPS (filter), FALSE);
  // The capsfilter needs a bin to live in, so this is checked before anything is created.
  krv_return_val_if_fail (KRV_IS_BIN (KRV_OBJECT_PARENT (src)), FALSE);

  _krv_link_failure_clear ();
  KrvElement *capsfilter = krv_element_factory_make ("capsfilter", NULL);
  if (capsfilter == NULL) {
    KRV_CAT_ERROR (KRV_CAT_ELEMENT_PADS, "Could not make a capsfilter");
    _krv_link_failure_set ("no \"capsfilter\" element to filter with");
    return FALSE;
  }
  KrvBin *parent = KRV_BIN (krv_object_get_parent (KRV_OBJECT_CAST (src)));
  if (!krv_bin_add (parent, capsfilter)) {
    KRV_CAT_ERROR (KRV_CAT_ELEMENT_PADS, "Could not add capsfilter");
    _krv_link_failure_set ("could not add a capsfilter to %s",
                           KRV_STR_NULL (KRV_ELEMENT_NAME (parent)));
    krv_object_unref (capsfilter);
    krv_object_unref (parent);
    return FALSE;
  }
  KrvState state = KRV_STATE_VOID_PENDING, pending = KRV_STATE_VOID_PENDING;
  // The new element follows the bin: its pending state when a change is running, else its current
  // one. The timeout of 0 keeps this from waiting for the bin to settle.
  krv_element_get_state (KRV_ELEMENT_CAST (parent), &state, &pending, 0);
  krv_element_set_state (capsfilter, pending != KRV_STATE_VOID_PENDING ? pending : state);
  g_object_set (capsfilter, "caps", filter, NULL);

  gboolean lsrc = krv_element_link_pads (src, srcpadname, capsfilter, "sink");
  // The second link clears the recorded reason when it starts, so the reason for the first failure
  // is copied now. NULL means the first half was linked.
  gchar *src_why = lsrc ? NULL : g_strdup (_krv_link_failure_get ());
  gboolean ldest = krv_element_link_pads (capsfilter, "src", dest, destpadname);
  if (lsrc && ldest) {
    krv_object_unref (parent);
    return TRUE;
  }
  if (!lsrc)
    KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "Could not link pads: %s:%s - capsfilter:sink",
                  KRV_STR_NULL (KRV_ELEMENT_NAME (src)), KRV_STR_NULL (srcpadname));
  if (!ldest)
    KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "Could not link pads: capsfilter:src - %s:%s",
                  KRV_STR_NULL (KRV_ELEMENT_NAME (dest)), KRV_STR_NULL (destpadname));
  /* the first side that failed is the more telling one */
  if (src_why)
    _krv_link_failure_set ("%s", src_why);
  g_free (src_why);
  // The element is taken to NULL before the bin lets go of it, as dispose complains about an
  // element in another state.
  krv_element_set_state (capsfilter, KRV_STATE_NULL);
  krv_bin_remove (parent, capsfilter);
  krv_object_unref (parent);
  return FALSE;
}

// Goes over the source pads of src and unlinks those whose direct peer belongs to dest. Links to
// other elements are left alone, and so are links in the other direction, from dest to src.
void
krv_element_unlink (KrvElement *src, KrvElement *dest)
{
  krv_return_if_fail (KRV_IS_ELEMENT (src));
  krv_return_if_fail (KRV_IS_ELEMENT (dest));

  KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "unlinking \"%s\" and \"%s\"",
                 KRV_STR_NULL (KRV_ELEMENT_NAME (src)), KRV_STR_NULL (KRV_ELEMENT_NAME (dest)));
  std::vector<KrvPad *> pads = pads_of (src);
  for (KrvPad *pad : pads) {
    if (!KRV_PAD_IS_SRC (pad))
      continue;
    KrvPad *peer = krv_pad_get_peer (pad);
    if (peer == NULL)
      continue;
    // The parent is compared by address only. It may be NULL when the peer has been taken off its
    // element meanwhile.
    KrvElement *peer_parent = krv_pad_get_parent_element (peer);
    if (peer_parent == dest)
      krv_pad_unlink (pad, peer);
    if (peer_parent)
      krv_object_unref (peer_parent);
    krv_object_unref (peer);
  }
  unref_pads (pads);
}

// Takes the elements in neighbouring pairs, like krv_element_link_many, and needs the same NULL at
// the end. Pairs that are not linked are passed over.
void
krv_element_unlink_many (KrvElement *element_1, KrvElement *element_2, ...)
{
  krv_return_if_fail (KRV_IS_ELEMENT (element_1));
  krv_return_if_fail (KRV_IS_ELEMENT (element_2));

  va_list args;
  va_start (args, element_2);
  while (element_2) {
    krv_element_unlink (element_1, element_2);
    element_1 = element_2;
    element_2 = va_arg (args, KrvElement *);
  }
  va_end (args);
}

void
krv_element_unlink_pads (KrvElement *src, const gchar *srcpadname, KrvElement *dest,
                         const gchar *destpadname)
{
  krv_return_if_fail (KRV_IS_ELEMENT (src));
  krv_return_if_fail (srcpadname != NULL);
  krv_return_if_fail (KRV_IS_ELEMENT (dest));
  krv_return_if_fail (destpadname != NULL);

  gboolean src_requested = FALSE;
  // The name may fit a request template, so this lookup can create a pad. The flag is kept so that
  // such a pad is released again before the function returns.
  KrvPad *srcpad = static_or_request_pad (src, srcpadname, &src_requested);
  if (srcpad == NULL) {
    KRV_CAT_WARNING (KRV_CAT_ELEMENT_PADS, "source element has no pad \"%s\"", srcpadname);
    return;
  }
  KrvPad *destpad = krv_element_get_static_pad (dest, destpadname);
  // An existing destination pad is only unlinked and unreferenced. One that had to be requested
  // for this call is given back as well.
  if (destpad) {
    krv_pad_unlink (srcpad, destpad);
    krv_object_unref (destpad);
  } else if ((destpad = krv_element_get_request_pad (dest, destpadname)) != NULL) {
    krv_pad_unlink (srcpad, destpad);
    krv_element_release_request_pad (dest, destpad);
    krv_object_unref (destpad);
  } else {
    KRV_CAT_WARNING (KRV_CAT_ELEMENT_PADS, "destination element has no pad \"%s\"",
                     destpadname);
  }
  if (src_requested)
    krv_element_release_request_pad (src, srcpad);
  krv_object_unref (srcpad);
}

/* Whether the unlinked pad `pad`, its caps narrowed by `caps` when given, could
 * link with `candidate`. */
static gboolean
pad_is_compatible (KrvPad *pad, KrvPad *candidate, const KrvCaps *caps)
{
  // The peer is looked up first, which settles the common case of a pad in use without taking both
  // locks. pads_could_link wants the source pad first, so the order depends on the direction of
  // the given pad.
  KrvPad *peer = krv_pad_get_peer (candidate);
  gboolean could = peer == NULL && (KRV_PAD_IS_SRC (pad) ? pads_could_link (pad, candidate)
                                                         : pads_could_link (candidate, pad));
  if (!could) {
    KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "already linked or cannot be linked (peer = %p)",
                   (void *) peer);
    g_clear_pointer (&peer, krv_object_unref);
    return FALSE;
  }

  KrvCaps *padcaps = krv_pad_get_caps_reffed (pad);
  // The pad's caps are cut down to the part the caller allows before they are compared. The
  // intersection is a new object, so the original reference is dropped.
  if (caps && padcaps) {
    KrvCaps *narrowed = krv_caps_intersect (padcaps, caps);
    krv_caps_unref (padcaps);
    padcaps = narrowed;
  }
  KrvCaps *candidatecaps = krv_pad_get_caps_reffed (candidate);
  // Overlapping caps are enough; the two need not be equal. If either side has no caps to offer,
  // the pads count as incompatible.
  gboolean compatible =
      padcaps && candidatecaps && krv_caps_can_intersect (padcaps, candidatecaps);
  g_clear_pointer (&padcaps, krv_caps_unref);
  g_clear_pointer (&candidatecaps, krv_caps_unref);
  if (!compatible)
    KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "incompatible pads");
  return compatible;
}

/* The first existing pad of `element` that could link with `pad`, referenced. */
static KrvPad *
existing_compatible_pad (KrvElement *element, KrvPad *pad, const KrvCaps *caps)
{
  KrvIterator *it;
  // A source pad is matched against sink pads and a sink pad against source pads. A pad without a
  // known direction is compared with both kinds.
  if (KRV_PAD_IS_SRC (pad))
    it = krv_element_iterate_sink_pads (element);
  else if (KRV_PAD_IS_SINK (pad))
    it = krv_element_iterate_src_pads (element);
  else
    it = krv_element_iterate_pads (element);

  KrvPad *found = NULL;
  /* found is set only where the walk stops, so a resync has nothing to drop; an
   * iterator error ends the search like its end does */
  krv::iterator_walk (
      it,
      [&] (gpointer item) {
        // The iterator hands out each pad with a reference. The match keeps it for the caller, and
        // the others give theirs back at once.
        KrvPad *current = KRV_PAD_CAST (item);
        if (pad_is_compatible (pad, current, caps)) {
          KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "found existing unlinked compatible pad %s:%s",
                         KRV_DEBUG_PAD_NAME (current));
          found = current;
          return false;
        }
        krv_object_unref (current);
        return true;
      },
      krv::keep_on_resync);
  return found;
}

/* A pad of `element` made from or named by a template compatible with `pad`'s,
 * referenced, or NULL. */
static KrvPad *
pad_from_compatible_template (KrvElement *element, KrvPad *pad)
{
  // A temporary template is built from the pad so that the template search can be used. A pad that
  // reports no caps is treated as accepting anything.
  KrvCaps *padcaps = krv_pad_get_caps_reffed (pad);
  if (padcaps == NULL)
    padcaps = krv_caps_new_any ();
  KrvPadTemplate *templ = krv_pad_template_new (KRV_STR_NULL (KRV_PAD_NAME (pad)),
                                                KRV_PAD_DIRECTION (pad), KRV_PAD_ALWAYS, padcaps);
  if (templ == NULL)
    return NULL;

  KrvPad *found = NULL;
  KrvPadTemplate *foundtempl = krv_element_get_compatible_pad_template (element, templ);
  if (foundtempl) {
    // A compatible ALWAYS or SOMETIMES template names a pad that may already exist, and nothing is
    // created for it. A missing ALWAYS pad is worth a warning, while a missing SOMETIMES pad is
    // normal. A request template leads to a new pad, with the name left to the element.
    switch (foundtempl->presence) {
      case KRV_PAD_ALWAYS:
      case KRV_PAD_SOMETIMES:
        found = krv_element_get_static_pad (element, foundtempl->name_template);
        if (found == NULL && foundtempl->presence == KRV_PAD_ALWAYS)
          g_warning ("Element %s has an ALWAYS template %s, but no pad of the same name",
                     KRV_STR_NULL (KRV_OBJECT_NAME (element)), foundtempl->name_template);
        break;
      case KRV_PAD_REQUEST:
        found = krv_element_request_pad (element, foundtempl, NULL, NULL);
        break;
    }
  }
  krv_object_unref (templ);
  return found;
}

// Existing free pads are tried first and templates second, so a request pad is made only when no
// pad at hand fits. The given pad must be unlinked. The result is referenced and may be a newly
// requested pad, which the caller has to release to the element when it is not used.
KrvPad *
krv_element_get_compatible_pad (KrvElement *element, KrvPad *pad, const KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);
  krv_return_val_if_fail (KRV_PAD_PEER (pad) == NULL, NULL);

  KRV_CAT_INFO (KRV_CAT_ELEMENT_PADS, "finding pad in %s compatible with %s:%s",
                KRV_STR_NULL (KRV_ELEMENT_NAME (element)), KRV_DEBUG_PAD_NAME (pad));

  KrvPad *found = existing_compatible_pad (element, pad, caps);
  if (found)
    return found;

  KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS,
                 "Could not find a compatible unlinked always pad to link to %s:%s, now "
                 "checking request pads",
                 KRV_DEBUG_PAD_NAME (pad));

  found = pad_from_compatible_template (element, pad);
  // The template route finds pads by name and does not look at their links, so a pad already in
  // use is dropped here and the search reports nothing.
  if (found && pad_has_peer (found))
    g_clear_pointer (&found, krv_object_unref);
  if (found)
    KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "found existing request pad %s:%s",
                   KRV_DEBUG_PAD_NAME (found));
  else
    KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "Could not find a compatible pad to link to %s:%s",
                   KRV_DEBUG_PAD_NAME (pad));
  return found;
}

// Returns the first template in class order whose direction differs from the given one and whose
// caps overlap with it. Presence is not looked at, so the caller has to handle the three kinds.
// The result is borrowed from the class.
KrvPadTemplate *
krv_element_get_compatible_pad_template (KrvElement *element, KrvPadTemplate *compattempl)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);
  krv_return_val_if_fail (KRV_IS_PAD_TEMPLATE (compattempl), NULL);

  GList *templs = krv_element_class_get_pad_template_list (KRV_ELEMENT_GET_CLASS (element));
  KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS,
                 "Looking for a suitable pad template in %s out of %d templates...",
                 KRV_STR_NULL (KRV_ELEMENT_NAME (element)), (gint) g_list_length (templs));
  for (GList *walk = templs; walk; walk = walk->next) {
    KrvPadTemplate *templ = KRV_PAD_TEMPLATE_CAST (walk->data);
    if (templ->direction == compattempl->direction)
      continue;
    if (krv_caps_can_intersect (KRV_PAD_TEMPLATE_CAPS (templ),
                                KRV_PAD_TEMPLATE_CAPS (compattempl))) {
      KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "Returning new pad template %p", (void *) templ);
      return templ;
    }
  }
  KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "No compatible pad template found");
  return NULL;
}

// Makes one pad for each ALWAYS template and gives it the template's name. On a second call the
// names are taken, add_pad refuses the new pads, and they are dropped again here.
void
krv_element_create_all_pads (KrvElement *element)
{
  krv_return_if_fail (KRV_IS_ELEMENT (element));

  GList *templs = krv_element_class_get_pad_template_list (KRV_ELEMENT_GET_CLASS (element));
  for (GList *walk = templs; walk; walk = walk->next) {
    KrvPadTemplate *templ = KRV_PAD_TEMPLATE_CAST (walk->data);
    if (templ->presence == KRV_PAD_ALWAYS) {
      KrvPad *pad = krv_pad_new_from_template (templ, templ->name_template);
      if (pad && !krv_element_add_pad (element, pad))
        krv_object_unref (pad);
    }
  }
}

// Fits krv_element_query to the callback type that the shared position, duration and convert
// helpers expect.
static gboolean
run_element_query (gpointer element, KrvQuery *query)
{
  return krv_element_query (KRV_ELEMENT_CAST (element), query);
}

// The format is passed by address and must not be NULL. The shared helper builds the query and
// runs it through the callback above, so a query handler of the class is used here too.
gboolean
krv_element_query_position (KrvElement *element, KrvFormat *format, gint64 *cur)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  krv_return_val_if_fail (format != NULL, FALSE);
  return _krv_query_run_position (run_element_query, element, format, cur);
}

gboolean
krv_element_query_duration (KrvElement *element, KrvFormat *format, gint64 *duration)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  krv_return_val_if_fail (format != NULL, FALSE);
  return _krv_query_run_duration (run_element_query, element, format, duration);
}

gboolean
krv_element_query_convert (KrvElement *element, KrvFormat src_format, gint64 src_val,
                           KrvFormat *dest_format, gint64 *dest_val)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  krv_return_val_if_fail (dest_format != NULL, FALSE);
  krv_return_val_if_fail (dest_val != NULL, FALSE);
  return _krv_query_run_convert (run_element_query, element, src_format, src_val, dest_format,
                                 dest_val);
}

// Seeks to an absolute position at normal speed and leaves the stop position unchanged, with the 0
// as a mere filler. A negative position is refused before an event is made.
gboolean
krv_element_seek_simple (KrvElement *element, KrvFormat format, KrvSeekFlags seek_flags,
                         gint64 seek_pos)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);
  krv_return_val_if_fail (seek_pos >= 0, FALSE);

  return krv_element_seek (element, 1.0, format, seek_flags, KRV_SEEK_TYPE_SET, seek_pos,
                           KRV_SEEK_TYPE_NONE, 0);
}
