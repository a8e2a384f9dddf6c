// Thermal event socket and control commands: the listening socket on the thermal thread's loop,
// scenario and application events that push and pop modes, and the commands of vornctl with
// their replies on the System V queue.
#include "vorn_socket.h"

#include "qor_log.h"
#include "qor_text.h"
#include "smack.h"
#include "sysroot.h"
#include "vorn_core.h"
#include "vorn_device.h"

#include <Ecore.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr char VORN_SOCKET_PATH[] = "/dev/socket/vorn";
constexpr int VORN_SOCKET_BACKLOG = 16;
// Senders write right after connecting; a silent one must not hold the thermal loop for long,
// and once another connection waits it gets only the short bound in all.
constexpr int VORN_RECV_TIMEOUT_MS = 1000;
constexpr int VORN_RECV_BUSY_TIMEOUT_MS = 100;
// Mode events of command 6 that found the backlog full, handled on a later pass of the loop.
constexpr int VORN_DEFERRED_MAX = 16;

sockaddr_un vorn_addr;
int vorn_sock_fd = -1;
Ecore_Fd_Handler *vorn_sock_handler;

// Senders that may change thermal state besides root and the daemon's own user: the members of
// one group named (or numbered) by this variable, read at socket set-up.
constexpr char VORN_CONTROL_GROUP_ENV[] = "VORN_CONTROL_GROUP";
constexpr int VORN_PEER_GROUPS_MAX = 64; // supplementary groups of a sender looked at
uid_t daemon_uid;
gid_t control_gid;
bool control_group_set;

char deferred[VORN_DEFERRED_MAX][VORN_RECV_SIZE];
int deferred_count;
Ecore_Job *deferred_job;

long elapsed_ms(const timespec &since)
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (now.tv_sec - since.tv_sec) * 1000L + (now.tv_nsec - since.tv_nsec) / 1000000L;
}

// One receive of at most size bytes, bounded in time (see VORN_RECV_TIMEOUT_MS); -1 on failure
// or time-out.
ssize_t recv_bounded(int fd, int listen_fd, char *buf, size_t size)
{
	ssize_t n;
	do {
		n = recv(fd, buf, size, MSG_DONTWAIT);
	} while (n < 0 && errno == EINTR);
	if (n >= 0 || errno != EAGAIN)
		return n;
	timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	int limit_ms = VORN_RECV_TIMEOUT_MS;
	for (;;) {
		pollfd p[2] = {{fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
		long left = limit_ms - elapsed_ms(start);
		if (left <= 0)
			return -1;
		int ready = poll(p, limit_ms == VORN_RECV_TIMEOUT_MS ? 2 : 1, static_cast<int>(left));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			return -1;
		if (p[0].revents)
			return recv(fd, buf, size, MSG_DONTWAIT);
		limit_ms = VORN_RECV_BUSY_TIMEOUT_MS; // only the listening socket is ready
	}
}

// A whole message in a receive buffer whose last byte is zero: a control command or an event.
int vorn_handle_message(char (&buf)[VORN_RECV_SIZE])
{
	int command;
	const char *arg;
	int control = vorn_parse_control(buf, sizeof buf, &command, &arg);
	if (control < 0)
		return control;
	if (control > 0)
		return vorn_handle_control_event(command, arg);
	return vorn_handle_scenario_event(buf);
}

void vorn_run_deferred(void *)
{
	deferred_job = nullptr;
	for (int i = 0; i < deferred_count; i++)
		if (vorn_handle_message(deferred[i]) != 0)
			VORN_LOGE("Failed to handle event");
	deferred_count = 0;
}

// Command 6: the text goes through the event socket as from any sender. The thermal thread is
// that socket's only reader, so with the backlog full it must not wait for room: the text is
// then kept for a later pass of the loop.
int vorn_post_mode_event(const char *text)
{
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0) {
		printf("Failed to create socket\n");
		return -19;
	}
	int ret = 0;
	if (connect(fd, reinterpret_cast<const sockaddr *>(&vorn_addr), sizeof vorn_addr) < 0) {
		if (errno == EAGAIN && vorn_sock_fd >= 0 && deferred_count < VORN_DEFERRED_MAX) {
			char(&slot)[VORN_RECV_SIZE] = deferred[deferred_count++];
			memset(slot, 0, sizeof slot);
			QOR_COPY(slot, text);
			if (!deferred_job)
				deferred_job = ecore_job_add(vorn_run_deferred, nullptr);
			if (deferred_job) {
				VORN_LOGI("Event socket busy, mode event deferred");
			} else {
				deferred_count--;
				ret = -5;
			}
		} else {
			printf("Failed to connect to vorn socket\n");
			ret = -5;
		}
	} else if (send(fd, text, strlen(text), MSG_NOSIGNAL) < 0) {
		printf("Failed to write data\n");
		ret = -5;
	}
	close(fd);
	return ret;
}

key_t vorn_msgq_key(void)
{
	key_t key;
	if (vorn_parse_msgq_key(getenv("VORN_MSGQ_KEY"), &key) != 0)
		VORN_LOGE("Invalid VORN_MSGQ_KEY, using 0x%08x", static_cast<unsigned>(key));
	return key;
}

// Never waits: nobody may be reading the queue, and the thermal loop goes on.
int vorn_send_reply(int qid, const vorn_ctl_msg &reply)
{
	int ret = msgsnd(qid, &reply, VORN_CTL_REPLY_SIZE, IPC_NOWAIT);
	if (ret != 0)
		VORN_LOGE("Failed to send msg to vornctl");
	return ret;
}

void socket_fail(int fd, const char *message)
{
	VORN_LOGE("%s", message);
	close(fd);
}

// The daemon's own user and the control group: a group name or a decimal gid, or none.
void load_control_group(void)
{
	daemon_uid = geteuid();
	control_group_set = false;
	const char *name = getenv(VORN_CONTROL_GROUP_ENV);
	if (!name || !*name)
		return;
	int gid;
	if (strspn(name, "0123456789") == strlen(name) && vorn_parse_int_arg(name, &gid) == 0) {
		control_gid = static_cast<gid_t>(gid);
		control_group_set = true;
	} else {
		group entry, *found = nullptr;
		char text[4096];
		if (getgrnam_r(name, &entry, text, sizeof text, &found) == 0 && found) {
			control_gid = found->gr_gid;
			control_group_set = true;
		}
	}
	if (control_group_set)
		VORN_LOGI("Control group: %u", static_cast<unsigned>(control_gid));
	else
		VORN_LOGE("Unknown group in %s: %s", VORN_CONTROL_GROUP_ENV, name);
}

// Whether the process that connected conn may change thermal state: root, the daemon's own user
// or a member of the control group (primary or supplementary). cred gets the sender's
// credentials as they were at connect time (uid -1 when unknown).
bool sender_may_steer(int conn, ucred *cred)
{
	socklen_t len = sizeof *cred;
	if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, cred, &len) != 0) {
		*cred = {0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
		return false;
	}
	if (cred->uid == 0 || cred->uid == daemon_uid)
		return true;
	if (!control_group_set)
		return false;
	if (cred->gid == control_gid)
		return true;
	gid_t groups[VORN_PEER_GROUPS_MAX];
	len = sizeof groups;
	if (getsockopt(conn, SOL_SOCKET, SO_PEERGROUPS, groups, &len) != 0)
		return false;
	for (size_t i = 0; i < len / sizeof *groups; i++)
		if (groups[i] == control_gid)
			return true;
	return false;
}

