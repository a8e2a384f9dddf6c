// One reader thread serves the batches; the loop hands a batch over and sleeps until it is read.
// A reader stuck in a driver past the bound is left to it: the rest of the batch goes to another
// reader (started if none is idle), and the stuck one ends once its read returns, unless it is
// the last reader.
#include "vorn_node_read.h"

#include "device_info.h"
#include "qor_log.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <system_error>
#include <thread>

namespace {

using clk = std::chrono::steady_clock;

constexpr int READERS = 16;    // the reader, plus one per node stuck at a time
constexpr int BATCH_MAX = 32;  // nodes handed over at once; a longer batch goes in parts
constexpr int PATH_SIZE = 256; // a longer path is not read (-22)

struct reader {
	bool alive = false;     // the slot has a thread
	bool reading = false;   // inside a node's read
	bool abandoned = false; // the loop gave up waiting for that read
	char path[PATH_SIZE] = {};
};

struct shared {
	std::mutex m;
	sem_t work, done; // a batch (or its rest) is offered; a batch is read
	reader readers[READERS];
	vorn_node_read **batch = nullptr;
	int count = 0, next = 0, finished = 0;
	int current = -1, current_reader = -1; // node being read, and by whom
	clk::time_point since;                 // the current node's start, or when the next was offered
};

// Never destroyed: a reader stuck in a driver may outlive everything else.
shared &state()
{
	static shared *s = [] {
		auto *n = new shared();
		sem_init(&n->work, 0, 0);
		sem_init(&n->done, 0, 0);
		return n;
	}();
	return *s;
}

vorn_node_read *also_nodes; // thermal thread only
int also_count;

// Posts sem after letting go of the lock, so that the side it wakes does not wait for the lock.
void post_unlocked(std::unique_lock<std::mutex> &lock, sem_t *sem)
{
	lock.unlock();
	sem_post(sem);
	lock.lock();
}

void serve(shared &s, int me)
{
	pthread_setname_np(pthread_self(), "vorn-reader");
	sys_keep_nodes_open(true); // the same nodes every cycle
	std::unique_lock lock(s.m);
	reader &r = s.readers[me];
	for (;;) {
		lock.unlock();
		while (sem_wait(&s.work) != 0) {
		}
		sys_kept_nodes_check();
		lock.lock();
		while (s.next < s.count && s.current < 0) {
			int i = s.next++;
			vorn_node_read *node = s.batch[i];
			s.current = i, s.current_reader = me, s.since = clk::now();
			strcpy(r.path, node->path);
			auto read = node->read;
			int value = node->value;
			r.reading = true;
			lock.unlock();
			int result = read(r.path, &value);
			lock.lock();
			r.reading = false;
			if (r.abandoned) {
				r.abandoned = false;
				for (const reader &other : s.readers)
					if (&other != &r && other.alive && !other.abandoned) {
						r.alive = false;
						return;
					}
				break;
			}
			node->value = value, node->result = result, s.current = -1;
			if (++s.finished == s.count)
				post_unlocked(lock, &s.done);
		}
	}
}

// An idle reader, started if there is none; false when none can be had.
bool reader_ready(shared &s)
{
	for (const reader &r : s.readers)
		if (r.alive && !r.reading)
			return true;
	for (int i = 0; i < READERS; i++) {
		if (s.readers[i].alive)
			continue;
		try {
			std::thread([&s, i] { serve(s, i); }).detach();
		} catch (const std::system_error &e) {
			VORN_LOGE("No reader thread: %s", e.what());
			return false;
		}
		s.readers[i].alive = true;
		return true;
	}
	VORN_LOGE("No reader thread: %d reads stuck", READERS);
	return false;
}

bool stuck(const shared &s, const char *path)
{
	for (const reader &r : s.readers)
		if (r.reading && r.abandoned && strcmp(r.path, path) == 0)
			return true;
	return false;
}

// A steady clock time point as the CLOCK_MONOTONIC time that sem_clockwait takes.
timespec deadline(clk::time_point t)
{
	auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
	return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The nodes left from next on fail without a read.
void give_up_rest(shared &s)
{
	for (; s.next < s.count; s.next++, s.finished++)
		s.batch[s.next]->result = VORN_NODE_READ_TIMED_OUT;
}

void read_part(shared &s, vorn_node_read **nodes, int count)
{
	std::unique_lock lock(s.m);
	int n = 0;
	for (int i = 0; i < count; i++) {
		vorn_node_read *node = nodes[i];
		if (!node->path || !node->read || strlen(node->path) >= PATH_SIZE)
			node->result = -22;
		else if (stuck(s, node->path))
			node->result = VORN_NODE_READ_TIMED_OUT;
		else
			nodes[n++] = node;
	}
	if (n == 0)
		return;
	s.batch = nodes, s.count = n, s.next = 0, s.finished = 0, s.current = -1, s.since = clk::now();
	while (sem_trywait(&s.done) == 0) { // a post from a batch that ended on a timeout
	}
	if (reader_ready(s))
		post_unlocked(lock, &s.work);
	else
		give_up_rest(s);
	while (s.finished < s.count) {
		timespec until = deadline(s.since + VORN_NODE_READ_BOUND);
		lock.unlock();
		while (sem_clockwait(&s.done, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
		}
		lock.lock();
		if (s.finished == s.count)
			break;
		if (clk::now() < s.since + VORN_NODE_READ_BOUND)
			continue; // the reader took a node since: that node's own bound
		if (s.current < 0) { // offered for a whole bound and not taken
			give_up_rest(s);
			break;
		}
		vorn_node_read *node = s.batch[s.current];
		VORN_LOGE("Read of %s took over %lld ms, skipped", node->path,
			  static_cast<long long>(VORN_NODE_READ_BOUND.count()));
		node->result = VORN_NODE_READ_TIMED_OUT;
		s.readers[s.current_reader].abandoned = true;
		s.current = -1, s.finished++, s.since = clk::now();
		if (s.next < s.count) {
			if (reader_ready(s))
				post_unlocked(lock, &s.work);
			else
				give_up_rest(s);
		}
	}
	s.batch = nullptr, s.count = s.next = s.finished = 0;
}

} // namespace

void vorn_read_nodes_bounded(vorn_node_read *nodes, int count)
{
	vorn_node_read *part[BATCH_MAX];
	int n = 0;
	auto add = [&](vorn_node_read *from, int k) {
		for (int i = 0; from && i < k; i++) {
			part[n++] = &from[i];
			if (n == BATCH_MAX)
				read_part(state(), part, n), n = 0;
		}
	};
	add(nodes, count);
	vorn_node_read *also = also_nodes;
	also_nodes = nullptr;
	add(also, also_count);
	if (n > 0)
		read_part(state(), part, n);
}

void vorn_read_nodes_also(vorn_node_read *nodes, int count)
{
	also_nodes = nodes, also_count = nodes ? count : 0;
}
