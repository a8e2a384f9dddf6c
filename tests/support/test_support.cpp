// Process, file and socket helpers for integration tests.
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef QOR_BUILD_DIR
#error "QOR_BUILD_DIR must name the build directory"
#endif

test_tmpdir::test_tmpdir()
{
	// mkdtemp replaces the six X characters in place with a unique suffix and creates the
	// directory with mode 0700; if it fails, path stays empty, and the destructor then has nothing
	// to remove.
	char tmpl[] = "/tmp/qt.XXXXXX";
	const char *p = mkdtemp(tmpl);
	path = p ? p : "";
}

test_tmpdir::~test_tmpdir()
{
	if (!path.empty()) {
		std::error_code ec;
		// The error_code overload keeps remove_all from throwing inside a destructor, and any
		// failure to remove is ignored.
		std::filesystem::remove_all(path, ec);
	}
}

bool test_process::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
			 const std::string &stdout_file, const std::string &stderr_file)
{
	std::vector<char *> args;
	for (const auto &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	pid = fork();
	if (pid < 0)
		return false;
	if (pid == 0) {
		// Each entry is added to the environment the child inherits rather than replacing it.
		// putenv keeps the pointer it is given, which holds here because the child either execs or
		// exits inside this call while env is still alive.
		for (const auto &e : env)
			putenv(const_cast<char *>(e.c_str()));
		// A stream is redirected only when a file name is given and the file opens; otherwise the
		// child shares the parent's stream. O_TRUNC empties output left by an earlier run, such as
		// vornctl.out.
		for (auto [file, to] : {std::pair{&stdout_file, STDOUT_FILENO}, {&stderr_file, STDERR_FILENO}})
			if (int fd = file->empty() ? -1 : open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); fd >= 0)
				dup2(fd, to);
		// Supplementary groups are dropped and the group is set before the user, because once the
		// uid is no longer root the group can no longer be changed. Exit code 126 marks a failed
		// identity switch and 127 a failed exec.
		if (run_as && (setgroups(0, nullptr) != 0 || setresgid(run_as->second, run_as->second, run_as->second) != 0 ||
			       setresuid(run_as->first, run_as->first, run_as->first) != 0))
			_exit(126);
		execvp(args[0], args.data());
		_exit(127);
	}
	return true;
}

bool test_process::wait_exit(std::chrono::milliseconds timeout, int *status)
{
	int st = 0;
	pid_t r = 0;
	// With WNOHANG, waitpid returns 0 while the child runs, so polling stops on the reaped pid or
	// on -1 for an error, and r != pid makes that error a failure. On a timeout pid is kept, so
	// the caller can still signal the child.
	if (pid <= 0 || !test_wait_for([&] { return (r = waitpid(pid, &st, WNOHANG)) != 0; }, timeout) || r != pid)
		return false;
	// Clearing pid after reaping stops later calls from signalling a pid the kernel may since have
	// reused.
	pid = -1;
	if (status)
		*status = st;
	return true;
}

