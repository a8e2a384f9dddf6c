// Display service on sd-bus, driven by the emulator's event loop.
#include "devsim_display.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <systemd/sd-bus.h>

namespace {

constexpr char DISPLAY_NAME[] = "org.vexel.system.corvad";
constexpr char DISPLAY_PATH[] = "/Org/Vexel/System/Corvad/Display";
constexpr char DISPLAY_INTERFACE[] = "org.vexel.system.corvad.display";

// Microseconds on CLOCK_MONOTONIC, the clock of due_usec and of sd_bus_get_timeout.
uint64_t now_usec(void)
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// Serves both methods: it reads one int32, journals the member with its value (e.g.
// "SetMaxBrightness 80") and answers 0 now or after delay_ms.
int display_set(sd_bus_message *m, void *userdata, sd_bus_error *)
{
	auto *d = static_cast<devsim_display *>(userdata);
	int32_t value;
	int r = sd_bus_message_read(m, "i", &value);
	if (r < 0)
		return r; // sd-bus answers with an error
	char text[160];
	snprintf(text, sizeof text, "%s %d", sd_bus_message_get_member(m), value);
	devsim_journal_event(d->journal, "dbus", text);
	if (strcmp(sd_bus_message_get_member(m), "SetMaxBrightness") == 0)
		d->max_brightness = value;
	if (d->delay_ms <= 0)
		return sd_bus_reply_method_return(m, "i", 0);
	// Answered later by devsim_display_dispatch; sd-bus sends nothing for a handled call.
	d->delayed.push_back({sd_bus_message_ref(m), now_usec() + static_cast<uint64_t>(d->delay_ms) * 1000});
	return 1;
}

const sd_bus_vtable display_vtable[] = {
	SD_BUS_VTABLE_START(0),
	SD_BUS_METHOD("SetMaxBrightness", "i", "i", display_set, SD_BUS_VTABLE_UNPRIVILEGED),
	SD_BUS_METHOD("SetAutoToneForce", "i", "i", display_set, SD_BUS_VTABLE_UNPRIVILEGED),
	SD_BUS_VTABLE_END,
};

// Undoes whatever start had set up before the failure.
int fail(devsim_display *d, const char *what, int r)
{
	fprintf(stderr, "qor-devsim: display service: %s: %s\n", what, strerror(-r));
	devsim_display_stop(d);
	return -1;
}

} // namespace

int devsim_display_start(devsim_display *d, devsim_journal *journal, int delay_ms)
{
	d->bus = nullptr;
	d->object = nullptr;
	d->journal = journal;
	d->delay_ms = delay_ms;
	d->max_brightness = -1;
	int r = sd_bus_open_system(&d->bus);
	if (r < 0)
		return fail(d, "cannot connect to the system bus", r);
	r = sd_bus_add_object_vtable(d->bus, &d->object, DISPLAY_PATH, DISPLAY_INTERFACE, display_vtable, d);
	if (r < 0)
		return fail(d, "cannot register the object", r);
	r = sd_bus_request_name(d->bus, DISPLAY_NAME, 0);
	if (r < 0)
		return fail(d, "cannot own org.vexel.system.corvad", r);
	return 0;
}

void devsim_display_stop(devsim_display *d)
{
	for (devsim_display_reply &r : d->delayed)
		sd_bus_message_unref(r.call);
	d->delayed.clear();
	d->object = sd_bus_slot_unref(d->object);
	d->bus = sd_bus_flush_close_unref(d->bus);
}

// The timeout is the earlier of the bus's own deadline and the first held reply. It is rounded up
// so poll never wakes early, e.g. 1500 µs ahead gives 2 ms, and it is capped at 60000 ms.
int devsim_display_fd(devsim_display *d, short *events, int *timeout_ms)
{
	int ev = sd_bus_get_events(d->bus);
	*events = ev < 0 ? 0 : static_cast<short>(ev);
	uint64_t usec = UINT64_MAX;
	*timeout_ms = -1;
	if (sd_bus_get_timeout(d->bus, &usec) < 0)
		usec = UINT64_MAX;
	// Only the front is checked, because with one delay_ms for all calls the queue is in due
	// order.
	if (!d->delayed.empty() && d->delayed.front().due_usec < usec)
		usec = d->delayed.front().due_usec;
	if (usec != UINT64_MAX) {
		uint64_t now = now_usec();
		uint64_t ms = usec <= now ? 0 : (usec - now + 999) / 1000;
		*timeout_ms = ms > 60000 ? 60000 : static_cast<int>(ms);
	}
	return sd_bus_get_fd(d->bus);
}

int devsim_display_dispatch(devsim_display *d)
{
	uint64_t now = now_usec();
	// Sends due replies before reading new calls, so a zero-delay wait from devsim_display_fd is
	// answered.
	while (!d->delayed.empty() && d->delayed.front().due_usec <= now) {
		sd_bus_message *call = d->delayed.front().call;
		d->delayed.pop_front();
		sd_bus_reply_method_return(call, "i", 0); // the caller may have given up: nothing to do
		sd_bus_message_unref(call);
	}
	// sd_bus_process handles one item per call, so it loops until it returns 0, meaning nothing is
	// ready.
	for (;;) {
		int r = sd_bus_process(d->bus, nullptr);
		if (r < 0) {
			fprintf(stderr, "qor-devsim: display service: bus lost: %s\n", strerror(-r));
			devsim_display_stop(d);
			return -1;
		}
		if (r == 0)
			return 0;
	}
}
