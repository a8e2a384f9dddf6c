// "/proc/cpuinfo": the board revision is a revision (0 or more) or -1, whatever the file holds.
#include "fuzz_support.h"

#include "vorn_device.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (fuzz_root(), true);
	(void)ready;
	std::string_view file(reinterpret_cast<const char *>(data), size);
	fuzz_put("/proc/cpuinfo", file);
	int rev = vorn_get_board_revision();
	FUZZ_CHECK(rev >= -1);
	// Only the first 1023 bytes are searched, up to a NUL.
	std::string_view seen = fuzz_as_read(data, size, 1024);
	size_t key = seen.find("Revision");
	if (key == std::string_view::npos || seen.find(':', key) == std::string_view::npos)
		FUZZ_CHECK(rev == -1);
	return 0;
}