bool test_process::running()
{
	// WNOWAIT: an ended child stays a zombie, so its pid is not reused before wait_exit reaps it
	// and its status is still there.
	siginfo_t info{};
	// si_pid stays at the zeroed value 0 while the child is alive. Once the child has been reaped,
	// waitid returns -1, which also reads as not running.
	return pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void test_process::stop(std::chrono::milliseconds grace)
{
	if (pid <= 0)
		return;
	kill(pid, SIGTERM);
	// A child that outlives the grace period after SIGTERM gets SIGKILL and up to 5 s more to be
	// reaped.
	if (!wait_exit(grace, nullptr) && pid > 0) {
		kill(pid, SIGKILL);
		wait_exit(std::chrono::milliseconds(5000), nullptr);
	}
	// pid is cleared even when the last wait failed, so the destructor does not act on it a second
	// time.
	pid = -1;
}

test_process::~test_process()
{
	stop();
}

int test_run(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &stdout_file,
	     const std::string &stderr_file, std::chrono::milliseconds timeout,
	     std::optional<std::pair<uid_t, gid_t>> run_as)
{
	test_process p;
	p.run_as = run_as;
	int status = -1;
	if (!p.start(argv, env, stdout_file, stderr_file) || !p.wait_exit(timeout, &status))
		return -1;
	// Exit codes come back as they are. For example, vornctl's usage errors give 2. A signal
	// death, a failed start or a child not reaped within timeout all give -1.
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool test_wait_for(const std::function<bool()> &cond, std::chrono::milliseconds timeout)
{
	// cond is tested before the deadline check, so even a zero timeout tests it once. The 10 ms
	// sleep limits how often costly conditions, such as running vornctl, are repeated.
	auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;) {
		if (cond())
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

std::string test_read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	// A missing or unreadable file reads as an empty string.
	return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> test_thread_names(const std::string &pid)
{
	std::vector<std::string> names;
	std::error_code ec;
	// When the process has already gone, the error_code form yields no entries instead of
	// throwing.
	for (const auto &task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
		std::string comm = test_read_file(task.path().string() + "/comm");
		if (!comm.empty()) // a thread that has just ended
			names.push_back(comm.substr(0, comm.find('\n')));
	}
	// Sorting makes the result independent of the order in which /proc lists the threads.
	std::sort(names.begin(), names.end());
	return names;
}

int test_count(const std::string &text, const std::string &needle)
{
	int n = 0;
	// The search resumes at at + 1, so overlapping matches count: "aa" is found twice in "aaa".
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
		n++;
	return n;
}

bool test_write_file(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
	// The stream state reports whether both the open and the write succeeded. An empty text only
	// creates or truncates the file.
	return static_cast<bool>(out);
}

bool test_mkdirs(const std::string &path)
{
	std::error_code ec;
	std::filesystem::create_directories(path, ec);
	return !ec;
}

namespace {

// A Unix stream socket and the address of path; -1 when path is too long or there is no socket.
int unix_socket(const std::string &path, sockaddr_un *addr)
{
	*addr = {};
	addr->sun_family = AF_UNIX;
	// sun_path must also hold the terminating NUL that memcpy copies with size() + 1, so a path of
	// exactly sizeof sun_path bytes is refused.
	if (path.size() >= sizeof addr->sun_path)
		return -1;
	memcpy(addr->sun_path, path.c_str(), path.size() + 1);
	// SOCK_CLOEXEC keeps the socket out of children started later by test_process.
	return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

} // namespace

int test_connect_unix(const std::string &path)
{
	sockaddr_un addr;
	int fd = unix_socket(path, &addr);
	if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
		close(fd);
		fd = -1;
	}
	return fd;
}

bool test_send_unix(const std::string &path, const std::string &text)
{
	int fd = test_connect_unix(path);
	// An empty text only connects and closes. MSG_NOSIGNAL makes a peer that has already closed a
	// failed send rather than a SIGPIPE.
	bool ok = fd >= 0 && (text.empty() || send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()));
	if (fd >= 0)
		close(fd);
	return ok;
}

int test_listen_unix(const std::string &path)
{
	sockaddr_un addr;
	// Any socket file left by an earlier run is unlinked so that bind can succeed. The same length
	// limit as unix_socket applies, so an over-long path is never unlinked.
	if (path.size() < sizeof addr.sun_path)
		unlink(path.c_str());
	int fd = unix_socket(path, &addr);
	if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || listen(fd, 64) < 0)) {
		close(fd);
		fd = -1;
	}
	return fd;
}

std::vector<std::string> test_accept_texts(int listen_fd, size_t want, std::chrono::milliseconds wait)
{
	std::vector<std::string> texts;
	auto deadline = std::chrono::steady_clock::now() + wait;
	// Each accepted client adds one text, read until that client closes. The loop ends early when
	// the deadline passes with no pending connection or when accept fails, so callers may receive
	// fewer than want texts.
	while (texts.size() < want) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		pollfd p{listen_fd, POLLIN, 0};
		// The remaining time is clamped to 0, so a deadline that has passed still gets one
		// non-blocking check.
		if (poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) != 1)
			break;
		int c = accept(listen_fd, nullptr, nullptr);
		if (c < 0)
			break;
		std::string text;
		char buf[256];
		ssize_t n;
		while ((n = read(c, buf, sizeof buf)) > 0)
			text.append(buf, static_cast<size_t>(n));
		close(c);
		texts.push_back(text);
	}
	return texts;
}

