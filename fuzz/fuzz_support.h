// Shared pieces of the fuzz targets: a temporary device root, input helpers and the check that
// stops a run on a broken invariant.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Aborts with the target's own message; libFuzzer then saves the input.
#define FUZZ_CHECK(cond)                                                                        \
	do {                                                                                    \
		if (!(cond))                                                                    \
			fuzz_fail(__FILE__, __LINE__, #cond);                                   \
	} while (0)
[[noreturn]] void fuzz_fail(const char *file, int line, const char *what);

// Creates an empty root under $TMPDIR (removed at exit) and points QOR_SYSROOT at it.
const std::string &fuzz_root(void);
// Writes bytes to a device path under the root, creating its directories.
void fuzz_put(const char *dev_path, std::string_view bytes);

// The text a zeroed buffer of size bytes holds after one read of the input: at most size-1
// bytes, ending at the first NUL.
std::string_view fuzz_as_read(const uint8_t *data, size_t size, size_t buf_size);
// True when s holds a terminator within its first size bytes.
bool fuzz_terminated(const char *s, size_t size);
