// Request texts of the lock engine: the pid split, the classification and the whole manager on an
// empty root (node writes and the forward to the thermal socket fail without side effects).
#include "fuzz_support.h"

#include "qor_main.h"

#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (fuzz_root(), true);
	(void)ready;
	std::string request(fuzz_as_read(data, size, 4096));

	std::unique_ptr<char[]> work(new char[QOR_NAME_SIZE]);
	int pid = 777;
	int has_pid = QOR_split_pid(request.c_str(), work.get(), &pid);
	FUZZ_CHECK(has_pid == 0 || has_pid == 1);
	FUZZ_CHECK(fuzz_terminated(work.get(), QOR_NAME_SIZE));
	std::string_view w = work.get();
	std::string_view kept = std::string_view(request).substr(0, QOR_NAME_SIZE - 1);
	FUZZ_CHECK(kept.starts_with(w));
	if (has_pid)
		FUZZ_CHECK(kept.substr(w.size()).starts_with("[PID]") && w.find("[PID]") == std::string_view::npos);
	else
		FUZZ_CHECK(pid == 777 && w == kept);

	int type = QOR_get_request_type(work.get());
	FUZZ_CHECK(type == QOR_REQUEST_NONE || type == QOR_REQUEST_LOCK || type == QOR_REQUEST_UNLOCK);
	FUZZ_CHECK((type == QOR_REQUEST_UNLOCK) == (w.find("Unlock") != std::string_view::npos));
	FUZZ_CHECK((type == QOR_REQUEST_NONE) ==
		   (w.find("Lock") == std::string_view::npos && w.find("Unlock") == std::string_view::npos));

	qor_main_init();
	int ret = Vexel_Resource_Manager(request.c_str());
	FUZZ_CHECK(ret == 0 || ret == -1);
	// Only a known name with a lock word changes a row: its lock flag, and its pid when one came.
	// The row changes also when its node writes fail (-1 here, on a root without the nodes).
	int changed = 0;
	for (int i = 0; i < QOR_SCENARIO_ROWS; i++) {
		qor_scenario s;
		FUZZ_CHECK(qor_scenario_get(i, &s) == 0);
		FUZZ_CHECK(fuzz_terminated(s.name, sizeof s.name));
		FUZZ_CHECK(s.locked == 0 || s.locked == 1);
		if (s.locked || s.pid != -1) {
			changed++;
			FUZZ_CHECK(s.locked == (type == QOR_REQUEST_LOCK));
			FUZZ_CHECK(s.pid == -1 || (has_pid && s.pid == pid && pid != 0));
		}
	}
	FUZZ_CHECK(changed <= 1);
	return 0;
}
