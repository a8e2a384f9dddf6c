// vornctl: developer control tool of the thermal core. Sends one "vornctl:" command per
// connection on the thermal event socket and reads the replies of the get commands from the
// System V message queue.
#include "sysroot.h"
#include "vorn_socket.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// Exit statuses as described in the usage text.
enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };
enum arg_kind { ARG_NONE, ARG_LEVEL, ARG_INT, ARG_TEXT };

// A command's name on the command line, the number sent, the argument it takes and whether the
// daemon answers it on the queue.
struct command_row {
	const char *name;
	int number;
	arg_kind arg;
	bool reply;
};

// status is absent because it runs the four get commands in turn; raw bypasses the table.
constexpr command_row commands[] = {
	{"get-temp", VORN_CMD_GET_TEMP, ARG_NONE, true},
	{"get-level", VORN_CMD_GET_LEVEL, ARG_NONE, true},
	{"get-limit", VORN_CMD_GET_LIMIT, ARG_NONE, true},
	{"get-mode", VORN_CMD_GET_MODE, ARG_NONE, true},
	{"force-level", VORN_CMD_CHANGE_LEVEL_FORCE, ARG_LEVEL, false},
	{"change-mode", VORN_CMD_CHANGE_MODE, ARG_TEXT, false},
	{"remove-booting-timer", VORN_CMD_REMOVE_BOOTING_TIMER, ARG_NONE, false},
	{"gate-log-interval", VORN_CMD_CHANGE_GATE_LOG_INTERVAL, ARG_INT, false},
};

// 5 ms between polls of the connect, the lock and the queue.
constexpr long POLL_PAUSE_NS = 5 * 1000 * 1000;

void usage(FILE *out)
{
	fputs("usage: vornctl [--timeout SECONDS] COMMAND [ARG]\n"
	      "  get-temp | get-level | get-limit | get-mode   print the daemon's reply\n"
	      "  status                  temp, level, limit and mode, one line each\n"
	      "  force-level N           hold level N (0..4); -1 returns to temperature control\n"
	      "  change-mode EVENT       post an event such as HeavyLoadLock or HeavyLoadUnlock\n"
	      "  remove-booting-timer    end the booting period now\n"
	      "  gate-log-interval MIN   gate-log period in minutes; 0 off, negative every polling cycle\n"
	      "  raw NUMBER [ARG]        send command NUMBER; print a reply if one comes in time\n"
	      "The socket is $QOR_SYSROOT/dev/socket/vorn, the queue key $VORN_MSGQ_KEY (decimal or 0x-hex,\n"
	      "default 0x00205778); replies are awaited for SECONDS (default 2). Set commands have no\n"
	      "reply: their outcome is in the daemon's log.\n"
	      "Exit status: 0 sent (and answered, for the get commands), 1 socket unreachable or no\n"
	      "reply in time, 2 bad usage.\n",
	      out);
}

// Prints the reason and usage on stderr and returns the usage status, so callers can return it
// directly.
int bad_usage(const char *why, const char *what = "")
{
	fprintf(stderr, "vornctl: %s%s\n", why, what);
	usage(stderr);
	return EXIT_USAGE;
}

