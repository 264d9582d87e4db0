/* Korvid: graph dumps of bins in the dot language, written to the directory that
 * KRV_DEBUG_DUMP_DOT_DIR names (nothing is written without it). */
#ifndef __KRV_DEBUG_UTILS_H__
#define __KRV_DEBUG_UTILS_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvbin.h>

KRV_BEGIN_DECLS

typedef enum {
  KRV_DEBUG_GRAPH_SHOW_MEDIA_TYPE = (1 << 0),
  KRV_DEBUG_GRAPH_SHOW_CAPS_DETAILS = (1 << 1),
  KRV_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS = (1 << 2),
  KRV_DEBUG_GRAPH_SHOW_STATES = (1 << 3),
  KRV_DEBUG_GRAPH_SHOW_ALL = ((1 << 4) - 1) /*< nick=all >*/
} KrvDebugGraphDetails;

/* The file is the dump directory, then file_name (or the application's name) with
 * ".dot" appended; path separators and ".." in file_name are replaced by "_". */
void _krv_debug_bin_to_dot_file (KrvBin *bin, KrvDebugGraphDetails details,
                                 const gchar *file_name);
/* The same, the name prefixed with the time since logging started. */
void _krv_debug_bin_to_dot_file_with_ts (KrvBin *bin, KrvDebugGraphDetails details,
                                         const gchar *file_name);

#define KRV_DEBUG_BIN_TO_DOT_FILE(bin, details, file_name)                      \
  _krv_debug_bin_to_dot_file (bin, details, file_name)
#define KRV_DEBUG_BIN_TO_DOT_FILE_WITH_TS(bin, details, file_name)              \
  _krv_debug_bin_to_dot_file_with_ts (bin, details, file_name)

KRV_END_DECLS

#endif /* __KRV_DEBUG_UTILS_H__ */
