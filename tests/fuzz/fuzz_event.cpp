// Event and message structures from text: byte 0 picks an event or message type,
// the rest is a structure text. The structure becomes that event's or message's
// own, and every parse function for the type reads it: fields that are missing
// or of the wrong type must be reported (a critical at most), never crash or leak.
#include <korvid/korvid.h>

#include <stdint.h>
#include <string.h>

#include <initializer_list>

// Turns each input into one event or message and runs the matching parse functions over it twice,
// first on the object and then on a copy. LLVMFuzzerTestOneInput builds the structure, picks the
// type from the two tables and hands the object to read_event or read_message, which switch on its
// type. The parsed values are not checked; what counts is that the calls return and that whatever
// they hand over is freed. This handler drops log output, so complaints about bad fields stay
// silent.
static void
quiet_log (const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

// libFuzzer calls this once, before the first input. The handlers are installed after krv_init, so
// they are the ones in force when inputs run.
extern "C" int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
  krv_init (argc, argv);
  g_log_set_default_handler (quiet_log, NULL);
  // GLib passes a message to a domain's handler only when the handler's mask has all of the
  // message's level bits, so the fatal and recursion flags have to be in the mask beside the plain
  // levels.
  for (const char *domain : {"Korvid", "GLib", "GLib-GObject"})
    g_log_set_handler (domain, (GLogLevelFlags) (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                 G_LOG_FLAG_RECURSION),
                       quiet_log, NULL);
  return 0;
}

// The position in this table is part of the input format. Adding, removing or moving an entry
// changes which type the first byte of a saved input selects, for messages too, since they are
// numbered after the events.
static const KrvEventType kEvents[] = {
  KRV_EVENT_FLUSH_START, KRV_EVENT_FLUSH_STOP, KRV_EVENT_EOS,     KRV_EVENT_NEWSEGMENT,
  KRV_EVENT_TAG,         KRV_EVENT_BUFFERSIZE, KRV_EVENT_SINK_MESSAGE, KRV_EVENT_QOS,
  KRV_EVENT_SEEK,        KRV_EVENT_NAVIGATION, KRV_EVENT_LATENCY, KRV_EVENT_STEP,
  KRV_EVENT_CUSTOM_UPSTREAM, KRV_EVENT_CUSTOM_BOTH,
};
static const size_t kNumEvents = sizeof (kEvents) / sizeof (kEvents[0]);

// Most outputs start uninitialised because nothing here reads them, so a parse that leaves them
// unset does no harm. Pointers that are tested afterwards must start as NULL. Types without a
// case, such as flush, EOS, navigation and the custom ones, are still built, copied and freed.
static void
read_event (KrvEvent *event)
{
  gboolean b1, b2;
  gdouble d1, d2;
  gint64 i1, i2, i3;
  guint64 u1;
  KrvFormat format;
  switch (KRV_EVENT_TYPE (event)) {
    case KRV_EVENT_NEWSEGMENT:
      krv_event_parse_new_segment (event, &b1, &d1, &format, &i1, &i2, &i3);
      krv_event_parse_new_segment_full (event, &b1, &d1, &d2, &format, &i1, &i2, &i3);
      break;
    case KRV_EVENT_TAG: {
      KrvTagList *list = NULL;
      krv_event_parse_tag (event, &list);
      // The list is only looked at and not freed, unlike the lists read_message gets.
      if (list)
        krv_tag_list_is_empty (list);
      break;
    }
    case KRV_EVENT_BUFFERSIZE:
      krv_event_parse_buffer_size (event, &format, &i1, &i2, &b1);
      break;
    case KRV_EVENT_SINK_MESSAGE: {
      KrvMessage *msg = NULL;
      krv_event_parse_sink_message (event, &msg);
      // The message comes with a reference that the caller must drop, or each such input would
      // leak one.
      if (msg)
        krv_message_unref (msg);
      break;
    }
    case KRV_EVENT_QOS: {
      KrvQOSType type;
      KrvClockTimeDiff diff;
      KrvClockTime ts;
      krv_event_parse_qos (event, &d1, &diff, &ts);
      krv_event_parse_qos_full (event, &type, &d1, &diff, &ts);
      break;
    }
    case KRV_EVENT_SEEK: {
      KrvSeekFlags flags;
      KrvSeekType t1, t2;
      krv_event_parse_seek (event, &d1, &format, &flags, &t1, &i1, &t2, &i2);
      break;
    }
    case KRV_EVENT_LATENCY:
      krv_event_parse_latency (event, &u1);
      break;
    case KRV_EVENT_STEP:
      krv_event_parse_step (event, &format, &u1, &d1, &b1, &b2);
      break;
    default:
      break;
  }
}

