// The thermal thread of the real daemon on the emulated phone: start-up, one booting period, the
// status cycle, excursions, platform state and tuning, read from the kernel log.
#include "qor_main.h"
#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string EXAMPLE_TUNING = QOR_SOURCE_DIR "/data/tuning/example.conf";
const std::string PMQOS = "/sys/devices/system/cpu/cpufreq/pmqos/";

// One phone per case, at VORN_TIME_SCALE 0.01: polling every 0.3 s, a booting period of 1.8 s.
class VornOnPhone : public ::testing::Test {
protected:
	test_emu emu;
	const std::string root = emu.root(), ap = root + "/sys/class/xun/temperature/ap_therm";

	// Kernel-log records "[thermal] <record>".
	int count(const std::string &record) const
	{
		auto r = emu.kmsg();
		return static_cast<int>(std::count(r.begin(), r.end(), "[thermal] " + record));
	}
	bool seen(const std::string &record) const
	{
		return test_wait_for([&] { return count(record) >= 1; }, 20s);
	}
	// The booting period's end: base thresholds from here on (set just after "booting_timer expired!").
	bool booted() const { return seen("Adjust threshold:  -10"); }
	// Started with the tuning at 0.01 s per second and past the booting period.
	bool started_booted(const std::string &tuning = EXAMPLE_TUNING)
	{
		return emu.start(0.01, {}, {"--tuning", tuning}) && booted();
	}
	// Then the ap sensor reads reading until a status line starts with state.
	bool heated(const std::string &reading, const std::string &state, const std::string &tuning = EXAMPLE_TUNING)
	{
		return started_booted(tuning) && test_write_file(ap, reading) && state_becomes(state);
	}
	// Status lines: sequence number, "mode/level/.../state", the temperatures and the whole record, in order.
	struct status {
		int seq;
		std::string state, temps, record;
	};
	std::vector<status> statuses() const
	{
		std::vector<status> lines;
		for (const auto &r : emu.kmsg()) {
			int seq;
			char state[32], temps[64];
			if (sscanf(r.c_str(), "[thermal] [%d] [%31[^]]] %63s [", &seq, state, temps) == 3)
				lines.push_back({seq, state, temps, r});
		}
		return lines;
	}
	// Waits (bounded) until the newest status line's state begins with prefix.
	bool state_becomes(const std::string &prefix) const
	{
		return test_wait_for([&] {
			auto s = statuses();
			return !s.empty() && s.back().state.rfind(prefix, 0) == 0;
		}, 10s);
	}
	std::string node(const std::string &path) const
	{
		std::string text = test_read_file(root + path);
		return text.substr(0, text.find('\n'));
	}
	// A settings key changed by another process: the setstore tool, as a user runs it.
	void set_key(const std::string &key, int value) const
	{
		ASSERT_EQ(test_run({test_build_dir() + "/setstore", "set", key, std::to_string(value)}, emu.env()), 0) << key;
	}
};

TEST_F(VornOnPhone, OneBootingPeriodThenTheStatusCycle)
{
	ASSERT_TRUE(emu.start(0.01));
	ASSERT_TRUE(booted());
	auto records = emu.kmsg();
	ASSERT_GT(records.size(), 8u);
	EXPECT_GT(std::find(records.begin(), records.end(), "[thermal] +++ VORN LOOP ENTER +++") - records.begin(), 8);
	EXPECT_EQ(records[8].rfind("[thermal] [0] [0/0/1/Release] 40/35/38/45000 [", 0), 0u) << records[8];
	for (const char *once : {"booting_timer expired!", "Adjust threshold: +10", "Adjust threshold:  -10"})
		EXPECT_EQ(count(once), 1) << once;
	// The first cycle's mitigation runs before the service is set up; its display call still goes out.
	EXPECT_NE(emu.journal().find(" dbus SetAutoToneForce 0\n"), std::string::npos);
	// At rest: main, the three threads and one node reader, each by its name (a read that took over
	// the bound on a loaded machine may hold a second reader for a while).
	std::vector<std::string> at_rest = {"qor-appinfo", "qor-scenario", "qor-server", "vorn", "vorn-reader"};
	if (getenv("QOR_TEST_BIN_DIR")) // the daemon runs under qemu-user, which adds a thread of its own
		at_rest.insert(at_rest.begin() + 2, "qor-server");
	const std::string pid = std::to_string(emu.pid("qor-server"));
	EXPECT_TRUE(test_wait_for([&] { return test_thread_names(pid) == at_rest; }, 10s))
		<< testing::PrintToString(test_thread_names(pid));
	EXPECT_EQ(emu.stop(), 0);
}