// Queries (commands 0 to 3) are open to every sender; events and the other commands change state.
bool refused(const char (&buf)[VORN_RECV_SIZE], bool may_steer, const ucred &cred)
{
	int command = -1;
	const char *arg;
	int control = vorn_parse_control(buf, sizeof buf, &command, &arg);
	if (may_steer || (control > 0 && command >= VORN_CMD_GET_TEMP && command <= VORN_CMD_GET_MODE))
		return false;
	if (control > 0)
		VORN_LOGE("[REFUSED] command %d from uid %u pid %d: not allowed to steer thermal control", command,
			  static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
	else
		VORN_LOGE("[REFUSED] event from uid %u pid %d: not allowed to steer thermal control",
			  static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
	return true;
}

Eina_Bool vorn_socket_ready(void *data, Ecore_Fd_Handler *handler)
{
	return vorn_socket_recv_cb(data, handler) ? ECORE_CALLBACK_RENEW : ECORE_CALLBACK_CANCEL;
}

} // namespace

int vorn_socket_init(void)
{
	VORN_LOGI("+++");
	vorn_socket_stop();
	load_control_group();
	memset(&vorn_addr, 0, sizeof vorn_addr);
	vorn_addr.sun_family = AF_UNIX;
	bool path_fits = qor_path(VORN_SOCKET_PATH, vorn_addr.sun_path) == 0;
	// Non-blocking, so a readiness report that has gone stale never parks the loop in accept.
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0) {
		VORN_LOGE("Failed to create socket");
		return -19;
	}
	// A cut path names some other file: never remove or bind it.
	if (!path_fits) {
		socket_fail(fd, "Failed to bind socket");
		return -36;
	}
	if (unlink(vorn_addr.sun_path) != 0 && errno != ENOENT) {
		socket_fail(fd, "Failed to remove exist socket");
		return -5;
	}
	if (bind(fd, reinterpret_cast<const sockaddr *>(&vorn_addr), sizeof vorn_addr) != 0) {
		socket_fail(fd, "Failed to bind socket");
		return -5;
	}
	if (listen(fd, VORN_SOCKET_BACKLOG) != 0) {
		socket_fail(fd, "Failed to listen socket");
		return -5;
	}
	chmod(vorn_addr.sun_path, 0666);
	for (auto [label, type] : {std::pair{"@", SMACK_LABEL_IPOUT}, {"*", SMACK_LABEL_IPIN}}) {
		if (smack_fsetlabel(fd, label, type) != 0 && errno != EOPNOTSUPP) {
			socket_fail(fd, "Failed to set smack label");
			return -5;
		}
	}
	vorn_sock_handler = ecore_main_fd_handler_add(fd, ECORE_FD_READ, vorn_socket_ready, nullptr, nullptr, nullptr);
	if (!vorn_sock_handler) {
		socket_fail(fd, "Failed to add ecore fd handler");
		return -5;
	}
	vorn_sock_fd = fd;
	return 0;
}