// Indexed by what is left of the pick after the events are subtracted, so the order matters here
// as it does in kEvents.
static const KrvMessageType kMessages[] = {
  KRV_MESSAGE_EOS,          KRV_MESSAGE_ERROR,         KRV_MESSAGE_WARNING,
  KRV_MESSAGE_INFO,         KRV_MESSAGE_TAG,           KRV_MESSAGE_BUFFERING,
  KRV_MESSAGE_STATE_CHANGED, KRV_MESSAGE_STEP_DONE,    KRV_MESSAGE_CLOCK_PROVIDE,
  KRV_MESSAGE_CLOCK_LOST,   KRV_MESSAGE_NEW_CLOCK,     KRV_MESSAGE_STRUCTURE_CHANGE,
  KRV_MESSAGE_STREAM_STATUS, KRV_MESSAGE_APPLICATION,  KRV_MESSAGE_ELEMENT,
  KRV_MESSAGE_SEGMENT_START, KRV_MESSAGE_SEGMENT_DONE, KRV_MESSAGE_DURATION,
  KRV_MESSAGE_ASYNC_START,  KRV_MESSAGE_REQUEST_STATE, KRV_MESSAGE_STEP_START,
  KRV_MESSAGE_QOS,          KRV_MESSAGE_PROGRESS,
};
static const size_t kNumMessages = sizeof (kMessages) / sizeof (kMessages[0]);

