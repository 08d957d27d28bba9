/* The C interface's header compiles as C89 too (with <stdint.h>). */
#include "capi/machctl_c.h"
