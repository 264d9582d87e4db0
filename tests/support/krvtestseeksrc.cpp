/* Test support: a seekable source (see krvtestseeksrc.h). */
#include "krvtestseeksrc.h"

#include <string.h>

// Streams numbered buffers from a pad task and restarts the numbering where a flushing seek asks.
// Activation, seeks and state changes write the stream fields under the object lock; seek_src_loop
// copies what it needs under that lock on each pass and pushes after releasing it. A live loop
// sleeps on cond until it may produce or must stop. The buffer count is separate from the
// instances and covers the whole process.
static KrvStaticPadTemplate seek_src_template =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

// Atomic because a buffer is freed on whichever thread drops its last reference, and several
// sources share the count.
static gint live_buffers = 0;

static void
counted_free (gpointer data)
{
  g_free (data);
  g_atomic_int_add (&live_buffers, -1);
}

typedef struct {
  KrvElement element;
  KrvPad *srcpad;
  /* object lock; cond wakes a live loop waiting for PLAYING */
  GCond cond;
  // The number the next buffer will carry: 0 after activation, the seek's start after a seek.
  gint64 position;
  // Raised by activation and by a seek, cleared by the loop pass that takes on sending the
  // segment.
  gboolean need_segment;
  gboolean live;
  gboolean playing;
  // Follows pad activation, not seeks: TRUE from deactivation until the next activation.
  gboolean flushing;
} KrvTestSeekSrc;

typedef struct {
  KrvElementClass parent_class;
} KrvTestSeekSrcClass;

G_DEFINE_TYPE (KrvTestSeekSrc, krvtest_seek_src, KRV_TYPE_ELEMENT)

enum { PROP_0, PROP_LIVE };

// One pass of the task: it sends at most one buffer and relies on being called again.
static void
seek_src_loop (gpointer data)
{
  KrvTestSeekSrc *src = (KrvTestSeekSrc *) data;

  KRV_OBJECT_LOCK (src);
  // The condition is checked again after each wakeup, since every state change broadcasts. A
  // source that is not live never waits here.
  while (src->live && !src->playing && !src->flushing)
    g_cond_wait (&src->cond, KRV_OBJECT_GET_LOCK (src));
  gboolean flushing = src->flushing;
  // Taking the number and advancing it is one step under the lock: with position 7 this buffer
  // carries 7 and 8 is left for the next pass.
  gint64 position = flushing ? 0 : src->position++;
  gboolean need_segment = src->need_segment && !flushing;
  if (need_segment)
    src->need_segment = FALSE;
  gboolean live = src->live;
  KRV_OBJECT_UNLOCK (src);

  if (flushing) {
    // Without the pause the task would call this function over and over until it is stopped.
    krv_pad_pause_task (src->srcpad);
    return;
  }

  // The segment begins at the number of the buffer that follows it, so after a seek to 100 both
  // position arguments are 100.
  if (need_segment)
    krv_pad_push_event (src->srcpad, krv_event_new_new_segment (FALSE, 1.0, KRV_FORMAT_DEFAULT,
                                                                position, -1, position));
  KrvBuffer *buffer = krv_buffer_new ();
  // Counted before the push, because downstream may free the buffer before krv_pad_push returns.
  g_atomic_int_add (&live_buffers, 1);
  buffer->malloc_data = (guint8 *) g_malloc0 (16);
  buffer->free_func = counted_free;
  KRV_BUFFER_DATA (buffer) = buffer->malloc_data;
  KRV_BUFFER_SIZE (buffer) = 16;
  // The number fills the first 8 of the 16 bytes in host order; the rest stay zero from g_malloc0.
  memcpy (KRV_BUFFER_DATA (buffer), &position, sizeof position);
  KRV_BUFFER_OFFSET (buffer) = (guint64) position;
  // The buffer belongs to the push from here on and is not touched again. A flushing seek can end
  // up here too; its handler starts the task again.
  if (krv_pad_push (src->srcpad, buffer) != KRV_FLOW_OK)
    krv_pad_pause_task (src->srcpad);
  if (live)
    g_usleep (500);
}

static gboolean
seek_src_activate_push (KrvPad *pad, gboolean active)
{
  KrvTestSeekSrc *src = (KrvTestSeekSrc *) krv_pad_get_element_private (pad);

  // The flag and the broadcast come before krv_pad_stop_task: a loop asleep on cond would
  // otherwise have no reason to return and let the task end.
  KRV_OBJECT_LOCK (src);
  src->flushing = !active;
  if (active) {
    src->position = 0;
    src->need_segment = TRUE;
  }
  g_cond_broadcast (&src->cond);
  KRV_OBJECT_UNLOCK (src);
  return active ? krv_pad_start_task (pad, seek_src_loop, src) : krv_pad_stop_task (pad);
}

