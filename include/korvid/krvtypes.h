/* Korvid: forward declarations of the element-graph types, which refer to each other, and
 * the enumerations that more than one of their headers uses. */
#ifndef __KRV_TYPES_H__
#define __KRV_TYPES_H__

#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

typedef struct _KrvPad KrvPad;
typedef struct _KrvPadClass KrvPadClass;
typedef struct _KrvPadTemplate KrvPadTemplate;
typedef struct _KrvPadTemplateClass KrvPadTemplateClass;
typedef struct _KrvElement KrvElement;
typedef struct _KrvElementClass KrvElementClass;
typedef struct _KrvBin KrvBin;
typedef struct _KrvBinClass KrvBinClass;

/**
 * KrvState:
 * @KRV_STATE_VOID_PENDING: no state pending (also: no state at all)
 * @KRV_STATE_NULL: the initial state; the element holds no resources
 * @KRV_STATE_READY: resources allocated, no stream open
 * @KRV_STATE_PAUSED: the stream is open and prerolled; the clock stands still
 * @KRV_STATE_PLAYING: the clock runs and data flows
 *
 * The states of an element; state-change messages carry them too.
 */
typedef enum {
  KRV_STATE_VOID_PENDING = 0,
  KRV_STATE_NULL = 1,
  KRV_STATE_READY = 2,
  KRV_STATE_PAUSED = 3,
  KRV_STATE_PLAYING = 4
} KrvState;

/**
 * KrvPadDirection:
 * @KRV_PAD_UNKNOWN: the direction is not known
 * @KRV_PAD_SRC: a source pad: data leaves the element through it
 * @KRV_PAD_SINK: a sink pad: data enters the element through it
 *
 * The direction of a pad.
 */
typedef enum {
  KRV_PAD_UNKNOWN,
  KRV_PAD_SRC,
  KRV_PAD_SINK
} KrvPadDirection;

KRV_END_DECLS

#endif /* __KRV_TYPES_H__ */
