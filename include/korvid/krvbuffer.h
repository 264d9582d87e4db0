/* Korvid: buffers, the units of media data that flow through pads. */
#ifndef __KRV_BUFFER_H__
#define __KRV_BUFFER_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvminiobject.h>
#include <korvid/krvclock.h>
#include <korvid/krvcaps.h>

KRV_BEGIN_DECLS

typedef struct _KrvBuffer KrvBuffer;
typedef struct _KrvBufferClass KrvBufferClass;

#define KRV_TYPE_BUFFER (krv_buffer_get_type ())
#define KRV_IS_BUFFER(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_BUFFER))
#define KRV_IS_BUFFER_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_BUFFER))
#define KRV_BUFFER_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_BUFFER, KrvBufferClass))
#define KRV_BUFFER(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_BUFFER, KrvBuffer))
#define KRV_BUFFER_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_BUFFER, KrvBufferClass))
#define KRV_BUFFER_CAST(obj) ((KrvBuffer *) (obj))

/* Field accessors */
#define KRV_BUFFER_FLAGS(buf) KRV_MINI_OBJECT_FLAGS (buf)
#define KRV_BUFFER_FLAG_IS_SET(buf, flag) KRV_MINI_OBJECT_FLAG_IS_SET (buf, flag)
#define KRV_BUFFER_FLAG_SET(buf, flag) KRV_MINI_OBJECT_FLAG_SET (buf, flag)
#define KRV_BUFFER_FLAG_UNSET(buf, flag) KRV_MINI_OBJECT_FLAG_UNSET (buf, flag)
#define KRV_BUFFER_DATA(buf) (KRV_BUFFER_CAST (buf)->data)
#define KRV_BUFFER_SIZE(buf) (KRV_BUFFER_CAST (buf)->size)
#define KRV_BUFFER_TIMESTAMP(buf) (KRV_BUFFER_CAST (buf)->timestamp)
#define KRV_BUFFER_DURATION(buf) (KRV_BUFFER_CAST (buf)->duration)
#define KRV_BUFFER_CAPS(buf) (KRV_BUFFER_CAST (buf)->caps)
#define KRV_BUFFER_OFFSET(buf) (KRV_BUFFER_CAST (buf)->offset)
#define KRV_BUFFER_OFFSET_END(buf) (KRV_BUFFER_CAST (buf)->offset_end)
#define KRV_BUFFER_MALLOCDATA(buf) (KRV_BUFFER_CAST (buf)->malloc_data)
#define KRV_BUFFER_FREE_FUNC(buf) (KRV_BUFFER_CAST (buf)->free_func)

/* The offset value that means none. */
#define KRV_BUFFER_OFFSET_NONE ((guint64) -1)
#define KRV_BUFFER_DURATION_IS_VALID(buffer) (KRV_CLOCK_TIME_IS_VALID (KRV_BUFFER_DURATION (buffer)))
#define KRV_BUFFER_TIMESTAMP_IS_VALID(buffer) (KRV_CLOCK_TIME_IS_VALID (KRV_BUFFER_TIMESTAMP (buffer)))
#define KRV_BUFFER_OFFSET_IS_VALID(buffer) (KRV_BUFFER_OFFSET (buffer) != KRV_BUFFER_OFFSET_NONE)
#define KRV_BUFFER_OFFSET_END_IS_VALID(buffer) (KRV_BUFFER_OFFSET_END (buffer) != KRV_BUFFER_OFFSET_NONE)
#define KRV_BUFFER_IS_DISCONT(buffer) (KRV_BUFFER_FLAG_IS_SET (buffer, KRV_BUFFER_FLAG_DISCONT))

/* Stored in the mini-object flags word; the bits from KRV_BUFFER_FLAG_LAST
 * upwards are free for subclasses. */
typedef enum /*< flags >*/ {
  KRV_BUFFER_FLAG_READONLY = KRV_MINI_OBJECT_FLAG_READONLY,
  KRV_BUFFER_FLAG_MEDIA4 = KRV_MINI_OBJECT_FLAG_RESERVED1,
  KRV_BUFFER_FLAG_PREROLL = (KRV_MINI_OBJECT_FLAG_LAST << 0),
  KRV_BUFFER_FLAG_DISCONT = (KRV_MINI_OBJECT_FLAG_LAST << 1),
  KRV_BUFFER_FLAG_IN_CAPS = (KRV_MINI_OBJECT_FLAG_LAST << 2),
  KRV_BUFFER_FLAG_GAP = (KRV_MINI_OBJECT_FLAG_LAST << 3),
  KRV_BUFFER_FLAG_DELTA_UNIT = (KRV_MINI_OBJECT_FLAG_LAST << 4),
  KRV_BUFFER_FLAG_MEDIA1 = (KRV_MINI_OBJECT_FLAG_LAST << 5),
  KRV_BUFFER_FLAG_MEDIA2 = (KRV_MINI_OBJECT_FLAG_LAST << 6),
  KRV_BUFFER_FLAG_MEDIA3 = (KRV_MINI_OBJECT_FLAG_LAST << 7),
  KRV_BUFFER_FLAG_LAST = (KRV_MINI_OBJECT_FLAG_LAST << 8)
} KrvBufferFlag;