// A whole decimal integer, nothing before or after it.
bool parse_int(const char *text, int *value)
{
	// strtol would skip leading whitespace, so it is refused here, as is empty text; the 32-bit
	// range check refuses "4294967296" even where long is wider.
	if (!*text || strchr(" \t\n\v\f\r", *text))
		return false;
	char *end;
	errno = 0;
	long v = strtol(text, &end, 10);
	if (*end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
		return false;
	*value = static_cast<int>(v);
	return true;
}

// Monotonic seconds, the clock of every deadline.
double now_s(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void pause_a_little(void)
{
	timespec ts{0, POLL_PAUSE_NS};
	nanosleep(&ts, nullptr);
}

// The queue id starts at -1 and is opened by the first command wanting a reply, then kept for
// later commands such as the four of status.
struct session {
	sockaddr_un addr{};
	key_t key = VORN_MSGQ_KEY_DEFAULT;
	double timeout = 2.0;
	int qid = -1;
};

// Connects without waiting on a full backlog for longer than the time-out; -1 with errno.
int connect_socket(const session &s, double deadline)
{
	// Non-blocking, so a full backlog gives EAGAIN instead of blocking; that case is retried every
	// 5 ms until the deadline, any other error fails at once with errno kept across close.
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
		return -1;
	while (connect(fd, reinterpret_cast<const sockaddr *>(&s.addr), sizeof s.addr) != 0) {
		if (errno != EAGAIN || now_s() >= deadline) {
			int err = errno;
			close(fd);
			errno = err;
			return -1;
		}
		pause_a_little();
	}
	return fd;
}

// Sends one command; when a reply is wanted, waits for it until the time-out. Returns the
// exit status, with the reply text when one came.
int run_command(session &s, int number, const char *arg, bool want_reply, bool need_reply,
		char (&reply)[VORN_NAME_SIZE], bool *replied)
{
	// Emptied first, so reply is a valid empty string when no answer comes.
	reply[0] = '\0';
	*replied = false;
	char message[VORN_RECV_SIZE];
	int len = vorn_build_request(number, arg, message);
	if (len < 0)
		return bad_usage("argument too long");
	// One deadline covers both connecting and waiting for the reply.
	double deadline = now_s() + s.timeout;
	int fd = connect_socket(s, deadline);
	if (fd < 0) {
		fprintf(stderr, "vornctl: cannot connect to %s: %s\n", s.addr.sun_path, strerror(errno));
		return EXIT_FAILED;
	}
	vorn_ctl_msg msg;
	if (want_reply) {
		// IPC_CREAT lets the call go on when the queue does not exist yet.
		if (s.qid < 0)
			s.qid = msgget(s.key, IPC_CREAT | 0666);
		if (s.qid < 0) {
			fprintf(stderr, "vornctl: cannot open message queue 0x%08x: %s\n", static_cast<unsigned>(s.key),
				strerror(errno));
			close(fd);
			return EXIT_FAILED;
		}
		// A reply left by an earlier call that gave up waiting is not this call's answer.
		while (msgrcv(s.qid, &msg, VORN_CTL_REPLY_SIZE, VORN_CTL_REPLY_TYPE, IPC_NOWAIT | MSG_NOERROR) >= 0) {
		}
	}
	// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE; errno is saved
	// before close can change it.
	ssize_t n = send(fd, message, static_cast<size_t>(len), MSG_NOSIGNAL);
	int err = errno;
	close(fd);
	if (n < 0) {
		fprintf(stderr, "vornctl: cannot write to %s: %s\n", s.addr.sun_path, strerror(err));
		return EXIT_FAILED;
	}
	if (!want_reply)
		return EXIT_OK;
	// Non-blocking polls let the deadline be checked between tries; MSG_NOERROR truncates a longer
	// message instead of failing, and the last data byte is forced to NUL before the copy.
	for (;;) {
		if (msgrcv(s.qid, &msg, VORN_CTL_REPLY_SIZE, VORN_CTL_REPLY_TYPE, IPC_NOWAIT | MSG_NOERROR) >= 0) {
			msg.data[sizeof msg.data - 1] = '\0';
			memcpy(reply, msg.data, sizeof reply);
			*replied = true;
			return EXIT_OK;
		}
		if (errno != ENOMSG && errno != EINTR) {
			fprintf(stderr, "vornctl: cannot read message queue 0x%08x: %s\n", static_cast<unsigned>(s.key),
				strerror(errno));
			return EXIT_FAILED;
		}
		if (now_s() >= deadline)
			break;
		pause_a_little();
	}
	// Only raw passes need_reply false: its command was sent, and set commands have no reply.
	if (!need_reply)
		return EXIT_OK;
	fprintf(stderr, "vornctl: no reply within %g s\n", s.timeout);
	return EXIT_FAILED;
}

// Two vornctl on one phone would take each other's replies: they take turns, holding a lock on
// the socket's directory. Where it cannot be opened the calls go ahead unserialised.
int take_turn(const session &s)
{
	// Cutting at the last '/' leaves the directory holding the socket, which is the file locked.
	char dir[sizeof s.addr.sun_path];
	memcpy(dir, s.addr.sun_path, sizeof dir);
	*strrchr(dir, '/') = '\0'; // the path ends in "/dev/socket/vorn"
	int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return EXIT_OK;
	double deadline = now_s() + s.timeout;
	// Retried until the deadline so a stuck vornctl cannot block this one forever; the descriptor
	// is never closed, so the lock lasts until exit.
	while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (now_s() >= deadline) {
			fprintf(stderr, "vornctl: another vornctl kept %s busy for %g s\n", dir, s.timeout);
			return EXIT_FAILED;
		}
		pause_a_little();
	}
	return EXIT_OK; // held until the process ends
}

} // namespace

