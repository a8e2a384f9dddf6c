// Platform state events and the settings keys that raise them.
#include "fake_vorn_dbus.h"
#include "test-vorn-root.h"
#include "tollmgr.h"
#include "vorn_core.h"
#include "vorn_device.h"
#include "vorn_setstore.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Events = std::vector<std::pair<int, int>>;

// Fixture for the event tests; its static reset hides VornTest::reset, so the reset calls in these
// tests also give every mode its own frame rate.
class VornEvent : public VornTest {
protected:
	void SetUp() override
	{
		VornTest::SetUp();
		reset();
	}
	// A clean thermal state, and a distinct frame rate per mode: each mitigation pass that
	// changes the mode shows as one signal.
	static void reset()
	{
		VornTest::reset();
		// Mode m gets 10 + m frames per second, so a signal of "14" means mode 4 was applied.
		for (int m = 0; m < vorn_get_info()->mode_count; m++)
			vorn_get_info()->modes[m].limit[0].dynamic_fps = 10 + m;
	}
	static void raise(const Events &events)
	{
		for (auto [e, v] : events)
			EXPECT_EQ(vorn_handle_setstore_event(e, v), 0) << e;
	}
	static Strings fps()
	{
		// Keeps the bus signals in order and strips the 14-character "SetDynamicFps " prefix,
		// leaving only the rate.
		Strings out;
		for (const auto &s : fake_vorn_dbus.signals)
			if (s.rfind("SetDynamicFps ", 0) == 0)
				out.push_back(s.substr(14));
		return out;
	}
	// Settings keys live as files under /var/lib/setstore in the temporary root, one file per key
	// path.
	void key(const std::string &k, const std::string &text) { put("/var/lib/setstore/" + k, text); }
};

constexpr int LCD = VORN_EVENT_LCD, CAM = VORN_EVENT_CAMCORDING, CALL = VORN_EVENT_CALL;

TEST_F(VornEvent, ModeChangesAndOneMitigationPerEvent)
{
	// Each row starts from a fresh reset, raises its events in order, then checks the resulting
	// mode and the frame rates sent; in the first row the display going off yields "11" (mode 1),
	// the repeated off sends nothing, and on yields "10" (mode 0).
	struct Row {
		const char *what;
		Events events;
		int mode;
		Strings fps;
	} rows[] = {
		{"off, off again, on", {{LCD, 0}, {LCD, 0}, {LCD, 1}}, 0, {"11", "10"}},
		{"off in a call, call ends", {{CALL, 1}, {LCD, 0}, {CALL, 0}}, 1, {"12", "11"}},
		{"call with the display on", {{CALL, 2}, {CALL, 0}}, 0, {}},
		{"call starts with the display off", {{LCD, 0}, {CALL, 1}}, 1, {"11"}},
		{"recording while off outlives the display-off period", {{LCD, 0}, {CAM, 1}, {LCD, 1}}, 4, {"11", "14"}},
		{"second start ignored, end once", {{CAM, 1}, {CAM, 5}, {CAM, 0}, {CAM, 0}}, 0, {"14", "10"}},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		reset();
		raise(r.events);
		EXPECT_EQ(vorn_get_info()->mode, r.mode);
		EXPECT_EQ(fps(), r.fps);
	}
	EXPECT_EQ(jot("[MODE] Camcording end"), 1); // an end without a recording logs nothing
	// Event numbers 0, 8 and 14 are accepted with 0 but logged as unknown, while -1 and 15 are
	// refused with -22 each (sum -44) and log nothing.
	for (int e : {0, 8, 14})
		EXPECT_EQ(vorn_handle_setstore_event(e, 1), 0);
	EXPECT_EQ(jot("[MODE] Unknown setstore"), 3);
	fake_jotlog_clear();
	EXPECT_EQ(vorn_handle_setstore_event(-1, 0) + vorn_handle_setstore_event(15, 0), -44);
	EXPECT_TRUE(fake_jotlog_lines().empty());
}

