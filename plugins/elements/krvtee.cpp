/* tee: one sink pad, any number of request pads "src%d", each getting every buffer.
 *
 * The flow result upstream sees is the first failure other than not-linked, else OK
 * when some branch took the buffer, else not-linked. Events go to every branch;
 * caps are what all branches accept. */
#include "krvelements.h"

#include <stdio.h>

// Fans each buffer arriving on the sink pad out to the request pads, one push after another on the
// calling thread. tee_chain works on a snapshot of the pad list, so tee_request_new_pad and
// tee_release_pad can change the list while pushes are under way. The object lock covers the list
// walk, the pad counter and the property read, and is not held during a push. Caps go through the
// proxy functions set on both kinds of pad.
KRV_DEBUG_CATEGORY_STATIC (krv_tee_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_tee_debug

using krvelements::ObjectLock;

// The element must stay the first member, since KRV_TEE casts between the two types. next_pad is
// the number the next unnamed request gets; releasing a pad does not lower it.
typedef struct {
  KrvElement element;
  KrvPad *sinkpad;
  /* object lock */
  guint next_pad;
} KrvTee;

typedef struct {
  KrvElementClass parent_class;
} KrvTeeClass;

#define KRV_TEE(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), krv_tee_get_type (), KrvTee))

G_DEFINE_TYPE (KrvTee, krv_tee, KRV_TYPE_ELEMENT)

namespace {

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_NUM_SRC_PADS };

}  // namespace

static KrvStaticPadTemplate sink_template =
    KRV_STATIC_PAD_TEMPLATE ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
static KrvStaticPadTemplate src_template =
    KRV_STATIC_PAD_TEMPLATE ("src%d", KRV_PAD_SRC, KRV_PAD_REQUEST, KRV_STATIC_CAPS_ANY);

// Takes over the caller's reference to the buffer. A failing branch does not end the loop, so the
// others still get the buffer. Results of not-linked, OK and not-linked give OK; OK followed by a
// real failure gives that failure.
static KrvFlowReturn
tee_chain (KrvPad *pad, KrvBuffer *buffer)
{
  KrvTee *tee = KRV_TEE (krv_pad_get_element_private (pad));

  /* push outside the element lock: a branch may be added or released meanwhile */
  GList *pads = NULL;
  KRV_OBJECT_LOCK (tee);
  // The reference on each pad keeps it alive if it is released before its turn. Prepending
  // reverses the list, so pushes, and with them the choice of "first" failure, run from the end of
  // srcpads.
  for (GList *l = KRV_ELEMENT_CAST (tee)->srcpads; l; l = l->next)
    pads = g_list_prepend (pads, krv_object_ref (l->data));
  KRV_OBJECT_UNLOCK (tee);

  KrvFlowReturn failure = KRV_FLOW_OK;
  gboolean delivered = FALSE;
  for (GList *l = pads; l; l = l->next) {
    // Each push is handed a reference of its own; the one the chain function came with is dropped
    // after the loop.
    KrvFlowReturn ret = krv_pad_push (KRV_PAD_CAST (l->data), krv_buffer_ref (buffer));
    if (ret == KRV_FLOW_OK)
      delivered = TRUE;
    else if (ret != KRV_FLOW_NOT_LINKED && failure == KRV_FLOW_OK)
      failure = ret;
    krv_object_unref (l->data);
  }
  g_list_free (pads);
  krv_buffer_unref (buffer);

  if (failure != KRV_FLOW_OK)
    return failure;
  return delivered ? KRV_FLOW_OK : KRV_FLOW_NOT_LINKED;
}