int main(int argc, char **argv)
{
	session s;
	int i = 1;
	// Only "--" options before the command are taken, so "-1" after force-level stays an argument.
	for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
		std::string_view opt = argv[i];
		if (opt == "--help") {
			usage(stdout);
			return EXIT_OK;
		}
		const char *value = nullptr;
		if (opt == "--timeout" && i + 1 < argc)
			value = argv[++i];
		else if (opt.starts_with("--timeout="))
			value = argv[i] + strlen("--timeout=");
		else
			return bad_usage("unknown option or missing value: ", argv[i]);
		char *end;
		// The time-out must be a finite number above 0 and at most 3600, with nothing after it.
		s.timeout = strtod(value, &end);
		if (!*value || *end || !std::isfinite(s.timeout) || s.timeout <= 0 || s.timeout > 3600)
			return bad_usage("--timeout needs seconds above 0, up to 3600: ", value);
	}
	if (i >= argc)
		return bad_usage("missing command");
	std::string_view name = argv[i++];
	int positional = argc - i;
	const char *arg = positional > 0 ? argv[i] : nullptr;

	const command_row *row = nullptr;
	// No break: the names are distinct, so at most one row matches.
	for (const command_row &c : commands)
		if (name == c.name)
			row = &c;
	int number = 0, value;
	if (row) {
		number = row->number;
		// ARG_NONE commands take no positional argument, all others exactly one.
		if (positional != (row->arg == ARG_NONE ? 0 : 1))
			return bad_usage(row->arg == ARG_NONE ? "no argument expected by " : "one argument expected by ",
					 row->name);
		if (row->arg == ARG_LEVEL && (!parse_int(arg, &value) || value < -1 || value > 4))
			return bad_usage("level must be -1..4: ", arg);
		if (row->arg == ARG_INT && !parse_int(arg, &value))
			return bad_usage("minutes must be an integer: ", arg);
		if (row->arg == ARG_TEXT && !*arg)
			return bad_usage("empty event");
	} else if (name == "raw") {
		// The first positional is the command number, an optional second is sent as its argument.
		if (positional < 1 || positional > 2 || !parse_int(argv[i], &number))
			return bad_usage("raw needs a command number and at most one argument");
		arg = positional == 2 ? argv[i + 1] : nullptr;
	} else if (name != "status") {
		return bad_usage("unknown command: ", argv[i - 1]);
	} else if (positional) {
		return bad_usage("no argument expected by status");
	}
	// Checked before connecting, so an over-long argument is a usage error and nothing is sent.
	if (arg && strlen(arg) > static_cast<size_t>(VORN_CTL_ARG_MAX))
		return bad_usage("argument longer than 239 characters");

	if (vorn_parse_msgq_key(getenv("VORN_MSGQ_KEY"), &s.key) != 0)
		return bad_usage("VORN_MSGQ_KEY must be a decimal or 0x-hex key above 0: ", getenv("VORN_MSGQ_KEY"));
	s.addr.sun_family = AF_UNIX;
	if (qor_path("/dev/socket/vorn", s.addr.sun_path) != 0) {
		fprintf(stderr, "vornctl: socket path too long under QOR_SYSROOT: %s\n", s.addr.sun_path);
		return EXIT_FAILED;
	}

	char reply[VORN_NAME_SIZE];
	bool replied;
	// Raw and get commands wait for a reply, so only they take the turn lock; set commands send
	// without it.
	bool wants_reply = !row || row->reply;
	if (wants_reply && take_turn(s) != EXIT_OK)
		return EXIT_FAILED;
	if (name == "status") {
		static const char *const labels[] = {"temp", "level", "limit", "mode"};
		// labels is indexed by command number, so VORN_CMD_GET_TEMP..VORN_CMD_GET_MODE must be
		// 0..3; the first failure ends status with its exit code, after the lines already printed.
		for (int c = VORN_CMD_GET_TEMP; c <= VORN_CMD_GET_MODE; c++) {
			int ret = run_command(s, c, nullptr, true, true, reply, &replied);
			if (ret != EXIT_OK)
				return ret;
			printf("%s: %s\n", labels[c], reply);
		}
		return EXIT_OK;
	}
	// need_reply is true only for table commands, so a raw command left unanswered still exits 0.
	int ret = run_command(s, number, arg, wants_reply, row != nullptr, reply, &replied);
	if (ret == EXIT_OK && replied)
		printf("%s\n", reply);
	return ret;
}