bool test_request_nodes(const std::string &root)
{
	const std::string pmqos = "/sys/devices/system/cpu/cpufreq/pmqos/";
	// The request nodes are created empty under root. Because ok is placed after each write, a
	// failure never short-circuits the files that follow.
	bool ok = test_mkdirs(root + pmqos) && test_mkdirs(root + "/sys/power") && test_mkdirs(root + "/dev/socket");
	for (const char *n : {"cpufreq_min", "cpufreq_max", "cpu_online_min", "cpu_online_max", "bus_mif_freq_min",
			      "cpu_freq_up_threshold"})
		ok = test_write_file(root + pmqos + n, "") && ok;
	for (const char *n : {"/sys/power/gpufreq_min_limit", "/sys/power/gpufreq_max_limit"})
		ok = test_write_file(root + n, "") && ok;
	return ok;
}

std::vector<std::string> test_mounts_below(const std::string &dir)
{
	std::ifstream in("/proc/self/mountinfo");
	std::vector<std::string> mounts;
	// Mountinfo fields five and later are parsed as mount id, parent id, device, root and mount
	// point, and the rest of the line is skipped. Comparing against dir + "/" keeps /tmp/qt.ab
	// from matching /tmp/qt.abc.
	for (std::string id, parent, dev, root, mp, rest; in >> id >> parent >> dev >> root >> mp && std::getline(in, rest);)
		if (mp == dir || mp.starts_with(dir + "/"))
			mounts.push_back(mp);
	return mounts;
}

std::string test_build_dir(void)
{
	// tools/cross-test points this at a directory whose programs run the ARM build under qemu.
	const char *dir = getenv("QOR_TEST_BIN_DIR");
	// If the variable is unset or empty, the compiled-in build directory is used.
	return dir && *dir ? dir : QOR_BUILD_DIR;
}

std::vector<std::string> test_activated_server(const std::vector<std::string> &sockets, const std::vector<std::string> &env)
{
	// systemd-socket-activate listens on each -l socket, passes each -E variable, and hands the
	// listening sockets to qor-server when it starts.
	std::vector<std::string> argv = {"systemd-socket-activate"};
	for (const auto &s : sockets)
		argv.push_back("-l" + s);
	for (const auto &e : env)
		argv.push_back("-E" + e);
	argv.push_back(test_build_dir() + "/qor-server");
	return argv;
}

namespace {

// Starts argv with stdout to an emptied out (text of an earlier start is no sign of readiness)
// and waits until out holds ready.
bool start_until(test_process &p, const std::vector<std::string> &argv, const std::vector<std::string> &env,
		 const std::string &out, const std::string &ready)
{
	return test_write_file(out, "") && p.start(argv, env, out, "/dev/null") &&
	       test_wait_for([&] { return test_read_file(out).find(ready) != std::string::npos; }, std::chrono::seconds(10));
}

} // namespace

bool test_private_bus(test_process &bus, const std::string &path, const std::string &out)
{
	unlink(path.c_str());
	// The old socket file is removed so the new daemon can bind. The address that --print-address
	// writes, starting with "unix:", serves as the readiness signal.
	return start_until(bus, {"dbus-daemon", "--config-file=" QOR_SOURCE_DIR "/data/dbus/private-bus.conf", "--nofork",
				 "--print-address", "--address=unix:path=" + path}, {}, out, "unix:");
}

bool test_dbus_monitor(test_process &monitor, const std::string &match, const std::vector<std::string> &env,
		       const std::string &out)
{
	return start_until(monitor, {"dbus-monitor", "--system", match}, env, out, "NameLost");
}

