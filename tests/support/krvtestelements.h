/* Test support: small real elements for the element, bin and pipeline suites.
 *
 * All are GObject subclasses of KrvElement with static pad templates; make them with
 * krvtest_element_new (type, name) (a floating reference, like any new element).
 *
 * - KrvTestBare: the smallest concrete element: no pads, no templates, no details;
 *   for tests that need an element only as a parent, an owner or a message source.
 *
 * - KrvTestCountingSrc: one always "src" pad (caps ANY). Activated in push mode it
 *   starts a task that pushes buffers of 4 bytes holding the buffer number (host
 *   order, offset = number, starting at 0) until "num-buffers" have gone (then it
 *   pushes end-of-stream and pauses), or forever with -1 (the default). A failed push
 *   pauses the task too. Properties: "num-buffers" (int, read/write), "pushed" (int,
 *   read-only: buffers pushed so far), "last-flow" (KrvFlowReturn as int, read-only).
 *   Its pad answers a position query in KRV_FORMAT_DEFAULT with the count pushed.
 *   The class has details set and is flagged KRV_ELEMENT_IS_SOURCE.
 *
 * - KrvTestSink: one always "sink" pad (caps ANY). Counts buffers and events; posts
 *   end-of-stream on its bus when it receives it. With "async" TRUE (default FALSE)
 *   its READY->PAUSED returns ASYNC and posts async-start; the first buffer (or
 *   end-of-stream) in that state commits PAUSED with krv_element_continue_state and
 *   posts async-done. Properties: "async" (bool), "buffers" (int, read-only), "events"
 *   (int, read-only), "eos" (bool, read-only), "fail-transition" (KrvStateChange as
 *   int; the change-state returns FAILURE for that transition; 0 = none).
 *   Flagged KRV_ELEMENT_IS_SINK.
 *
 * - KrvTestPassThrough: always "sink" and "src" pads (caps ANY); pushes every buffer
 *   it gets downstream unchanged, forwards events with krv_pad_event_default and
 *   proxies caps. Property "buffers" (int, read-only).
 *
 * - KrvTestRequester: a request template "sink_%d" (sink) and an always "src" pad.
 *   request_new_pad makes a pad from the template, named as asked or "sink_<n>" with
 *   the next free number, and adds it; release_pad removes it. Property "requested"
 *   (int, read-only: pads requested and not yet released).
 */
#ifndef KRV_TEST_ELEMENTS_H
#define KRV_TEST_ELEMENTS_H

#include <korvid/korvid.h>
#include <korvid/krvelement.h>
#include <korvid/krvpad.h>

G_BEGIN_DECLS

GType krvtest_bare_get_type (void);
GType krvtest_counting_src_get_type (void);
GType krvtest_sink_get_type (void);
GType krvtest_pass_through_get_type (void);
GType krvtest_requester_get_type (void);

#define KRVTEST_TYPE_BARE (krvtest_bare_get_type ())
#define KRVTEST_TYPE_COUNTING_SRC (krvtest_counting_src_get_type ())
#define KRVTEST_TYPE_SINK (krvtest_sink_get_type ())
#define KRVTEST_TYPE_PASS_THROUGH (krvtest_pass_through_get_type ())
#define KRVTEST_TYPE_REQUESTER (krvtest_requester_get_type ())

/* A new floating element of `type` named `name` (NULL: the object's default name). */
KrvElement *krvtest_element_new (GType type, const gchar *name);

/* Reads an int property (the counters above). */
gint krvtest_element_get_int (KrvElement *element, const gchar *property);

G_END_DECLS

#endif
