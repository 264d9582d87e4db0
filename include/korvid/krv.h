/* Korvid: initialisation, shutdown and version. */
#ifndef __KRV_H__
#define __KRV_H__

#include <glib.h>
#include <korvid/krvconfig.h>

/* Declares the process-wide calls: start-up, where krv_init_check can report failure through its
   result and `err`, then shutdown, version queries and the segtrap switch. */
KRV_BEGIN_DECLS

void krv_init (int *argc, char **argv[]);
gboolean krv_init_check (int *argc, char **argv[], GError **err);
gboolean krv_is_initialized (void);
GOptionGroup *krv_init_get_option_group (void);
void krv_deinit (void);

void krv_version (guint *major, guint *minor, guint *micro, guint *nano);
gchar *krv_version_string (void);

gboolean krv_segtrap_is_enabled (void);
void krv_segtrap_set_enabled (gboolean enabled);

KRV_END_DECLS

#endif /* __KRV_H__ */
