// Fixture of the thermal unit tests.
#include "test-vorn-root.h"

#include "fake_vorn_dbus.h"
#include "tollmgr.h"
#include "vorn_core.h"
#include "vorn_device.h"

#include <unistd.h>

void VornTest::SetUp()
{
	setenv("VORN_TIME_SCALE", "0.001", 1); // read once per process: the same for every test
	// Nodes the code reads are resolved under this temporary directory, the same prefix real()
	// adds.
	setenv("QOR_SYSROOT", dir.path.c_str(), 1);
	ecore_app_no_system_modules();
	ecore_init();
	// Default node contents that tests rely on, such as ap 40, batt 35 and xo 38.
	for (auto [path, text] : {std::pair{"/dev/kmsg", ""}, {"/proc/cpuinfo", "Processor\t: ARMv7\nRevision\t: 000a\n"},
				  {"/sys/class/xun/temperature/ap_therm", "temp: 40\n"},
				  {"/sys/class/xun/temperature/batt_therm", "temp: 35\n"},
				  {"/sys/class/xun/temperature/xo_therm", "temp: 38\n"},
				  {"/sys/class/thermal/thermal_zone1/temp", "45000\n"},
				  {"/sys/devices/system/cpu/cpufreq/pmqos/cpufreq_max", "2147483647\n"},
				  {"/sys/devices/system/cpu/cpufreq/pmqos/cpu_online_max", "4\n"},
				  {"/sys/power/gpufreq_max_limit", "-1\n"}, {"/sys/power/gpufreq_min_limit", "-1\n"},
				  {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "1400000\n"},
				  {"/sys/class/power_supply/battery/capacity", "80\n"}})
		put(path, text);
	ASSERT_EQ(tollmgr_init("test-vorn"), 0);
	reset();
	// Drops the kernel-log text and log lines that start-up wrote, so tests count only their own.
	kmsg_take();
	fake_jotlog_clear();
}

void VornTest::reset()
{
	// Alarm ids sit in globals outside the record, so pending alarms are removed and their ids
	// zeroed before the record is reset.
	for (int *id : {&vorn_shutdown_delay_alarm_id, &vorn_emergency_alarm_id})
		if (*id > 0)
			tollmgr_remove_alarm(*id), *id = 0;
	vorn_gate_log_set(0);
	vorn_info_reset();
	// Reinitialising the device info puts the thresholds back to the built-in tables, undoing
	// offsets from earlier tests.
	ASSERT_EQ(vorn_init_device_info(vorn_get_info()), 0);
	std::fill(std::begin(mode_list), std::end(mode_list), 0); // the level module's, not in the record
	mode_list_count = 0;
	fake_vorn_dbus_reset();
}

void VornTest::TearDown()
{
	reset();
	vorn_thermal_stop();
	ecore_shutdown();
	unsetenv("QOR_SYSROOT");
}

void VornTest::step(int ap, int batt)
{
	for (auto [i, t] : {std::pair{0, ap}, {1, batt}})
		vorn_sensor_at(i)->temp = vorn_sensor_at(i)->prev_temp = t;
	vorn_check_cooldown_mode();
}

std::vector<int> VornTest::thresholds()
{
	std::vector<int> all;
	for (const char *name : {"ap", "batt", "xo"})
		all.insert(all.end(), vorn_get_sensor(name)->temp_table, vorn_get_sensor(name)->temp_table + 5);
	return all;
}

void VornTest::put(const std::string &dev_path, const std::string &text)
{
	// Parent directories are made first; for "/sys/zone" this creates dir.path + "/sys".
	test_mkdirs(real(dev_path.substr(0, dev_path.rfind('/'))));
	ASSERT_TRUE(test_write_file(real(dev_path), text)) << dev_path;
}

std::string VornTest::kmsg_take()
{
	std::string text = test_read_file(real("/dev/kmsg"));
	// Emptying the file makes the next call return only what was written after this one.
	EXPECT_EQ(truncate(real("/dev/kmsg").c_str(), 0), 0);
	return text;
}