// Owns the event, so both the refusal and the seek path unref it.
static gboolean
seek_src_event (KrvPad *pad, KrvEvent *event)
{
  KrvTestSeekSrc *src = (KrvTestSeekSrc *) krv_pad_get_element_private (pad);

  if (KRV_EVENT_TYPE (event) != KRV_EVENT_SEEK) {
    krv_event_unref (event);
    return FALSE;
  }
  KrvSeekFlags flags;
  KrvSeekType start_type;
  gint64 start;
  krv_event_parse_seek (event, NULL, NULL, &flags, &start_type, &start, NULL, NULL);
  krv_event_unref (event);
  // Refused before anything is sent or paused, so an unsupported seek leaves the stream running as
  // it was.
  if (!(flags & KRV_SEEK_FLAG_FLUSH) || start_type != KRV_SEEK_TYPE_SET)
    return FALSE;

  /* flush-start frees the streaming thread wherever it is blocked downstream */
  krv_pad_push_event (pad, krv_event_new_flush_start ());
  krv_pad_pause_task (pad);
  // Pausing keeps further passes from starting, and the stream lock waits for one under way, so no
  // old pass can advance the position set below.
  KRV_PAD_STREAM_LOCK (pad);
  krv_pad_push_event (pad, krv_event_new_flush_stop ());
  KRV_OBJECT_LOCK (src);
  // If buffer 41 was the last and the seek asks for 10, the next pass sends a segment from 10 and
  // then buffer 10.
  src->position = start;
  src->need_segment = TRUE;
  KRV_OBJECT_UNLOCK (src);
  krv_pad_start_task (pad, seek_src_loop, src);
  KRV_PAD_STREAM_UNLOCK (pad);
  return TRUE;
}

static KrvStateChangeReturn
seek_src_change_state (KrvElement *element, KrvStateChange transition)
{
  KrvTestSeekSrc *src = (KrvTestSeekSrc *) element;

  // The flag changes before the parent class handles the transition, so on the way down to PAUSED
  // a live loop already stops producing while the parent works.
  KRV_OBJECT_LOCK (src);
  if (transition == KRV_STATE_CHANGE_PAUSED_TO_PLAYING)
    src->playing = TRUE;
  else if (transition == KRV_STATE_CHANGE_PLAYING_TO_PAUSED)
    src->playing = FALSE;
  g_cond_broadcast (&src->cond);
  gboolean live = src->live;
  KRV_OBJECT_UNLOCK (src);

  KrvStateChangeReturn ret =
      KRV_ELEMENT_CLASS (krvtest_seek_src_parent_class)->change_state (element, transition);
  // Just a plain success is replaced; a failure or an ASYNC result from the parent goes through
  // unchanged. A live source sends nothing before PLAYING, so nobody should wait for its first
  // buffer in PAUSED.
  if (ret == KRV_STATE_CHANGE_SUCCESS && live &&
      (transition == KRV_STATE_CHANGE_READY_TO_PAUSED ||
       transition == KRV_STATE_CHANGE_PLAYING_TO_PAUSED))
    ret = KRV_STATE_CHANGE_NO_PREROLL;
  return ret;
}

static void
seek_src_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvTestSeekSrc *src = (KrvTestSeekSrc *) object;
  if (prop_id == PROP_LIVE) {
    KRV_OBJECT_LOCK (src);
    src->live = g_value_get_boolean (value);
    KRV_OBJECT_UNLOCK (src);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
seek_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvTestSeekSrc *src = (KrvTestSeekSrc *) object;
  if (prop_id == PROP_LIVE) {
    KRV_OBJECT_LOCK (src);
    g_value_set_boolean (value, src->live);
    KRV_OBJECT_UNLOCK (src);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
seek_src_finalize (GObject *object)
{
  g_cond_clear (&((KrvTestSeekSrc *) object)->cond);
  G_OBJECT_CLASS (krvtest_seek_src_parent_class)->finalize (object);
}

static void
krvtest_seek_src_class_init (KrvTestSeekSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  gobject_class->set_property = seek_src_set_property;
  gobject_class->get_property = seek_src_get_property;
  gobject_class->finalize = seek_src_finalize;
  element_class->change_state = seek_src_change_state;

  g_object_class_install_property (
      gobject_class, PROP_LIVE,
      g_param_spec_boolean ("live", "Live", "Produce only while PLAYING, never preroll", FALSE,
                            G_PARAM_READWRITE));

  krv_element_class_set_details_simple (element_class, "Seek source", "Source/Test",
                                        "Numbered buffers from where a flushing seek says",
                                        "Korvid tests");
  KrvPadTemplate *templ = krv_static_pad_template_get (&seek_src_template);
  krv_element_class_add_pad_template (element_class, templ);
  krv_object_unref (templ);
}

static void
krvtest_seek_src_init (KrvTestSeekSrc *src)
{
  g_cond_init (&src->cond);
  src->srcpad = krv_pad_new_from_static_template (&seek_src_template, "src");
  // The pad callbacks find the source through this pointer, so it is set before the pad joins the
  // element and can be activated.
  krv_pad_set_element_private (src->srcpad, src);
  krv_pad_set_activatepush_function (src->srcpad, seek_src_activate_push);
  krv_pad_set_event_function (src->srcpad, seek_src_event);
  krv_element_add_pad (KRV_ELEMENT (src), src->srcpad);
  KRV_OBJECT_FLAG_SET (src, KRV_ELEMENT_IS_SOURCE);
}

gint
krvtest_seek_src_live_buffers (void)
{
  return g_atomic_int_get (&live_buffers);
}