void vorn_socket_stop(void)
{
	if (deferred_job)
		ecore_job_del(deferred_job);
	deferred_job = nullptr;
	deferred_count = 0;
	if (vorn_sock_handler)
		ecore_main_fd_handler_del(vorn_sock_handler);
	vorn_sock_handler = nullptr;
	if (vorn_sock_fd >= 0)
		close(vorn_sock_fd);
	vorn_sock_fd = -1;
}

int vorn_socket_recv_cb(void *, Ecore_Fd_Handler *handler)
{
	char buf[VORN_RECV_SIZE] = {};
	int fd = ecore_main_fd_handler_fd_get(handler);
	if (fd == -1) {
		VORN_LOGE("Failed to get sockfd");
		return 1;
	}
	int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
	if (conn < 0) {
		VORN_LOGE("Failed to accept socket");
		return 1;
	}
	ucred cred;
	bool may_steer = sender_may_steer(conn, &cred);
	// Closed before the message is handled, so a sender never waits for the thermal work.
	ssize_t n = recv_bounded(conn, fd, buf, sizeof buf);
	close(conn);
	if (n < 0) {
		VORN_LOGE("Failed to recv from sock");
		return 1;
	}
	buf[sizeof buf - 1] = '\0';
	if (refused(buf, may_steer, cred))
		return 1;
	if (vorn_handle_message(buf) != 0)
		VORN_LOGE("Failed to handle event");
	return 1;
}

int vorn_handle_scenario_event(const char *text)
{
	if (!text) {
		VORN_LOGE("Invalid argument");
		return -22;
	}
	vorn_info_t *info = vorn_get_info();
	char name[VORN_NAME_SIZE];
	int enter = 0;
	int mode;
	switch (vorn_parse_event(text, name, &enter)) {
	case VORN_MSG_SCENARIO: mode = vorn_get_mode_by_name(info->mode_name_map, name); break;
	case VORN_MSG_APP: mode = vorn_get_mode_by_app_name(info, name); break;
	case VORN_MSG_APP_NO_COLON: VORN_LOGI("Not found ':' in appinfo"); return -22;
	default: return -22;
	}
	if (mode < 0)
		return 0;
	const char *mode_name = "";
	for (int i = 0; info->modes && i < info->mode_count; i++)
		if (info->modes[i].id == mode)
			mode_name = info->modes[i].name;
	VORN_LOGI("[MODE] %s(%d) %s", mode_name, mode, enter ? "enter" : "exit");
	if (vorn_check_mode_changed(mode, enter))
		vorn_do_mitigation(info->mode, info->level);
	return 0;
}

int vorn_handle_control_event(int command, const char *arg)
{
	if (command < 0 || command > 9)
		return -22;
	int qid = msgget(vorn_msgq_key(), IPC_CREAT | 0666);
	if (qid < 0)
		VORN_LOGE("Failed to get vornctl msgq");
	vorn_ctl_msg reply{};
	reply.type = VORN_CTL_REPLY_TYPE;
	int ret = 0;
	int value;
	switch (command) {
	case VORN_CMD_GET_TEMP:
	case VORN_CMD_GET_LEVEL:
	case VORN_CMD_GET_LIMIT:
	case VORN_CMD_GET_MODE: {
		static const char *const lines[] = {"[CMD] get temp", "[CMD] get level", "[CMD] get limit",
						    "[CMD] get mode"};
		VORN_LOGI("%s", lines[command]);
		vorn_format_reply(command, vorn_get_info(), reply.data);
		ret = vorn_send_reply(qid, reply);
		break;
	}
	case VORN_CMD_CHANGE_LEVEL_FORCE:
		VORN_LOGI("[CMD] change level force");
		if (vorn_parse_int_arg(arg, &value) != 0 || value < -1 || value > 4)
			ret = -22;
		else
			ret = vorn_change_level_force(value);
		break;
	case VORN_CMD_CHANGE_MODE:
		VORN_LOGI("[CMD] change mode");
		ret = arg ? vorn_post_mode_event(arg) : -22;
		break;
	case VORN_CMD_REMOVE_BOOTING_TIMER:
		VORN_LOGI("[CMD] Remove booting timer");
		vorn_booting_timer_remove();
		break;
	case VORN_CMD_CHANGE_GATE_LOG_INTERVAL:
		VORN_LOGI("[CMD] change gate log interval");
		// Minutes beyond what seconds in an int hold are refused rather than wrapped.
		if (vorn_parse_int_arg(arg, &value) != 0 || value > INT_MAX / 60)
			ret = -22;
		else
			vorn_gate_log_set(value >= 0 ? value * 60 : -1);
		break;
	default:
		VORN_LOGI("[CMD] Unknown cmd");
		return -22;
	}
	if (ret != 0) {
		VORN_LOGI("CMD:%d handling failed (%d)", command, ret);
		return -14;
	}
	return 0;
}
