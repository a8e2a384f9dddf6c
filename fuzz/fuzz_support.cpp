// Temporary root, invariant check and a log sink that formats every line (so a bad argument is
// caught by the sanitizers) but keeps nothing, so long runs stay flat.
#include "fuzz_support.h"

#include "jotlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

extern "C" int __jotlog_print(int, int, const char *, const char *fmt, ...)
{
	char line[2048];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line, sizeof line, fmt, ap);
	va_end(ap);
	return n < 0 ? -1 : 0;
}

void fuzz_fail(const char *file, int line, const char *what)
{
	fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
	abort();
}

const std::string &fuzz_root(void)
{
	static const std::string root = [] {
		const char *tmp = getenv("TMPDIR");
		std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qor-fuzz.XXXXXX";
		if (!mkdtemp(templ.data()))
			fuzz_fail(__FILE__, __LINE__, "mkdtemp");
		setenv("QOR_SYSROOT", templ.c_str(), 1);
		// The event client reports failed connects on standard output; libFuzzer uses stderr.
		if (!freopen("/dev/null", "w", stdout))
			fuzz_fail(__FILE__, __LINE__, "freopen");
		static std::string removed;
		removed = templ;
		atexit([] {
			std::error_code ec;
			std::filesystem::remove_all(removed, ec);
		});
		return templ;
	}();
	return root;
}

void fuzz_put(const char *dev_path, std::string_view bytes)
{
	std::string path = fuzz_root() + dev_path;
	std::error_code ec;
	std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		fuzz_fail(__FILE__, __LINE__, path.c_str());
	size_t off = 0;
	while (off < bytes.size()) {
		ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
		if (n <= 0)
			fuzz_fail(__FILE__, __LINE__, "write");
		off += static_cast<size_t>(n);
	}
	close(fd);
}

std::string_view fuzz_as_read(const uint8_t *data, size_t size, size_t buf_size)
{
	std::string_view s(reinterpret_cast<const char *>(data), size < buf_size - 1 ? size : buf_size - 1);
	size_t nul = s.find('\0');
	return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool fuzz_terminated(const char *s, size_t size)
{
	return memchr(s, '\0', size) != nullptr;
}