// Follows the same rules as read_event: plain outputs may stay unset, while strings, errors, lists
// and pads that are handed over start as NULL and are released in their case. Clocks and owners
// are neither read nor released.
static void
read_message (KrvMessage *message)
{
  gboolean b1, b2, b3;
  gdouble d1;
  gint i1, i2, i3;
  gint64 l1;
  guint64 u1, u2, u3, u4;
  KrvFormat format;
  KrvState s1, s2, s3;
  KrvClock *clock;
  KrvElement *owner;
  switch (KRV_MESSAGE_TYPE (message)) {
    case KRV_MESSAGE_ERROR:
    case KRV_MESSAGE_WARNING:
    case KRV_MESSAGE_INFO: {
      GError *error = NULL;
      gchar *debug = NULL;
      if (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_ERROR)
        krv_message_parse_error (message, &error, &debug);
      else if (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_WARNING)
        krv_message_parse_warning (message, &error, &debug);
      else
        krv_message_parse_info (message, &error, &debug);
      // g_error_free does not accept NULL, so a parse that set no error must skip it; g_free takes
      // NULL and needs no test.
      if (error)
        g_error_free (error);
      g_free (debug);
      break;
    }
    case KRV_MESSAGE_TAG: {
      KrvTagList *list = NULL;
      KrvPad *pad = NULL;
      /* a copy of whatever structure the message has, a tag list or not */
      krv_message_parse_tag (message, &list);
      if (list)
        krv_structure_free ((KrvStructure *) list);
      // The first list is already freed. Without this reset, a second parse that sets nothing
      // would leave the old pointer behind and it would be freed again.
      list = NULL;
      krv_message_parse_tag_full (message, &pad, &list);
      if (list)
        krv_structure_free ((KrvStructure *) list);
      if (pad)
        g_object_unref (pad);
      break;
    }
    case KRV_MESSAGE_BUFFERING: {
      KrvBufferingMode mode;
      krv_message_parse_buffering (message, &i1);
      krv_message_parse_buffering_stats (message, &mode, &i1, &i2, &l1);
      break;
    }
    case KRV_MESSAGE_STATE_CHANGED:
      krv_message_parse_state_changed (message, &s1, &s2, &s3);
      break;
    case KRV_MESSAGE_STEP_DONE:
      krv_message_parse_step_done (message, &format, &u1, &d1, &b1, &b2, &u2, &b3);
      break;
    case KRV_MESSAGE_CLOCK_PROVIDE:
      krv_message_parse_clock_provide (message, &clock, &b1);
      break;
    case KRV_MESSAGE_CLOCK_LOST:
      krv_message_parse_clock_lost (message, &clock);
      break;
    case KRV_MESSAGE_NEW_CLOCK:
      krv_message_parse_new_clock (message, &clock);
      break;
    case KRV_MESSAGE_STRUCTURE_CHANGE: {
      KrvStructureChangeType type;
      krv_message_parse_structure_change (message, &type, &owner, &b1);
      break;
    }
    case KRV_MESSAGE_STREAM_STATUS: {
      KrvStreamStatusType type;
      krv_message_parse_stream_status (message, &type, &owner);
      krv_message_get_stream_status_object (message);
      break;
    }
    case KRV_MESSAGE_SEGMENT_START:
      krv_message_parse_segment_start (message, &format, &l1);
      break;
    case KRV_MESSAGE_SEGMENT_DONE:
      krv_message_parse_segment_done (message, &format, &l1);
      break;
    case KRV_MESSAGE_DURATION:
      krv_message_parse_duration (message, &format, &l1);
      break;
    case KRV_MESSAGE_ASYNC_START:
      krv_message_parse_async_start (message, &b1);
      break;
    case KRV_MESSAGE_REQUEST_STATE:
      krv_message_parse_request_state (message, &s1);
      break;
    case KRV_MESSAGE_STEP_START:
      krv_message_parse_step_start (message, &b1, &format, &u1, &d1, &b2, &b3);
      break;
    // Three parse functions read different parts of the same message; reusing u1 and u2 is fine
    // because the earlier values are not needed.
    case KRV_MESSAGE_QOS:
      krv_message_parse_qos (message, &b1, &u1, &u2, &u3, &u4);
      krv_message_parse_qos_values (message, &l1, &d1, &i3);
      krv_message_parse_qos_stats (message, &format, &u1, &u2);
      break;
    case KRV_MESSAGE_PROGRESS: {
      KrvProgressType type;
      gchar *code = NULL, *text = NULL;
      krv_message_parse_progress (message, &type, &code, &text);
      g_free (code);
      g_free (text);
      break;
    }
    // EOS, application and element messages end up here and are only built, copied and freed.
    default:
      break;
  }
}

// An empty input has no type byte, and text that does not parse as a structure ends the run before
// a type is picked.
extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  // The input has no terminating zero, so the parser gets a terminated copy. A zero byte inside
  // the input ends the text early, and a one-byte input gives an empty text.
  gchar *text = g_strndup ((const gchar *) data + 1, size - 1);
  KrvStructure *s = krv_structure_from_string (text, NULL);
  g_free (text);
  if (s == NULL)
    return 0;

  // With 14 events and 23 messages the pick is the byte modulo 37. Byte 40 gives 3, the
  // new-segment event; byte 16 gives 16 - 14 = 2 in kMessages, a warning.
  size_t pick = data[0] % (kNumEvents + kNumMessages);
  if (pick < kNumEvents) {
    // The structure belongs to the event from here on, so it is not freed separately.
    KrvEvent *event = krv_event_new_custom (kEvents[pick], s);
    if (event) {
      read_event (event);
      /* a writable copy reads the same */
      KrvEvent *copy = KRV_EVENT_CAST (krv_mini_object_copy (KRV_MINI_OBJECT_CAST (event)));
      read_event (copy);
      krv_event_unref (copy);
      krv_event_unref (event);
    }
  } else {
    // The message is created without a source object, so the parse functions have to cope with
    // NULL there.
    KrvMessage *message = krv_message_new_custom (kMessages[pick - kNumEvents], NULL, s);
    if (message) {
      read_message (message);
      // The copy is read while the original is still alive, then each drops its own reference.
      KrvMessage *copy = KRV_MESSAGE_CAST (krv_mini_object_copy (KRV_MINI_OBJECT_CAST (message)));
      read_message (copy);
      krv_message_unref (copy);
      krv_message_unref (message);
    }
  }
  return 0;
}
