// Scenario table and lock engine against a temporary root.
#include "qor_test_root.h"

#include "fake_jotlog.h"
#include "qor_appinfo.h"
#include "qor_main.h"
#include "vorn/vorn_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {

// Node writes in the order the engine made them, as logged by QOR_set_id_sysfs and sys_set_int.
std::vector<std::string> node_writes(const std::string &root)
{
	std::vector<std::string> writes;
	for (const auto &l : fake_jotlog_lines()) {
		if (l.text.find("QOR_set_id_sysfs(") == std::string::npos &&
		    l.text.find("sys_set_int(") == std::string::npos)
			continue;
		// The text after " > " is the written path and its value, e.g.
		// "ROOT/sys/devices/system/cpu/cpufreq/pmqos/cpufreq_min 1200000 id2".
		std::string w = l.text.substr(l.text.find(" > ") + 3);
		if (w.rfind(root, 0) == 0)
			w = w.substr(root.size());
		// Keeping only what follows the last '/' turns that example into "cpufreq_min 1200000
		// id2"; the value part has no slash, so it survives.
		w = w.substr(w.rfind('/') + 1);
		writes.push_back(w);
	}
	return writes;
}

class LockEngine : public ::testing::Test {
protected:
	qor_test_root root;
	qor_scenario row(const char *name)
	{
		qor_scenario s{};
		qor_scenario_get(QOR_get_scenario_index(name), &s);
		return s;
	}
};

TEST_F(LockEngine, LookupsAndTheVornRow)
{
	// Lookups are exact and case-sensitive; AppLaunch sits at index 2.
	for (auto [name, index] : {std::pair{"AppLaunch", 2}, {"applaunch", -1}, {"AppLaunchX", -1}})
		EXPECT_EQ(QOR_get_scenario_index(name), index) << name;
	EXPECT_EQ(QOR_set_scenario_value("Nope", 1, 5), -1);
	// which 5 and unknown selectors change nothing.
	qor_scenario before = row("HomeScreen");
	EXPECT_EQ(QOR_set_scenario_value("HomeScreen", 5, 777) + QOR_set_scenario_value("HomeScreen", 99, 777), 0);
	qor_scenario after = row("HomeScreen");
	// memcmp over the whole copied row shows that no field of HomeScreen moved.
	EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
	// The thermal row's identity clashes with no scenario and no application.
	int vorn = QOR_get_scenario_index("VORN");
	ASSERT_GE(vorn, 0);
	EXPECT_EQ(qor_scenario_lock_id(vorn), QOR_get_scenario_count() + QOR_get_app_count());
}

TEST_F(LockEngine, LockWritesNodesInOrderWithIdentityAndForwards)
{
	EXPECT_EQ(Vexel_Resource_Manager("AppLaunchLock[PID]1234"), 0);
	// The lock writes cpu_online_min before cpufreq_min, each tagged id2, which matches
	// AppLaunch's index 2 above.
	EXPECT_EQ(node_writes(root.dir.path), (std::vector<std::string>{"cpu_online_min 2 id2", "cpufreq_min 1200000 id2"}));
	// Each node file holds only the last text written, with no line end; cpufreq_max was never
	// touched.
	EXPECT_EQ(std::tuple(test_read_file(root.pmqos("cpu_online_min")), test_read_file(root.pmqos("cpufreq_min")),
			     test_read_file(root.pmqos("cpufreq_max"))),
		  std::tuple("2 id2", "1200000 id2", ""));
	EXPECT_EQ(std::pair(row("AppLaunch").locked, row("AppLaunch").pid), std::pair(1, 1234));
	EXPECT_EQ(root.forwarded(), std::vector<std::string>{"AppLaunchLock"});
	EXPECT_EQ(fake_jotlog_count("> AppLaunchLock[PID]1234"), 1);

	// Emptying the nodes and the log lets the unlock's own writes be checked alone.
	root.clear_nodes();
	fake_jotlog_clear();
	EXPECT_EQ(Vexel_Resource_Manager("AppLaunchUnlock"), 0);
	EXPECT_EQ(node_writes(root.dir.path), (std::vector<std::string>{"cpu_online_min -1 id2", "cpufreq_min -1 id2"}));
	// Unlocking clears the flag but leaves the recorded pid in place.
	EXPECT_EQ(std::pair(row("AppLaunch").locked, row("AppLaunch").pid), std::pair(0, 1234));
	EXPECT_EQ(root.forwarded(), std::vector<std::string>{"AppLaunchUnlock"});
}

