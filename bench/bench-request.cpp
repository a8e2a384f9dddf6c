// Scenario requests through the real socket against a tmpfs root, side by side with a bare
// accept/recv/close loop doing the same two node writes per request, and with the floor: a loop
// making only the system calls one scenario request needs (accept, one receive, the two node
// writes, four log lines to a file, the forwarded event on a fresh connection to a listener
// thread that accepts, reads and logs it). Prints figures only.
#include "bench_daemon.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using clk = std::chrono::steady_clock;

namespace {

std::string root;

int listen_at(const std::string &path)
{
	unlink(path.c_str());
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un a = bench_unix_addr(path);
	if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(fd, 128) < 0) {
		perror(path.c_str());
		exit(1);
	}
	return fd;
}

// One path's requests and the time they took, gathered over several rounds.
struct samples {
	double secs = 0;
	std::vector<double> lat_us;
};

void run(const std::string &path, int count, samples *out)
{
	const char *texts[] = {"AppLaunch[START][PID]1234", "AppLaunch[END][PID]1234"};
	auto start = clk::now();
	for (int i = 0; i < count; i++) {
		auto t0 = clk::now();
		if (!bench_request(path, texts[i & 1])) {
			fprintf(stderr, "request %d to %s failed\n", i, path.c_str());
			exit(1);
		}
		out->lat_us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
	}
	out->secs += std::chrono::duration<double>(clk::now() - start).count();
}

void print_row(const char *name, samples &s)
{
	std::sort(s.lat_us.begin(), s.lat_us.end());
	size_t n = s.lat_us.size();
	printf("%-24s %12.0f %10.1f %10.1f\n", name, n / s.secs, s.lat_us[n / 2], s.lat_us[n * 99 / 100]);
}

void write_node(const char *name, const char *text)
{
	std::string p = root + "/sys/devices/system/cpu/cpufreq/pmqos/" + name;
	int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC);
	if (fd >= 0) {
		ssize_t n = write(fd, text, strlen(text));
		(void)n;
		close(fd);
	}
}

