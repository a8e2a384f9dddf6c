// Resolves device paths under QOR_SYSROOT so the daemon runs unchanged off the phone.
#include "sysroot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>

// Every file the daemon reaches through here is stat'ed, read or listed with 64-bit offsets and
// inode numbers, 32-bit targets included (see _FILE_OFFSET_BITS in CMakeLists.txt).
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8);

int qor_path(const char *dev_path, char *out, size_t size)
{
	if (!out || size == 0)
		return -EINVAL;
	const char *root = getenv("QOR_SYSROOT");
	if (!root)
		root = "";
	int n = snprintf(out, size, "%s%s", root, dev_path ? dev_path : "");
	if (n < 0 || static_cast<size_t>(n) >= size)
		return -ENAMETOOLONG;
	return 0;
}