TEST_F(VornOnPhone, FactoryBootWithAFailingThenAStalledSensor)
{
	ASSERT_TRUE(test_mkdirs(root + "/etc/bldcfg") && test_write_file(root + "/etc/bldcfg/factory", ""));
	ASSERT_TRUE(emu.start(0.01));
	EXPECT_TRUE(test_wait_for([&] { return count("Disable VORN (fac:1)") == 1; }, 10s));
	const std::string control = root + "/var/lib/setstore/db/private/overheat/control";
	EXPECT_TRUE(test_wait_for([&] { return test_read_file(control).substr(0, 1) == "0"; }, 5s)); // set after the line

	// The battery sensor's reads fail from now on: the cycle carries on with its last good reading.
	const std::string batt = root + "/sys/class/xun/temperature/batt_therm";
	auto last_temps = [&](const std::string &want) {
		return test_wait_for([&] {
			auto lines = statuses();
			return !lines.empty() && lines.back().temps == want;
		}, 10s);
	};
	ASSERT_TRUE(last_temps("40/35/38/45000")); // read once: a sensor never read stands at 30
	ASSERT_TRUE(test_write_file(batt, "fail"));
	EXPECT_TRUE(test_wait_for([&] { return test_count(emu.journal(), "Failed to read batt temp (") >= 2; }, 10s));
	EXPECT_EQ(statuses().back().temps, "40/35/38/45000");
	// A read stuck in the driver costs that node its value, not the loop its cycles.
	const std::string capacity = root + "/sys/class/power_supply/battery/capacity";
	ASSERT_TRUE(test_write_file(batt, "stall") && test_write_file(capacity, "stall"));
	EXPECT_TRUE(test_wait_for([&] { return count("Failed to read batt temp (-110)") >= 1; }, 10s));
	size_t stalled = statuses().size();
	EXPECT_TRUE(test_wait_for([&] { return statuses().size() >= stalled + 3; }, 10s));
	EXPECT_EQ(statuses().back().temps, "40/35/38/45000");
	EXPECT_NE(statuses().back().record.find("/1400000/-1/"), std::string::npos) << statuses().back().record; // capacity
	ASSERT_TRUE(test_write_file(batt, "37") && test_write_file(capacity, "81"));
	EXPECT_TRUE(last_temps("40/37/38/45000"));
	EXPECT_TRUE(test_wait_for([&] { return statuses().back().record.find("/1400000/81/") != std::string::npos; }, 10s));
	auto lines = statuses();
	for (size_t i = 0; i < lines.size(); i++)
		EXPECT_EQ(lines[i].seq, static_cast<int>(i)); // one more per line, from 0
	EXPECT_EQ(emu.stop(), 0);
}

// A full excursion at scale 0.01: the 60 s shutdown delay lasts 0.6 s.
TEST_F(VornOnPhone, ExcursionToAHeldThenCommittedShutDown)
{
	const std::string key = root + "/var/lib/setstore/memory/private/overheat/vorn_noti_type";
	// The key is written just after the transition's kernel-log record.
	auto noti_type = [&](char want) {
		return test_wait_for([&] { return test_read_file(key).substr(0, 1) == std::string(1, want); }, 5s);
	};
	ASSERT_TRUE(emu.start(0.01));
	ASSERT_TRUE(booted());
	ASSERT_TRUE(seen("[COOLDOWN] state: Booting -> Release"));
	EXPECT_TRUE(noti_type('0')) << test_read_file(key);
	test_process monitor;
	ASSERT_TRUE(test_dbus_monitor(monitor, "type='signal'", emu.env(), root + "/monitor.out"));
	ASSERT_TRUE(test_write_file(ap, "72"));
	ASSERT_TRUE(seen("[COOLDOWN] state: Warning (t:72)"));
	ASSERT_TRUE(test_write_file(ap, "76"));
	ASSERT_TRUE(seen("[COOLDOWN] \"ap\" state: Release -> LimitAction (t:76)"));
	EXPECT_TRUE(noti_type('1')) << test_read_file(key);
	ASSERT_TRUE(test_write_file(ap, "86"));
	ASSERT_TRUE(seen("[COOLDOWN] \"ap\" state: LimitAction -> ShutDown (t:86)"));

	auto r = emu.kmsg();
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
	EXPECT_EQ(count("[COOLDOWN] state: ShutDown -> Release"), 0);
	EXPECT_EQ(emu.stop(), 0);
}

