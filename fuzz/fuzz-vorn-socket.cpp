// Thermal event socket: one receive into the zeroed 256-byte buffer, parsed as a control record or
// an event; control requests built by the client's own builder parse back to what was sent.
#include "fuzz_support.h"

#include "vorn_device.h"
#include "vorn_info.h"
#include "vorn_socket.h"

#include <Eina.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace {

// Runs once per process: an empty root with a cpuinfo revision, Eina, and device info that later
// reply formatting reads; a failed init stops the run.
void setup(void)
{
	fuzz_root();
	fuzz_put("/proc/cpuinfo", "Revision\t: 000a\n");
	eina_init();
	vorn_info_reset();
	if (vorn_init_device_info(vorn_get_info()) != 0)
		fuzz_fail(__FILE__, __LINE__, "device init");
}

void check_message(const char *buf)
{
	int command = -99;
	const char *arg = nullptr;
	// The result has three outcomes: 0 exactly when the control prefix is absent, -22 when it
	// starts past VORN_CTL_PREFIX_MAX, and 1 otherwise.
	int ret = vorn_parse_control(buf, VORN_RECV_SIZE, &command, &arg);
	FUZZ_CHECK(ret == 1 || ret == 0 || ret == -22);
	const char *prefix = strstr(buf, VORN_CTL_PREFIX);
	FUZZ_CHECK((ret == 0) == (prefix == nullptr));
	if (ret == -22)
		FUZZ_CHECK(prefix - buf > VORN_CTL_PREFIX_MAX);
	if (ret == 1) {
		FUZZ_CHECK(prefix - buf <= VORN_CTL_PREFIX_MAX);
		int32_t word;
		// The command word sits four bytes past the prefix; memcpy reads it without assuming
		// alignment.
		memcpy(&word, prefix + VORN_CTL_PREFIX_LEN + 4, sizeof word);
		FUZZ_CHECK(command == word);
		bool inside = arg >= buf && arg < buf + VORN_RECV_SIZE;
		// An argument pointer outside the buffer is allowed only if it points at an empty string.
		FUZZ_CHECK(inside || *arg == '\0');
		int value = 31337;
		int r = vorn_parse_int_arg(arg, &value);
		errno = 0;
		char *end;
		// strtol is the reference: success needs at least one digit consumed, no range error and
		// an int-sized value, and failure must leave the 31337 sentinel untouched.
		long v = strtol(arg, &end, 10);
		bool ok = end != arg && errno == 0 && v >= INT_MIN && v <= INT_MAX;
		FUZZ_CHECK((r == 0) == ok);
		FUZZ_CHECK(ok ? value == v : value == 31337);
	}

	char name[VORN_NAME_SIZE];
	// Filling name with 'x' makes the terminator check fail for a parser that writes no NUL.
	memset(name, 'x', sizeof name);
	int enter = 5;
	vorn_msg_kind kind = vorn_parse_event(buf, name, &enter);
	FUZZ_CHECK(kind == VORN_MSG_NONE || kind == VORN_MSG_SCENARIO || kind == VORN_MSG_APP ||
		   kind == VORN_MSG_APP_NO_COLON);
	FUZZ_CHECK(fuzz_terminated(name, sizeof name));
	if (kind == VORN_MSG_SCENARIO || kind == VORN_MSG_APP)
		FUZZ_CHECK(enter == 0 || enter == 1);
	if (kind == VORN_MSG_SCENARIO) {
		// "unlock" is searched first because "lock" lies inside it; the name must be exactly the
		// text before the word, matched without regard to case.
		const char *lock = strcasestr(buf, "unlock");
		if (!lock)
			lock = strcasestr(buf, "lock");
		FUZZ_CHECK(lock && strlen(name) == static_cast<size_t>(lock - buf) && strncmp(name, buf, strlen(name)) == 0);
	}
	if (kind == VORN_MSG_APP)
		FUZZ_CHECK(strcmp(name, strchr(buf, ':') + 1) == 0);
	if (kind == VORN_MSG_NONE || kind == VORN_MSG_APP_NO_COLON)
		FUZZ_CHECK(name[0] == '\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (setup(), true);
	(void)ready;
	// The receive: up to 256 bytes, the last one then zeroed.
	std::unique_ptr<char[]> buf(new char[VORN_RECV_SIZE]());
	memcpy(buf.get(), data, size < VORN_RECV_SIZE ? size : VORN_RECV_SIZE);
	// Zeroing the last byte keeps buf a C string even when the input fills all 256 bytes.
	buf[VORN_RECV_SIZE - 1] = '\0';
	check_message(buf.get());

	// The client's builder: command from the first four bytes, the rest up to a NUL as argument.
	if (size >= 4) {
		int32_t command;
		memcpy(&command, data, sizeof command);
		std::string arg(reinterpret_cast<const char *>(data + 4), size - 4);
		arg = arg.substr(0, arg.find('\0'));
		char out[VORN_RECV_SIZE];
		int len = vorn_build_request(command, arg.c_str(), out);
		if (arg.size() > static_cast<size_t>(VORN_CTL_ARG_MAX)) {
			FUZZ_CHECK(len == -22);
		} else {
			// The built length is the prefix, the header, the argument and its NUL; a 3-byte
			// argument gives VORN_CTL_PREFIX_LEN + VORN_CTL_HEAD + 4.
			FUZZ_CHECK(len == VORN_CTL_PREFIX_LEN + VORN_CTL_HEAD + static_cast<int>(arg.size()) + 1);
			FUZZ_CHECK(len <= VORN_RECV_SIZE);
			int got = -99;
			const char *got_arg = nullptr;
			FUZZ_CHECK(vorn_parse_control(out, sizeof out, &got, &got_arg) == 1);
			FUZZ_CHECK(got == command && arg == got_arg);
		}

		char reply[VORN_NAME_SIZE];
		int n = vorn_format_reply(command, vorn_get_info(), reply);
		// Only commands 0 to 3 get a reply, and n is its string length.
		FUZZ_CHECK(n == -22 ? command < 0 || command > 3 : n >= 0 && n < VORN_NAME_SIZE);
		if (n >= 0)
			FUZZ_CHECK(strlen(reply) == static_cast<size_t>(n));

		// Starting at 0 shows the key is always set, to VORN_MSGQ_KEY_DEFAULT on failure.
		key_t key = 0;
		int r = vorn_parse_msgq_key(arg.c_str(), &key);
		FUZZ_CHECK(r == 0 || r == -22);
		FUZZ_CHECK(key != 0);
		if (r == -22)
			FUZZ_CHECK(key == VORN_MSGQ_KEY_DEFAULT);
	}
	return 0;
}
