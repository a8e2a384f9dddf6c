// The thermal thread of the real daemon on the emulated phone: start-up, one booting period, the
// status cycle and the stop on SIGTERM, read from the kernel log.
#include "qor_main.h"
#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

using namespace std::chrono_literals;

namespace {

// Kernel-log records in order, without their final line end.
std::vector<std::string> kmsg(const test_emu &emu)
{
	std::vector<std::string> records;
	std::istringstream journal(emu.journal());
	for (std::string line; std::getline(journal, line);)
		if (auto at = line.find(" /dev/kmsg "); at != std::string::npos && line.size() >= at + 13)
			records.push_back(line.substr(at + 11, line.size() - at - 13));
	return records;
}

int count(const test_emu &emu, const std::string &record)
{
	auto r = kmsg(emu);
	return static_cast<int>(std::count(r.begin(), r.end(), record));
}

// The daemon at VORN_TIME_SCALE 0.01: polling every 0.3 s, a booting period of 1.8 s.
TEST(VornOnPhone, OneBootingPeriodThenSigtermEndsTheLoopAndTheProcess)
{
	test_emu emu;
	ASSERT_TRUE(emu.start(0.01)) << test_read_file(emu.root() + "/emu.err");
	ASSERT_TRUE(test_wait_for([&] { return count(emu, "[thermal] booting_timer expired!") == 1; }, 20s));
	auto records = kmsg(emu);
	EXPECT_GT(std::find(records.begin(), records.end(), "[thermal] +++ VORN LOOP ENTER +++") - records.begin(), 8);
	EXPECT_EQ(records[5], "[thermal] [LEVEL:ap] -1 -> 0 (t:40)");
	EXPECT_EQ(records[6], "[thermal] [COOLDOWN] state: Booting -> Release");
	EXPECT_EQ(records[8].rfind("[thermal] [0] [0/0/1/Release] 40/35/38/45000 [", 0), 0u) << records[8];
	EXPECT_EQ(count(emu, "[thermal] Adjust threshold: +10"), 1);
	EXPECT_EQ(count(emu, "[thermal] Adjust threshold:  -10"), 1);
	// The first cycle's mitigation runs before the service is set up; its display call still goes out.
	EXPECT_NE(emu.journal().find(" dbus SetAutoToneForce 0\n"), std::string::npos);

	pid_t daemon = emu.pid("qor-server");
	ASSERT_GT(daemon, 0);
	ASSERT_EQ(kill(daemon, SIGTERM), 0);
	ASSERT_TRUE(test_wait_for([daemon] { // gone, or a zombie the launcher has still to reap
		std::string stat = test_read_file("/proc/" + std::to_string(daemon) + "/stat");
		return stat.empty() || stat.substr(stat.rfind(") ") + 2, 1) == "Z";
	}, 5000ms));
	records = kmsg(emu);
	ASSERT_GE(records.size(), 2u);
	EXPECT_EQ(records[records.size() - 2], "[thermal] --- VORN LOOP END ---");
	EXPECT_EQ(records.back(), "[thermal] --- VORN EXIT (0) ---");
	emu.stop();
}

// Status-line sequence numbers and temperature fields, in order.
std::vector<std::pair<int, std::string>> status_lines(const test_emu &emu)
{
	std::vector<std::pair<int, std::string>> lines;
	for (const auto &r : kmsg(emu)) {
		int seq;
		char temps[64];
		if (sscanf(r.c_str(), "[thermal] [%d] [%*[^]]] %63s [", &seq, temps) == 2)
			lines.emplace_back(seq, temps);
	}
	return lines;
}

TEST(VornOnPhone, FactoryChargingBootWithAFailingSensor)
{
	test_emu emu;
	const std::string &root = emu.dir.path;
	ASSERT_TRUE(test_mkdirs(root + "/etc/bldcfg") && test_write_file(root + "/etc/bldcfg/factory", ""));
	ASSERT_TRUE(test_mkdirs(root + "/proc") && test_write_file(root + "/proc/cmdline", "quiet bootmode=charging\n"));
	ASSERT_TRUE(emu.start(0.01)) << test_read_file(root + "/emu.err");
	EXPECT_TRUE(test_wait_for([&] { return count(emu, "[thermal] Disable VORN (fac:1)") == 1; }, 10s));
	EXPECT_EQ(count(emu, "[thermal] factory mode"), 1);
	EXPECT_EQ(count(emu, "[thermal] Poweroff charging mode"), 1);
	const std::string control = root + "/var/lib/setstore/db/private/overheat/control";
	EXPECT_TRUE(test_wait_for([&] { return test_read_file(control).substr(0, 1) == "0"; }, 5s)); // set after the line

	// The battery sensor's reads fail from now on: the cycle carries on with 30 degrees.
	ASSERT_TRUE(test_write_file(root + "/sys/class/xun/temperature/batt_therm", "fail"));
	EXPECT_TRUE(test_wait_for([&] {
		auto lines = status_lines(emu);
		return !lines.empty() && lines.back().second == "40/30/38/45000";
	}, 10s));
	auto lines = status_lines(emu);
	for (size_t i = 0; i < lines.size(); i++)
		EXPECT_EQ(lines[i].first, static_cast<int>(i)); // one more per line, from 0
	EXPECT_EQ(emu.stop(), 0);
}

// A full excursion at scale 0.01: the 60 s shutdown delay lasts 0.6 s.
TEST(VornOnPhone, ExcursionToAHeldThenCommittedShutDown)
{
	test_emu emu;
	const std::string root = emu.dir.path, ap = root + "/sys/class/xun/temperature/ap_therm";
	const std::string key = root + "/var/lib/setstore/memory/private/overheat/vorn_noti_type";
	auto seen = [&](const std::string &record) {
		return test_wait_for([&] { return count(emu, "[thermal] " + record) >= 1; }, 20s);
	};
	// The key is written just after the transition's kernel-log record.
	auto noti_type = [&](char want) {
		return test_wait_for([&] { return test_read_file(key).substr(0, 1) == std::string(1, want); }, 5s);
	};
	ASSERT_TRUE(emu.start(0.01)) << test_read_file(root + "/emu.err");
	ASSERT_TRUE(seen("booting_timer expired!")); // base thresholds from here on
	ASSERT_TRUE(seen("[COOLDOWN] state: Booting -> Release"));
	EXPECT_TRUE(noti_type('0')) << test_read_file(key);
	test_process monitor;
	const std::string monitored = root + "/monitor.out";
	ASSERT_TRUE(monitor.start({"dbus-monitor", "--system", "type='signal'"}, emu.env(), monitored, "/dev/null"));
	ASSERT_TRUE(test_wait_for([&] { return test_read_file(monitored).find("member=NameLost") != std::string::npos; },
				  10s));
	ASSERT_TRUE(test_write_file(ap, "72"));
	ASSERT_TRUE(seen("[COOLDOWN] state: Warning (t:72)"));
	ASSERT_TRUE(test_write_file(ap, "76"));
	ASSERT_TRUE(seen("[COOLDOWN] \"ap\" state: Release -> LimitAction (t:76)"));
	EXPECT_TRUE(noti_type('1')) << test_read_file(key);
	ASSERT_TRUE(test_write_file(ap, "86"));
	ASSERT_TRUE(seen("[COOLDOWN] \"ap\" state: LimitAction -> ShutDown (t:86)"));

	auto r = kmsg(emu);
	auto at = [&](const std::string &record) { return std::find(r.begin(), r.end(), "[thermal] " + record) - r.begin(); };
	auto first_wait = at("[COOLDOWN] wait shutdown until 60s (LimitAction -> ShutDown, t:86)");
	auto expiry = at("[WAKEUP] shutdown delay alarm expired (interval:60s)");
	EXPECT_LT(first_wait, expiry);
	EXPECT_LT(expiry, at("[COOLDOWN] \"ap\" state: LimitAction -> ShutDown (t:86)"));
	const std::string head = "member=ChangedCooldownMode\n   string \"";
	EXPECT_TRUE(test_wait_for([&] {
		std::string signals = test_read_file(root + "/monitor.out");
		auto limit = signals.find(head + "LimitAction\""), shutdown = signals.find(head + "ShutDown\"");
		return limit != std::string::npos && shutdown != std::string::npos && limit < shutdown;
	}, 10s)) << test_read_file(root + "/monitor.out");
	ASSERT_EQ(test_run({"busctl", "--system", "call", "org.vexel.qor", "/Org/Vexel/Qor/Vorn", "org.vexel.qor.vorn",
			    "GetCooldownTemp"}, emu.env(), root + "/call.out", "/dev/null"), 0);
	EXPECT_EQ(test_read_file(root + "/call.out"), "i 86\n");
	ASSERT_TRUE(test_write_file(ap, "40")); // final for the life of the process
	ASSERT_TRUE(seen("[COOLDOWN] Already Shutdown requested!!"));
	EXPECT_EQ(count(emu, "[thermal] [COOLDOWN] state: ShutDown -> Release"), 0);
	EXPECT_EQ(emu.stop(), 0);
}

std::string node(const test_emu &emu, const std::string &path)
{
	std::string text = test_read_file(emu.root() + path);
	return text.substr(0, text.find('\n'));
}

std::string example_tuning()
{
	return std::string(QOR_SOURCE_DIR) + "/data/tuning/example.conf";
}

// A settings key changed by another process: the setstore tool, as a user runs it.
void set_key(const test_emu &emu, const std::string &key, int value)
{
	ASSERT_EQ(test_run({test_build_dir() + "/setstore", "set", key, std::to_string(value)}, emu.env()), 0) << key;
}

// Waits (bounded) until the newest status line shows the mode.
bool mode_becomes(const test_emu &emu, int want)
{
	return test_wait_for([&] {
		auto r = kmsg(emu);
		int seq, mode;
		for (auto it = r.rbegin(); it != r.rend(); ++it)
			if (sscanf(it->c_str(), "[thermal] [%d] [%d/", &seq, &mode) == 2)
				return mode == want;
		return false;
	}, 10s);
}

TEST(VornOnPhone, DisplayOffInACallAtStartThenPlatformStateChanges)
{
	test_emu emu;
	const std::string root = emu.dir.path, store = root + "/var/lib/setstore/memory/";
	ASSERT_TRUE(test_mkdirs(store + "pm") && test_write_file(store + "pm/state", "3\n"));
	ASSERT_TRUE(test_mkdirs(store + "call") && test_write_file(store + "call/state", "2\n"));
	ASSERT_TRUE(emu.start(0.01)) << test_read_file(root + "/emu.err");
	EXPECT_TRUE(mode_becomes(emu, 2)); // ScreenOffInCall
	set_key(emu, "memory/call/state", 0);
	EXPECT_TRUE(mode_becomes(emu, 1)); // ScreenOff
	set_key(emu, "memory/pm/state", 1);
	EXPECT_TRUE(mode_becomes(emu, 0));
	set_key(emu, "memory/camera/state", 3);
	EXPECT_TRUE(mode_becomes(emu, 4)); // Camcording
	set_key(emu, "memory/sysman/charger_status", 1);
	set_key(emu, "memory/sysman/power_off", 2);
	set_key(emu, "memory/sysman/power_off", 5);
	EXPECT_TRUE(test_wait_for([&] { return count(emu, "[thermal] [SETSTORE} System restart") == 1; }, 10s));
	EXPECT_EQ(count(emu, "[thermal] charging_now: 1"), 1);
	EXPECT_EQ(count(emu, "[thermal] [SETSTORE] Power off direct"), 1);
	for (const char *line : {"Initial LCD state: lcd off(3)", "[MODE] call exit", "[MODE] LCD on", "[MODE] Camcording start"})
		EXPECT_EQ(test_count(emu.jotlog(), line), 1) << line;
	EXPECT_EQ(emu.stop(), 0);
}

// Gate logging switched on by its key; an emergency call holds an escalation until it ends, but
// not a return to Release.
TEST(VornOnPhone, EmergencyCallHoldsEscalationWithGateLines)
{
	test_emu emu;
	const std::string root = emu.dir.path, ap = root + "/sys/class/xun/temperature/ap_therm";
	auto seen = [&](const std::string &record) {
		return test_wait_for([&] { return count(emu, "[thermal] " + record) >= 1; }, 20s);
	};
	ASSERT_TRUE(emu.start(0.01)) << test_read_file(root + "/emu.err");
	ASSERT_TRUE(seen("booting_timer expired!"));
	set_key(emu, "memory/private/overheat/gate_log", -1);
	ASSERT_TRUE(seen("[GATE] Print log when thermal monitoring"));
	set_key(emu, "memory/call/ecc_state", 1);
	ASSERT_TRUE(test_wait_for([&] { return test_count(emu.jotlog(), "[MODE] emergency call enter") == 1; }, 10s));
	ASSERT_TRUE(test_write_file(ap, "76"));
	ASSERT_TRUE(seen("[COOLDOWN] now emergency call... ignore (Release -> LimitAction, t:76)"));
	EXPECT_EQ(test_count(emu.jotlog(), "DEVICE_OVERHEATING"), 0);
	set_key(emu, "memory/call/ecc_state", 0); // no hold configured: protection resumes at once
	ASSERT_TRUE(seen("[COOLDOWN] \"ap\" state: Release -> LimitAction (t:76)"));
	EXPECT_TRUE(test_wait_for([&] { return test_count(emu.jotlog(), "<GATE-M>DEVICE_OVERHEATING") == 1; }, 10s));
	EXPECT_GE(test_count(emu.jotlog(), "<GATE-M>DEVICETEMP_76/35"), 1);
	set_key(emu, "memory/call/ecc_state", 1);
	ASSERT_TRUE(test_write_file(ap, "40"));
	EXPECT_TRUE(seen("[COOLDOWN] state: LimitAction -> Release"));
	EXPECT_EQ(emu.stop(), 0);
}

// The example tuning file's thresholds (58, 63, 68, 73, 83) and caps: the caps reach the kernel
// nodes and the display service as ap heats up, and go away as it cools down.
TEST(VornOnPhone, HeatUpAndCoolDownWithTheExampleTuning)
{
	test_emu emu;
	const std::string root = emu.dir.path, ap = root + "/sys/class/xun/temperature/ap_therm";
	const std::string pmqos = "/sys/devices/system/cpu/cpufreq/pmqos/";
	ASSERT_TRUE(emu.start(0.01, {}, {"--tuning", example_tuning()})) << test_read_file(root + "/emu.err");
	ASSERT_TRUE(test_wait_for([&] { return count(emu, "[thermal] booting_timer expired!") == 1; }, 20s));
	test_process monitor;
	ASSERT_TRUE(monitor.start({"dbus-monitor", "--system", "member='ChangedVorn'"}, emu.env(), root + "/monitor.out",
				  "/dev/null"));
	ASSERT_TRUE(test_wait_for([&] { return test_read_file(root + "/monitor.out").find("NameLost") != std::string::npos; },
				  10s));
	auto at_level = [&](int level) { // in the latest status line
		return test_wait_for([&] {
			std::string state;
			for (const auto &r : kmsg(emu))
				if (char f[32]; sscanf(r.c_str(), "[thermal] [%*d] [%31[^]]]", f) == 1)
					state = f;
			return state.rfind("0/" + std::to_string(level) + "/1/", 0) == 0;
		}, 10s);
	};
	ASSERT_TRUE(test_write_file(ap, "69")); // level 1 with the built-in thresholds
	ASSERT_TRUE(at_level(2));
	EXPECT_EQ(count(emu, "[thermal] [LEVEL:ap] 0 -> 2 (t:69)"), 1);
	EXPECT_EQ(node(emu, pmqos + "cpufreq_max"), "1400000");
	EXPECT_EQ(node(emu, pmqos + "cpu_online_max"), "3");
	EXPECT_EQ(node(emu, "/sys/power/gpufreq_max_limit"), "1"); // 389 MHz
	EXPECT_EQ(node(emu, "/sys/class/power_supply/battery/vorn_level"), "80");
	ASSERT_TRUE(test_write_file(ap, "76"));
	ASSERT_TRUE(at_level(3));
	EXPECT_EQ(node(emu, pmqos + "cpufreq_max"), "1200000");
	EXPECT_EQ(node(emu, "/sys/power/gpufreq_max_limit"), "3"); // 320 MHz

	// The thermal lock identity follows the scenario identities; display calls in field order.
	std::string journal = emu.journal();
	int id = -1;
	const std::string write = pmqos + "cpufreq_max 1200000 id";
	auto cap = journal.find(write);
	ASSERT_NE(cap, std::string::npos);
	ASSERT_EQ(sscanf(journal.c_str() + cap + write.size(), "%d", &id), 1);
	EXPECT_GE(id, QOR_SCENARIO_COUNT);
	EXPECT_NE(journal.find(pmqos + "cpu_online_max 2 id" + std::to_string(id) + "\n"), std::string::npos);
	auto brightness = journal.find(" dbus SetMaxBrightness 80\n"), tone = journal.find(" dbus SetAutoToneForce 1\n");
	EXPECT_LT(journal.find(" dbus SetMaxBrightness 90\n"), brightness);
	EXPECT_LT(brightness, tone);
	EXPECT_NE(tone, std::string::npos);

	ASSERT_TRUE(test_write_file(ap, "40"));
	ASSERT_TRUE(at_level(0));
	EXPECT_EQ(node(emu, pmqos + "cpufreq_max"), "2147483647");
	EXPECT_EQ(node(emu, pmqos + "cpu_online_max"), "4");
	std::string signals = test_read_file(root + "/monitor.out");
	auto two = signals.find("int32 2"), three = signals.find("int32 3"), zero = signals.find("int32 0");
	EXPECT_TRUE(two < three && three < zero && zero != std::string::npos) << signals;
	EXPECT_EQ(emu.stop(), 0);
}

// A display service that never answers costs each call its bound; polling goes on meanwhile.
TEST(VornOnPhone, HungDisplayServiceDoesNotStopPolling)
{
	test_emu emu;
	const std::string root = emu.dir.path;
	ASSERT_TRUE(emu.start(0.01, {}, {"--tuning", example_tuning(), "--display-delay", "600000"}))
		<< test_read_file(root + "/emu.err");
	ASSERT_TRUE(test_wait_for([&] { return count(emu, "[thermal] booting_timer expired!") == 1; }, 20s));
	ASSERT_TRUE(test_write_file(root + "/sys/class/xun/temperature/ap_therm", "76"));
	auto failed = [&] { return test_count(emu.jotlog(), "Failed to set: 80 (-74)") + test_count(emu.jotlog(), "Failed to set: 1 (-74)"); };
	ASSERT_TRUE(test_wait_for([&] { return failed() == 2; }, 20s)) << emu.jotlog();
	size_t before = status_lines(emu).size();
	EXPECT_TRUE(test_wait_for([&] { return status_lines(emu).size() >= before + 3; }, 5s));
	EXPECT_EQ(node(emu, "/sys/devices/system/cpu/cpufreq/pmqos/cpufreq_max"), "1200000");
	EXPECT_EQ(test_count(emu.journal(), " dbus SetMaxBrightness 80\n"), 1);
	EXPECT_EQ(emu.stop(), 0);
}

// A file refused at its last section leaves nothing of its earlier sections behind; vorn-tune
// names the same line.
TEST(VornOnPhone, RefusedTuningFileKeepsTheBuiltInTables)
{
	test_emu emu;
	const std::string root = emu.dir.path, file = root + "/broken.conf";
	ASSERT_TRUE(test_write_file(file, "[ap]\n0 50\n1 52\n2 54\n3 56\n4 58\n[default]\n0 1000000 / - - 100 0 100\n"
					  "[Nowhere]\n0 / / - - 100 0 100\n"));
	EXPECT_EQ(test_run({test_build_dir() + "/vorn-tune", "check", file}, {}, root + "/check.out", root + "/check.out"), 1);
	EXPECT_EQ(test_read_file(root + "/check.out").rfind(file + ":9: ", 0), 0u) << test_read_file(root + "/check.out");
	EXPECT_EQ(test_run({test_build_dir() + "/vorn-tune", "check", example_tuning()}, {}, root + "/good.out", root + "/good.out"), 0);
	EXPECT_EQ(test_read_file(root + "/good.out"), "");

	ASSERT_TRUE(emu.start(0.01, {"VORN_TUNING_FILE=" + file})) << test_read_file(root + "/emu.err");
	EXPECT_EQ(test_count(emu.jotlog(), "Tuning file " + file + " refused (-22) at line 9: "), 1) << emu.jotlog();
	ASSERT_TRUE(test_wait_for([&] { return count(emu, "[thermal] booting_timer expired!") == 1; }, 20s));
	ASSERT_TRUE(test_write_file(root + "/sys/class/xun/temperature/ap_therm", "69"));
	EXPECT_TRUE(test_wait_for([&] { return count(emu, "[thermal] [LEVEL:ap] 0 -> 1 (t:69)") == 1; }, 10s));
	EXPECT_EQ(node(emu, "/sys/devices/system/cpu/cpufreq/pmqos/cpufreq_max"), "2147483647");
	EXPECT_EQ(emu.stop(), 0);
}

} // namespace