TEST_F(VornEvent, KeyCallbacksReadTheirKeyAgain)
{
	// Each row writes one key, finds its entry in vorn_setstore_keys by exact name and calls its
	// callback with null arguments, so the callback has to read the key file itself; the named
	// field is then compared, e.g. gate_log "5" gives 300.
	struct Row {
		const char *key, *text;
		int vorn_info_t::*field;
		int expected; // field value afterwards
		const char *line; // expected once in the log, or null
	} rows[] = {
		{"memory/pm/state", "2", &vorn_info_t::lcd_on, 1, nullptr},
		{"memory/pm/state", "x3", &vorn_info_t::lcd_on, 1, "Fail to get setstore value for pm state (-22)"},
		{"memory/call/state", "3", &vorn_info_t::in_call, 0, nullptr},
		{"memory/camera/state", "2", &vorn_info_t::camcording, 0, nullptr},
		{"memory/sysman/charger_status", "-1", &vorn_info_t::charging, 0, "[thermal] charging_now: 0"},
		{"memory/call/ecc_state", "2", &vorn_info_t::emergency_call, 0,
		 "Failed to get setstore value for emergency_call state (-22)"},
		{"memory/private/overheat/gate_log", "5", &vorn_info_t::gate_log, 300, nullptr},
		{"memory/private/overheat/gate_log", "-3", &vorn_info_t::gate_log, -1, nullptr},
		{"memory/private/overheat/gate_log", "2147483647", &vorn_info_t::gate_log, 2147483640, nullptr},
		{"db/private/overheat/control", "0", &vorn_info_t::enabled, 0, "VORN onoff set:0"},
		{"memory/sysman/power_off", "2", &vorn_info_t::log_seq, 1, "> [thermal] [SETSTORE] Power off direct\n"},
		{"memory/sysman/power_off", "7", &vorn_info_t::log_seq, 0, "> [thermal] [SETSTORE} System restart fota\n"},
		{"memory/sysman/power_off", "8", &vorn_info_t::log_seq, 0, nullptr},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(std::string(r.key) + "=" + r.text);
		reset();
		fake_jotlog_clear();
		key(r.key, r.text);
		auto *k = std::find_if(std::begin(vorn_setstore_keys), std::end(vorn_setstore_keys),
				       [&](const vorn_setstore_key &e) { return strcmp(e.key, r.key) == 0; });
		ASSERT_NE(k, std::end(vorn_setstore_keys));
		k->callback(nullptr, nullptr);
		EXPECT_EQ(vorn_get_info()->*r.field, r.expected);
		// With a null line the comparison is 1 against 1, so only the field is checked.
		EXPECT_EQ(r.line ? jot(r.line) : 1, 1);
	}
	// The log is cleared at each row, so this looks only at what the last row, power_off 8,
	// logged.
	EXPECT_EQ(jot("SETSTORE"), 0);
}

TEST_F(VornEvent, StartUpStatesBeforeRegistration)
{
	// Keys written before vorn_setstore_init are read there as the start-up state, before any
	// change notification is registered.
	for (auto [k, v] : {std::pair{"memory/call/state", "1"}, {"memory/call/ecc_state", "1"},
			    {"memory/camera/state", "3"}, {"memory/pm/state", "3"}, {"memory/sysman/charger_status", "-1"}})
		key(k, v);
	// Registration of the control key then fails with -20 (ENOTDIR on Linux); it is logged and the
	// other keys are still registered.
	put("/var/lib/setstore/db/private/overheat", ""); // a file where the control key's directory belongs
	vorn_setstore_init(vorn_get_info());
	vorn_info_t *info = vorn_get_info();
	EXPECT_EQ(std::tuple(info->in_call, info->emergency_call, info->camcording, info->lcd_on, info->mode),
		  std::tuple(1, 1, 1, 0, 2)); // display off during the call, above the recording
	EXPECT_EQ(std::tuple(jot("Initial call state: calling(1)"), jot("Initial Charge state: -1")), std::tuple(1, 1));
	EXPECT_EQ(jot("Setstore overheat_control notify_key_chaneged failed (-20)"), 1);
	EXPECT_EQ(jot("notify_key_chaneged failed"), 1); // the other eight are registered
}

