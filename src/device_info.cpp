// Sysfs access primitives. Paths are device paths; each is resolved under the root on access.
#include "device_info.h"

#include "qor_log.h"
#include "qor_text.h"
#include "sysroot.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace {

int open_device(const char *path, int flags, const char *func)
{
	char real[QOR_PATH_MAX];
	if (qor_path(path, real) < 0) {
		errno = ENAMETOOLONG;
	} else {
		int fd = open(real, flags | O_CLOEXEC);
		if (fd >= 0)
			return fd;
	}
	int err = errno;
	char errtext[128];
	QOR_LOG("%s: file:%s, %s.", func, real, strerror_r(err, errtext, sizeof errtext));
	return -1;
}

// Nodes one thread keeps open and reads or writes again at the start: one call per node instead
// of open, read or write, and close. A kernel node that goes away fails its next call. An
// ordinary file (an emulated root) may be unlinked or replaced instead: an inotify watch tells,
// checked by the thread between its rounds of calls.
constexpr int KEPT_MAX = 16;
constexpr int KEPT_PATH = 256; // a longer resolved path is opened afresh on each call
constexpr uint32_t KEPT_GONE = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF; // IN_ATTRIB: link count

struct kept_node {
	char real[KEPT_PATH];
	int fd = -1;
	bool write = false; // open for writing, else for reading
	int wd = -1;        // the watch of an ordinary file; -1 for a kernel node
	unsigned long used = 0;
};

struct kept_nodes {
	kept_node node[KEPT_MAX];
	unsigned long clock = 0;
	int watch = -1; // inotify, made with the first ordinary file
	bool on = false;
	~kept_nodes()
	{
		for (kept_node &k : node)
			if (k.fd >= 0)
				close(k.fd);
		if (watch >= 0)
			close(watch);
	}
};

thread_local std::unique_ptr<kept_nodes> kept; // made on threads that keep nodes

void drop(kept_node &k)
{
	close(k.fd);
	k.fd = -1;
	int wd = std::exchange(k.wd, -1);
	if (wd < 0)
		return;
	for (const kept_node &other : kept->node) // the other mode, or a hard link, shares the watch
		if (other.fd >= 0 && other.wd == wd)
			return;
	inotify_rm_watch(kept->watch, wd);
}

// Keeps fd for real in a free slot or the least recently used one; false when it cannot be
// watched (the caller then closes it).
bool keep(const char *real, int fd, bool write)
{
	struct statfs fs;
	bool kernel = fstatfs(fd, &fs) == 0 && (fs.f_type == SYSFS_MAGIC || fs.f_type == PROC_SUPER_MAGIC);
	int wd = -1;
	if (!kernel) {
		if (kept->watch < 0)
			kept->watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		wd = kept->watch < 0 ? -1 : inotify_add_watch(kept->watch, real, KEPT_GONE);
		if (wd < 0)
			return false;
	}
	kept_node *slot = &kept->node[0];
	for (kept_node &k : kept->node) {
		if (k.fd < 0) {
			slot = &k;
			break;
		}
		if (k.used < slot->used)
			slot = &k;
	}
	if (slot->fd >= 0)
		drop(*slot);
	strcpy(slot->real, real);
	slot->fd = fd, slot->write = write, slot->wd = wd, slot->used = ++kept->clock;
	return true;
}

kept_node *find_kept(const char *real, bool write)
{
	for (kept_node &k : kept->node)
		if (k.fd >= 0 && k.write == write && strcmp(k.real, real) == 0) {
			k.used = ++kept->clock;
			return &k;
		}
	return nullptr;
}

// Opens path for one call: the descriptor is kept when real is set, or closed after the call.
struct node_call {
	const char *real; // null: not kept
	bool write;
	int fd;
	node_call(const char *path, const char *real_path, bool w, const char *func)
		: real(real_path), write(w), fd(open_device(path, w ? O_WRONLY : O_RDONLY, func))
	{
	}
	~node_call()
	{
		if (fd >= 0 && (!real || !keep(real, fd, write)))
			close(fd);
	}
	void failed() { real = nullptr; }
};

// The resolved path when this thread keeps nodes, else null.
const char *keeping(const char *path, char (&real)[KEPT_PATH])
{
	return kept && kept->on && qor_path(path, real) == 0 ? real : nullptr;
}

} // namespace

void sys_keep_nodes_open(bool on)
{
	if (!kept && on)
		kept = std::make_unique<kept_nodes>();
	if (kept)
		kept->on = on;
}

void sys_kept_nodes_check(void)
{
	if (!kept || kept->watch < 0)
		return;
	alignas(inotify_event) char events[1024];
	ssize_t n;
	while ((n = read(kept->watch, events, sizeof events)) > 0) {
		for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
			const auto *e = reinterpret_cast<const inotify_event *>(events + at);
			for (kept_node &k : kept->node)
				if (k.fd >= 0 && k.wd == e->wd)
					drop(k);
			at += sizeof(inotify_event) + e->len;
		}
	}
}

int sys_write_buf(const char *path, const char *text)
{
	if (!text)
		return -1;
	size_t len = strlen(text);
	char real[KEPT_PATH];
	const char *keep_as = keeping(path, real);
	if (kept_node *k = keep_as ? find_kept(real, true) : nullptr) {
		if (pwrite(k->fd, text, len, 0) >= 0)
			return 0;
		drop(*k); // and once more on a fresh descriptor
	}
	node_call node(path, keep_as, true, "sys_write_buf");
	if (node.fd < 0)
		return -1;
	if (write(node.fd, text, len) >= 0)
		return 0;
	node.failed();
	return -1;
}

int sys_read_buf(const char *path, char *buf)
{
	char real[KEPT_PATH];
	const char *keep_as = keeping(path, real);
	ssize_t n = -1;
	if (kept_node *k = keep_as ? find_kept(real, false) : nullptr) {
		n = pread(k->fd, buf, SYS_BUF_SIZE, 0);
		if (n < 0)
			drop(*k);
	} else {
		node_call node(path, keep_as, false, "sys_read_buf");
		if (node.fd < 0)
			return -2;
		n = read(node.fd, buf, SYS_BUF_SIZE);
		if (n < 0)
			node.failed();
	}
	if (n < 0 || n >= SYS_BUF_SIZE)
		return -5;
	buf[n] = '\0';
	return 0;
}

int sys_set_int(const char *path, int value)
{
	char text[SYS_BUF_SIZE];
	QOR_FORMAT(text, "%d", value);
	char real[QOR_PATH_MAX];
	qor_path(path, real);
	QOR_LOG("%s %d", real, value);
	return sys_write_buf(path, text) == 0 ? 0 : -1;
}

int sys_set_str(const char *path, const char *text)
{
	if (!text)
		return -1;
	return sys_write_buf(path, text) == 0 ? 0 : -1;
}

int sys_get_int(const char *path, int *value)
{
	char buf[SYS_BUF_SIZE];
	if (sys_read_buf(path, buf) != 0) {
		*value = -1;
		return -1;
	}
	*value = qor_leading_int(buf);
	return 0;
}

int sys_get_str(const char *path, char *buf)
{
	char tmp[SYS_BUF_SIZE] = {};
	if (sys_read_buf(path, tmp) != 0)
		return -1;
	qor_copy(buf, SYS_BUF_SIZE, tmp);
	return 0;
}
