/* A shared module that is no plugin: it exports no descriptor. */
#include <glib.h>

__attribute__ ((visibility ("default"))) int krv_test_not_a_plugin = 1;
