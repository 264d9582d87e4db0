/* Korvid: allocation trace (live counts and live instances per traced type) and the
 * event trace (time-stamped entries in a binary trace file). */
#ifndef __KRV_TRACE_H__
#define __KRV_TRACE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

/**
 * KrvAllocTraceFlags:
 * @KRV_ALLOC_TRACE_LIVE: count the live instances
 * @KRV_ALLOC_TRACE_MEM_LIVE: remember each live instance
 *
 * What the allocation trace records for a traced type.
 */
typedef enum {
  KRV_ALLOC_TRACE_LIVE = (1 << 0),
  KRV_ALLOC_TRACE_MEM_LIVE = (1 << 1)
} KrvAllocTraceFlags;

typedef struct _KrvAllocTrace KrvAllocTrace;
/**
 * KrvAllocTrace:
 * @name: the name of the traced type
 * @flags: the #KrvAllocTraceFlags in force, read and written atomically
 * @live: the number of live instances (with #KRV_ALLOC_TRACE_LIVE)
 * @mem_live: (element-type gpointer): the live instances (with
 *   #KRV_ALLOC_TRACE_MEM_LIVE)
 *
 * The allocation-trace record of one traced type, kept for the life of the
 * process. @live and @mem_live are guarded by the trace mutex.
 */
struct _KrvAllocTrace {
  gchar *name;
  gint flags;
  gint live;
  GSList *mem_live;
};

typedef struct _KrvTraceEntry KrvTraceEntry;
/**
 * KrvTraceEntry:
 * @timestamp: when the entry was added, in processor ticks (or monotonic
 *   nanoseconds where there is no tick counter)
 * @sequence: the caller's sequence number
 * @data: the caller's data
 * @message: the caller's message, NUL-terminated and cut to fit
 *
 * One record of the event-trace file: 128 bytes in the machine's byte order.
 */
struct _KrvTraceEntry {
  gint64 timestamp;
  guint32 sequence;
  guint32 data;
  gchar message[112];
};

typedef struct _KrvTrace KrvTrace;
/**
 * KrvTrace:
 *
 * An event trace: time-stamped entries buffered and written to a binary
 * trace file. Its fields are private. Not locked: one thread writes a trace.
 */
struct _KrvTrace {
  /*< private >*/
  gchar *filename;
  int fd;
  KrvTraceEntry *buf;
  gint bufsize;
  gint bufoffset;
};

/* The allocation-trace switch; initialisation clears it. */
extern gint _krv_trace_on;
/* Guards the live counts and remembered instances of every record. */
extern GMutex _krv_trace_mutex;

/**
 * krv_trace_new: (skip)
 * @filename: (type filename): the trace file, created or truncated (mode 0600)
 * @size: how many entries the buffer holds, at least 1
 *
 * Opens an event trace; for C debugging code (a trace is a handle on an open
 * file, not a value bindings can copy).
 *
 * Returns: (nullable): a new trace (free with krv_trace_destroy()), or %NULL
 *   when the file cannot be opened or the buffer allocated
 */
KrvTrace *krv_trace_new (const gchar *filename, gint size);
/**
 * krv_trace_destroy:
 * @trace: (transfer full): a trace
 *
 * Writes the buffered entries, closes the file and frees the trace; it stops
 * being the default trace.
 */
void krv_trace_destroy (KrvTrace *trace);
/**
 * krv_trace_flush:
 * @trace: (nullable): a trace, or %NULL for the default trace
 *
 * Writes the buffered entries to the file as binary records. After a failed
 * write (a warning) the entries stay buffered.
 */
void krv_trace_flush (KrvTrace *trace);
/**
 * krv_trace_text_flush:
 * @trace: (nullable): a trace, or %NULL for the default trace
 *
 * Writes the buffered entries to the file as text lines ("timestamp sequence
 * data message").
 */
void krv_trace_text_flush (KrvTrace *trace);
/**
 * krv_trace_set_default:
 * @trace: (transfer none): a trace; it stays the caller's
 *
 * Makes @trace the one functions given %NULL write to.
 */
void krv_trace_set_default (KrvTrace *trace);
/* Adds an entry (trace NULL: the default one) and writes it out; a full buffer
 * drops it. Use krv_trace_add_entry(). */
void _krv_trace_add_entry (KrvTrace *trace, guint32 seq, guint32 data, const gchar *msg);
/**
 * krv_trace_read_tsc:
 * @dst: (out): receives the processor's tick counter (or monotonic
 *   nanoseconds where there is none)
 */
