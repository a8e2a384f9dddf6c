// Thermal event socket: the message grammar, control records, the commands and their replies,
// and the socket on the Ecore loop with a full backlog and a full reply queue.
#include "test-vorn-root.h"
#include "vorn_core.h"
#include "vorn_socket.h"

#include <cstring>
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class VornSocket : public VornTest {
protected:
	void SetUp() override
	{
		VornTest::SetUp();
		// Each test process gets its own queue: the low 24 bits of the pid under a fixed high
		// byte, so pid 12345 (0x3039) gives key 0x7e003039.
		key = static_cast<key_t>(0x7e000000 | (getpid() & 0xffffff));
		setenv("VORN_MSGQ_KEY", std::to_string(key).c_str(), 1);
		// IPC_CREAT makes the queue if it is missing, and the ASSERT stops the test when it cannot
		// be made.
		qid = msgget(key, IPC_CREAT | 0666);
		ASSERT_GE(qid, 0);
	}
	void TearDown() override
	{
		// Removing the queue drops any reply a test left unread, so no record reaches the next
		// test.
		msgctl(qid, IPC_RMID, nullptr);
		unsetenv("VORN_MSGQ_KEY");
		VornTest::TearDown();
	}
	// The next reply on the queue, "<none>" when there is none.
	std::string reply()
	{
		vorn_ctl_msg m{};
		// Type 0 takes the oldest record of any type, and IPC_NOWAIT returns -1 at once on an
		// empty queue instead of blocking the test.
		ssize_t n = msgrcv(qid, &m, VORN_CTL_REPLY_SIZE, 0, IPC_NOWAIT);
		if (n < 0)
			return "<none>";
		// Every reply must fill the whole record, with type 2 and cmd 0.
		EXPECT_EQ(std::tuple(n, m.type, m.cmd), std::tuple(ssize_t(VORN_CTL_REPLY_SIZE), 2L, 0));
		// Read as a C string, so only the text up to its first zero is compared.
		return m.data;
	}
	key_t key;
	int qid = -1;
};

// Rows are text, expected kind, enter flag (1 for lock, 0 for unlock) and name. The keyword is
// matched in any case and the name keeps what comes before it, spaces included. "clockwork" holds
// "lock", so that row is a scenario. A 300-character name is cut to 255.
TEST(VornSocketGrammar, KeywordOrderCaseAndNames)
{
	const std::string longname(300, 'n');
	struct row {
		std::string text;
		vorn_msg_kind kind;
		int enter;
		std::string name;
	} rows[] = {
		{"HeavyLoadLock", VORN_MSG_SCENARIO, 1, "HeavyLoad"},
		{"HeavyLoadUnlock", VORN_MSG_SCENARIO, 0, "HeavyLoad"},
		{"heavyloadLOCK", VORN_MSG_SCENARIO, 1, "heavyload"},
		{"HeavyLoad Lock", VORN_MSG_SCENARIO, 1, "HeavyLoad "},
		{"LockUNLOCK", VORN_MSG_SCENARIO, 0, "Lock"}, // "unlock" is looked for first
		{"appinfo_launch:clockwork", VORN_MSG_SCENARIO, 1, "appinfo_launch:c"},
		{longname + "Lock", VORN_MSG_SCENARIO, 1, longname.substr(0, 255)},
		{"appinfo_launch:com.vandrel.browser", VORN_MSG_APP, 1, "com.vandrel.browser"},
		{"APPINFO_RESUME:x", VORN_MSG_APP, 1, "x"},
		{"appinfo_terminated:a:b", VORN_MSG_APP, 0, "a:b"},
		{"x:appinfo_pause", VORN_MSG_APP, 0, "appinfo_pause"},
		{"appinfo_pause", VORN_MSG_APP_NO_COLON, -1, ""},
		{"", VORN_MSG_NONE, -1, ""},
		{"AppLaunch", VORN_MSG_NONE, -1, ""},
	};
	for (const auto &r : rows) {
		char name[VORN_NAME_SIZE];
		// Starts at -1 so that rows expecting -1 prove the parser left it alone.
		int enter = -1;
		EXPECT_EQ(vorn_parse_event(r.text.c_str(), name, &enter), r.kind) << r.text;
		EXPECT_EQ(std::pair(enter, std::string(name)), std::pair(r.enter, r.name)) << r.text;
	}
}