TEST_F(VornOnPhone, DisplayOffInACallAtStartThenPlatformStateChanges)
{
	const std::string store = root + "/var/lib/setstore/memory/";
	ASSERT_TRUE(test_mkdirs(store + "pm") && test_write_file(store + "pm/state", "3\n"));
	ASSERT_TRUE(test_mkdirs(store + "call") && test_write_file(store + "call/state", "2\n"));
	ASSERT_TRUE(emu.start(0.01));
	EXPECT_TRUE(state_becomes("2/")); // ScreenOffInCall
	set_key("memory/call/state", 0);
	EXPECT_TRUE(state_becomes("1/")); // ScreenOff
	set_key("memory/pm/state", 1);
	EXPECT_TRUE(state_becomes("0/"));
	set_key("memory/camera/state", 3);
	EXPECT_TRUE(state_becomes("4/")); // Camcording
	set_key("memory/sysman/power_off", 2);
	set_key("memory/sysman/power_off", 5);
	EXPECT_TRUE(test_wait_for([&] { return count("[SETSTORE} System restart") == 1; }, 10s));
	EXPECT_EQ(count("[SETSTORE] Power off direct"), 1);
	for (const char *line : {"Initial LCD state: lcd off(3)", "[MODE] call exit", "[MODE] LCD on", "[MODE] Camcording start"})
		EXPECT_EQ(test_count(emu.jotlog(), line), 1) << line;
	EXPECT_EQ(emu.stop(), 0);
}

// Gate logging switched on by its key; an emergency call holds an escalation until it ends, but
// not a return to Release.
TEST_F(VornOnPhone, EmergencyCallHoldsEscalationWithGateLines)
{
	ASSERT_TRUE(emu.start(0.01));
	ASSERT_TRUE(booted());
	set_key("memory/private/overheat/gate_log", -1);
	ASSERT_TRUE(seen("[GATE] Print log when thermal monitoring"));
	set_key("memory/call/ecc_state", 1);
	ASSERT_TRUE(test_wait_for([&] { return test_count(emu.jotlog(), "[MODE] emergency call enter") == 1; }, 10s));
	ASSERT_TRUE(test_write_file(ap, "76"));
	ASSERT_TRUE(seen("[COOLDOWN] now emergency call... ignore (Release -> LimitAction, t:76)"));
	EXPECT_EQ(test_count(emu.jotlog(), "DEVICE_OVERHEATING"), 0);
	set_key("memory/call/ecc_state", 0); // no hold configured: protection resumes at once
	ASSERT_TRUE(seen("[COOLDOWN] \"ap\" state: Release -> LimitAction (t:76)"));
	EXPECT_TRUE(test_wait_for([&] { return test_count(emu.jotlog(), "<GATE-M>DEVICE_OVERHEATING") == 1; }, 10s));
	EXPECT_GE(test_count(emu.jotlog(), "<GATE-M>DEVICETEMP_76/35"), 1);
	set_key("memory/call/ecc_state", 1);
	ASSERT_TRUE(test_write_file(ap, "40"));
	EXPECT_TRUE(seen("[COOLDOWN] state: LimitAction -> Release"));
	EXPECT_EQ(emu.stop(), 0);
}