int open_log(const std::string &name)
{
	return open((root + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void log_line(int fd, const char *text)
{
	ssize_t n = write(fd, text, strlen(text));
	(void)n;
}

// Serves the socket: accept, receive, the two node writes; the floor also logs and forwards.
void bare_server(int listen_fd, std::atomic<bool> *stop, int log_fd, const std::string *forward_to)
{
	char buf[64];
	while (!*stop) {
		int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
		if (c < 0)
			continue;
		memset(buf, 0, sizeof buf);
		ssize_t n = recv(c, buf, sizeof buf - 1, 0);
		if (n > 0) {
			bool lock = strstr(buf, "[START]") != nullptr;
			if (forward_to)
				log_line(log_fd, "QOR_SERVER: qor_server.cpp: QOR_scenario_thread(199) > [RECEIVE]AppLaunch\n");
			write_node("cpu_online_min", lock ? "2 id2" : "-1 id2");
			write_node("cpufreq_min", lock ? "1200000 id2" : "-1 id2");
			if (forward_to) {
				for (int i = 0; i < 3; i++)
					log_line(log_fd, "QOR_SERVER: qor_main.cpp: QOR_set_Lock(228) > AppLaunchLock applied\n");
				int v = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
				sockaddr_un a = bench_unix_addr(*forward_to);
				if (connect(v, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
					send(v, lock ? "AppLaunchLock" : "AppLaunchUnlock", lock ? 13 : 15, MSG_NOSIGNAL);
				close(v);
			}
		}
		close(c);
	}
}

// Plays the thermal side: reads each event the daemon (or the floor) forwards and logs it.
void vorn_reader(int listen_fd, std::atomic<bool> *stop, int log_fd)
{
	char buf[256];
	while (!*stop) {
		pollfd p{listen_fd, POLLIN, 0};
		if (poll(&p, 1, 100) != 1)
			continue;
		int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
		if (c < 0)
			continue;
		while (read(c, buf, sizeof buf) > 0) {
		}
		log_line(log_fd, "VORN: vorn_socket.cpp: vorn_socket_cb(120) > [SOCKET] AppLaunchLock\n");
		close(c);
	}
}

} // namespace

int main(int argc, char **argv)
{
	int count = argc > 1 ? atoi(argv[1]) : 20000;
	if (count < 100)
		count = 100;
	char tmpl[] = "/dev/shm/qb.XXXXXX";
	if (!mkdtemp(tmpl)) {
		perror("mkdtemp");
		return 1;
	}
	root = tmpl;
	std::filesystem::create_directories(root + "/sys/devices/system/cpu/cpufreq/pmqos");
	std::filesystem::create_directories(root + "/sys/power");
	std::filesystem::create_directories(root + "/dev/socket");
	for (const char *n : {"cpufreq_min", "cpufreq_max", "cpu_online_min", "cpu_online_max", "bus_mif_freq_min",
			      "cpu_freq_up_threshold"})
		close(open((root + "/sys/devices/system/cpu/cpufreq/pmqos/" + n).c_str(), O_CREAT | O_WRONLY, 0644));

	std::atomic<bool> stop{false};
	// The floor runs in a process of its own, as the daemon does: a switch to it costs the same.
	const std::string floor_path = root + "/dev/socket/floor", floor_events = root + "/dev/socket/floor-vorn";
	int floor_fd = listen_at(floor_path), floor_events_fd = listen_at(floor_events);
	pid_t floor_pid = fork(); // before any thread is started
	if (floor_pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGTERM); // also when the benchmark gives up early
		if (getppid() == 1)
			_exit(0);
		int floor_log = open_log("floor.log");
		std::thread floor_reader(vorn_reader, floor_events_fd, &stop, floor_log);
		bare_server(floor_fd, &stop, floor_log, &floor_events); // until killed
		_exit(0);
	}
	close(floor_fd), close(floor_events_fd);
	int vorn_fd = listen_at(root + "/dev/socket/vorn");
	int events_log = open_log("events.log");
	std::thread reader(vorn_reader, vorn_fd, &stop, events_log);

	std::string scenario = root + "/dev/socket/scenario_info";
	pid_t daemon = bench_start_daemon(root, {{"QOR_SYSROOT", root},
						 {"JOTLOG_FILE", root + "/jotlog"},
						 {"ECORE_NO_SYSTEM_MODULES", "1"},
						 {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/no-bus"}});
	if (daemon < 0)
		return 1;

	int bare_fd = listen_at(root + "/dev/socket/bare");
	std::thread bare(bare_server, bare_fd, &stop, -1, nullptr);

	// Warm both paths, then measure them in alternating rounds: load from other processes that
	// comes and goes then weighs on both alike instead of on whichever path ran at that time.
	const std::string bare_path = root + "/dev/socket/bare";
	samples warm, q, b, f;
	run(scenario, 200, &warm);
	run(bare_path, 200, &warm);
	run(floor_path, 200, &warm);
	constexpr int rounds = 20;
	int per_round = (count + rounds - 1) / rounds;
	for (samples *s : {&q, &b, &f})
		s->lat_us.reserve(per_round * rounds);
	std::vector<double> round_ratios, floor_ratios;
	for (int r = 0; r < rounds; r++) {
		double q_before = q.secs, b_before = b.secs, f_before = f.secs;
		// Each path first, middle and last in turn.
		std::pair<const std::string *, samples *> order[] = {{&scenario, &q}, {&bare_path, &b}, {&floor_path, &f}};
		std::rotate(order, order + r % 3, order + 3);
		for (auto [path, s] : order)
			run(*path, per_round, s);
		round_ratios.push_back((b.secs - b_before) / (q.secs - q_before));
		floor_ratios.push_back((f.secs - f_before) / (q.secs - q_before));
	}
	std::sort(round_ratios.begin(), round_ratios.end());
	std::sort(floor_ratios.begin(), floor_ratios.end());

	printf("requests per path: %d in %d alternating rounds (start/end of AppLaunch, two node writes each)\n",
	       per_round * rounds, rounds);
	printf("%-24s %12s %10s %10s\n", "path", "requests/s", "p50 us", "p99 us");
	print_row("qor-server", q);
	print_row("bare accept/recv/close", b);
	print_row("syscall floor", f);
	printf("ratio qor-server / bare: %.2f (rounds: min %.2f, median %.2f, max %.2f)\n", b.secs / q.secs,
	       round_ratios.front(), round_ratios[rounds / 2], round_ratios.back());
	printf("ratio qor-server / floor: %.2f (rounds: min %.2f, median %.2f, max %.2f)\n", f.secs / q.secs,
	       floor_ratios.front(), floor_ratios[rounds / 2], floor_ratios.back());

	stop = true;
	bench_request(bare_path, ""); // wake the bare loop
	bare.join();
	reader.join();
	bench_stop_daemon(floor_pid);
	bench_stop_daemon(daemon);
	std::filesystem::remove_all(root);
	return 0;
}
