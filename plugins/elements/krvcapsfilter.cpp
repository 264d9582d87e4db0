/* capsfilter: lets through only data whose caps its "caps" allow.
 *
 * Caps queries on either pad answer the filter intersected with what the other side
 * can do; caps outside the filter are refused (the stream then fails with
 * not-negotiated). Buffers without caps take the filter's caps when those are fixed.
 * "caps" reads NULL while no filter is set, which lets everything through. */
#include "krvelements.h"

KRV_DEBUG_CATEGORY_STATIC (krv_caps_filter_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_caps_filter_debug

using krvelements::ObjectLock;

// The pads are set once in krv_caps_filter_init and then only read, so the callbacks use them
// without the lock. The filter can be replaced at any moment through the property.
typedef struct {
  KrvElement element;
  KrvPad *sinkpad;
  KrvPad *srcpad;
  /* object lock */
  KrvCaps *filter;   /* NULL: no filter */
} KrvCapsFilter;

typedef struct {
  KrvElementClass parent_class;
} KrvCapsFilterClass;

#define KRV_CAPS_FILTER(obj)                                                     \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), krv_caps_filter_get_type (), KrvCapsFilter))

G_DEFINE_TYPE (KrvCapsFilter, krv_caps_filter, KRV_TYPE_ELEMENT)

namespace {

// GObject reserves property id 0, so PROP_0 takes it and PROP_CAPS becomes 1.
enum { PROP_0, PROP_CAPS };

}  // namespace

static KrvStaticPadTemplate sink_template =
    KRV_STATIC_PAD_TEMPLATE ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
static KrvStaticPadTemplate src_template =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

/* A new reference to the filter, ANY when none is set. */
static KrvCaps *
caps_filter_get_filter (KrvCapsFilter *filter)
{
  // The reference is taken before the destructor releases the lock. Without it, the setter could
  // drop the last reference while a caller still uses the caps.
  ObjectLock lock (filter);
  return filter->filter ? krv_caps_ref (filter->filter) : krv_caps_new_any ();
}

static KrvPad *
caps_filter_other_pad (KrvCapsFilter *filter, KrvPad *pad)
{
  return pad == filter->srcpad ? filter->sinkpad : filter->srcpad;
}

// Serves both pads: a query on the sink pad asks the peer of the source pad, and the reverse. The
// caller owns the result.
static KrvCaps *
caps_filter_getcaps (KrvPad *pad)
{
  KrvCapsFilter *filter = KRV_CAPS_FILTER (krv_pad_get_element_private (pad));
  KrvPad *other = caps_filter_other_pad (filter, pad);

  // The peer is asked before the object lock is taken, so the lock is never held across a call
  // into another element.
  KrvCaps *peer = krv_pad_peer_get_caps (other);
  // No answer from the other side counts as no restriction, which leaves the filter alone to
  // decide.
  if (!peer)
    peer = krv_caps_new_any ();
  KrvCaps *caps = caps_filter_get_filter (filter);
  KrvCaps *result = krv_caps_intersect (peer, caps);
  krv_caps_unref (peer);
  krv_caps_unref (caps);
  return result;
}

// An overlap is enough: caps that share only a part with the filter pass too. Without a filter the
// comparison is against ANY. The caps stay the caller's.
static gboolean
caps_filter_allows (KrvCapsFilter *filter, KrvCaps *caps)
{
  KrvCaps *allowed = caps_filter_get_filter (filter);
  gboolean ok = krv_caps_can_intersect (caps, allowed);
  // Both strings are allocated, so they are built only when debug output is on.
  if (!ok && __krv_debug_min >= KRV_LEVEL_DEBUG) {
    gchar *have = krv_caps_to_string (caps);
    gchar *want = krv_caps_to_string (allowed);
    KRV_DEBUG_OBJECT (filter, "refusing caps %s, filter is %s", have, want);
    g_free (have);
    g_free (want);
  }
  krv_caps_unref (allowed);
  return ok;
}

// Only asks and changes no state. The filter is tested first, so caps it refuses never reach the
// peer.
static gboolean
caps_filter_acceptcaps (KrvPad *pad, KrvCaps *caps)
{
  KrvCapsFilter *filter = KRV_CAPS_FILTER (krv_pad_get_element_private (pad));
  if (!caps_filter_allows (filter, caps))
    return FALSE;
  KrvPad *other = caps_filter_other_pad (filter, pad);
  return krv_pad_peer_accept_caps (other, caps);
}

// Installed on the sink pad only, so the other pad is the source pad here. Passing the caps on
// keeps both pads the same, and a refusal there becomes the answer here.
static gboolean
caps_filter_setcaps (KrvPad *pad, KrvCaps *caps)
{
  KrvCapsFilter *filter = KRV_CAPS_FILTER (krv_pad_get_element_private (pad));
  if (!caps_filter_allows (filter, caps))
    return FALSE;
  KrvPad *other = caps_filter_other_pad (filter, pad);
  return krv_pad_set_caps (other, caps);
}

static KrvFlowReturn
caps_filter_chain (KrvPad *pad, KrvBuffer *buffer)
{
  KrvCapsFilter *filter = KRV_CAPS_FILTER (krv_pad_get_element_private (pad));

  // Buffers that carry caps go on unchanged and are not compared with the filter here; that test
  // sits in the acceptcaps and setcaps functions.
  if (!KRV_BUFFER_CAPS (buffer)) {
    KrvCaps *caps = NULL;
    KRV_OBJECT_LOCK (filter);
    // Only fixed caps describe one exact format; a filter with ranges or alternatives can't label
    // a buffer, which then goes on without caps. The extra reference keeps the caps valid after
    // the unlock.
    if (filter->filter && krv_caps_is_fixed (filter->filter))
      caps = krv_caps_ref (filter->filter);
    KRV_OBJECT_UNLOCK (filter);
    if (caps) {
      // The buffer may be shared, so its metadata must be made writable before the caps are set.
      // The call can return a different buffer, hence the assignment.
      buffer = krv_buffer_make_metadata_writable (buffer);
      krv_buffer_set_caps (buffer, caps);
      krv_caps_unref (caps);
    }
  }
  return krv_pad_push (filter->srcpad, buffer);
}

static void
caps_filter_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvCapsFilter *filter = KRV_CAPS_FILTER (object);
  switch (prop_id) {
    case PROP_CAPS: {
      const KrvCaps *caps = (const KrvCaps *) g_value_get_boxed (value);
      // With a private copy, later changes to the caller's caps don't reach the filter. NULL
      // removes the filter.
      KrvCaps *copy = caps ? krv_caps_copy (caps) : NULL;
      KRV_OBJECT_LOCK (filter);
      // Only the pointers are swapped under the lock; the old caps are released after it. A thread
      // that got them from caps_filter_get_filter still holds its own reference.
      KrvCaps *old = filter->filter;
      filter->filter = copy;
      KRV_OBJECT_UNLOCK (filter);
      g_clear_pointer (&old, krv_caps_unref);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
caps_filter_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvCapsFilter *filter = KRV_CAPS_FILTER (object);
  // g_value_set_boxed copies the boxed value, so the lock must last until it returns, or the
  // setter could release the caps in the middle of the copy.
  ObjectLock lock (filter);
  switch (prop_id) {
    case PROP_CAPS:
      g_value_set_boxed (value, filter->filter);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

// Takes no lock, since no other reference to the object is left. The parent's finalize comes last
// because it frees the instance.
static void
caps_filter_finalize (GObject *object)
{
  KrvCapsFilter *filter = KRV_CAPS_FILTER (object);
  g_clear_pointer (&filter->filter, krv_caps_unref);
  G_OBJECT_CLASS (krv_caps_filter_parent_class)->finalize (object);
}

static void
krv_caps_filter_class_init (KrvCapsFilterClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  KRV_DEBUG_CATEGORY_INIT (krv_caps_filter_debug, "capsfilter", 0, "capsfilter element");

  // The accessors must be in place before the property is installed, as GObject refuses a property
  // whose accessor is missing.
  gobject_class->set_property = caps_filter_set_property;
  gobject_class->get_property = caps_filter_get_property;
  gobject_class->finalize = caps_filter_finalize;

  g_object_class_install_property (
      gobject_class, PROP_CAPS,
      g_param_spec_boxed ("caps", "Filter caps", "The caps data may have (NULL: any)",
                          KRV_TYPE_CAPS, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  krv_element_class_set_details_simple (element_class, "CapsFilter", "Generic",
                                        "Pass only data whose caps the filter allows",
                                        "Korvid developers");
  krvelements::add_static_template (element_class, &sink_template);
  krvelements::add_static_template (element_class, &src_template);
}

// Each pad gets its private pointer before its functions, which find the filter through it, and
// joins the element once it is fully set up.
static void
krv_caps_filter_init (KrvCapsFilter *filter)
{
  filter->sinkpad = krv_pad_new_from_static_template (&sink_template, "sink");
  krv_pad_set_element_private (filter->sinkpad, filter);
  krv_pad_set_chain_function (filter->sinkpad, caps_filter_chain);
  krv_pad_set_getcaps_function (filter->sinkpad, caps_filter_getcaps);
  krv_pad_set_acceptcaps_function (filter->sinkpad, caps_filter_acceptcaps);
  krv_pad_set_setcaps_function (filter->sinkpad, caps_filter_setcaps);
  krv_element_add_pad (KRV_ELEMENT_CAST (filter), filter->sinkpad);

  // No chain or setcaps function here: buffers arrive by krv_pad_push from the sink pad's chain
  // function, and caps by krv_pad_set_caps from its setcaps function.
  filter->srcpad = krv_pad_new_from_static_template (&src_template, "src");
  krv_pad_set_element_private (filter->srcpad, filter);
  krv_pad_set_getcaps_function (filter->srcpad, caps_filter_getcaps);
  krv_pad_set_acceptcaps_function (filter->srcpad, caps_filter_acceptcaps);
  krv_element_add_pad (KRV_ELEMENT_CAST (filter), filter->srcpad);
}
