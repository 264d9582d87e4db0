/* Korvid: allocation trace (live counts and live instances per traced type) and the
 * event trace (time-stamped entries in a binary trace file). */
#ifndef __KRV_TRACE_H__
#define __KRV_TRACE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

typedef enum {
  KRV_ALLOC_TRACE_LIVE = (1 << 0),
  KRV_ALLOC_TRACE_MEM_LIVE = (1 << 1)
} KrvAllocTraceFlags;

typedef struct _KrvAllocTrace KrvAllocTrace;
struct _KrvAllocTrace {
  gchar *name;
  gint flags;
  gint live;
  GSList *mem_live;
};

typedef struct _KrvTraceEntry KrvTraceEntry;
/* One record of the trace file: 128 bytes in the machine's byte order. */
struct _KrvTraceEntry {
  gint64 timestamp;
  guint32 sequence;
  guint32 data;
  gchar message[112];
};

typedef struct _KrvTrace KrvTrace;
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

KrvTrace *krv_trace_new (const gchar *filename, gint size);
void krv_trace_destroy (KrvTrace *trace);
void krv_trace_flush (KrvTrace *trace);
void krv_trace_text_flush (KrvTrace *trace);
void krv_trace_set_default (KrvTrace *trace);
void _krv_trace_add_entry (KrvTrace *trace, guint32 seq, guint32 data, const gchar *msg);
void krv_trace_read_tsc (gint64 *dst);

/* Adds an entry only while the switch is on. */
#define krv_trace_add_entry(trace, seq, data, msg)                               \
  G_STMT_START {                                                                 \
    if (_krv_trace_on)                                                           \
      _krv_trace_add_entry (trace, (guint32) (seq), (guint32) (data), msg);      \
  } G_STMT_END

gboolean krv_alloc_trace_available (void);
/* The records themselves, newest first; not a copy. */
const GList *krv_alloc_trace_list (void);
int krv_alloc_trace_live_all (void);
void krv_alloc_trace_print_all (void);
void krv_alloc_trace_print_live (void);
void krv_alloc_trace_set_flags_all (KrvAllocTraceFlags flags);
KrvAllocTrace *krv_alloc_trace_get (const gchar *name);
void krv_alloc_trace_print (const KrvAllocTrace *trace);
void krv_alloc_trace_set_flags (KrvAllocTrace *trace, KrvAllocTraceFlags flags);

/* A new record, kept for the life of the process. */
KrvAllocTrace *_krv_alloc_trace_register (const gchar *name);

/* Bookkeeping for the traced types: costs one test of the record's flags when the
 * record is not traced. The flags are read atomically, since they may be changed
 * while other threads allocate. */
void _krv_alloc_trace_record_new (KrvAllocTrace *trace, gpointer mem);
void _krv_alloc_trace_record_free (KrvAllocTrace *trace, gpointer mem);
#define krv_alloc_trace_new(trace, mem)                                          \
  G_STMT_START {                                                                 \
    if (G_UNLIKELY (g_atomic_int_get (&(trace)->flags)))                         \
      _krv_alloc_trace_record_new (trace, mem);                                  \
  } G_STMT_END
#define krv_alloc_trace_free(trace, mem)                                         \
  G_STMT_START {                                                                 \
    if (G_UNLIKELY (g_atomic_int_get (&(trace)->flags)))                         \
      _krv_alloc_trace_record_free (trace, mem);                                 \
  } G_STMT_END

KRV_END_DECLS

#endif /* __KRV_TRACE_H__ */
