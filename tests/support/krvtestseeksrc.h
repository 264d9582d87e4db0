/* Test support: a source that handles flushing seeks (for the soak test and any
 * suite that seeks a real pipeline).
 *
 * KrvTestSeekSrc: one always "src" pad (caps ANY). Activated in push mode it starts a
 * task that pushes 16-byte buffers numbered from 0 (offset = number) as fast as the
 * peer takes them, after a new segment. A seek event with the FLUSH flag and a SET
 * start restarts the stream at that number: flush-start, the task paused, flush-stop,
 * a new segment, the task started again. Other events are refused.
 * With "live" TRUE (default FALSE) it produces only while PLAYING, about one buffer
 * each half millisecond, and its READY->PAUSED and PLAYING->PAUSED return NO_PREROLL.
 * Every buffer it made that is still alive is counted process-wide
 * (krvtest_seek_src_live_buffers), so a test can see that none are kept. */
#ifndef KRV_TEST_SEEKSRC_H
#define KRV_TEST_SEEKSRC_H

#include <korvid/korvid.h>

G_BEGIN_DECLS

GType krvtest_seek_src_get_type (void);
#define KRVTEST_TYPE_SEEK_SRC (krvtest_seek_src_get_type ())

/* Buffers made by any seek source and not yet freed. */
gint krvtest_seek_src_live_buffers (void);

G_END_DECLS

#endif
