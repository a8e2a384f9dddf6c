// "/proc/cmdline": power-off charging exactly when "charging" lies in the first 1023 bytes.
#include "fuzz_support.h"

#include "vorn_core.h"
#include "vorn_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (fuzz_root(), true);
	(void)ready;
	fuzz_put("/proc/cmdline", std::string_view(reinterpret_cast<const char *>(data), size));
	vorn_info_t info{};
	vorn_check_boot_mode(&info);
	bool charging = fuzz_as_read(data, size, 1024).find("charging") != std::string_view::npos;
	FUZZ_CHECK(info.poweroff_charging == (charging ? 1 : 0));
	return 0;
}
