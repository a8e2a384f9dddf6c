// Thermal event socket protocol: the message grammar, the control record and the queue key, as
// pure functions over buffers.
#include "vorn_socket.h"

#include "qor_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Fills the first of the two 32-bit words vorn_build_request puts after the prefix;
// vorn_parse_control skips it and reads only the second.
constexpr int32_t VORN_CTL_REQUEST_TYPE = 1; // not read by the daemon

// Case-blind substring search, so "Lock", "LOCK" and "lock" all match; gives the first occurrence
// or null.
const char *find_any_case(const char *text, const char *keyword)
{
	return strcasestr(text, keyword);
}

} // namespace

int vorn_parse_control(const char *buf, size_t size, int *command, const char **arg)
{
	// strstr stops at the first zero byte, so the prefix is only found before it; the binary words
	// after the prefix may hold zeros, which is why they are read at fixed offsets.
	const char *prefix = strstr(buf, VORN_CTL_PREFIX);
	if (!prefix)
		return 0;
	// Example: a prefix at offset 0 gives head 16, with the command number in bytes 12..15; with
	// size 256 a prefix at 240 still fits (head 256) and the argument is "", at 241 it does not.
	size_t at = static_cast<size_t>(prefix - buf);
	size_t head = at + VORN_CTL_PREFIX_LEN + VORN_CTL_HEAD; // offset of the argument
	if (head > size)
		return -22;
	int32_t cmd;
	// memcpy because buf + head - 4 need not be aligned for int32_t; the value is taken in host
	// byte order, as vorn_build_request writes it.
	memcpy(&cmd, buf + head - sizeof cmd, sizeof cmd);
	*command = cmd;
	*arg = head < size ? buf + head : "";
	return 1;
}

vorn_msg_kind vorn_parse_event(const char *text, char (&name)[VORN_NAME_SIZE], int *enter)
{
	// Cleared first so the none and no-colon returns leave an empty name.
	name[0] = '\0';
	if (!text)
		return VORN_MSG_NONE;
	// The order decides: a text holding "unlock" also holds "lock".
	for (auto [keyword, e] : {std::pair{"unlock", 0}, {"lock", 1}}) {
		if (const char *k = find_any_case(text, keyword)) {
			// The scenario name is everything before the keyword: "CameraLock" gives "Camera" with
			// enter 1, "cameraUNLOCK" gives "camera" with enter 0.
			QOR_COPY(name, std::string_view(text, static_cast<size_t>(k - text)));
			*enter = e;
			return VORN_MSG_SCENARIO;
		}
	}
	int e;
	// Scenario keywords are tested first, so an application text that also contains "lock"
	// anywhere is classified as a scenario.
	if (find_any_case(text, "appinfo_launch") || find_any_case(text, "appinfo_resume"))
		e = 1;
	else if (find_any_case(text, "appinfo_terminated") || find_any_case(text, "appinfo_pause"))
		e = 0;
	else
		return VORN_MSG_NONE;
	// The id follows the first ':' of the whole text: "appinfo_launch:42" gives "42".
	const char *colon = strchr(text, ':');
	if (!colon)
		return VORN_MSG_APP_NO_COLON;
	QOR_COPY(name, colon + 1);
	*enter = e;
	return VORN_MSG_APP;
}

int vorn_parse_int_arg(const char *arg, int *value)
{
	if (!arg)
		return -22;
	char *end;
	// strtol sets errno only on overflow, so a stale ERANGE would reject a good number.
	errno = 0;
	long v = strtol(arg, &end, 10);
	// end == arg means no digits; the int check matters where long is 64 bits. Trailing text is
	// allowed: "12abc" gives 12.
	if (end == arg || errno == ERANGE || v < INT_MIN || v > INT_MAX)
		return -22;
	*value = static_cast<int>(v);
	return 0;
}

int vorn_format_reply(int command, const vorn_info_t *info, char (&out)[VORN_NAME_SIZE])
{
	size_t len = 0;
	auto append = [&](auto... args) { len += qor_format(out + len, sizeof out - len, args...); };
	out[0] = '\0';
	switch (command) {
	case VORN_CMD_GET_TEMP:
		// The list ends at sensor_count or at an entry with id -1; each sensor adds "name:temp/",
		// so the text keeps its trailing slash.
		for (int i = 0; info->sensors && i < info->sensor_count && info->sensors[i].id != -1; i++) {
			const vorn_sensor &s = info->sensors[i];
			append("%s:%d/", s.name ? s.name : "", s.temp);
		}
		break;
	case VORN_CMD_GET_LEVEL:
		append("%d", info->level);
		break;
	case VORN_CMD_GET_LIMIT: {
		const vorn_limit &l = info->applied_limits;
		for (int v : {l.cpu_freq, l.cpu_enable, l.gpu, l.brightness, l.chg_current, l.auto_screen_tone,
			      l.dynamic_fps})
			append("%d ", v);
		break;
	}
	case VORN_CMD_GET_MODE:
		append("%d", info->mode);
		break;
	default:
		return -22;
	}
	return static_cast<int>(len);
}

int vorn_build_request(int command, const char *arg, char (&out)[VORN_RECV_SIZE])
{
	size_t arg_len = arg ? strlen(arg) : 0;
	// VORN_CTL_ARG_MAX is 256 - 1 - 8 - 8 = 239, so prefix, both words, argument and its zero fit
	// the buffer.
	if (arg_len > static_cast<size_t>(VORN_CTL_ARG_MAX))
		return -22;
	// Zeroing the whole buffer supplies the argument's terminating zero.
	memset(out, 0, sizeof out);
	memcpy(out, VORN_CTL_PREFIX, VORN_CTL_PREFIX_LEN);
	int32_t words[2] = {VORN_CTL_REQUEST_TYPE, command};
	memcpy(out + VORN_CTL_PREFIX_LEN, words, sizeof words);
	if (arg_len)
		memcpy(out + VORN_CTL_PREFIX_LEN + VORN_CTL_HEAD, arg, arg_len);
	// Example: command 6 with argument "2" gives 8 + 8 + 1 + 1 = 18; without an argument 17, so
	// the receiver still finds an empty argument.
	return static_cast<int>(VORN_CTL_PREFIX_LEN + VORN_CTL_HEAD + arg_len + 1);
}

int vorn_parse_msgq_key(const char *text, key_t *key)
{
	*key = VORN_MSGQ_KEY_DEFAULT;
	// The default is stored before any check, so every -22 return leaves it in key.
	if (!text || !*text)
		return 0;
	int base = 10;
	const char *digits = text;
	// Only a 0x or 0X prefix selects hex; "010" stays decimal ten.
	if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
		base = 16;
		digits = text + 2;
	}
	// strtoull would take blanks and a sign: only digits of the base are accepted.
	size_t n = strspn(digits, base == 16 ? "0123456789abcdefABCDEF" : "0123456789");
	// Rejects no digits, any trailing character and more than 20 digits; "0x" alone fails with n
	// 0.
	if (n == 0 || digits[n] != '\0' || n > 20)
		return -22;
	errno = 0;
	unsigned long long v = strtoull(digits, nullptr, base);
	// Rejects overflow, a zero key and anything above 32 bits, such as "0x100000000".
	if (errno == ERANGE || v == 0 || v > 0xffffffffULL)
		return -22;
	*key = static_cast<key_t>(static_cast<uint32_t>(v));
	return 0;
}
