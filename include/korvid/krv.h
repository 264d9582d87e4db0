/* Korvid: initialisation, shutdown and version. */
#ifndef __KRV_H__
#define __KRV_H__

#include <glib.h>
#include <korvid/krvconfig.h>

/* Declares the process-wide calls: start-up, where krv_init_check can report failure through its
   result and `err`, then shutdown, version queries and the segtrap switch. */
KRV_BEGIN_DECLS

/**
 * krv_init:
 * @argc: (inout): the application's argument count
 * @argv: (inout) (array length=argc) (nullable): the application's
 *   arguments
 *
 * Initialises the library: parses and removes the `--krv-*` options from the
 * arguments, sets up debugging and loads the registry. Calling it again does
 * nothing. On a failure it prints the reason and exits the process; use
 * krv_init_check() to handle the failure instead. Call it from the main thread
 * before any other function of the library.
 */
void krv_init (int *argc, char **argv[]);
/**
 * krv_init_check:
 * @argc: (inout): the application's argument count
 * @argv: (inout) (array length=argc) (nullable): the application's
 *   arguments
 * @err: where a failure is reported
 *
 * Initialises the library as krv_init() does, but reports a failure instead of
 * exiting.
 *
 * Returns: %TRUE when the library is initialised
 */
gboolean krv_init_check (int *argc, char **argv[], GError **err);
/**
 * krv_is_initialized:
 *
 * Tells whether krv_init() or krv_init_check() has succeeded.
 *
 * Returns: %TRUE once the library is initialised
 */
gboolean krv_is_initialized (void);
/**
 * krv_init_get_option_group:
 *
 * Gives the library's command-line options as a group for the application's own
 * #GOptionContext; parsing the context initialises the library.
 *
 * Returns: (transfer full): a new option group
 */
GOptionGroup *krv_init_get_option_group (void);
/**
 * krv_deinit:
 *
 * Releases what the library holds for the whole process (the registry, the
 * system clock, the classes it keeps), so that memory checkers see no leak.
 * No function of the library may be called afterwards.
 */
void krv_deinit (void);

/**
 * krv_version:
 * @major: (out): the major version
 * @minor: (out): the minor version
 * @micro: (out): the micro version
 * @nano: (out): the nano version: 0 for a release, 1 for a development
 *   snapshot, 2 and up for a prerelease
 *
 * Gives the version of the library the application runs with.
 */
void krv_version (guint *major, guint *minor, guint *micro, guint *nano);
/**
 * krv_version_string:
 *
 * Gives the version of the library as a text for people, such as
 * "Korvid 0.10.35".
 *
 * Returns: (transfer full): a newly allocated string
 */
gchar *krv_version_string (void);

/**
 * krv_segtrap_is_enabled:
 *
 * Tells whether the library may install its own handler for segmentation
 * faults (it may unless `--krv-disable-segtrap` or krv_segtrap_set_enabled()
 * said otherwise).
 *
 * Returns: %TRUE when the handler is enabled
 */
gboolean krv_segtrap_is_enabled (void);
/**
 * krv_segtrap_set_enabled:
 * @enabled: whether the handler is wanted
 *
 * Chooses whether the library may install a handler for segmentation faults;
 * applications with their own handler turn it off before krv_init().
 */
void krv_segtrap_set_enabled (gboolean enabled);

KRV_END_DECLS

#endif /* __KRV_H__ */