void krv_trace_read_tsc (gint64 *dst);

/**
 * krv_trace_add_entry:
 * @trace: (nullable): a #KrvTrace, or %NULL for the default trace
 * @seq: a sequence number
 * @data: a number
 * @msg: (nullable): a message, cut to 111 bytes
 *
 * Adds a time-stamped entry to the trace and writes it out, only while the
 * trace switch is on.
 */
#define krv_trace_add_entry(trace, seq, data, msg)                               \
  G_STMT_START {                                                                 \
    if (_krv_trace_on)                                                           \
      _krv_trace_add_entry (trace, (guint32) (seq), (guint32) (data), msg);      \
  } G_STMT_END

/**
 * krv_alloc_trace_available:
 *
 * Tells whether the library was built with the allocation trace.
 *
 * Returns: %TRUE: the allocation trace is built in
 */
gboolean krv_alloc_trace_available (void);
/**
 * krv_alloc_trace_list:
 *
 * Gets the allocation-trace records of every traced type.
 *
 * Returns: (transfer none) (element-type KrvAllocTrace): the records
 *   themselves, newest first; not a copy
 */
const GList *krv_alloc_trace_list (void);
/**
 * krv_alloc_trace_live_all:
 *
 * Counts the live instances of every traced type.
 *
 * Returns: the sum of the live counts of every record
 */
int krv_alloc_trace_live_all (void);
/**
 * krv_alloc_trace_print_all:
 *
 * Prints every record, by name, with g_print().
 */
void krv_alloc_trace_print_all (void);
/**
 * krv_alloc_trace_print_live:
 *
 * Prints the records with live instances, by name, with g_print().
 */
void krv_alloc_trace_print_live (void);
/**
 * krv_alloc_trace_set_flags_all:
 * @flags: what to record
 *
 * Sets the flags of every record, and of those registered later.
 */
void krv_alloc_trace_set_flags_all (KrvAllocTraceFlags flags);
/**
 * krv_alloc_trace_get:
 * @name: the name of a traced type
 *
 * Looks the allocation-trace record of a type up by name.
 *
 * Returns: (transfer none) (nullable): the record of that name, kept for the
 *   life of the process, or %NULL
 */
KrvAllocTrace *krv_alloc_trace_get (const gchar *name);
/**
 * krv_alloc_trace_print:
 * @trace: a record
 *
 * Prints the record's live count and, with #KRV_ALLOC_TRACE_MEM_LIVE, its live
 * instances, with g_print().
 */
void krv_alloc_trace_print (const KrvAllocTrace *trace);
/**
 * krv_alloc_trace_set_flags:
 * @trace: a record
 * @flags: what to record
 *
 * Sets what the record records; safe while other threads allocate.
 */
void krv_alloc_trace_set_flags (KrvAllocTrace *trace, KrvAllocTraceFlags flags);

/* A new record, kept for the life of the process. */
KrvAllocTrace *_krv_alloc_trace_register (const gchar *name);

/* Bookkeeping for the traced types: costs one test of the record's flags when the
 * record is not traced. The flags are read atomically, since they may be changed
 * while other threads allocate. */
void _krv_alloc_trace_record_new (KrvAllocTrace *trace, gpointer mem);
void _krv_alloc_trace_record_free (KrvAllocTrace *trace, gpointer mem);
/**
 * krv_alloc_trace_new:
 * @trace: a #KrvAllocTrace
 * @mem: the new instance
 *
 * Records a new instance of a traced type; costs one atomic read when the
 * record traces nothing.
 */
#define krv_alloc_trace_new(trace, mem)                                          \
  G_STMT_START {                                                                 \
    if (G_UNLIKELY (g_atomic_int_get (&(trace)->flags)))                         \
      _krv_alloc_trace_record_new (trace, mem);                                  \
  } G_STMT_END
/**
 * krv_alloc_trace_free:
 * @trace: a #KrvAllocTrace
 * @mem: the instance going away
 *
 * Records that an instance of a traced type goes; costs one atomic read when
 * the record traces nothing.
 */
#define krv_alloc_trace_free(trace, mem)                                         \
  G_STMT_START {                                                                 \
    if (G_UNLIKELY (g_atomic_int_get (&(trace)->flags)))                         \
      _krv_alloc_trace_record_free (trace, mem);                                 \
  } G_STMT_END

KRV_END_DECLS

#endif /* __KRV_TRACE_H__ */