TEST_F(VornEvent, EmergencyCallCycle)
{
	vorn_info_t *info = vorn_get_info();
	step(40);
	put("/sys/class/xun/temperature/ap_therm", "temp: 86\n"); // what the delay's fresh reading sees
	step(86); // ShutDown waits for its delay
	ASSERT_GT(vorn_shutdown_delay_alarm_id, 0);
	// Starting an emergency call removes the pending shutdown delay alarm and zeroes its id, so
	// ShutDown is not committed.
	raise({{VORN_EVENT_EMERGENCY_CALL, 1}});
	EXPECT_EQ(std::tuple(jot("Remove exist shutdown delay alarm"), vorn_shutdown_delay_alarm_id, info->emergency_call),
		  std::tuple(1, 0, 1));
	test_loop_until([] { return false; }, 200ms); // well past the 60 ms delay: dropped, not committed
	EXPECT_STREQ(info->cooldown_mode, "Release");

	// With the fixture's 0.001 time scale the 5 s hold lasts about 5 ms, so the 2000 ms waits
	// leave ample room.
	info->emergency_hold = 5;
	raise({{VORN_EVENT_EMERGENCY_CALL, 0}});
	EXPECT_EQ(std::tuple(jot("Do not check cooldown mode for 5s"), vorn_emergency_alarm_id > 0), std::tuple(1, true));
	ASSERT_TRUE(test_loop_until([&] { return info->emergency_call == 0; }, 2000ms));
	// The step the hold alarm ran arms the shutdown delay again, and that alarm fires.
	EXPECT_TRUE(test_loop_until([&] { return strcmp(info->cooldown_mode, "ShutDown") == 0; }, 2000ms));
	strcpy(info->cooldown_mode, "Release");

	for (int hold : {0, -1}) { // at once; refused by the alarm service: the hold ends at once too
		SCOPED_TRACE(hold);
		info->emergency_hold = hold;
		raise({{VORN_EVENT_EMERGENCY_CALL, 1}, {VORN_EVENT_EMERGENCY_CALL, 0}});
		EXPECT_EQ(std::tuple(info->emergency_call, vorn_emergency_alarm_id), std::tuple(0, 0));
		EXPECT_GT(vorn_shutdown_delay_alarm_id, 0); // cooldown step ran within the event
	}
	EXPECT_EQ(jot("Err: Failed to add emergency call timer: -22"), 1);
	// Arms an emergency alarm directly through the alarm service, storing its id in
	// vorn_emergency_alarm_id where the event handler looks for it.
	ASSERT_EQ(tollmgr_add_alarm_withcb(2, 100, 0, vorn_emergency_alarm_cb, nullptr, &vorn_emergency_alarm_id), 0);
	raise({{VORN_EVENT_EMERGENCY_CALL, 0}}); // an end without a start still clears pending alarms
	EXPECT_EQ(std::tuple(vorn_emergency_alarm_id, vorn_shutdown_delay_alarm_id), std::tuple(0, 0));
}

TEST_F(VornEvent, ModemOverheatAndEmergencyCallbackMode)
{
	vorn_info_t *info = vorn_get_info();
	// Each row raises a modem overheat of the given type after writing the current_temp key, then
	// checks sensor 2 and whether a cooldown step moved Booting to Release; a type 0 reading of
	// "0" and a missing key leave it at 38.
	struct Row {
		int type;
		const char *temp; // key text, null: missing
		int xo;
		bool step;
	} rows[] = {{3, "45", 45, false}, {0, "0", 38, false}, {0, "50", 50, true}, {6, "51", 51, true},
		    {7, "52", 52, true},  {8, "53", 53, false}, {-1, "54", 54, false}, {6, nullptr, 38, false}};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.type);
		strcpy(info->cooldown_mode, "Booting"); // a cooldown step commits Release
		vorn_sensor_at(2)->temp = 38;
		// Removing the key at each row lets the null row test a missing key rather than the
		// previous row's value.
		unlink(real("/var/lib/setstore/memory/private/overheat/current_temp").c_str());
		if (r.temp)
			key("memory/private/overheat/current_temp", r.temp);
		raise({{VORN_EVENT_CP_OVERHEAT, r.type}});
		EXPECT_EQ(vorn_sensor_at(2)->temp, r.xo);
		EXPECT_STREQ(info->cooldown_mode, r.step ? "Release" : "Booting");
	}
	EXPECT_EQ(std::tuple(jot("[thermal] [SETSTORE] cp noti_type:3, temp:45"), jot("[SETSTORE] cp noti_type:")),
		  std::tuple(1, 6));
	EXPECT_EQ(jot("Failed to get setstore value for cp temp"), 1);

	// ECM alone steps nothing; a call during ECM sets ecm_call; leaving ECM in that call steps,
	// and ending the call clears ecm_call and steps again.
	for (auto [e, v, ecm_call, stepped] : {std::tuple{VORN_EVENT_ECM, 1, 0, false}, {CALL, 1, 1, false},
					       {VORN_EVENT_ECM, 0, 1, true}, {CALL, 0, 0, true}}) {
		strcpy(info->cooldown_mode, "Booting");
		raise({{e, v}});
		EXPECT_EQ(info->ecm_call, ecm_call) << e << v;
		EXPECT_STREQ(info->cooldown_mode, stepped ? "Release" : "Booting") << e << v;
	}
	EXPECT_EQ(jot("[MODE] ECM calling exit after ECM_OFF"), 1);
}

} // namespace
