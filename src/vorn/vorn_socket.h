// Thermal event socket protocol: pure parsers of the socket's messages and the control record,
// shared by the daemon and vornctl. No I/O here.
#pragma once
#include "vorn_info.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr int VORN_RECV_SIZE = 256;
constexpr char VORN_CTL_PREFIX[] = "vornctl:";
constexpr int VORN_CTL_PREFIX_LEN = 8;
// Request after the prefix: type word, command number, argument text.
constexpr int VORN_CTL_HEAD = 8;
// The last prefix offset whose command number still lies inside the receive buffer.
constexpr int VORN_CTL_PREFIX_MAX = VORN_RECV_SIZE - VORN_CTL_PREFIX_LEN - VORN_CTL_HEAD;
// Longest argument a request starting with the prefix can carry.
constexpr int VORN_CTL_ARG_MAX = VORN_RECV_SIZE - 1 - VORN_CTL_PREFIX_LEN - VORN_CTL_HEAD;
constexpr key_t VORN_MSGQ_KEY_DEFAULT = 0x00205778;
constexpr long VORN_CTL_REPLY_TYPE = 2;

enum vorn_ctl_cmd {
	VORN_CMD_GET_TEMP = 0,
	VORN_CMD_GET_LEVEL = 1,
	VORN_CMD_GET_LIMIT = 2,
	VORN_CMD_GET_MODE = 3,
	VORN_CMD_CHANGE_LEVEL_FORCE = 5,
	VORN_CMD_CHANGE_MODE = 6,
	VORN_CMD_REMOVE_BOOTING_TIMER = 8,
	VORN_CMD_CHANGE_GATE_LOG_INTERVAL = 9,
};

// Reply on the message queue. The queue's type word is a long (32 bits on the phone); the
// message proper is cmd and data, VORN_CTL_REPLY_SIZE bytes.
struct vorn_ctl_msg {
	long type;
	int32_t cmd;
	char data[VORN_NAME_SIZE];
};
constexpr size_t VORN_CTL_REPLY_SIZE = sizeof(int32_t) + VORN_NAME_SIZE;
// type, cmd and data back to back: 264 bytes where long is 32 bits; the reply's message size
// (cmd and data) is 260 on every target. A request carries two 32-bit words after the prefix.
static_assert(offsetof(vorn_ctl_msg, cmd) == sizeof(long) && offsetof(vorn_ctl_msg, data) == sizeof(long) + 4);
static_assert(VORN_CTL_REPLY_SIZE == 260 && sizeof(vorn_ctl_msg) >= sizeof(long) + VORN_CTL_REPLY_SIZE);
static_assert(sizeof(long) != 4 || sizeof(vorn_ctl_msg) == 264);
static_assert(VORN_CTL_HEAD == 2 * sizeof(int32_t));

// Control part of a receive buffer (size bytes, the last one zero): 1 with the command number
// and the argument (pointing into buf, or at "" when it would start at or past the last byte),
// 0 when the text holds no prefix, -22 when the prefix stands too late for a whole command number.
int vorn_parse_control(const char *buf, size_t size, int *command, const char **arg);

enum vorn_msg_kind {
	VORN_MSG_NONE,         // no keyword
	VORN_MSG_SCENARIO,     // "<name>Lock", "<name>Unlock"
	VORN_MSG_APP,          // "appinfo_launch:<id>" and the other three
	VORN_MSG_APP_NO_COLON, // an application keyword but no ':'
};
// Classifies a zero-terminated event text; for the scenario and application kinds, name gets
// the name (at most 255 bytes) and enter 1 or 0.
vorn_msg_kind vorn_parse_event(const char *text, char (&name)[VORN_NAME_SIZE], int *enter);

// Leading decimal integer as "%d" reads it: 0 and the value, -22 without one or outside int.
int vorn_parse_int_arg(const char *arg, int *value);

// Reply text of a get command (0..3) from the thermal record, cut to fit with its zero.
// Returns the length, or -22 for another command.
int vorn_format_reply(int command, const vorn_info_t *info, char (&out)[VORN_NAME_SIZE]);

// Request message: prefix, type word, command number, argument and its zero. Returns the
// length to write, or -22 when the argument is longer than VORN_CTL_ARG_MAX.
int vorn_build_request(int command, const char *arg, char (&out)[VORN_RECV_SIZE]);

// Queue key from VORN_MSGQ_KEY's value: unset or empty gives the default; decimal or 0x-hex,
// 1..0xffffffff. 0, or -22 for anything else (key then holds the default).
int vorn_parse_msgq_key(const char *text, key_t *key);
