// Soak of the request path: a long run of scenario and application requests through both
// activated sockets against a real qor-server on a tmpfs root, whose thermal thread reads every
// forwarded event. Prints the daemon's resident size and open descriptors at the start, at every
// tenth of the run and at the end, with the request rate. Prints figures only.
#include "bench_daemon.h"
#include "bench_root.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using clk = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::string root;

long rss_kb(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("VmRSS:", 0) == 0)
			return atol(line.c_str() + 6);
	return -1;
}

int open_fds(pid_t pid)
{
	DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
	if (!d)
		return -1;
	int n = 0;
	while (dirent *e = readdir(d))
		if (e->d_name[0] != '.')
			n++;
	closedir(d);
	return n;
}

// Counts the occurrences of each needle in the complete lines a log file gained since the last
// call, then frees what was read (the daemon appends to it for the whole run; a punched hole keeps
// tmpfs from growing without moving the daemon's write offset).
struct log_tail {
	std::string path;
	off_t done = 0;
	void scan(const std::vector<const char *> &needles, std::vector<long> *counts)
	{
		int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
		if (fd < 0)
			return;
		std::string text;
		char buf[1 << 16];
		ssize_t n;
		while ((n = pread(fd, buf, sizeof buf, done + static_cast<off_t>(text.size()))) > 0)
			text.append(buf, static_cast<size_t>(n));
		size_t end = text.rfind('\n');
		if (end != std::string::npos) {
			text.resize(end + 1);
			for (size_t i = 0; i < needles.size(); i++)
				for (size_t at = text.find(needles[i]); at != std::string::npos;
				     at = text.find(needles[i], at + 1))
					(*counts)[i]++;
			done += static_cast<off_t>(text.size());
			if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, done) != 0 && errno != EOPNOTSUPP)
				perror("fallocate");
		}
		close(fd);
	}
};

// What the daemon's log and standard output tell about the run so far.
enum {
	SEEN_HEAVY_ENTER,
	SEEN_BROWSER_ENTER,
	SEEN_RECV_FAILED,
	SEEN_EVENT_FAILED,
	SEEN_VORN_LOCK,
	SEEN_FORWARD_FAILED, // from standard output, the rest from the log
	SEEN_COUNT
};
const std::vector<const char *> log_needles = {"[MODE] HeavyLoad(3) enter", "[MODE] Browser(6) enter",
					       "recv failed", "Failed to handle event", "VORNLock"};
const std::vector<const char *> out_needles = {"Failed to connect to vorn socket"};

struct soak {
	pid_t daemon;
	long total;
	long every;
	std::atomic<long> sent{0};
	std::atomic<long> failed{0};
	// Requests that should show as a mode entry on the thermal side.
	std::atomic<long> heavy_sent{0}, browser_sent{0};
	std::mutex report_lock;
	clk::time_point start = clk::now();
	clk::time_point last = start;
	long last_sent = 0;
	log_tail jotlog, out;
	std::vector<long> seen = std::vector<long>(SEEN_COUNT, 0);

	void report(long done)
	{
		std::lock_guard<std::mutex> hold(report_lock);
		auto now = clk::now();
		double interval = std::chrono::duration<double>(now - last).count();
		double rate = interval > 0 ? static_cast<double>(done - last_sent) / interval : 0;
		std::vector<long> from_log(log_needles.size(), 0), from_out(out_needles.size(), 0);
		jotlog.scan(log_needles, &from_log);
		out.scan(out_needles, &from_out);
		for (size_t i = 0; i < from_log.size(); i++)
			seen[i] += from_log[i];
		seen[SEEN_FORWARD_FAILED] += from_out[0];
		printf("%9ld %10ld %6d %10.0f %9ld %9ld %7ld\n", done, rss_kb(daemon), open_fds(daemon), rate,
		       seen[SEEN_HEAVY_ENTER], seen[SEEN_BROWSER_ENTER], failed.load());
		fflush(stdout);
		last = now;
		last_sent = done;
	}

	// One client per socket, each playing balanced cycles of four requests under fresh pids: a
	// scenario that names no thermal mode, one that pushes and pops "HeavyLoad" (a mitigation
	// pass on the thermal thread each time), and the tracked browser's launch, pause, resume and
	// termination (the "Browser" mode).
	void client(bool apps)
	{
		const std::string sock = root + (apps ? "/dev/socket/app_info" : "/dev/socket/scenario_info");
		static const char *const scenario_steps[] = {"AppLaunch[START][PID]%d", "HeavyLoad[START][PID]%d",
							     "HeavyLoad[END][PID]%d", "AppLaunch[END][PID]%d"};
		static const char *const app_steps[] = {
			"appinfo_launch:com.vandrel.browser[PID]%d", "appinfo_pause:com.vandrel.browser[PID]%d",
			"appinfo_resume:com.vandrel.browser[PID]%d", "appinfo_terminated:com.vandrel.browser[PID]%d"};
		const char *const *steps = apps ? app_steps : scenario_steps;
		char text[64];
		for (int i = 0;; i++) {
			long n = sent.fetch_add(1) + 1;
			if (n > total)
				return;
			int pid = (apps ? 200000 : 100000) + (i / 4) % 90000;
			snprintf(text, sizeof text, steps[i % 4], pid);
			if (!bench_request(sock, text))
				failed++;
			else if (apps ? i % 2 == 0 : i % 4 == 1)
				(apps ? browser_sent : heavy_sent)++;
			if (n % every == 0 || n == total)
				report(n);
		}
	}
};

} // namespace

