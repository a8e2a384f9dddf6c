// One reader thread per node path, started at the node's first read. A read stuck in its driver
// holds only its own thread; the slots are never freed, since a stuck reader may outlive the rest.
#include "vorn_node_read.h"

#include "qor_log.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Sensors and the status line's nodes; a path beyond the table is read in place.
constexpr int READ_SLOTS = 12;

struct read_slot {
	std::string path;
	std::mutex m;
	std::condition_variable cv;
	int (*read)(const char *, int *) = nullptr;
	bool asked = false, busy = false;
	unsigned long asked_seq = 0, done_seq = 0;
	int result = 0, value = 0;

	void serve()
	{
		std::unique_lock lock(m);
		for (;;) {
			cv.wait(lock, [this] { return asked; });
			asked = false, busy = true;
			auto fn = read;
			int v = value;
			unsigned long seq = asked_seq;
			lock.unlock();
			int r = fn(path.c_str(), &v);
			lock.lock();
			busy = false, result = r, value = v, done_seq = seq;
			cv.notify_all();
		}
	}
};

std::mutex slots_lock;
read_slot *slots[READ_SLOTS];

read_slot *slot_of(const char *path)
{
	std::lock_guard guard(slots_lock);
	for (read_slot *&slot : slots) {
		if (slot && slot->path == path)
			return slot;
		if (!slot) {
			slot = new read_slot;
			slot->path = path;
			std::thread([slot] { slot->serve(); }).detach();
			return slot;
		}
	}
	return nullptr;
}

} // namespace

int vorn_read_node_bounded(const char *path, int (*read)(const char *path, int *value), int *value)
{
	read_slot *slot = path && read ? slot_of(path) : nullptr;
	if (!slot)
		return path && read ? read(path, value) : -22;
	std::unique_lock lock(slot->m);
	if (slot->busy || slot->asked)
		return VORN_NODE_READ_TIMED_OUT;
	slot->read = read, slot->value = *value, slot->asked = true;
	unsigned long seq = ++slot->asked_seq;
	slot->cv.notify_all();
	if (!slot->cv.wait_for(lock, VORN_NODE_READ_BOUND, [&] { return slot->done_seq == seq; })) {
		VORN_LOGE("Read of %s took over %lld ms, skipped", path, static_cast<long long>(VORN_NODE_READ_BOUND.count()));
		return VORN_NODE_READ_TIMED_OUT;
	}
	*value = slot->value;
	return slot->result;
}
