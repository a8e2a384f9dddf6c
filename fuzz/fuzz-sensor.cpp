// Temperature node texts: the thermistor ("temp:"), vadc ("Result:") and thermal-zone readers
// over whatever a driver leaves in its node, read through the real sysfs primitives.
#include "fuzz_support.h"

#include "vorn_device.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace {

constexpr char XUN[] = "/sys/class/xun/temperature/ap_therm";
constexpr char ZONE[] = "/sys/class/thermal/thermal_zone1/temp";
constexpr char VADC_CHANNEL[] = "xo_therm";
constexpr char VADC_NODE[] = "/sys/devices/qpnp-vadc-8/xo_therm";
constexpr int UNTOUCHED = 123456;

// What the readers see: nodes of 255 bytes or more are unreadable; the text ends at a NUL.
bool readable(std::string_view node)
{
	return node.size() < 255;
}

// "%d"-like value of the text after the marker, clamped to int.
int expect_value(std::string_view after)
{
	std::string s(after);
	errno = 0;
	long long v = strtoll(s.c_str(), nullptr, 10);
	return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

void check_marker(int ret, int temp, std::string_view node, std::string_view marker)
{
	if (!readable(node)) {
		FUZZ_CHECK(ret == -1 && temp == UNTOUCHED);
		return;
	}
	std::string_view text = node.substr(0, node.find('\0'));
	size_t at = text.find(marker);
	if (at == std::string_view::npos || at + marker.size() == text.size()) {
		FUZZ_CHECK(ret == -22 && temp == UNTOUCHED);
		return;
	}
	FUZZ_CHECK(ret == 0);
	FUZZ_CHECK(temp == expect_value(text.substr(at + marker.size())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (fuzz_root(), true);
	(void)ready;
	std::string_view node(reinterpret_cast<const char *>(data), size);

	fuzz_put(XUN, node);
	int temp = UNTOUCHED;
	check_marker(vorn_ext_therm_read_temp(XUN, &temp), temp, node, "temp:");
	temp = UNTOUCHED;
	check_marker(vorn_ext_therm_read_temp_2(XUN, &temp), temp, node, "temp:");

	fuzz_put(VADC_NODE, node);
	temp = UNTOUCHED;
	check_marker(vorn_msm_vadc_read_temp(VADC_CHANNEL, &temp), temp, node, "Result:");

	fuzz_put(ZONE, node);
	temp = UNTOUCHED;
	int ret = vorn_thermal_zone_read_temp(ZONE, &temp);
	if (readable(node)) {
		FUZZ_CHECK(ret == 0);
		FUZZ_CHECK(temp == expect_value(node.substr(0, node.find('\0'))));
	} else {
		FUZZ_CHECK(ret == -1 && temp == -1);
	}
	return 0;
}