int main(int argc, char **argv)
{
	const char *arg = argc > 1 ? argv[1] : getenv("QOR_SOAK_REQUESTS");
	long total = arg ? atol(arg) : 1000000;
	if (total < 10) {
		fprintf(stderr, "usage: bench-soak [REQUESTS]   (at least 10; default 1000000, or QOR_SOAK_REQUESTS)\n");
		return 2;
	}
	root = bench_new_phone("qor-soak");
	if (root.empty())
		return 1;
	pid_t daemon = bench_start_daemon(root,
					  {{"QOR_SYSROOT", root},
					   {"JOTLOG_FILE", root + "/jotlog"},
					   {"ECORE_NO_SYSTEM_MODULES", "1"},
					   {"VORN_TIME_SCALE", "0.01"},
					   {"VORN_TUNING_FILE", QOR_SOURCE_DIR "/data/tuning/example.conf"},
					   {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/no-bus"}},
					  root + "/qor-server.out");
	if (daemon < 0) {
		fs::remove_all(root);
		return 1;
	}
	// After the booting period (1.8 s at this time scale) "ap" at 69 is level 2 of the example
	// tuning, where every mode has caps of its own: each mode event is then a mitigation pass with
	// node writes and a "VORNLock". Every wait is bounded.
	auto wait_log = [&](const char *needle) {
		for (int i = 0; i < 1000; i++) {
			std::ifstream in(root + "/jotlog");
			std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
			if (text.find(needle) != std::string::npos)
				return true;
			usleep(10000);
		}
		return false;
	};
	bool hot = wait_log("booting_timer expired");
	if (hot)
		bench_put(root, "/sys/class/xun/temperature/ap_therm", "temp: 69\n");
	if (!hot || !wait_log("[LEVEL:ap] 0 -> 2") || !fs::exists(root + "/dev/socket/vorn")) {
		fprintf(stderr, "the thermal side did not reach level 2; see %s/jotlog\n", root.c_str());
		bench_stop_daemon(daemon);
		return 1;
	}

	soak s;
	s.daemon = daemon;
	s.total = total;
	s.every = total >= 10 ? total / 10 : 1;
	s.jotlog.path = root + "/jotlog";
	s.out.path = root + "/qor-server.out";
	printf("bench-soak: %ld requests, both sockets in parallel, on %s (polling every 0.3 s, level 2)\n", total,
	       root.c_str());
	printf("%9s %10s %6s %10s %9s %9s %7s\n", "requests", "VmRSS kB", "fds", "req/s", "HeavyLoad", "Browser",
	       "failed");
	s.report(0);
	s.seen.assign(SEEN_COUNT, 0); // the start-up probe is one failed receive
	std::thread scenario([&s] { s.client(false); });
	std::thread apps([&s] { s.client(true); });
	scenario.join();
	apps.join();
	double secs = std::chrono::duration<double>(clk::now() - s.start).count();
	// Let the thermal thread drain what is still queued, then count once more.
	usleep(500000);
	std::vector<long> tail(log_needles.size(), 0), out_tail(out_needles.size(), 0);
	s.jotlog.scan(log_needles, &tail);
	s.out.scan(out_needles, &out_tail);
	for (size_t i = 0; i < tail.size(); i++)
		s.seen[i] += tail[i];
	s.seen[SEEN_FORWARD_FAILED] += out_tail[0];
	printf("end: %ld kB VmRSS, %d fds, %.0f requests/s over %.1f s\n", rss_kb(daemon), open_fds(daemon),
	       static_cast<double>(total) / secs, secs);
	printf("thermal thread saw %ld HeavyLoad and %ld Browser mode entries of %ld and %ld sent\n",
	       s.seen[SEEN_HEAVY_ENTER], s.seen[SEEN_BROWSER_ENTER], s.heavy_sent.load(), s.browser_sent.load());
	printf("mitigation passes that submitted \"VORNLock\": %ld\n", s.seen[SEEN_VORN_LOCK]);
	printf("failed requests %ld, daemon receive failures %ld, events not handled %ld, events not forwarded %ld\n",
	       s.failed.load(), s.seen[SEEN_RECV_FAILED], s.seen[SEEN_EVENT_FAILED], s.seen[SEEN_FORWARD_FAILED]);
	bench_stop_daemon(daemon);
	fs::remove_all(root);
	return 0;
}
