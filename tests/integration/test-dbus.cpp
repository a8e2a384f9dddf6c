// The thermal service on an emulated phone: qor-server under the socket activator with qor-devsim
// and a private bus the test restarts; busctl and dbus-monitor play the platform's clients, and
// the display-call and broadcast helpers run in this process against the same bus.
#include "test_support.h"
#include "vorn_dbus.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

TEST(Phone, ThermalServiceAnswersCallsAndComesBackAfterBusRestart)
{
	test_tmpdir dir;
	const std::string root = dir.path + "/root", bus_path = dir.path + "/bus";
	auto at = [&](const std::string &rel) { return dir.path + "/" + rel; };
	// libdbus reads the bus address once per process: the restarted bus keeps the socket path.
	setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus_path).c_str(), 1);
	setenv("JOTLOG_FILE", at("test-jotlog").c_str(), 1);
	for (const char *d : {"proc", "dev/socket", "var/lib/setstore/db/private/overheat", "sys"})
		ASSERT_TRUE(test_mkdirs(root + "/" + d));
	test_write_file(root + "/proc/cmdline", "console=ttyS0\n");
	test_write_file(root + "/proc/cpuinfo", "Processor\t: ARMv7\nRevision\t: 000a\n");
	test_write_file(root + "/var/lib/setstore/db/private/overheat/control", "1\n");

	test_process bus, devsim, daemon, monitor;
	ASSERT_TRUE(test_private_bus(bus, bus_path, at("bus.out")));
	ASSERT_TRUE(devsim.start({test_build_dir() + "/qor-devsim", "--root", root, "--journal", root + "/journal"}, {},
				 at("devsim.out"), at("devsim.err")));
	ASSERT_TRUE(test_wait_for([&] { return test_read_file(at("devsim.out")) == "qor-devsim: ready\n"; }, 10s))
		<< test_read_file(at("devsim.err"));

	// Display calls are answered by the device daemon (qor-devsim here) and journaled in turn with
	// node writes.
	auto display = [](const char *method, int value) {
		return vorn_dbus_send_int32(VORN_CORVAD_NAME, VORN_CORVAD_DISPLAY_PATH, VORN_CORVAD_DISPLAY_INTERFACE, method, value);
	};
	EXPECT_EQ(display("SetMaxBrightness", 70), 0);
	ASSERT_TRUE(test_write_file(root + "/sys/power/gpufreq_min_limit", "3"));
	EXPECT_EQ(display("SetAutoToneForce", -1), 0);
	EXPECT_TRUE(test_wait_for([&] {
		return test_read_file(root + "/journal") == "1 dbus SetMaxBrightness 70\n2 /sys/power/gpufreq_min_limit 3\n"
							     "3 dbus SetAutoToneForce -1\n";
	}, 5s)) << test_read_file(root + "/journal");
	for (const char *reply : {"SetMaxBrightness: reply:0", "SetAutoToneForce: reply:0"})
		EXPECT_EQ(test_count(test_read_file(at("test-jotlog")), reply), 1) << reply;

	// The daemon, started by the activator on the first connection.
	ASSERT_TRUE(daemon.start(test_activated_server({root + "/dev/socket/scenario_info", root + "/dev/socket/app_info"},
						       {"QOR_SYSROOT=" + root, "JOTLOG_FILE=" + root + "/jotlog", "VORN_TIME_SCALE=0.01",
							"ECORE_NO_SYSTEM_MODULES=1", "DBUS_SYSTEM_BUS_ADDRESS"}),
				 {}, at("daemon.out"), at("daemon.err")));
	ASSERT_TRUE(test_wait_for([&] { return test_send_unix(root + "/dev/socket/scenario_info", ""); }, 5s));
	auto logged = [&](const std::string &text, int times) {
		return test_wait_for([&] { return test_count(test_read_file(root + "/jotlog"), text) == times; }, 10s);
	};
	ASSERT_TRUE(logged("return_cb: edbus_request_name: 1", 1)) << test_read_file(root + "/jotlog");

	auto ap_is = [&](const char *arg, const std::string &reply) {
		return test_wait_for([&] {
			return test_run({"busctl", "--system", "call", VORN_DBUS_NAME, VORN_DBUS_PATH, VORN_DBUS_INTERFACE,
					 "GetSensorTemp", "s", arg}, {}, at("call.out"), "/dev/null") == 0 &&
			       test_read_file(at("call.out")) == reply;
		}, 10s);
	};
	// The emulated phone's ap sensor reads 40; names match without regard to case; replies follow
	// the node from one polling cycle to the next.
	EXPECT_TRUE(ap_is("AP", "i 40\n"));
	ASSERT_TRUE(test_write_file(root + "/sys/class/xun/temperature/ap_therm", "52\n"));
	EXPECT_TRUE(ap_is("ap", "i 52\n"));
	ASSERT_EQ(vorn_dbus_broadcast_int32(VORN_DBUS_PATH, VORN_DBUS_INTERFACE, "BlockFlashLed", 0), 0);

	bus.stop();
	ASSERT_TRUE(logged("Err: system bus connection lost", 1));
	ASSERT_TRUE(test_private_bus(bus, bus_path, at("bus.out")));
	EXPECT_TRUE(ap_is("ap", "i 52\n")) << test_read_file(root + "/jotlog");
	EXPECT_TRUE(daemon.running());
	EXPECT_TRUE(logged("add new obj for org.vexel.qor.vorn", 2) && logged("return_cb: edbus_request_name: 1", 2));

	// This process' broadcast connection died with the old bus: the signals go out on a fresh one.
	ASSERT_TRUE(test_dbus_monitor(monitor, "type='signal'", {}, at("monitor.out")));
	EXPECT_EQ(vorn_dbus_broadcast_int32(VORN_DBUS_PATH, VORN_DBUS_INTERFACE, "ChangedTemperature", -125), 0);
	EXPECT_EQ(vorn_dbus_broadcast_string(VORN_DBUS_PATH, VORN_DBUS_INTERFACE, "ChangedCooldownMode", "ShutDown"), 0);
	const std::string head = "path=/Org/Vexel/Qor/Vorn; interface=org.vexel.qor.vorn; member=";
	EXPECT_TRUE(test_wait_for([&] {
		std::string seen = test_read_file(at("monitor.out"));
		return test_count(seen, head + "ChangedTemperature\n   int32 -125\n") == 1 &&
		       test_count(seen, head + "ChangedCooldownMode\n   string \"ShutDown\"\n") == 1;
	}, 5s)) << test_read_file(at("monitor.out"));
	vorn_dbus_close();
}

} // namespace
