// Tuning texts: the daemon's parser over the built-in profile, restored before every input. Only
// threshold and limit values and mode names may change, and only to values a file can express;
// problems are counted by kind and lie, in line order, within the text before its first NUL.
#include "fuzz_support.h"

#include "vorn_device.h"
#include "vorn_info.h"
#include "vorn_tuning.h"

#include <Eina.h>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

vorn_tuning_snapshot initial;
vorn_sensor sensors_before[VORN_SENSOR_SLOTS];

void setup(void)
{
	fuzz_root();
	fuzz_put("/proc/cpuinfo", "Revision\t: 000a\n");
	eina_init();
	vorn_info_reset();
	if (vorn_init_device_info(vorn_get_info()) != 0)
		fuzz_fail(__FILE__, __LINE__, "device init");
	vorn_tuning_save(vorn_get_info(), &initial);
	memcpy(sensors_before, vorn_get_info()->sensors, sizeof sensors_before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (setup(), true);
	(void)ready;
	vorn_info_t *info = vorn_get_info();
	vorn_tuning_restore(info, &initial);

	// Exactly the text and its NUL, as the loader hands it over.
	std::unique_ptr<char[]> text(new char[size + 1]);
	memcpy(text.get(), data, size);
	text[size] = '\0';
	vorn_tuning_report report;
	memset(&report, 0x5a, sizeof report);
	int ret = vorn_tuning_parse_text(text.get(), static_cast<int>(size), &report);
	FUZZ_CHECK(ret == 0 || ret == -22);

	FUZZ_CHECK(report.count >= 0);
	FUZZ_CHECK(report.kinds[VORN_TUNING_REFUSED] + report.kinds[VORN_TUNING_SKIPPED] +
			   report.kinds[VORN_TUNING_WARNING] ==
		   report.count);
	// A refusal is an error of the load; an accepted text names no refusal.
	FUZZ_CHECK((ret != 0) == (report.kinds[VORN_TUNING_REFUSED] > 0));
	FUZZ_CHECK((report.refusal.line > 0) == (report.kinds[VORN_TUNING_REFUSED] > 0));
	// The text ends at its first NUL: every problem lies on a line up to it.
	const uint8_t *text_end = std::find(data, data + size, '\0');
	int lines = 1 + static_cast<int>(std::count(data, text_end, '\n'));
	int prev = 1;
	for (int i = 0; i < std::min(report.count, VORN_TUNING_PROBLEM_MAX); i++) {
		const vorn_tuning_problem &p = report.problems[i];
		FUZZ_CHECK(p.line >= prev && p.line <= lines); // in line order
		prev = p.line;
		FUZZ_CHECK(p.kind == VORN_TUNING_REFUSED || p.kind == VORN_TUNING_SKIPPED || p.kind == VORN_TUNING_WARNING);
		FUZZ_CHECK(fuzz_terminated(p.message, sizeof p.message));
		for (const char *c = p.message; *c; c++)
			FUZZ_CHECK(static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7f);
	}

	FUZZ_CHECK(info->sensor_count == VORN_SENSOR_SLOTS && info->mode_count == VORN_MODE_COUNT);
	for (int i = 0; i < VORN_SENSOR_SLOTS; i++) {
		const vorn_sensor &s = info->sensors[i], &b = sensors_before[i];
		FUZZ_CHECK(s.id == b.id && s.name == b.name && s.path == b.path && s.temp_table == b.temp_table &&
			   s.temp_table_count == b.temp_table_count && s.read == b.read);
		for (int lev = 0; s.temp_table && lev < s.temp_table_count; lev++)
			FUZZ_CHECK(s.temp_table[lev] >= -2);
	}
	for (int m = 0; m < VORN_MODE_COUNT; m++) {
		const vorn_mode &mode = info->modes[m];
		FUZZ_CHECK(mode.id == m);
		FUZZ_CHECK(fuzz_terminated(mode.name, sizeof mode.name));
		FUZZ_CHECK(mode.app_count == initial.modes[m].app_count);
		FUZZ_CHECK(memcmp(mode.app_hash, initial.modes[m].app_hash, sizeof mode.app_hash) == 0);
		for (const vorn_limit &l : mode.limit) {
			const int *v = &l.cpu_freq;
			for (int f = 0; f < VORN_LIMIT_COUNT; f++)
				FUZZ_CHECK(v[f] >= -2);
		}
	}
	// The map still finds every mode by the name it was built with.
	FUZZ_CHECK(vorn_get_mode_by_name(info->mode_name_map, "HeavyLoad") == 3);
	return 0;
}
