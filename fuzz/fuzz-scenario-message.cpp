// Scenario socket messages: the start/end grammar and the token cutter, on what one receive of at
// most 63 bytes leaves in the thread's zeroed buffer, and the cutter with any token.
#include "fuzz_support.h"

#include "qor_main.h"
#include "qor_server.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Exactly QOR_NAME_SIZE bytes, so a write past the end is caught.
struct name_buf {
	std::unique_ptr<char[]> p{new char[QOR_NAME_SIZE]()};
	char *get() { return p.get(); }
};

void check_cut(const char *src, const char *token)
{
	name_buf dst;
	int number = 12345;
	int ret = QOR_cut_token(dst.get(), src, token, &number);
	FUZZ_CHECK(ret == 0 || ret == -1 || ret == -2);
	FUZZ_CHECK((ret == -2) == (*token == '\0'));
	if (ret != 0) {
		FUZZ_CHECK(number == 12345);
		return;
	}
	FUZZ_CHECK(fuzz_terminated(dst.get(), QOR_NAME_SIZE));
	const char *at = strstr(src, token);
	FUZZ_CHECK(at);
	// The cut keeps what precedes the token and never lengthens the text.
	size_t before = static_cast<size_t>(at - src);
	size_t len = strlen(dst.get());
	FUZZ_CHECK(len < strlen(src) || (len == QOR_NAME_SIZE - 1));
	FUZZ_CHECK(strncmp(dst.get(), src, before < len ? before : len) == 0);
	if (at[strlen(token)] == '\0')
		FUZZ_CHECK(number == -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (fuzz_root(), true);
	(void)ready;
	// The scenario thread: one receive into a zeroed 64-byte buffer.
	std::string received(fuzz_as_read(data, size, QOR_NAME_SIZE));
	name_buf cut1, cut2, request;
	int ret = qor_build_request(received.c_str(), cut1.get(), cut2.get(), request.get());
	FUZZ_CHECK(ret == 0 || ret == -1);
	bool start = received.find("[START]") != std::string::npos;
	bool end = received.find("[END]") != std::string::npos;
	bool pid = received.find("[PID]") != std::string::npos;
	// A cut joins its pieces at a "[", so it never forms a "[PID]" the message lacked.
	if ((start || end) && !pid)
		FUZZ_CHECK(ret == -1);
	if (ret == 0) {
		FUZZ_CHECK(fuzz_terminated(request.get(), QOR_NAME_SIZE));
		std::string_view r = request.get();
		if (start) {
			FUZZ_CHECK(fuzz_terminated(cut2.get(), QOR_NAME_SIZE));
			std::string expect = std::string(cut2.get()) + "Lock[PID]";
			FUZZ_CHECK(std::string_view(expect).substr(0, r.size()) == r.substr(0, expect.size()));
		} else if (end) {
			std::string expect = std::string(cut2.get()) + "Unlock";
			FUZZ_CHECK(r == std::string_view(expect).substr(0, QOR_NAME_SIZE - 1));
		} else {
			FUZZ_CHECK(r == received);
		}
	}

	// The cutter with any token: the first byte gives the token's length.
	if (size > 0) {
		size_t token_len = data[0] % 16;
		std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
		std::string token = rest.substr(0, token_len < rest.size() ? token_len : rest.size());
		token = token.substr(0, token.find('\0'));
		std::string src = rest.substr(token.size());
		src = src.substr(0, src.find('\0'));
		check_cut(src.c_str(), token.c_str());
	}
	return 0;
}