/* What krv_buffer_copy_metadata copies. */
typedef enum /*< flags >*/ {
  KRV_BUFFER_COPY_FLAGS = (1 << 0),
  KRV_BUFFER_COPY_TIMESTAMPS = (1 << 1),
  KRV_BUFFER_COPY_CAPS = (1 << 2)
} KrvBufferCopyFlags;

#define KRV_BUFFER_COPY_ALL \
  ((KrvBufferCopyFlags) (KRV_BUFFER_COPY_FLAGS | KRV_BUFFER_COPY_TIMESTAMPS | KRV_BUFFER_COPY_CAPS))

/* Fields may be changed only by the owner of the single reference. A sub-buffer
 * owns no memory (malloc_data is NULL) and keeps `parent` alive instead. */
struct _KrvBuffer {
  KrvMiniObject mini_object;

  /*< public >*/
  guint8 *data;
  guint size;

  KrvClockTime timestamp;
  KrvClockTime duration;

  KrvCaps *caps;

  guint64 offset;
  guint64 offset_end;

  guint8 *malloc_data;
  GFreeFunc free_func;

  KrvBuffer *parent;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING - 2];
};

struct _KrvBufferClass {
  KrvMiniObjectClass mini_object_class;
};

GType krv_buffer_get_type (void);

KrvBuffer *krv_buffer_new (void);
KrvBuffer *krv_buffer_new_and_alloc (guint size);
KrvBuffer *krv_buffer_try_new_and_alloc (guint size);

/* Reference counting and copy-on-write, through the mini-object base. */
static inline KrvBuffer *
krv_buffer_ref (KrvBuffer *buf)
{
  return (KrvBuffer *) krv_mini_object_ref (KRV_MINI_OBJECT_CAST (buf));
}

static inline void
krv_buffer_unref (KrvBuffer *buf)
{
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (buf));
}

/* A deep copy: new bytes and all metadata. */
static inline KrvBuffer *
krv_buffer_copy (const KrvBuffer *buf)
{
  return KRV_BUFFER_CAST (krv_mini_object_copy (KRV_MINI_OBJECT_CONST_CAST (buf)));
}

#define krv_buffer_is_writable(buf) krv_mini_object_is_writable (KRV_MINI_OBJECT_CAST (buf))
#define krv_buffer_make_writable(buf) \
  KRV_BUFFER_CAST (krv_mini_object_make_writable (KRV_MINI_OBJECT_CAST (buf)))

static inline void
krv_buffer_replace (KrvBuffer **obuf, KrvBuffer *nbuf)
{
  krv_mini_object_replace ((KrvMiniObject **) obuf, (KrvMiniObject *) nbuf);
}

gboolean krv_buffer_is_metadata_writable (KrvBuffer *buf);
/* Takes ownership of @buf: returns it, or a sub-buffer after dropping the reference. */
KrvBuffer *krv_buffer_make_metadata_writable (KrvBuffer *buf);

KrvCaps *krv_buffer_get_caps (KrvBuffer *buffer);
void krv_buffer_set_caps (KrvBuffer *buffer, KrvCaps *caps);

void krv_buffer_copy_metadata (KrvBuffer *dest, const KrvBuffer *src, KrvBufferCopyFlags flags);
void krv_buffer_stamp (KrvBuffer *dest, const KrvBuffer *src);

KrvBuffer *krv_buffer_create_sub (KrvBuffer *parent, guint offset, guint size);

gboolean krv_buffer_is_span_fast (KrvBuffer *buf1, KrvBuffer *buf2);
/* Span and merge leave the caller's references to buf1 and buf2 alone; join takes them. */
KrvBuffer *krv_buffer_span (KrvBuffer *buf1, guint32 offset, KrvBuffer *buf2, guint32 len);
KrvBuffer *krv_buffer_merge (KrvBuffer *buf1, KrvBuffer *buf2);
/* Takes ownership of @buf1 and @buf2, also when a check refuses them. */
KrvBuffer *krv_buffer_join (KrvBuffer *buf1, KrvBuffer *buf2);

/* GLib values holding buffers */
/* Token for token the definition in krvvalue.h, so either header may come first. */
#define KRV_VALUE_HOLDS_BUFFER(x) (G_VALUE_HOLDS ((x), krv_buffer_get_type ()))
#define krv_value_set_buffer(v, b) krv_value_set_mini_object ((v), KRV_MINI_OBJECT_CAST (b))
#define krv_value_take_buffer(v, b) krv_value_take_mini_object ((v), KRV_MINI_OBJECT_CAST (b))
#define krv_value_get_buffer(v) KRV_BUFFER_CAST (krv_value_get_mini_object (v))
#define krv_value_dup_buffer(v) KRV_BUFFER_CAST (krv_value_dup_mini_object (v))

KRV_END_DECLS

#endif /* __KRV_BUFFER_H__ */