static KrvPad *
tee_request_new_pad (KrvElement *element, KrvPadTemplate *templ, const gchar *name)
{
  KrvTee *tee = KRV_TEE (element);

  gchar *padname;
  {
    ObjectLock lock (tee);
    if (name) {
      padname = g_strdup (name);
      guint n;
      // A requested name moves the counter past its number so that later automatic names do not
      // collide. With next_pad at 0, "src5" sets it to 6 and the next unnamed pad is "src6";
      // asking for "src2" after that leaves it at 6.
      if (sscanf (name, "src%u", &n) == 1 && n >= tee->next_pad)
        tee->next_pad = n + 1;
    } else {
      padname = g_strdup_printf ("src%u", tee->next_pad++);
    }
  }

  KrvPad *pad = krv_pad_new_from_template (templ, padname);
  g_free (padname);
  krv_pad_set_element_private (pad, tee);
  krv_pad_set_getcaps_function (pad, krv_pad_proxy_getcaps);
  krv_pad_set_setcaps_function (pad, krv_pad_proxy_setcaps);

  /* a branch added while running streams at once */
  KRV_OBJECT_LOCK (tee);
  // next_state counts too, so a pad requested while the element is still on its way to PAUSED is
  // activated as well.
  gboolean running = element->current_state >= KRV_STATE_PAUSED ||
                     element->next_state >= KRV_STATE_PAUSED;
  KRV_OBJECT_UNLOCK (tee);
  // Activation comes before the pad is added, because tee_chain can push to it as soon as it is in
  // srcpads.
  if (running)
    krv_pad_set_active (pad, TRUE);

  if (!krv_element_add_pad (element, pad)) {
    krv_pad_set_active (pad, FALSE);
    krv_object_unref (pad);
    return NULL;
  }
  // Sent after the lock is released and the pad added: a handler reading the property enters
  // tee_get_property, which takes the lock and reports the new count.
  g_object_notify (G_OBJECT (tee), "num-src-pads");
  return pad;
}

// A tee_chain call that already took its snapshot may still hold the pad; its reference keeps the
// object valid until that loop is past it.
static void
tee_release_pad (KrvElement *element, KrvPad *pad)
{
  KRV_DEBUG_OBJECT (element, "releasing pad %s", KRV_OBJECT_NAME (pad));
  krv_pad_set_active (pad, FALSE);
  krv_element_remove_pad (element, pad);
  g_object_notify (G_OBJECT (element), "num-src-pads");
}

static void
tee_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvTee *tee = KRV_TEE (object);
  ObjectLock lock (tee);
  switch (prop_id) {
    case PROP_NUM_SRC_PADS:
      g_value_set_int (value, KRV_ELEMENT_CAST (tee)->numsrcpads);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_tee_class_init (KrvTeeClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  KRV_DEBUG_CATEGORY_INIT (krv_tee_debug, "tee", 0, "tee element");

  gobject_class->get_property = tee_get_property;
  element_class->request_new_pad = tee_request_new_pad;
  element_class->release_pad = tee_release_pad;

  g_object_class_install_property (
      gobject_class, PROP_NUM_SRC_PADS,
      g_param_spec_int ("num-src-pads", "Num src pads", "Source pads requested", 0, G_MAXINT, 0,
                        (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  krv_element_class_set_details_simple (element_class, "Tee", "Generic",
                                        "Split one stream to several branches",
                                        "Korvid developers");
  krvelements::add_static_template (element_class, &sink_template);
  krvelements::add_static_template (element_class, &src_template);
}

static void
krv_tee_init (KrvTee *tee)
{
  tee->sinkpad = krv_pad_new_from_static_template (&sink_template, "sink");
  // tee_chain finds its element through this pointer, so it has to be set before data can arrive.
  krv_pad_set_element_private (tee->sinkpad, tee);
  krv_pad_set_chain_function (tee->sinkpad, tee_chain);
  krv_pad_set_getcaps_function (tee->sinkpad, krv_pad_proxy_getcaps);
  krv_pad_set_setcaps_function (tee->sinkpad, krv_pad_proxy_setcaps);
  krv_element_add_pad (KRV_ELEMENT_CAST (tee), tee->sinkpad);
}
