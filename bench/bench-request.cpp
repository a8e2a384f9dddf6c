// Scenario requests through the real socket against a tmpfs root, side by side with a bare
// accept/recv/close loop doing the same two node writes per request. Prints figures only.
#include "bench_daemon.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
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

// The floor: what serving the socket and writing the two nodes costs with nothing else.
void bare_server(int listen_fd, std::atomic<bool> *stop)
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
			write_node("cpu_online_min", lock ? "2 id2" : "-1 id2");
			write_node("cpufreq_min", lock ? "1200000 id2" : "-1 id2");
		}
		close(c);
	}
}

// Plays the thermal side: drains the events the daemon forwards.
void vorn_reader(int listen_fd, std::atomic<bool> *stop)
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
	int vorn_fd = listen_at(root + "/dev/socket/vorn");
	std::thread reader(vorn_reader, vorn_fd, &stop);

	std::string scenario = root + "/dev/socket/scenario_info";
	pid_t daemon = bench_start_daemon(root, {{"QOR_SYSROOT", root},
						 {"JOTLOG_FILE", root + "/jotlog"},
						 {"ECORE_NO_SYSTEM_MODULES", "1"},
						 {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/no-bus"}});
	if (daemon < 0)
		return 1;

	int bare_fd = listen_at(root + "/dev/socket/bare");
	std::thread bare(bare_server, bare_fd, &stop);

	// Warm both paths, then measure them in alternating rounds: load from other processes that
	// comes and goes then weighs on both alike instead of on whichever path ran at that time.
	const std::string bare_path = root + "/dev/socket/bare";
	samples warm, q, b;
	run(scenario, 200, &warm);
	run(bare_path, 200, &warm);
	constexpr int rounds = 20;
	int per_round = (count + rounds - 1) / rounds;
	q.lat_us.reserve(per_round * rounds);
	b.lat_us.reserve(per_round * rounds);
	std::vector<double> round_ratios;
	for (int r = 0; r < rounds; r++) {
		double q_before = q.secs, b_before = b.secs;
		if (r & 1) {
			run(bare_path, per_round, &b);
			run(scenario, per_round, &q);
		} else {
			run(scenario, per_round, &q);
			run(bare_path, per_round, &b);
		}
		round_ratios.push_back((b.secs - b_before) / (q.secs - q_before));
	}
	std::sort(round_ratios.begin(), round_ratios.end());

	printf("requests per path: %d in %d alternating rounds (start/end of AppLaunch, two node writes each)\n",
	       per_round * rounds, rounds);
	printf("%-24s %12s %10s %10s\n", "path", "requests/s", "p50 us", "p99 us");
	print_row("qor-server", q);
	print_row("bare accept/recv/close", b);
	printf("ratio qor-server / bare: %.2f (rounds: min %.2f, median %.2f, max %.2f)\n", b.secs / q.secs,
	       round_ratios.front(), round_ratios[rounds / 2], round_ratios.back());

	stop = true;
	bench_request(bare_path, ""); // wake the bare loop
	bare.join();
	reader.join();
	bench_stop_daemon(daemon);
	std::filesystem::remove_all(root);
	return 0;
}
