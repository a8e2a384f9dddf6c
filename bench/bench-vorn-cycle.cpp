// Thermal polling ticks (the cycle and its status line) on a tmpfs root with the example tuning:
// the floor of a steady tick (its file system calls alone), steady ticks, ticks whose level
// changes (with the mitigation pass and its node writes), and the time from a level change to the
// return of the mitigation pass. Prints figures only.
#include "fake_vorn_dbus.h"
#include "qor_main.h"
#include "vorn_core.h"
#include "vorn_device.h"
#include "bench_root.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <semaphore.h>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

using clk = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::string root;

void set_ap(int t)
{
	bench_put(root, "/sys/class/xun/temperature/ap_therm", "temp: " + std::to_string(t) + "\n");
}

// CPU time of all threads, in microseconds: on a loaded machine it tells the cost of a cycle from
// the time spent waiting for a processor.
double cpu_us()
{
	timespec t;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
	return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

struct span {
	clk::time_point wall = clk::now();
	double cpu = cpu_us();
	// Wall and CPU microseconds per cycle since the start.
	std::pair<double, double> per(int n) const
	{
		return {std::chrono::duration<double, std::micro>(clk::now() - wall).count() / n, (cpu_us() - cpu) / n};
	}
};

// The floor of a steady tick: the system calls it cannot do without, on this thread and nothing
// else. The nodes stay open: one read of each from the start, one read of the watch that tells an
// unlinked or replaced file of this root of ordinary files (kernel nodes need none), and the status
// line's one write to the open kernel log. With handoff, the reads are made on a second thread
// that the loop wakes and waits for once a tick, as the bound on each read requires.
std::pair<double, double> floor_per_tick(int cycles, bool handoff)
{
	std::vector<std::string> nodes;
	for (int i = 0; vorn_sensor *s = vorn_sensor_at(i); i++)
		nodes.push_back(root + s->path);
	for (const char *p : {"/sys/devices/system/cpu/cpufreq/pmqos/cpufreq_max",
			      "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "/sys/class/power_supply/battery/capacity"})
		nodes.push_back(root + p);
	std::vector<int> fds;
	int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	for (const std::string &node : nodes) {
		fds.push_back(open(node.c_str(), O_RDONLY | O_CLOEXEC));
		inotify_add_watch(watch, node.c_str(), IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
	}
	int kmsg = open((root + "/dev/kmsg").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
	const char line[] = "[thermal] [17] [0/0/1/Release] 40/35/38/45000 [-1 -1 -1 -1 -1 -1 -1 ] [-1/1400000/80/0]\n";
	char buf[256];
	auto reads = [&] {
		if (read(watch, buf, sizeof buf) > 0)
			fprintf(stderr, "a node went away\n");
		for (int fd : fds)
			if (pread(fd, buf, sizeof buf - 1, 0) < 0)
				fprintf(stderr, "read failed\n");
	};
	sem_t go, done;
	sem_init(&go, 0, 0), sem_init(&done, 0, 0);
	std::thread reader;
	if (handoff)
		reader = std::thread([&] {
			for (int i = 0; i < cycles; i++) {
				sem_wait(&go);
				reads();
				sem_post(&done);
			}
		});
	span t0;
	for (int i = 0; i < cycles; i++) {
		if (handoff)
			sem_post(&go), sem_wait(&done);
		else
			reads();
		if (write(kmsg, line, sizeof line - 1) < 0)
			fprintf(stderr, "write failed\n");
		if (i % 1000 == 999 && ftruncate(kmsg, 0) != 0)
			fprintf(stderr, "truncate failed\n");
	}
	auto per = t0.per(cycles);
	if (reader.joinable())
		reader.join();
	for (int fd : fds)
		close(fd);
	close(watch);
	close(kmsg);
	return per;
}

} // namespace

int main(int argc, char **argv)
{
	int cycles = argc > 1 ? atoi(argv[1]) : 20000;
	root = bench_new_phone("qor-bench-vorn");
	if (root.empty())
		return 1;
	set_ap(40);
	setenv("QOR_SYSROOT", root.c_str(), 1);
	setenv("JOTLOG_FILE", (root + "/jotlog").c_str(), 1);
	setenv("VORN_TUNING_FILE", QOR_SOURCE_DIR "/data/tuning/example.conf", 1);

	vorn_info_t *info = vorn_get_info();
	vorn_info_reset();
	if (vorn_init_device_info(info) != 0) {
		fprintf(stderr, "device profile failed\n");
		return 1;
	}
	info->enabled = 1;
	vorn_thermal_monitor_cb(nullptr); // first cycle: level 0

	span t0;
	for (int i = 0; i < cycles; i++) {
		vorn_thermal_monitor_cb(nullptr);
		fake_vorn_dbus_reset();
		if (i % 1000 == 999)
			bench_put(root, "/dev/kmsg", ""), bench_put(root, "/jotlog", "");
	}
	auto steady = t0.per(cycles);

	// The readings are written in place, in one call, so that the bench's own writes weigh little.
	int ap_fd = open((root + "/sys/class/xun/temperature/ap_therm").c_str(), O_WRONLY | O_CLOEXEC);
	t0 = span();
	for (int i = 0; i < cycles; i++) {
		// level 2 and back: a mitigation pass every cycle
		if (pwrite(ap_fd, i % 2 ? "temp: 40\n" : "temp: 72\n", 9, 0) != 9)
			fprintf(stderr, "ap write failed\n");
		vorn_thermal_monitor_cb(nullptr);
		fake_vorn_dbus_reset();
		if (i % 1000 == 999)
			bench_put(root, "/dev/kmsg", ""), bench_put(root, "/jotlog", "");
	}
	auto changing = t0.per(cycles);
	close(ap_fd);

	// Level change to the end of the mitigation pass (the last node write is inside it).
	vorn_sensor *ap = vorn_sensor_at(0);
	double to_nodes = 0;
	for (int i = 0; i < cycles; i++) {
		ap->prev_temp = ap->temp;
		ap->temp = i % 2 ? 40 : 72;
		auto t = clk::now();
		if (vorn_check_level_changed(ap))
			vorn_do_mitigation(info->mode, info->level);
		to_nodes += std::chrono::duration<double, std::micro>(clk::now() - t).count();
		fake_vorn_dbus_reset();
	}
	auto floor = floor_per_tick(cycles, false);
	auto floor_handoff = floor_per_tick(cycles, true);
	printf("bench-vorn-cycle: %d cycles each on %s\n", cycles, root.c_str());
	printf("  floor: a steady cycle's node reads and status-line write:  %8.1f us/cycle (cpu %.1f us)\n",
	       floor.first, floor.second);
	printf("  the same with the reads on another thread (one handoff):  %8.1f us/cycle (cpu %.1f us)\n",
	       floor_handoff.first, floor_handoff.second);
	printf("  steady cycle (sensors, cooldown, status line):             %8.1f us/cycle (cpu %.1f us)\n", steady.first,
	       steady.second);
	printf("  cycle with a level change and its mitigation pass:        %8.1f us/cycle (cpu %.1f us)\n",
	       changing.first, changing.second);
	printf("  level change to the last node write:                      %8.1f us\n", to_nodes / cycles);
	printf("ratio floor / steady cycle, cpu time: %.2f; with the handoff: %.2f\n", floor.second / steady.second,
	       floor_handoff.second / steady.second);
	fs::remove_all(root);
	return 0;
}
