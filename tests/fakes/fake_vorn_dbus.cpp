// Stand-in for the thermal D-Bus module: no bus; broadcasts and calls recorded.
#include "fake_vorn_dbus.h"

fake_vorn_dbus_state fake_vorn_dbus;

// The comma operator counts the call first, then returns the set-up result the test chose; a fresh
// reset state gives 0.
int vorn_dbus_setup(void) { return fake_vorn_dbus.setup_calls++, fake_vorn_dbus.setup_result; }
void vorn_dbus_setup_retry(void) { fake_vorn_dbus.retry_calls++; }
void vorn_dbus_close(void) { fake_vorn_dbus.close_calls++; }
int vorn_dbus_broadcast_int32(const char *, const char *, const char *member, int value)
{
	// Records "member value", ignoring path and interface: member ChangedTemperature with -125
	// gives "ChangedTemperature -125". It always returns 0.
	return fake_vorn_dbus.signals.push_back(std::string(member) + " " + std::to_string(value)), 0;
}
int vorn_dbus_broadcast_string(const char *, const char *, const char *member, const char *value)
{
	return fake_vorn_dbus.signals.push_back(std::string(member) + " " + value), 0;
}
int vorn_dbus_send_int32(const char *, const char *, const char *, const char *method, int value)
{
	// Blocking calls go to calls, kept apart from broadcasts, and answer with the test's
	// send_result.
	fake_vorn_dbus.calls.push_back(std::string(method) + " " + std::to_string(value));
	return fake_vorn_dbus.send_result;
}