bool test_emu::start(double time_scale, const std::vector<std::string> &extra_env, const std::vector<std::string> &args)
{
	// The child applies putenv in order, so an extra_env entry named QOR_BUILD_DIR replaces this
	// first one.
	std::vector<std::string> env = {"QOR_BUILD_DIR=" + test_build_dir()}; // extra_env may override
	env.insert(env.end(), extra_env.begin(), extra_env.end());
	std::string out = dir.path + "/emu.out";
	char scale[32];
	// %g writes 0.01 as "0.01" and 1.0 as "1".
	snprintf(scale, sizeof scale, "%g", time_scale);
	std::vector<std::string> argv = {std::string(QOR_SOURCE_DIR) + "/tools/qor-emu", "--root", dir.path, "--time-scale", scale};
	argv.insert(argv.end(), args.begin(), args.end());
	std::string ready = "qor-emu: ready " + dir.path + "\n";
	auto up = [&] { return test_read_file(out).find(ready) != std::string::npos; };
	// The wait also ends when qor-emu exits early, so a failed start is reported then rather than
	// after 60 s. up() is checked again because that exit may be what ended the wait.
	if (process.start(argv, env, out, dir.path + "/emu.err") &&
	    test_wait_for([&] { return up() || !process.running(); }, std::chrono::seconds(60)) && up())
		return true;
	fprintf(stderr, "qor-emu did not get ready:\n%s", err().c_str());
	return false;
}

namespace {

// qor-emu's longest teardown: three processes at 6 s + 5 s each, and the unmounts.
constexpr auto EMU_GRACE = std::chrono::seconds(60);

// Whether a live process has root in its command line or environment (pid files can be stale).
bool runs_on(pid_t pid, const std::string &root)
{
	std::string proc = "/proc/" + std::to_string(pid);
	return pid > 0 && (test_read_file(proc + "/cmdline").find(root) != std::string::npos ||
			   test_read_file(proc + "/environ").find(root) != std::string::npos);
}

} // namespace

int test_emu::stop()
{
	// An emulator that was never started, or has already been stopped, gives -1.
	if (process.pid <= 0)
		return -1;
	kill(process.pid, SIGTERM);
	int status;
	// On the normal path, qor-emu gets EMU_GRACE after SIGTERM for its own teardown, and its exit
	// code is returned.
	if (process.wait_exit(EMU_GRACE, &status))
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	// qor-emu hung in its teardown: end what it started and detach what is still mounted, so
	// that removing the root never walks into a mount.
	process.stop(std::chrono::milliseconds(0));
	// runs_on guards against stale pid files whose pid now belongs to a process unrelated to this
	// root.
	for (const char *name : {"qor-server", "qor-devsim", "dbus-daemon"})
		if (runs_on(pid(name), dir.path))
			kill(pid(name), SIGKILL);
	std::vector<std::string> mounts = test_mounts_below(dir.path);
	// Walking the list backwards unmounts later mounts, including those nested inside earlier
	// ones, before their parents. -z detaches a mount even while it is busy.
	for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
		test_run({"fusermount3", "-uz", *it}, {}, "", "", std::chrono::seconds(5));
	return -1;
}

test_emu::~test_emu()
{
	stop();
}

std::string test_emu::journal() const
{
	return test_read_file(dir.path + "/journal");
}

std::string test_emu::jotlog() const
{
	return test_read_file(dir.path + "/jotlog");
}

std::string test_emu::err() const
{
	return test_read_file(dir.path + "/emu.err");
}

std::vector<std::string> test_emu::kmsg() const
{
	// "SEQ /dev/kmsg TEXT" with the record's line end escaped as two characters
	std::vector<std::string> records;
	std::istringstream in(journal());
	for (std::string line; std::getline(in, line);)
		if (auto at = line.find(" /dev/kmsg "); at != std::string::npos && line.size() >= at + 13)
			records.push_back(line.substr(at + 11, line.size() - at - 13));
	return records;
}

pid_t test_emu::pid(const std::string &name) const
{
	std::string text = test_read_file(dir.path + "/" + name + ".pid");
	// atoi gives 0 for text that holds no number, and runs_on treats that as no process.
	return text.empty() ? -1 : static_cast<pid_t>(std::atoi(text.c_str()));
}

std::vector<std::string> test_emu::env() const
{
	// export NAME='value'
	std::vector<std::string> vars;
	std::istringstream in(test_read_file(dir.path + "/emu.env"));
	for (std::string line; std::getline(in, line);)
		if (size_t eq = line.find("='"); line.starts_with("export ") && eq != std::string::npos && line.ends_with('\''))
			vars.push_back(line.substr(7, eq - 6) + line.substr(eq + 2, line.size() - eq - 3));
	return vars;
}
