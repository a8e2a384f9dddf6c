// vornctl and the thermal event socket on the emulated phone: queries and commands, modes
// entered by scenario and application requests, a silent client, and the tool's exit codes.
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class VornctlOnPhone : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A queue of this test's own, so phones side by side do not share replies.
		key = 0x7d000000 | (getpid() & 0xffffff);
		ASSERT_TRUE(emu.start(0.01, {"VORN_MSGQ_KEY=" + std::to_string(key), "VORN_CONTROL_GROUP=4242"}));
		// The emulator is ready once the daemon has logged; its thermal thread opens the socket later.
		ASSERT_TRUE(test_wait_for([&] { return vornctl({"get-mode"}) == 0; }, 20s));
	}
	void TearDown() override
	{
		EXPECT_EQ(emu.stop(), 0);
		if (int qid = msgget(key, 0); qid >= 0)
			msgctl(qid, IPC_RMID, nullptr);
	}
	// Runs vornctl against the phone: exit status, standard output and error.
	int vornctl(const std::vector<std::string> &args, std::string *out = nullptr, std::string *err = nullptr,
		    std::vector<std::string> env = {})
	{
		std::vector<std::string> argv = {test_build_dir() + "/vornctl"};
		argv.insert(argv.end(), args.begin(), args.end());
		if (env.empty())
			env = emu.env();
		const std::string o = emu.root() + "/vornctl.out", e = emu.root() + "/vornctl.err";
		int status = test_run(argv, env, o, e, 20s, sender);
		if (out)
			*out = test_read_file(o);
		if (err)
			*err = test_read_file(e);
		return status;
	}
	bool mode_becomes(const std::string &mode)
	{
		return test_wait_for([&] {
			std::string out;
			return vornctl({"get-mode"}, &out) == 0 && out == mode + "\n";
		}, 10s);
	}
	int status_lines() { return count("] [0/"); } // in mode 0
	int count(const std::string &needle) { return test_count(emu.journal() + emu.jotlog(), needle); }
	test_emu emu;
	int key;
	std::optional<std::pair<uid_t, gid_t>> sender; // vornctl's user and group; unset: the test's
};

TEST_F(VornctlOnPhone, QueriesCommandsAndModesFromRequests)
{
	std::string out, err;
	ASSERT_EQ(vornctl({"status"}, &out, &err), 0) << err;
	EXPECT_EQ(out.rfind("temp: ap:40/batt:35/xo:38/", 0), 0u) << out;
	EXPECT_NE(out.find("\nlevel: 0\nlimit: "), std::string::npos) << out;
	EXPECT_NE(out.find(" 100 \nmode: 0\n"), std::string::npos) << out;

	struct {
		long type;
		char text[260];
	} stale = {2, "\0\0\0\0stale"}; // left by a call that gave up waiting
	ASSERT_EQ(msgsnd(msgget(key, 0), &stale, sizeof stale.text, IPC_NOWAIT), 0);
	ASSERT_EQ(vornctl({"get-mode"}, &out), 0);
	EXPECT_EQ(out, "0\n");

	ASSERT_EQ(vornctl({"force-level", "3"}, &out), 0);
	EXPECT_EQ(out, "");
	EXPECT_TRUE(test_wait_for([&] { return vornctl({"get-level"}, &out) == 0 && out == "3\n"; }, 10s));
	ASSERT_EQ(vornctl({"--timeout", "5", "force-level", "-1"}), 0);

	// A scenario request on the request socket, forwarded by the lock engine.
	ASSERT_TRUE(test_send_unix(emu.root() + "/dev/socket/scenario_info", "HeavyLoad[START][PID]77"));
	ASSERT_TRUE(mode_becomes("3"));
	ASSERT_TRUE(test_send_unix(emu.root() + "/dev/socket/app_info", "appinfo_launch:com.vandrel.browser[PID]812"));
	ASSERT_TRUE(mode_becomes("6"));
	ASSERT_TRUE(test_send_unix(emu.root() + "/dev/socket/app_info", "appinfo_terminated:[PID]812"));
	ASSERT_TRUE(mode_becomes("3"));
	ASSERT_TRUE(test_send_unix(emu.root() + "/dev/socket/scenario_info", "HeavyLoad[END][PID]77"));
	ASSERT_TRUE(mode_becomes("0"));
	ASSERT_EQ(vornctl({"change-mode", "CamcordingLock"}), 0);
	ASSERT_TRUE(mode_becomes("4"));

	ASSERT_EQ(vornctl({"gate-log-interval", "2"}), 0);
	EXPECT_TRUE(test_wait_for([&] { return count("[GATE] Start logging every 120 sec") > 0; }, 10s));
	EXPECT_EQ(vornctl({"--timeout", "0.3", "raw", "7"}, &out), 0); // nothing to wait for
	ASSERT_EQ(vornctl({"raw", "3"}, &out), 0);
	EXPECT_EQ(out, "4\n");

	for (auto args : {std::vector<std::string>{}, {"get-level", "1"}, {"force-level", "5"}, {"force-level"},
			  {"--timeout", "0", "get-mode"}, {"nonsense"}, {"raw", "x"}})
		EXPECT_EQ(vornctl(args), 2) << (args.empty() ? "" : args[0]);
	EXPECT_EQ(vornctl({"get-mode"}, &out, &err, {"QOR_SYSROOT=" + emu.root() + "/nowhere",
						     "VORN_MSGQ_KEY=" + std::to_string(key)}), 1);
	EXPECT_NE(err.find("cannot connect"), std::string::npos) << err;
	EXPECT_EQ(vornctl({"--help"}, &out), 0);
	EXPECT_EQ(out.rfind("usage: vornctl", 0), 0u);
}

