// Scenario locks on the emulated phone: requests of several identities stand side by side in the
// PM-QoS nodes and the effective values read back as the kernel combines them.
#include "test_support.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Each step sends a request (or none) and waits until the node shows the value; "journal" waits
// for the write to be journaled instead.
TEST(ServerOnPhone, IdentitiesStandSideBySideAndReleaseOnlyTheirOwn)
{
	test_emu emu;
	ASSERT_TRUE(emu.start());
	const std::string pmqos = "/sys/devices/system/cpu/cpufreq/pmqos/", j = "journal";
	const std::string min = pmqos + "cpufreq_min", online = pmqos + "cpu_online_min", max = pmqos + "cpufreq_max";
	const std::string scaling = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", gpu = "/sys/power/gpufreq_max_limit";
	const struct {
		const char *request;
		std::string node, value;
	} steps[] = {
		{"HomeScreen[START][PID]10", min, "1000000\n"}, // id8, with cpu_online_min 2
		{"AppLaunch[START][PID]11", min, "1200000\n"},  // id2
		{"", online, "2\n"},
		{"AppLaunch[END][PID]11", j, min + " -1 id2"},
		{"", min, "1000000\n"}, // id8 still stands
		{"", online, "2\n"},
		{"HomeScreen[END][PID]10", min, "0\n"},
		{"", online, "1\n"},
		// Ceilings reach the CPU's hardware maximum and the GPU.
		{"PowerSaving[START][PID]20", max, "1000000\n"}, // id5
		{"", scaling, "1000000\n"},
		{"UltraPowerSaving[START][PID]20", gpu, "256000\n"}, // and cpufreq_max id6
		{"PowerSaving[END][PID]20", j, max + " -1 id5"},
		{"", max, "1000000\n"}, // id6 still caps
		{"UltraPowerSaving[END][PID]20", max, "2147483647\n"},
		{"", gpu, "-1\n"},
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(std::string(s.request) + " " + s.node);
		ASSERT_TRUE(!*s.request || test_send_unix(emu.root() + "/dev/socket/scenario_info", s.request));
		EXPECT_TRUE(test_wait_for([&] {
			return s.node == j ? emu.journal().find(s.value) != std::string::npos
					   : test_read_file(emu.root() + s.node) == s.value;
		}, 5s)) << (s.node == j ? emu.journal() : test_read_file(emu.root() + s.node));
	}
	EXPECT_EQ(emu.stop(), 0);
}

// Ecore's handlers run on the thermal thread only (a TSan build also runs this): each signal
// ends the thermal loop and then the process, SIGHUP and SIGUSR1 included; the loop's end is the
// last thing the thermal side does before the exit.
TEST(ServerSignals, EndTheThermalLoopAndTheProcess)
{
	for (int sig : {SIGTERM, SIGHUP, SIGUSR1}) {
		SCOPED_TRACE(strsignal(sig));
		test_emu emu;
		ASSERT_TRUE(emu.start());
		ASSERT_TRUE(test_wait_for([&] { return emu.jotlog().find("+++ VORN LOOP ENTER +++") != std::string::npos; },
					  30s));
		pid_t pid = emu.pid("qor-server");
		ASSERT_GT(pid, 0);
		ASSERT_EQ(kill(pid, sig), 0);
		std::string ended = "qor-server (" + std::to_string(pid) + ") has ended";
		EXPECT_TRUE(test_wait_for([&] { return emu.err().find(ended) != std::string::npos; }, 30s));
		auto records = emu.kmsg();
		ASSERT_GE(records.size(), 2u);
		EXPECT_EQ(records[records.size() - 2], "[thermal] --- VORN LOOP END ---");
		EXPECT_EQ(records.back(), "[thermal] --- VORN EXIT (0) ---");
		std::string out = test_read_file(emu.root() + "/qor-server.log");
		EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos) << out;
		EXPECT_EQ(emu.stop(), 0);
	}
}

} // namespace
