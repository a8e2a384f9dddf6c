// Shared by the benchmarks that run the thermal side on a prepared root under /dev/shm.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

inline void bench_put(const std::string &root, const std::string &path, const std::string &text)
{
	std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
	std::ofstream(root + path) << text;
}

// The phone as the thermal side needs it to start: board revision, sensors, limit nodes and the
// settings keys (display on, no call, no camera, no charger, thermal control on).
inline void bench_lay_out_phone(const std::string &root)
{
	for (auto [path, text] : {std::pair{"/dev/kmsg", ""},
				  {"/proc/cpuinfo", "Hardware\t: VEXEL X200A\nRevision\t: 000a\n"},
				  {"/proc/cmdline", "console=ttySAC2,115200 rootwait\n"},
				  {"/sys/class/xun/temperature/ap_therm", "temp: 40\n"},
				  {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "1400000\n"},
				  {"/sys/class/xun/temperature/batt_therm", "temp: 35\n"},
				  {"/sys/class/xun/temperature/xo_therm", "temp: 38\n"},
				  {"/sys/class/thermal/thermal_zone1/temp", "45000\n"},
				  {"/sys/class/power_supply/battery/vorn_level", "100\n"},
				  {"/sys/class/power_supply/battery/capacity", "80\n"},
				  {"/sys/power/gpufreq_min_limit", "0\n"},
				  {"/sys/power/gpufreq_max_limit", "0\n"},
				  {"/var/lib/setstore/memory/pm/state", "1\n"},
				  {"/var/lib/setstore/memory/call/state", "0\n"},
				  {"/var/lib/setstore/memory/call/ecc_state", "0\n"},
				  {"/var/lib/setstore/memory/camera/state", "0\n"},
				  {"/var/lib/setstore/memory/sysman/charger_status", "0\n"},
				  {"/var/lib/setstore/db/private/overheat/control", "1\n"}})
		bench_put(root, path, text);
	for (const char *n : {"cpufreq_min", "cpufreq_max", "cpu_online_min", "cpu_online_max", "bus_mif_freq_min",
			      "cpu_freq_up_threshold"})
		bench_put(root, std::string("/sys/devices/system/cpu/cpufreq/pmqos/") + n, "");
	std::filesystem::create_directories(root + "/dev/socket");
	std::filesystem::create_directories(root + "/var/log");
}

// A fresh /dev/shm/<name>.XXXXXX laid out as the phone; "" after a message when it cannot be made.
inline std::string bench_new_phone(const std::string &name)
{
	std::string tmpl = "/dev/shm/" + name + ".XXXXXX";
	if (!mkdtemp(tmpl.data())) {
		perror("mkdtemp");
		return "";
	}
	bench_lay_out_phone(tmpl);
	return tmpl;
}
