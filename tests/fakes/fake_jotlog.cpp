// Recording log service: same call as the platform's, lines kept in memory.
#include "fake_jotlog.h"
#include "jotlog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
// lines_lock guards lines, and every function here takes it, so log calls from several threads and
// a test reading the record do not race.
std::mutex lines_lock;
std::vector<fake_jotlog_line> lines;
} // namespace

extern "C" int __jotlog_print(int buffer, int priority, const char *tag, const char *fmt, ...)
{
	// Text longer than 4095 characters is cut by vsnprintf, and the cut text is what gets
	// recorded.
	char text[4096];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof text, fmt, ap);
	va_end(ap);
	std::lock_guard<std::mutex> g(lines_lock);
	// A null tag is recorded as an empty string.
	lines.push_back({buffer, priority, tag ? tag : "", text});
	return 0;
}

std::vector<fake_jotlog_line> fake_jotlog_lines(void)
{
	std::lock_guard<std::mutex> g(lines_lock);
	// Returns a copy made under the lock, so the caller can read it while other threads keep
	// logging.
	return lines;
}

void fake_jotlog_clear(void)
{
	std::lock_guard<std::mutex> g(lines_lock);
	lines.clear();
}

int fake_jotlog_count(const std::string &needle)
{
	std::lock_guard<std::mutex> g(lines_lock);
	// An empty needle matches every line.
	return static_cast<int>(std::count_if(lines.begin(), lines.end(),
					      [&](const auto &l) { return l.text.find(needle) != std::string::npos; }));
}
