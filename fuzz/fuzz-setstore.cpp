// Settings-store values: a key file holds a decimal and an optional newline; anything else,
// including numbers outside int and overlong files, is a failed read that leaves the value alone.
#include "fuzz_support.h"

#include "setstore.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

constexpr char KEY[] = "db/private/overheat/fuzz";

// Independent reading of the format: optional '-', digits, at most one final newline, an int.
bool well_formed(std::string_view text, long long *value)
{
	if (text.size() >= 32)
		return false;
	if (!text.empty() && text.back() == '\n')
		text.remove_suffix(1);
	std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
	if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
		return false;
	std::string s(text);
	errno = 0;
	*value = strtoll(s.c_str(), nullptr, 10);
	return errno == 0 && *value >= INT_MIN && *value <= INT_MAX;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (fuzz_root(), true);
	(void)ready;
	std::string_view file(reinterpret_cast<const char *>(data), size);
	fuzz_put((std::string("/var/lib/setstore/") + KEY).c_str(), file);

	long long expect = 0;
	bool ok = well_formed(file, &expect);
	int value = 4242;
	int ret = setstore_get_int(KEY, &value);
	FUZZ_CHECK(ret <= 0);
	FUZZ_CHECK((ret == 0) == ok);
	FUZZ_CHECK(ok ? value == expect : value == 4242);

	bool flag = true;
	ret = setstore_get_bool(KEY, &flag);
	bool is_bool = ok && (expect == 0 || expect == 1);
	FUZZ_CHECK((ret == 0) == is_bool);
	FUZZ_CHECK(is_bool ? flag == (expect == 1) : flag);
	return 0;
}
