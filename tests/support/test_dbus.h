// libdbus helpers, header-only: for test executables that link libdbus (the support library does not).
#pragma once
#include <dbus/dbus.h>
#include <memory>
#include <string>

struct test_dbus_close {
	void operator()(DBusConnection *c) const
	{
		dbus_connection_close(c);
		dbus_connection_unref(c);
	}
};
// A private connection, closed and released together.
using test_dbus_connection = std::unique_ptr<DBusConnection, test_dbus_close>;

// A private connection to address, registered with its bus; null when either step fails.
inline test_dbus_connection test_dbus_open(const std::string &address)
{
	test_dbus_connection c(dbus_connection_open_private(address.c_str(), nullptr));
	if (c && !dbus_bus_register(c.get(), nullptr))
		c.reset();
	return c;
}