TEST_F(LockEngine, OneFlagPerScenarioAndTheLastRealPid)
{
	Vexel_Resource_Manager("BrowserScrollLock[PID]10");
	Vexel_Resource_Manager("BrowserScrollLock[PID]11");
	// Pid 0 and a non-numeric pid do not replace the last real pid, 11.
	Vexel_Resource_Manager("BrowserScrollLock[PID]0");
	Vexel_Resource_Manager("BrowserScrollLock[PID]abc");
	EXPECT_EQ(row("BrowserScroll").pid, 11);
	Vexel_Resource_Manager("BrowserScrollUnlock[PID]12");
	EXPECT_EQ(row("BrowserScroll").locked, 0); // one unlock releases every lock
	EXPECT_EQ(row("BrowserScroll").pid, 12);
}

TEST_F(LockEngine, UnknownAndMalformedRequestsAreForwardedAndReportedAsFailures)
{
	// Each case gives the text expected on the vorn socket (the request up to "[PID]") and whether
	// a "> request" log line is expected.
	struct {
		const char *request;
		const char *forwarded;
		bool logged;
	} cases[] = {
		{"GpuWakeupLock", "GpuWakeupLock", false},
		{"Hello[PID]5", "Hello", true},
		{"Lock", "Lock", true},           // empty name
		{"NoSuchUnlock", "NoSuchUnlock", true},
		{"", "", true},
	};
	for (const auto &c : cases) {
		fake_jotlog_clear();
		SCOPED_TRACE(c.request);
		EXPECT_EQ(Vexel_Resource_Manager(c.request), -1);
		// Even a failed request is forwarded exactly once.
		EXPECT_EQ(root.forwarded(), std::vector<std::string>{c.forwarded});
		EXPECT_EQ(fake_jotlog_count("Vexel_Resource_Manager fail"), 1);
		EXPECT_EQ(fake_jotlog_count(std::string("> ") + c.request) > 0, c.logged);
	}
	// None of the failed requests reached a node.
	EXPECT_TRUE(node_writes(root.dir.path).empty());
}

TEST_F(LockEngine, VornRequestsApplyUnderTheirOwnIdentityAndAreNeverForwarded)
{
	int id = qor_scenario_lock_id(QOR_get_scenario_index("VORN"));
	// All limits untouched at start: the lock writes nothing.
	EXPECT_EQ(Vexel_Resource_Manager("VORNLock"), 0);
	EXPECT_TRUE(node_writes(root.dir.path).empty());
	// Selector 1 sets cpufreq_max and selector 3 sets cpu_online_max, as the writes below show;
	// cpu_online_max is written first.
	QOR_set_scenario_value("VORN", 1, 900000);
	QOR_set_scenario_value("VORN", 3, 2);
	EXPECT_EQ(Vexel_Resource_Manager("VORNLock"), 0);
	std::string sid = " id" + std::to_string(id);
	EXPECT_EQ(node_writes(root.dir.path), (std::vector<std::string>{"cpu_online_max 2" + sid, "cpufreq_max 900000" + sid}));
	// -1 releases the thermal cap.
	QOR_set_scenario_value("VORN", 1, -1);
	fake_jotlog_clear();
	Vexel_Resource_Manager("VORNLock");
	// Index 1 is the cpufreq_max write, which follows cpu_online_max.
	EXPECT_EQ(node_writes(root.dir.path)[1], "cpufreq_max -1" + sid);
	// The first GPU level writes the max node even at the remembered value: a process before this
	// one may have left another there.
	QOR_set_scenario_value("VORN", 7, 0);
	// Two locks in a row with the same GPU level: only the first writes gpufreq_max_limit.
	for (int lock = 0; lock < 2; lock++) {
		fake_jotlog_clear();
		Vexel_Resource_Manager("VORNLock");
		auto writes = node_writes(root.dir.path);
		EXPECT_EQ(std::count(writes.begin(), writes.end(), "gpufreq_max_limit 0"), lock == 0 ? 1 : 0);
	}
	// No VORN request reached the vorn socket.
	EXPECT_TRUE(root.forwarded().empty());
}