// The example tuning file's thresholds (58, 63, 68, 73, 83) and caps: the caps reach the kernel
// nodes and the display service as ap heats up, and go away as it cools down.
TEST_F(VornOnPhone, HeatUpAndCoolDownWithTheExampleTuning)
{
	ASSERT_TRUE(started_booted());
	test_process monitor;
	ASSERT_TRUE(test_dbus_monitor(monitor, "member='ChangedVorn'", emu.env(), root + "/monitor.out"));
	auto at_level = [&](int level) { return state_becomes("0/" + std::to_string(level) + "/1/"); };
	ASSERT_TRUE(test_write_file(ap, "69")); // level 1 with the built-in thresholds
	ASSERT_TRUE(at_level(2));
	EXPECT_EQ(count("[LEVEL:ap] 0 -> 2 (t:69)"), 1);
	EXPECT_EQ(node(PMQOS + "cpufreq_max"), "1400000");
	EXPECT_EQ(node(PMQOS + "cpu_online_max"), "3");
	EXPECT_EQ(node("/sys/power/gpufreq_max_limit"), "1"); // 389 MHz
	EXPECT_EQ(node("/sys/class/power_supply/battery/vorn_level"), "80");
	ASSERT_TRUE(test_write_file(ap, "76"));
	ASSERT_TRUE(at_level(3));
	EXPECT_EQ(node(PMQOS + "cpufreq_max"), "1200000");
	EXPECT_EQ(node("/sys/power/gpufreq_max_limit"), "3"); // 320 MHz

	// The thermal lock identity follows the scenario identities; display calls in field order.
	std::string journal = emu.journal();
	int id = -1;
	const std::string write = PMQOS + "cpufreq_max 1200000 id";
	auto cap = journal.find(write);
	ASSERT_NE(cap, std::string::npos);
	ASSERT_EQ(sscanf(journal.c_str() + cap + write.size(), "%d", &id), 1);
	EXPECT_GE(id, QOR_SCENARIO_COUNT);
	EXPECT_NE(journal.find(PMQOS + "cpu_online_max 2 id" + std::to_string(id) + "\n"), std::string::npos);
	auto brightness = journal.find(" dbus SetMaxBrightness 80\n"), tone = journal.find(" dbus SetAutoToneForce 1\n");
	EXPECT_LT(journal.find(" dbus SetMaxBrightness 90\n"), brightness);
	EXPECT_LT(brightness, tone);
	EXPECT_NE(tone, std::string::npos);

	ASSERT_TRUE(test_write_file(ap, "40"));
	ASSERT_TRUE(at_level(0));
	EXPECT_EQ(node(PMQOS + "cpufreq_max"), "2147483647");
	EXPECT_EQ(node(PMQOS + "cpu_online_max"), "4");
	EXPECT_EQ(node("/sys/power/gpufreq_max_limit"), "0"); // level 0 lifts the GPU and brightness caps
	// Lifted once at start (whatever an earlier process left) and again once cooled.
	EXPECT_TRUE(test_wait_for([&] { return test_count(emu.journal(), " dbus SetMaxBrightness -1\n") == 2; }, 5s));
	std::string signals = test_read_file(root + "/monitor.out");
	auto two = signals.find("int32 2"), three = signals.find("int32 3"), zero = signals.find("int32 0");
	EXPECT_TRUE(two < three && three < zero && zero != std::string::npos) << signals;
	EXPECT_EQ(emu.stop(), 0);
}

// Clients' requests naming the thermal row are refused and record no pid for a termination.
TEST_F(VornOnPhone, ClientsCannotLiftTheThermalCaps)
{
	ASSERT_TRUE(heated("69", "0/2/1/"));
	for (const char *text : {"VORN[START][PID]4321", "VORNUnlock[PID]4321"})
		ASSERT_TRUE(test_send_unix(root + "/dev/socket/scenario_info", text));
	for (const char *text : {"appinfo_terminated:[PID]4321", "appinfo_resume:[PID]0"}) // the second logs "[FAIL]"
		ASSERT_TRUE(test_send_unix(root + "/dev/socket/app_info", text));
	EXPECT_TRUE(test_wait_for([&] {
		std::string log = emu.jotlog();
		return test_count(log, "> [REFUSED] VORN") == 2 && test_count(log, "QOR_get_pid_from_str") == 1;
	}, 10s));
	EXPECT_EQ(std::tuple(node(PMQOS + "cpufreq_max"), node(PMQOS + "cpu_online_max"), node("/sys/power/gpufreq_max_limit")),
		  (std::tuple<std::string, std::string, std::string>{"1400000", "3", "1"}));
	EXPECT_EQ(emu.stop(), 0);
}

