// Thermal event client: one fresh connection per text, no terminator, nothing read back.
#include "vorn_client.h"

#include "sysroot.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// A thermal thread that is busy (a blocking bus call) must not stall the request threads once its
// backlog is full: connecting is retried for at most this long, then the event is given up. The
// pause between tries starts short and doubles, so a backlog that a running reader drains within
// microseconds costs about that long, not a whole coarse pause.
constexpr long VORN_CONNECT_BOUND_NS = 1000L * 1000 * 1000;
constexpr long VORN_CONNECT_FIRST_PAUSE_NS = 20 * 1000;
constexpr long VORN_CONNECT_MAX_PAUSE_NS = 10 * 1000 * 1000;

long long now_ns()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int connect_bounded(int fd, const sockaddr_un &addr)
{
	long long deadline = 0;
	long pause_ns = VORN_CONNECT_FIRST_PAUSE_NS;
	for (;;) {
		if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
			return 0;
		if (errno != EAGAIN)
			return -1;
		long long now = now_ns();
		if (deadline == 0)
			deadline = now + VORN_CONNECT_BOUND_NS;
		if (now >= deadline)
			return -1;
		timespec pause{0, static_cast<long>(std::min<long long>(pause_ns, deadline - now))};
		nanosleep(&pause, nullptr);
		pause_ns = std::min(pause_ns * 2, VORN_CONNECT_MAX_PAUSE_NS);
	}
}

} // namespace

int vorn_send_event(const char *text)
{
	if (!text)
		return -22;
	// Non-blocking: a full backlog answers EAGAIN at once instead of parking the caller.
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0) {
		printf("Failed to create socket\n");
		return -19;
	}
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	int ret = 0;
	// A root too long for sun_path cannot be reached: that is a failed connect, not a cut path.
	if (qor_path("/dev/socket/vorn", addr.sun_path, sizeof addr.sun_path) < 0 || connect_bounded(fd, addr) < 0) {
		printf("Failed to connect to vorn socket\n");
		ret = -5;
	} else if (send(fd, text, strlen(text), MSG_NOSIGNAL) < 0) { // a closed peer must not kill us
		printf("Failed to write data\n");
		ret = -5;
	}
	close(fd);
	return ret;
}
