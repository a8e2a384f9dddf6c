// Temporary root for the request-side unit tests.
#include "qor_test_root.h"

#include "qor_appinfo.h"
#include "qor_main.h"
#include "fake_jotlog.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

qor_test_root::qor_test_root()
{
	// Creates the empty request nodes and dev/socket first, because the listening socket below is
	// placed inside that dev/socket directory.
	clear_nodes();
	setenv("QOR_SYSROOT", dir.path.c_str(), 1);

	vorn_fd = test_listen_unix(node("/dev/socket/vorn"));

	qor_main_init();
	qor_appinfo_init();
	fake_jotlog_clear();
}

qor_test_root::~qor_test_root()
{
	close(vorn_fd);
	unsetenv("QOR_SYSROOT");
}

std::string qor_test_root::node(const std::string &dev_path) const
{
	return dir.path + dev_path;
}

std::string qor_test_root::pmqos(const std::string &name) const
{
	return node("/sys/devices/system/cpu/cpufreq/pmqos/" + name);
}

void qor_test_root::clear_nodes()
{
	test_request_nodes(dir.path);
}

std::vector<std::string> qor_test_root::forwarded()
{
	// SIZE_MAX with a zero wait takes every connection already pending on the vorn socket, in
	// arrival order, without blocking for later ones.
	return test_accept_texts(vorn_fd, SIZE_MAX, std::chrono::milliseconds(0));
}