TEST(VornSocketGrammar, ControlPrefixOffsetsAndArguments)
{
	char request[VORN_RECV_SIZE];
	// The request is the 8-byte prefix, two 32-bit words and the argument with its zero.
	const int len = vorn_build_request(0x01020305, "12", request);
	int command;
	const char *got;
	// The request is placed at several offsets in a 'x'-filled buffer whose last byte is zero. At
	// 239 the command ends at byte 254, so the argument is the final zero. At 240 the command's
	// top byte is byte 255. At 241 the command would pass the end, giving -22.
	for (auto [at, result, arg] : {std::tuple{0, 1, "12"}, {3, 1, "12"}, {239, 1, ""}, {240, 1, ""}, {241, -22, ""}}) {
		char buf[VORN_RECV_SIZE];
		memset(buf, 'x', sizeof buf);
		// Copies only what fits after the offset.
		memcpy(buf + at, request, std::min<size_t>(len, sizeof buf - at));
		buf[sizeof buf - 1] = '\0';
		command = -1, got = nullptr;
		ASSERT_EQ(vorn_parse_control(buf, sizeof buf, &command, &got), result) << at;
		if (result == 1) {
			EXPECT_EQ(command, at == 240 ? 0x00020305 : 0x01020305) << at; // byte 255 is forced to zero
			EXPECT_STREQ(got, arg) << at;
		}
	}
	char hidden[VORN_RECV_SIZE] = "a\0vornctl:";
	EXPECT_EQ(vorn_parse_control(hidden, sizeof hidden, &command, &got), 0); // behind the first zero
	// An argument of VORN_CTL_ARG_MAX characters fills the receive buffer exactly, and one more is
	// refused.
	EXPECT_EQ(vorn_build_request(6, std::string(VORN_CTL_ARG_MAX, 'a').c_str(), request), VORN_RECV_SIZE);
	EXPECT_EQ(vorn_build_request(6, std::string(VORN_CTL_ARG_MAX + 1, 'a').c_str(), request), -22);

	constexpr key_t dflt = 0x00205778;
	// A null text gives the default key with result 0. Decimal and 0x hex are read, and 0xffffffff
	// wraps to key -1. Zero, a leading space, a bare "0x", a value past 32 bits or trailing junk
	// give -22, and the default is still stored.
	for (auto [text, result, expected] : {std::tuple{(const char *)nullptr, 0, dflt}, {"4096", 0, 4096},
					      {"0x7E57", 0, 0x7e57}, {"0xffffffff", 0, -1}, {"0", -22, dflt},
					      {" 5", -22, dflt}, {"0x", -22, dflt}, {"4294967296", -22, dflt}, {"12a", -22, dflt}}) {
		key_t key;
		EXPECT_EQ(std::pair(vorn_parse_msgq_key(text, &key), key), std::pair(result, expected)) << (text ? text : "");
	}
}