TEST_F(LockEngine, UltraPowerSavingCapsTheGpuBeforeTheLookupThenGivesItBack)
{
	QOR_set_scenario_value("VORN", 7, 1); // a thermal GPU cap
	Vexel_Resource_Manager("VORNLock");
	fake_jotlog_clear();
	Vexel_Resource_Manager("UltraPowerSavingLock");
	// The UltraPowerSaving GPU cap is written before its cpufreq_max request under id6.
	EXPECT_EQ(node_writes(root.dir.path), (std::vector<std::string>{"gpufreq_max_limit 256000", "cpufreq_max 1000000 id6"}));
	fake_jotlog_clear();
	Vexel_Resource_Manager("UltraPowerSavingUnlock");
	// On unlock the GPU cap is released, the thermal level 1 set by VORN is written back, and then
	// the CPU cap is dropped.
	EXPECT_EQ(node_writes(root.dir.path),
		  (std::vector<std::string>{"gpufreq_max_limit -1", "gpufreq_max_limit 1", "cpufreq_max -1 id6"}));
}

TEST_F(LockEngine, GpuLevelsCombineAcrossLockedRowsAndWriteOnlyChanges)
{
	// Selector 6 sets a row's GPU minimum level and selector 7 its maximum level.
	QOR_set_scenario_value("HomeScreen", 6, 3); // min level 3
	QOR_set_scenario_value("ImageViewer", 6, 1);
	QOR_set_scenario_value("ImageViewer", 7, 2); // max level 2
	// Node texts after each request ("": not written, the value was already there).
	for (auto [request, min, max] : {std::tuple{"HomeScreenLock", "3", ""}, {"ImageViewerLock", "2", "2"}, // max(min(3,1), 2)
					 {"ImageViewerUnlock", "3", "0"}, {"HomeScreenUnlock", "6", ""}}) {
		// Emptying the nodes before each request means an empty text afterwards shows that the
		// request did not write that node.
		root.clear_nodes();
		Vexel_Resource_Manager(request);
		EXPECT_EQ(std::pair(test_read_file(root.node("/sys/power/gpufreq_min_limit")),
				    test_read_file(root.node("/sys/power/gpufreq_max_limit"))),
			  std::pair(std::string(min), std::string(max))) << request;
	}
}

TEST_F(LockEngine, AMissingNodeStopsTheLockAtTheFirstFailure)
{
	// Removes the first node an AppLaunch lock writes, so that write fails.
	unlink(root.pmqos("cpu_online_min").c_str());
	EXPECT_EQ(QOR_set_Lock(QOR_get_scenario_index("AppLaunch")), -1);
	// The flag stays set although the lock failed partway through.
	EXPECT_EQ(row("AppLaunch").locked, 1);
	EXPECT_EQ(test_read_file(root.pmqos("cpufreq_min")), ""); // later node not written
	EXPECT_EQ(fake_jotlog_count("sys_write_buf: file:"), 1);
	EXPECT_EQ(fake_jotlog_count("No such file or directory."), 1);
	EXPECT_EQ(fake_jotlog_count("fail err=-1"), 2);
	// Nothing was created in place of the node.
	EXPECT_EQ(access(root.pmqos("cpu_online_min").c_str(), F_OK), -1);
	// An index of -1 or of QOR_SCENARIO_ROWS is refused.
	EXPECT_EQ(QOR_set_Lock(-1), -1);
	EXPECT_EQ(QOR_set_Unlock(QOR_SCENARIO_ROWS), -1);
}


TEST(EventClient, ResultsAndTheBoundedWaitOnAFullBacklog)
{
	// A null text is refused with -22 (-EINVAL), and a root with no listener gives -5 (-EIO).
	EXPECT_EQ(vorn_send_event(nullptr), -22);
	{
		// This root has no socket under it; QOR_SYSROOT keeps pointing at it until qor_test_root
		// sets its own root.
		test_tmpdir dir;
		setenv("QOR_SYSROOT", dir.path.c_str(), 1);
		EXPECT_EQ(vorn_send_event("x"), -5); // nothing listening
	}
	qor_test_root root;
	// An empty text still makes a connection, which arrives as an empty forwarded text.
	EXPECT_EQ(vorn_send_event(""), 0);
	EXPECT_EQ(vorn_send_event("HeavyLoadLock"), 0);
	EXPECT_EQ(root.forwarded(), (std::vector<std::string>{"", "HeavyLoadLock"}));

	// A reader that never accepts: once its backlog is full, sends fail instead of hanging.
	listen(root.vorn_fd, 0);
	int ret = 0;
	for (int i = 0; i < 8 && ret == 0; i++)
		ret = vorn_send_event("x");
	EXPECT_EQ(ret, -5);
	// Drains the queued connections before the root and its socket are torn down.
	root.forwarded();
}

} // namespace
