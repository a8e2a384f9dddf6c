// The plant's binding to qor-devsim: inputs from nodes and settings files, outputs to sensors.
#include "devsim_plant_link.h"

#include "qor_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char DEBUG_DIR[] = "/sys/kernel/debug/devsim/";
constexpr char PLANT_REPORT[] = "/sys/kernel/debug/devsim/plant";
// Largest .plant file taken.
constexpr size_t PLANT_FILE_MAX = 16384;

// Monotonic microseconds, so tick intervals do not jump with wall-clock changes.
uint64_t now_usec(void)
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// An unknown path (find gives 0), a failing or stalled node or empty text all read as 0; one byte
// of buf is held back for the terminating NUL.
int node_int(const devsim_model *m, const char *path)
{
	char buf[64];
	int n = devsim_show(m, devsim_find(m, path), buf, sizeof buf - 1);
	if (n <= 0)
		return 0;
	buf[n] = '\0';
	return qor_leading_int(buf);
}

// Demand nodes sit under DEBUG_DIR: "cpu_load" reads /sys/kernel/debug/devsim/cpu_load.
int demand(const devsim_model *m, const char *name)
{
	char path[128];
	QOR_FORMAT(path, "%s%s", DEBUG_DIR, name);
	return node_int(m, path);
}

// A settings key as the store keeps it: decimal text; missing or unreadable gives fallback.
int key_value(const char *path, int fallback)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return fallback;
	char buf[32];
	// At most 31 bytes are read so the text can be terminated; an empty or unreadable file also
	// gives fallback.
	ssize_t n = read(fd, buf, sizeof buf - 1);
	close(fd);
	if (n <= 0)
		return fallback;
	buf[n] = '\0';
	return qor_leading_int(buf);
}

void take_inputs(const devsim_plant_link *l, const devsim_model *m, int brightness_cap, devsim_plant_inputs *in)
{
	in->cpu_cap_khz = node_int(m, "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq");
	in->cpu_online_max = node_int(m, "/sys/devices/system/cpu/cpufreq/pmqos/cpu_online_max");
	in->gpu_max_level = node_int(m, "/sys/power/gpufreq_max_limit");
	in->charge_level = node_int(m, "/sys/class/power_supply/battery/vorn_level");
	in->brightness_cap = brightness_cap;
	// A missing display key counts as display on, a missing charger key as no charger.
	in->display_on = key_value(l->display_key, 1) != 3; // 3: display off
	in->charger = key_value(l->charger_key, 0) > 0;
	in->cpu_load = demand(m, "cpu_load");
	in->cpu_freq_khz = demand(m, "cpu_freq");
	in->cpu_cores = demand(m, "cpu_cores");
	in->gpu_load = demand(m, "gpu_load");
	in->brightness = demand(m, "brightness");
	in->ambient = demand(m, "ambient");
}

void publish(const devsim_plant_link *l, devsim_model *m)
{
	const double *t = l->plant.temp;
	// Sensors get whole degrees, rounded, and the thermal zone millidegrees of the AP node: 41.236
	// gives 41 on ap_therm and 41236 on thermal_zone1.
	devsim_publish_value(m, devsim_find(m, "/sys/class/xun/temperature/ap_therm"), static_cast<int>(lround(t[DEVSIM_PLANT_AP])));
	devsim_publish_value(m, devsim_find(m, "/sys/class/xun/temperature/xo_therm"), static_cast<int>(lround(t[DEVSIM_PLANT_XO])));
	devsim_publish_value(m, devsim_find(m, "/sys/class/xun/temperature/batt_therm"), static_cast<int>(lround(t[DEVSIM_PLANT_BATT])));
	devsim_publish_value(m, devsim_find(m, "/sys/class/thermal/thermal_zone1/temp"), static_cast<int>(lround(t[DEVSIM_PLANT_AP] * 1000)));
	char report[512];
	size_t n = devsim_plant_report(&l->plant, &l->sources, report, sizeof report);
	devsim_publish_text(m, devsim_find(m, PLANT_REPORT), std::string_view(report, n));
}

} // namespace

int devsim_plant_load(const char *path, devsim_plant_params *params)
{
	// One byte longer than PLANT_FILE_MAX, so a longer file fills it past the limit and is refused
	// below rather than parsed cut short.
	static char text[PLANT_FILE_MAX + 1];
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		fprintf(stderr, "qor-devsim: plant %s: %s\n", path, strerror(errno));
		return -1;
	}
	size_t len = 0;
	ssize_t n;
	while (len < sizeof text && (n = read(fd, text + len, sizeof text - len)) > 0)
		len += static_cast<size_t>(n);
	close(fd);
	if (len > PLANT_FILE_MAX) {
		fprintf(stderr, "qor-devsim: %s: longer than %zu bytes\n", path, PLANT_FILE_MAX);
		return -1;
	}
	char why[160];
	int line = devsim_plant_parse(std::string_view(text, len), params, why, sizeof why);
	if (line) {
		fprintf(stderr, "qor-devsim: %s:%d: %s\n", path, line, why);
		return -1;
	}
	return 0;
}

int devsim_plant_link_start(devsim_plant_link *l, const devsim_plant_params *params, devsim_model *m,
			    const char *root, double scale)
{
	// The plant's nodes must exist before the first tick, since take_inputs and publish find them
	// by path.
	if (devsim_model_add_plant(m, static_cast<int>(lround(params->ambient))) < 0) {
		fprintf(stderr, "qor-devsim: node table too large for the plant\n");
		return -1;
	}
	devsim_plant_init(&l->plant, params);
	l->scale = scale;
	QOR_FORMAT(l->display_key, "%s/var/lib/setstore/memory/pm/state", root);
	QOR_FORMAT(l->charger_key, "%s/var/lib/setstore/memory/sysman/charger_status", root);
	l->sources = {};
	l->last_usec = now_usec();
	// Almost no time has passed since last_usec was set, so this tick mainly takes the first
	// sources and publishes the start temperatures; -1 means no brightness cap.
	devsim_plant_link_tick(l, m, -1);
	return 0;
}

void devsim_plant_link_tick(devsim_plant_link *l, devsim_model *m, int brightness_cap)
{
	uint64_t now = now_usec();
	devsim_plant_inputs in;
	take_inputs(l, m, brightness_cap, &in);
	// The elapsed interval is integrated under the sources of the previous tick before new ones
	// are taken; with scale 2, 4 s of wall time advance the plant 2 s.
	devsim_plant_advance(&l->plant, &l->sources, in.ambient, static_cast<double>(now - l->last_usec) / 1e6 / l->scale);
	l->last_usec = now;
	devsim_plant_sources_of(&l->plant.p, &in, &l->sources);
	publish(l, m);
}