// Rows run in order on one mode stack. Unlocking HeavyLoad while Browser is on top leaves mode 6
// and logs nothing, and HeavyLoad is still there once Browser exits.
TEST_F(VornSocket, EventsPushAndPopModes)
{
	struct row {
		const char *text;
		int result, mode;
		const char *line; // logged by this event, "" for none
	} rows[] = {
		{"defaultXLock", 0, 0, "[MODE] default(0) enter"},
		{"HeavyLoadLock", 0, 3, "[MODE] HeavyLoad(3) enter"},
		{"HeavyLoadLock", 0, 3, "Nested mode, ignore"},
		{"appinfo_launch:com.vandrel.browser", 0, 6, "[MODE] Browser(6) enter"},
		{"heavyloadUNLOCK", 0, 6, ""},
		{"appinfo_terminated:com.vandrel.browser", 0, 3, "[MODE] Browser(6) exit"},
		{"AppLaunchLock", 0, 3, ""},
		{"appinfo_pause", -22, 3, "Not found ':' in appinfo"},
		{nullptr, -22, 3, "Invalid argument"},
		{"HeavyLoadUnlock", 0, 0, "[MODE] HeavyLoad(3) exit"},
	};
	for (const auto &r : rows) {
		fake_jotlog_clear();
		EXPECT_EQ(vorn_handle_scenario_event(r.text), r.result) << r.text;
		EXPECT_EQ(vorn_get_info()->mode, r.mode) << r.text;
		// A row with no line checks that no "[MODE]" line appeared at all.
		EXPECT_EQ(jot(*r.line ? r.line : "[MODE]"), *r.line ? 1 : 0) << r.text;
	}
}

TEST_F(VornSocket, CommandsAndReplies)
{
	vorn_info_t *info = vorn_get_info();
	info->level = 2;
	info->mode = 6;
	info->applied_limits = {1400000, 4, -2, 100, -1, 0, 60};
	for (auto [i, t] : {std::pair{0, 41}, {1, 33}, {2, 36}, {3, 52}})
		vorn_sensor_at(i)->temp = t;
	// Commands 0 to 3 reply with the temperatures as name:temp/ pairs, the level, the seven
	// applied limits each followed by a space, and the mode.
	for (auto [cmd, text] : {std::pair{0, "ap:41/batt:33/xo:36/cpu0:52/"}, {1, "2"}, {2, "1400000 4 -2 100 -1 0 60 "},
				 {3, "6"}}) {
		EXPECT_EQ(vorn_handle_control_event(cmd, nullptr), 0);
		EXPECT_EQ(reply(), text) << cmd;
	}
	std::string name(300, 's');
	// The second entry's id of -1 ends the list, so only the 300-character name is formatted.
	vorn_sensor wide[2] = {};
	wide[0].name = name.c_str();
	wide[1].id = -1;
	vorn_info_t cut = *info;
	cut.sensors = wide;
	char out[VORN_NAME_SIZE];
	EXPECT_EQ(vorn_format_reply(0, &cut, out), 255); // cut, with its zero, to the data field

	struct row {
		int cmd;
		const char *arg;
		int result;
	} rows[] = {
		{5, "3", 0}, {5, " 4", 0}, {5, "5", -14}, {5, "-2", -14}, {5, "abc", -14}, {5, nullptr, -14}, {5, "-1", 0},
		{9, "2", 0}, {9, "-5", 0}, {9, "0", 0}, {9, "x", -14}, {9, "40000000", -14}, {9, nullptr, -14},
		{6, nullptr, -14}, {4, "", -22}, {7, "", -22}, {10, "", -22}, {-1, "", -22},
	};
	for (const auto &r : rows)
		EXPECT_EQ(vorn_handle_control_event(r.cmd, r.arg), r.result) << r.cmd << " " << (r.arg ? r.arg : "null");
	// These are the values of the last accepted 5 and 9 rows, "-1" and "0".
	EXPECT_EQ(std::tuple(info->forced_level, info->gate_log), std::tuple(-1, 0));
	// Only two of the four -22 rows log this line.
	EXPECT_EQ(jot("[CMD] Unknown cmd"), 2);
	// The log shows -22 for each of the four refused 5 rows, while the call returned -14.
	EXPECT_EQ(jot("CMD:5 handling failed (-22)"), 4);
	EXPECT_EQ(jot("CMD:9 handling failed (-22)"), 3);
	EXPECT_EQ(reply(), "<none>"); // set commands never reply
}

