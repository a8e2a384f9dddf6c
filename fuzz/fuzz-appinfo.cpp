// Application events: type, pid and name extraction and the manager, which keeps the table's pid
// states sound whatever arrives. Inputs are split at '\n' into a sequence of events.
#include "fuzz_support.h"

#include "qor_appinfo.h"
#include "qor_main.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

void check_event(const char *text)
{
	int type = QOR_get_appinfo_type(text);
	FUZZ_CHECK(type >= QOR_APPINFO_LAUNCH && type <= QOR_APPINFO_NONE);

	int pid = -7;
	int ret = QOR_get_pid_from_str(&pid, text);
	FUZZ_CHECK((ret == 0 && pid > 0) || (ret == -1 && pid == -7));
	if (ret == 0)
		FUZZ_CHECK(strstr(text, "[PID]"));

	std::unique_ptr<char[]> name(new char[QOR_APP_NAME_SIZE]);
	memset(name.get(), 'x', QOR_APP_NAME_SIZE);
	ret = QOR_get_appname_from_str(name.get(), text);
	FUZZ_CHECK(ret == 0 || ret == -1);
	const char *colon = strchr(text, ':');
	FUZZ_CHECK((ret == 0) == (colon && colon[1] != '['));
	if (ret == 0) {
		FUZZ_CHECK(fuzz_terminated(name.get(), QOR_APP_NAME_SIZE));
		FUZZ_CHECK(strstr(name.get(), "[PID]") == nullptr);
		FUZZ_CHECK(strncmp(colon + 1, name.get(), strlen(name.get())) == 0);
	} else if (colon) {
		FUZZ_CHECK(name[0] == '\0');
	}

	ret = QOR_appinfo_check_app(text);
	FUZZ_CHECK(ret == 0 || ret == -1);
	ret = QOR_appinfo_Manager(text);
	FUZZ_CHECK(ret == 0 || ret == -1);
	if (ret == 0)
		FUZZ_CHECK(type != QOR_APPINFO_NONE || QOR_appinfo_check_app(text) == 0);
	for (int i = 0; i < QOR_get_app_count(); i++) {
		qor_app a;
		FUZZ_CHECK(qor_app_get(i, &a) == 0);
		// Not started (0), ended (-1), or a real pid from a launch.
		FUZZ_CHECK(a.pid >= -1);
		FUZZ_CHECK(fuzz_terminated(a.name, sizeof a.name));
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (fuzz_root(), true);
	(void)ready;
	qor_main_init();
	qor_appinfo_init();
	std::string_view all(reinterpret_cast<const char *>(data), size);
	for (int events = 0; events < 8 && !all.empty(); events++) {
		size_t nl = all.find('\n');
		// What one receive leaves in the application thread's zeroed 64-byte buffer.
		std::string text(fuzz_as_read(reinterpret_cast<const uint8_t *>(all.data()),
					      nl == std::string_view::npos ? all.size() : nl, QOR_NAME_SIZE));
		check_event(text.c_str());
		all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
	}
	// The parsers are public: any terminated text, also longer than a receive.
	std::string whole(fuzz_as_read(data, size, 4096));
	check_event(whole.c_str());
	return 0;
}
