// The emulator launcher: start-up on a prepared root, and a teardown that leaves no process and
// no mount behind, also after its kernel died and when start-up fails.
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QOR_SOURCE_DIR
#error "QOR_SOURCE_DIR must name the source tree"
#endif

using namespace std::chrono_literals;

namespace {

bool contains(const std::string &path, const std::string &needle)
{
	return test_read_file(path).find(needle) != std::string::npos;
}

int mounts_below(const std::string &dir) { return static_cast<int>(test_mounts_below(dir).size()); }

bool gone(pid_t pid)
{
	return pid > 0 && kill(pid, 0) < 0 && errno == ESRCH;
}

// A build directory of links to the real executables, but with a shell script in place of stub.
void fake_build_dir(const std::string &bin, const std::string &stub, const std::string &script)
{
	for (const char *exe : {"qor-server", "qor-devsim", "setstore", "qor-send"})
		ASSERT_TRUE(exe == stub || symlink((test_build_dir() + "/" + exe).c_str(), (bin + "/" + exe).c_str()) == 0) << exe;
	ASSERT_TRUE(test_write_file(bin + "/" + stub, script));
	ASSERT_EQ(chmod((bin + "/" + stub).c_str(), 0755), 0);
}

// qor-devsim killed outright leaves its mounts dangling; the launcher still removes them.
TEST(QorEmu, KeepsTheCallersLayoutAndLeavesNothingBehindAfterItsKernelDied)
{
	test_emu emu;
	const std::string root = emu.root();
	ASSERT_TRUE(test_mkdirs(root + "/proc") && test_mkdirs(root + "/var/lib/setstore/memory/camera"));
	ASSERT_TRUE(test_write_file(root + "/proc/cmdline", "console=ttyS0 marker=kept\n"));
	ASSERT_TRUE(test_write_file(root + "/var/lib/setstore/memory/camera/state", "2\n"));
	ASSERT_TRUE(emu.start());

	EXPECT_EQ(test_read_file(root + "/proc/cmdline"), "console=ttyS0 marker=kept\n");
	EXPECT_EQ(test_read_file(root + "/var/lib/setstore/memory/camera/state"), "2\n");
	EXPECT_EQ(test_read_file(root + "/var/lib/setstore/db/private/overheat/control"), "1\n");
	EXPECT_TRUE(contains(root + "/proc/cpuinfo", "Revision\t: 000a\n"));
	std::vector<std::string> env = emu.env();
	for (const std::string &v : {"QOR_SYSROOT=" + root, "JOTLOG_FILE=" + root + "/jotlog", std::string("VORN_TIME_SCALE=0.01")})
		EXPECT_NE(std::find(env.begin(), env.end(), v), env.end()) << v;
	EXPECT_FALSE(emu.jotlog().empty());
	pid_t daemon = emu.pid("qor-server"), devsim = emu.pid("qor-devsim"), bus = emu.pid("dbus-daemon");
	EXPECT_EQ(test_read_file("/proc/" + std::to_string(daemon) + "/comm"), "qor-server\n");

	ASSERT_GT(devsim, 0); // never kill(-1)
	ASSERT_EQ(kill(devsim, SIGKILL), 0);
	ASSERT_TRUE(test_wait_for([&] { return emu.err().find("qor-devsim (" + std::to_string(devsim) + ") has ended") != std::string::npos; }, 10s));
	EXPECT_GT(mounts_below(root), 0) << "a killed FUSE server leaves its mount";
	EXPECT_EQ(emu.stop(), 0) << emu.err();
	EXPECT_EQ(mounts_below(root), 0);
	EXPECT_TRUE(gone(daemon) && gone(bus));
}

// A phone whose kernel never gets ready: what was started is stopped and the launcher fails; its
// status outlasts the helper's wait for readiness, which saw it end.
TEST(QorEmu, FailedStartIsTornDown)
{
	test_tmpdir bin;
	ASSERT_NO_FATAL_FAILURE(fake_build_dir(bin.path, "qor-devsim", "#!/bin/sh\nexec sleep 60\n"));
	test_emu emu;
	EXPECT_FALSE(emu.start(0.01, {"QOR_BUILD_DIR=" + bin.path, "QOR_EMU_STEP_TIMEOUT=1"}));
	EXPECT_EQ(emu.stop(), 1);
	EXPECT_FALSE(contains(emu.root() + "/emu.out", "ready"));
	EXPECT_NE(emu.err().find("qor-devsim did not get ready"), std::string::npos);
	EXPECT_TRUE(gone(emu.pid("qor-devsim")) && gone(emu.pid("dbus-daemon")));
	EXPECT_EQ(emu.pid("qor-server"), -1) << "the daemon was never started";
}

// A daemon that ignores SIGTERM keeps qor-emu's teardown busy past a few seconds: the helper's
// own clean-up (no stop() call) waits for it, and no process or mount stays behind.
TEST(QorEmu, HelperOutwaitsTheTeardownOfAStubbornDaemon)
{
	test_tmpdir bin;
	ASSERT_NO_FATAL_FAILURE(fake_build_dir(bin.path, "qor-server", "#!/bin/bash\ntrap '' TERM\n"
									"echo stubborn >>\"$JOTLOG_FILE\"\n"
									"mkfifo \"$QOR_SYSROOT/hold\" && exec 3<>\"$QOR_SYSROOT/hold\"\n"
									"while :; do read -r -t 1 -u 3 _ || :; done\n"));
	std::string root;
	pid_t daemon = -1, devsim = -1, bus = -1;
	{
		test_emu emu;
		root = emu.root();
		ASSERT_TRUE(emu.start(0.01, {"QOR_BUILD_DIR=" + bin.path}));
		daemon = emu.pid("qor-server"), devsim = emu.pid("qor-devsim"), bus = emu.pid("dbus-daemon");
		ASSERT_GT(mounts_below(root), 0);
	}
	EXPECT_EQ(mounts_below(root), 0);
	EXPECT_TRUE(test_wait_for([&] { return gone(daemon) && gone(devsim) && gone(bus); }, 5s));
}

} // namespace