// A display service that never answers costs each call its bound; polling goes on meanwhile, and
// the fields are tried again while the temperature holds, at a growing interval, logged once.
TEST_F(VornOnPhone, HungDisplayServiceDoesNotStopPolling)
{
	ASSERT_TRUE(emu.start(0.01, {}, {"--tuning", EXAMPLE_TUNING, "--display-delay", "600000"}));
	ASSERT_TRUE(booted());
	ASSERT_TRUE(test_write_file(ap, "76"));
	auto failed = [&] { return test_count(emu.jotlog(), "Failed to set: 80 (-74)") + test_count(emu.jotlog(), "Failed to set: 1 (-74)"); };
	ASSERT_TRUE(test_wait_for([&] { return failed() == 2; }, 20s)) << emu.jotlog();
	EXPECT_TRUE(test_wait_for([&] { return test_count(emu.journal(), " dbus SetMaxBrightness 80\n") >= 2; }, 20s));
	size_t before = statuses().size();
	EXPECT_TRUE(test_wait_for([&] { return statuses().size() >= before + 3; }, 10s));
	EXPECT_EQ(node(PMQOS + "cpufreq_max"), "1200000");
	EXPECT_EQ(failed(), 2);
	EXPECT_EQ(emu.stop(), 0);
}

// A new process replaces the caps that an earlier one left under the thermal identity.
TEST_F(VornOnPhone, ARestartLiftsTheCapsOfTheProcessBefore)
{
	ASSERT_TRUE(heated("80", "0/3/"));
	pid_t pid = emu.pid("qor-server");
	ASSERT_EQ(kill(pid, SIGTERM), 0);
	const std::string ended = "qor-server (" + std::to_string(pid) + ") has ended", sockets = root + "/dev/socket/";
	ASSERT_TRUE(test_wait_for([&] { return emu.err().find(ended) != std::string::npos; }, 20s));
	ASSERT_TRUE(test_write_file(ap, "40"));
	for (const char *s : {"scenario_info", "app_info", "vorn"})
		unlink((sockets + s).c_str());
	auto env = emu.env();
	env.insert(env.end(), {"VORN_TUNING_FILE=" + EXAMPLE_TUNING, "ECORE_NO_SYSTEM_MODULES=1"});
	test_process again;
	ASSERT_TRUE(again.start(test_activated_server({sockets + "scenario_info", sockets + "app_info"}, env), {},
				"/dev/null", "/dev/null"));
	ASSERT_TRUE(test_wait_for([&] { return test_send_unix(sockets + "scenario_info", ""); }, 10s));
	EXPECT_TRUE(test_wait_for([&] {
		return node(PMQOS + "cpufreq_max") == "2147483647" && node(PMQOS + "cpu_online_max") == "4";
	}, 10s)) << node(PMQOS + "cpufreq_max");
	again.stop();
	EXPECT_EQ(emu.stop(), 0);
}

// Just after a cycle, the gate alarm (first sample 1 s after it is set) reads the new
// temperature before the next cycle does; the level still follows it.
TEST_F(VornOnPhone, AGateAlarmReadingDoesNotHideALevelChange)
{
	ASSERT_TRUE(started_booted());
	size_t lines = statuses().size();
	ASSERT_TRUE(test_wait_for([&] { return statuses().size() > lines; }, 5s));
	ASSERT_TRUE(test_write_file(ap, "70"));
	ASSERT_TRUE(test_write_file(root + "/var/lib/setstore/memory/private/overheat/gate_log", "5\n"));
	EXPECT_TRUE(state_becomes("0/2/")); // 68 reached
	EXPECT_EQ(emu.stop(), 0);
}

// The end of the booting period and a released forced level both act on a reading that holds.
TEST_F(VornOnPhone, BootingEndAndReleasedForceEvaluateAnUnchangedReading)
{
	ASSERT_TRUE(emu.start(0.01, {}, {"--tuning", EXAMPLE_TUNING}));
	ASSERT_TRUE(test_write_file(ap, "80"));
	ASSERT_TRUE(state_becomes("0/2/")); // booting thresholds 68, 73, 78, 83, 93
	EXPECT_TRUE(state_becomes("0/3/")); // 73 reached once the offset is gone
	auto force = [&](const char *level) {
		return test_run({test_build_dir() + "/vornctl", "force-level", level}, emu.env());
	};
	ASSERT_EQ(force("4"), 0);
	ASSERT_TRUE(state_becomes("0/4/"));
	ASSERT_EQ(force("-1"), 0);
	EXPECT_TRUE(state_becomes("0/3/"));
	EXPECT_EQ(node(PMQOS + "cpufreq_max"), "1200000");
	EXPECT_EQ(emu.stop(), 0);
}