// Queries are open to every user; events and the commands that change state only to root, the
// daemon's user and the control group. The senders really run as another user.
TEST_F(VornctlOnPhone, OnlyPrivilegedSendersSteer)
{
	ASSERT_TRUE(mode_becomes("0")); // the thermal socket is up
	ASSERT_EQ(chmod(emu.root().c_str(), 0755), 0); // other users reach it
	std::string level, mode;
	sender = {65534, 65534};
	for (auto args : {std::vector<std::string>{"force-level", "3"}, {"change-mode", "HeavyLoadLock"}, {"gate-log-interval", "1"}})
		EXPECT_EQ(vornctl(args), 0);
	ASSERT_EQ(test_run({test_build_dir() + "/qor-send", "/dev/socket/vorn", "CamcordingLock"}, emu.env(), "", "", 10s, sender), 0);
	EXPECT_TRUE(test_wait_for([&] { return count("[REFUSED] command ") == 3 && count("[REFUSED] event from uid 65534 pid ") == 1; }, 10s));
	EXPECT_EQ(vornctl({"get-level"}, &level) + vornctl({"get-mode"}, &mode), 0);
	EXPECT_EQ(level + mode, "0\n0\n");
	sender = {65534, 4242};
	ASSERT_EQ(vornctl({"force-level", "3"}), 0);
	EXPECT_TRUE(test_wait_for([&] { return vornctl({"get-level"}, &level) == 0 && level == "3\n"; }, 10s));
}

TEST_F(VornctlOnPhone, ASilentClientDoesNotStallTheThermalLoop)
{
	int silent = test_connect_unix(emu.root() + "/dev/socket/vorn");
	ASSERT_GE(silent, 0);
	// It never writes and never closes while the phone goes on.
	int before = status_lines();
	EXPECT_TRUE(test_wait_for([&] { return count("Failed to recv from sock") == 1; }, 10s));
	EXPECT_TRUE(test_wait_for([&] { return status_lines() >= before + 5; }, 10s));
	ASSERT_EQ(vornctl({"change-mode", "HotgameLock"}), 0);
	EXPECT_TRUE(mode_becomes("7"));
	close(silent);
}

} // namespace
