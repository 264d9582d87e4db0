/* Korvid: the default clock, on the machine's monotonic counter. */
#ifndef __KRV_SYSTEM_CLOCK_H__
#define __KRV_SYSTEM_CLOCK_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvclock.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_SYSTEM_CLOCK (krv_system_clock_get_type ())
#define KRV_SYSTEM_CLOCK(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_SYSTEM_CLOCK, KrvSystemClock))
#define KRV_SYSTEM_CLOCK_CAST(obj) ((KrvSystemClock *) (obj))
#define KRV_IS_SYSTEM_CLOCK(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_SYSTEM_CLOCK))
#define KRV_SYSTEM_CLOCK_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_SYSTEM_CLOCK, KrvSystemClockClass))
#define KRV_IS_SYSTEM_CLOCK_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_SYSTEM_CLOCK))
#define KRV_SYSTEM_CLOCK_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_SYSTEM_CLOCK, KrvSystemClockClass))

typedef struct _KrvSystemClock KrvSystemClock;
typedef struct _KrvSystemClockClass KrvSystemClockClass;
typedef struct _KrvSystemClockPrivate KrvSystemClockPrivate;

/**
 * KrvClockType:
 * @KRV_CLOCK_TYPE_REALTIME: wall-clock time, which may jump when the system
 *   time is set
 * @KRV_CLOCK_TYPE_MONOTONIC: the monotonic counter, which never jumps
 *
 * The time source of the system clock.
 */
typedef enum {
  KRV_CLOCK_TYPE_REALTIME = 0,
  KRV_CLOCK_TYPE_MONOTONIC = 1
} KrvClockType;

/**
 * KrvSystemClock:
 * @clock: the parent clock
 *
 * The default clock, on a time source of the machine. It blocks on entries
 * itself and calls asynchronous entries back from a thread of its own.
 */
/**
 * KrvSystemClock:clock-type:
 *
 * The time source (%KRV_CLOCK_TYPE_REALTIME by default).
 */
/* Locking: the object lock guards thread, stopping and the clock's entries. */
struct _KrvSystemClock {
  KrvClock clock;

  /*< private >*/
  GThread *thread;
  gboolean stopping;

  KrvSystemClockPrivate *priv;

  gpointer _krv_reserved[KRV_PADDING - 1];
};

/**
 * KrvSystemClockClass:
 * @parent_class: the parent class
 *
 * The class of the system clock.
 */
struct _KrvSystemClockClass {
  KrvClockClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * krv_system_clock_get_type:
 *
 * The type of the system clock.
 *
 * Returns: the #GType of #KrvSystemClock
 */
GType krv_system_clock_get_type (void);

/**
 * krv_system_clock_obtain:
 *
 * Gives the process-wide system clock, creating it on first use.
 * Thread-safe.
 *
 * Returns: (transfer full): a new reference to the system clock
 */
KrvClock *krv_system_clock_obtain (void);

KRV_END_DECLS

#endif /* __KRV_SYSTEM_CLOCK_H__ */
