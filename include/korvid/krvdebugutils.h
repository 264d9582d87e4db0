/* Korvid: graph dumps of bins in the dot language, written to the directory that
 * KRV_DEBUG_DUMP_DOT_DIR names (nothing is written without it). */
#ifndef __KRV_DEBUG_UTILS_H__
#define __KRV_DEBUG_UTILS_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvbin.h>

KRV_BEGIN_DECLS

/**
 * KrvDebugGraphDetails:
 * @KRV_DEBUG_GRAPH_SHOW_MEDIA_TYPE: label links with the media type of their caps
 * @KRV_DEBUG_GRAPH_SHOW_CAPS_DETAILS: label links with their whole caps
 * @KRV_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS: show the properties that differ
 *   from their defaults
 * @KRV_DEBUG_GRAPH_SHOW_STATES: show the elements' states
 * @KRV_DEBUG_GRAPH_SHOW_ALL: all of the above
 *
 * What a graph dump of a bin shows.
 */
typedef enum {
  KRV_DEBUG_GRAPH_SHOW_MEDIA_TYPE = (1 << 0),
  KRV_DEBUG_GRAPH_SHOW_CAPS_DETAILS = (1 << 1),
  KRV_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS = (1 << 2),
  KRV_DEBUG_GRAPH_SHOW_STATES = (1 << 3),
  KRV_DEBUG_GRAPH_SHOW_ALL = ((1 << 4) - 1) /*< nick=all >*/
} KrvDebugGraphDetails;

/**
 * _krv_debug_bin_to_dot_file:
 * @bin: the bin to draw
 * @details: what to show
 * @file_name: (nullable): the file's name without ".dot"
 *
 * Writes the bin's graph to the dump directory, if KRV_DEBUG_DUMP_DOT_DIR names
 * one; the file is @file_name (or the application's name) with ".dot"
 * appended, path separators and ".." replaced by "_". Use
 * KRV_DEBUG_BIN_TO_DOT_FILE().
 */
void _krv_debug_bin_to_dot_file (KrvBin *bin, KrvDebugGraphDetails details,
                                 const gchar *file_name);
/**
 * _krv_debug_bin_to_dot_file_with_ts:
 * @bin: the bin to draw
 * @details: what to show
 * @file_name: (nullable): the file's name without ".dot"
 *
 * As _krv_debug_bin_to_dot_file(), the name prefixed with the time since
 * logging started ("h.mm.ss.nnnnnnnnn-"). Use
 * KRV_DEBUG_BIN_TO_DOT_FILE_WITH_TS().
 */
void _krv_debug_bin_to_dot_file_with_ts (KrvBin *bin, KrvDebugGraphDetails details,
                                         const gchar *file_name);

/**
 * KRV_DEBUG_BIN_TO_DOT_FILE:
 * @bin: the #KrvBin to draw
 * @details: the #KrvDebugGraphDetails to show
 * @file_name: the file's name without ".dot"
 *
 * Writes a graph of the bin in the dot language to the directory that
 * KRV_DEBUG_DUMP_DOT_DIR names; nothing is written without it. Writes a file:
 * not from a streaming thread when that matters.
 */
#define KRV_DEBUG_BIN_TO_DOT_FILE(bin, details, file_name)                      \
  _krv_debug_bin_to_dot_file (bin, details, file_name)
/**
 * KRV_DEBUG_BIN_TO_DOT_FILE_WITH_TS:
 * @bin: the #KrvBin to draw
 * @details: the #KrvDebugGraphDetails to show
 * @file_name: the file's name without ".dot"
 *
 * As KRV_DEBUG_BIN_TO_DOT_FILE(), the file's name prefixed with the time
 * since logging started, so that successive dumps sort in order.
 */
#define KRV_DEBUG_BIN_TO_DOT_FILE_WITH_TS(bin, details, file_name)              \
  _krv_debug_bin_to_dot_file_with_ts (bin, details, file_name)

KRV_END_DECLS

#endif /* __KRV_DEBUG_UTILS_H__ */
