// TEMPORARY during parallel development: definitions not built yet. Each owner deletes the
// definitions it implements; the file goes once empty.
#include "vorn_core.h"
#include "vorn_device.h"