// A sensor that starts failing while hot keeps its last good reading: level, caps and cooldown
// state stay.
TEST_F(VornOnPhone, AFailingSensorKeepsItsLastGoodReading)
{
	ASSERT_TRUE(heated("80", "0/3/1/LimitAction"));
	ASSERT_TRUE(test_write_file(ap, "fail"));
	ASSERT_TRUE(test_wait_for([&] { return test_count(emu.journal(), "Failed to read ap temp (") >= 3; }, 10s));
	EXPECT_EQ(statuses().back().state, "0/3/1/LimitAction");
	EXPECT_EQ(statuses().back().temps, "80/35/38/45000");
	EXPECT_EQ(emu.stop(), 0);
}

// A PM-QoS node with every request slot taken refuses the thermal cap; the cap reaches it at a
// later cycle once a slot is free, while the temperature holds.
TEST_F(VornOnPhone, ARefusedCapIsWrittenOnceTheNodeTakesIt)
{
	ASSERT_TRUE(started_booted());
	const std::string online_max = root + PMQOS + "cpu_online_max";
	for (int id = 100; id < 164; id++)
		ASSERT_TRUE(test_write_file(online_max, "4 id" + std::to_string(id)));
	ASSERT_TRUE(test_write_file(ap, "69"));
	ASSERT_TRUE(state_becomes("0/2/"));
	ASSERT_TRUE(test_wait_for([&] { return test_count(emu.jotlog(), "fail err=-1") >= 1; }, 10s));
	ASSERT_TRUE(test_write_file(online_max, "-1 id100"));
	EXPECT_TRUE(test_wait_for([&] {
		return node(PMQOS + "cpu_online_max") == "3" && node(PMQOS + "cpufreq_max") == "1400000";
	}, 10s));
	EXPECT_EQ(emu.stop(), 0);
}

// A file the daemon applies with a warning (the GPU cap of level 1 stays when level 0 leaves the
// GPU untouched): its caps reach the kernel as before, and the warning is logged once, with its line.
TEST_F(VornOnPhone, TuningWithAWarningLoadsAndLogsIt)
{
	test_tmpdir dir;
	const std::string file = dir.path + "/warn.conf";
	ASSERT_TRUE(test_write_file(file, "[ap]\n0 58\n1 63\n2 68\n3 73\n4 83\n[default]\n0 / / - / 100 0 100\n"
					  "1 1600000 / 450 / 100 0 100\n2 1400000 3 389 90 80 0 100\n"
					  "3 1200000 2 320 80 50 1 60\n4 1000000 1 200 70 30 1 50\n"));
	ASSERT_TRUE(heated("69", "0/2/1/", file));
	EXPECT_EQ(node(PMQOS + "cpufreq_max"), "1400000");
	EXPECT_EQ(test_count(emu.jotlog(), "warn.conf:8: warning: \"default\" level 0 leaves gpu untouched"), 1);
	EXPECT_EQ(test_count(emu.jotlog(), "warn.conf applied"), 1);
	EXPECT_EQ(emu.stop(), 0);
}

// vorn-tune names the line at which the daemon's loader refuses a file (its last section here),
// tells warnings from errors in its exit status, and passes the example file silently.
TEST(VornTune, CheckNamesTheRefusedLine)
{
	test_tmpdir dir;
	const std::string file = dir.path + "/broken.conf", warned = dir.path + "/warn.conf", out = dir.path + "/out";
	const std::string tune = test_build_dir() + "/vorn-tune", ap = "[ap]\n0 50\n1 52\n2 52\n3 56\n4 58\n";
	ASSERT_TRUE(test_write_file(file, ap + "[Nowhere]\n0 / / - - 100 0 100\n") && test_write_file(warned, ap));
	EXPECT_EQ(test_run({tune, "check", "--allow-warnings", file}, {}, out, out), 1);
	EXPECT_NE(test_read_file(out).find(file + ":4: warning: \"ap\" level 2: threshold 52 does not rise above level 1 (52)\n" + file +
					   ":7: error: unknown section name \"Nowhere\""),
		  std::string::npos)
		<< test_read_file(out);
	EXPECT_EQ(test_run({tune, "check", warned}, {}, out, out), 1);
	EXPECT_EQ(test_run({tune, "check", "--allow-warnings", warned}, {}, out, out), 0);
	EXPECT_EQ(test_run({tune, "check", "--bogus", warned}, {}, out, out), 2);
	EXPECT_EQ(test_run({tune, "check", EXAMPLE_TUNING}, {}, out, out), 0);
	EXPECT_EQ(test_read_file(out), "");
}

} // namespace