// The bytes as vornctl and the phone exchange them, whatever the width of long in this build:
// two 32-bit words after the request's prefix, and 260 bytes (cmd, data) behind the queue's type.
// Host byte order, little-endian on every target.
TEST_F(VornSocket, ControlRecordBytes)
{
	static_assert(sizeof(sockaddr_un) == 110); // bound with the whole address
	char request[VORN_RECV_SIZE];
	// 19 is 8 prefix bytes, two 4-byte words, "ab" and its zero.
	ASSERT_EQ(vorn_build_request(0x01020305, "ab", request), 19);
	const char head[] = "vornctl:\x01\x00\x00\x00\x05\x03\x02\x01" "ab";
	EXPECT_EQ(memcmp(request, head, sizeof head), 0);
	// Only the second word is the command: the all-ones first word does not change the result of
	// 2.
	char raw[VORN_RECV_SIZE] = "vornctl:\xff\xff\xff\xff\x02\x00\x00\x00" "7";
	int command;
	const char *arg;
	ASSERT_EQ(vorn_parse_control(raw, sizeof raw, &command, &arg), 1);
	EXPECT_EQ(std::pair(command, std::string(arg)), std::pair(2, std::string("7")));

	vorn_get_info()->level = 3;
	ASSERT_EQ(vorn_handle_control_event(VORN_CMD_GET_LEVEL, nullptr), 0);
	struct {
		long type;
		// Eight spare bytes let msgrcv report the true record size instead of cutting it.
		unsigned char bytes[VORN_CTL_REPLY_SIZE + 8];
	} msg{};
	ASSERT_EQ(msgrcv(qid, &msg, sizeof msg.bytes, 0, IPC_NOWAIT), ssize_t(260));
	const unsigned char want[260] = {0, 0, 0, 0, '3'}; // cmd 0, the text, zeros
	EXPECT_EQ(std::pair(msg.type, memcmp(msg.bytes, want, sizeof want)), std::pair(2L, 0));
}

TEST_F(VornSocket, FullQueueAndFullBacklogNeverStallTheLoop)
{
	vorn_ctl_msg filler{};
	filler.type = 9;
	// Type-9 fillers are sent until msgsnd fails, so the queue has no room for a reply.
	while (msgsnd(qid, &filler, VORN_CTL_REPLY_SIZE, IPC_NOWAIT) == 0) {
	}
	EXPECT_EQ(vorn_handle_control_event(1, nullptr), -14);
	EXPECT_EQ(jot("Failed to send msg to vornctl"), 1);
	EXPECT_EQ(jot("CMD:1 handling failed (-1)"), 1);

	ASSERT_TRUE(test_mkdirs(real("/dev/socket")));
	ASSERT_EQ(vorn_socket_init(), 0);
	struct stat st;
	ASSERT_EQ(stat(real("/dev/socket/vorn").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0666u);
	std::vector<int> waiting; // silent peers that fill the backlog
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, real("/dev/socket/vorn").c_str());
	// Non-blocking connects succeed until the listen backlog is full.
	for (;;) {
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
		if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
			close(fd);
			break;
		}
		waiting.push_back(fd);
	}
	ASSERT_GE(waiting.size(), 16u);
	// Handing over an event while every backlog slot is taken returns at once.
	EXPECT_EQ(vorn_handle_control_event(6, "HeavyLoadLock"), 0); // kept for a later pass, not waited for
	for (int fd : waiting)
		close(fd);
	// Each silent peer that closes without sending counts one failure.
	const int empty = static_cast<int>(waiting.size());
	ASSERT_TRUE(test_loop_until([&] { return vorn_get_info()->mode == 3 && jot("Failed to handle event") == empty; }, 5s));
	// A late prefix is refused; a message with nothing but the prefix asks for the temperatures.
	std::string late = std::string(241, ' ') + "vornctl:";
	ASSERT_TRUE(test_send_unix(real("/dev/socket/vorn"), late));
	ASSERT_TRUE(test_send_unix(real("/dev/socket/vorn"), "vornctl:"));
	ASSERT_TRUE(test_loop_until([] { return jot("[CMD] get temp") == 1; }, 5s));
	// The empty peers, the late prefix, and the reply that found the queue still full.
	EXPECT_EQ(jot("Failed to handle event"), empty + 2);
}

} // namespace
