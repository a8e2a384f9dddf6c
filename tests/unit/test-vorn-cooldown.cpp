// Cooldown state machine, the held ShutDown decision, emergency holds, cold and flash-LED rules.
#include "fake_vorn_dbus.h"
#include "test-vorn-root.h"
#include "tollmgr.h"
#include "vorn_core.h"
#include "vorn_setstore.h"

#include <cstring>
#include <limits>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
constexpr char KEY[] = "memory/private/overheat/vorn_noti_type";

class VornCooldown : public VornTest {
protected:
	void SetUp() override
	{
		VornTest::SetUp();
		vorn_get_info()->gate_log = -1;
	}
	// Sets the mode directly, so a row can start from any state without a transition, signal or
	// log.
	static void state(const char *name) { strcpy(vorn_get_info()->cooldown_mode, name); }
	// Returns -1 when the key is absent or unreadable, which the table uses to mean "not written".
	static int key()
	{
		int v = -1;
		return vorn_setstore_get_int(KEY, &v) == 0 ? v : -1;
	}
};

// Each row sets the starting mode, the ap and batt temperatures, the delay and the enabled flag,
// then runs one step. It then checks the mode, the deciding sensor, the key, the signals and the
// kernel log. From the rows: ap 76 or batt 77 reaches LimitAction, and ap 85 or batt 80 with a
// delay of 0 commits ShutDown at once.
TEST_F(VornCooldown, TransitionTable)
{
	const std::string sig = "ChangedCooldownMode ";
	struct Row {
		const char *from;
		int ap, batt, delay, enabled;
		const char *to, *decider;
		int key;
		const char *line;
	} rows[] = {
		{"Booting", 40, 35, 60, 1, "Release", nullptr, 0, "[COOLDOWN] state: Booting -> Release\n"},
		{"LimitAction", 70, 65, 60, 1, "Release", nullptr, 0, "[COOLDOWN] state: LimitAction -> Release\n"},
		{"Release", 75, 80, 0, 1, "ShutDown", "batt", 1, "[COOLDOWN] \"batt\" state: Release -> ShutDown (t:80)\n"},
		{"Booting", 85, 99, 0, 1, "ShutDown", "ap", 1, "[COOLDOWN] \"ap\" state: Booting -> ShutDown (t:85)\n"},
		{"Release", 76, 76, 60, 1, "LimitAction", "ap", 1, "\"ap\" state: Release -> LimitAction (t:76)\n"},
		{"Release", 75, 77, 60, 1, "LimitAction", "batt", 1, "\"batt\" state: Release -> LimitAction (t:77)\n"},
		{"Release", 72, 40, 60, 1, "Release", nullptr, -1, nullptr},    // warning band: no decision
		{"LimitAction", 80, 40, 60, 1, "LimitAction", "ap", -1, nullptr}, // same state
		{"Release", 90, 40, 60, 0, "Release", nullptr, -1, nullptr},    // disabled
		{"ShutDown", 40, 35, 60, 1, "ShutDown", nullptr, -1, "[COOLDOWN] Already Shutdown requested!!\n"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(std::string(r.from) + " " + std::to_string(r.ap) + "/" + std::to_string(r.batt));
		// Removing the key file makes key() report -1 unless this row's step writes it.
		unlink(real("/var/lib/setstore/" + std::string(KEY)).c_str());
		fake_vorn_dbus_reset();
		fake_jotlog_clear();
		kmsg_take();
		state(r.from);
		vorn_get_info()->shutdown_delay = r.delay;
		vorn_get_info()->enabled = r.enabled;
		// Cleared so that any decider seen afterwards came from this step.
		vorn_get_info()->cooldown_sensor = nullptr;
		step(r.ap, r.batt);
		EXPECT_STREQ(vorn_get_info()->cooldown_mode, r.to);
		const vorn_sensor *d = vorn_get_info()->cooldown_sensor;
		EXPECT_STREQ(d ? d->name : nullptr, r.decider);
		EXPECT_EQ(key(), r.key);
		const bool changed = strcmp(r.from, r.to) != 0;
		// One ChangedCooldownMode signal is expected only when the mode changed, and none
		// otherwise.
		EXPECT_EQ(fake_vorn_dbus.signals, changed ? Strings{sig + r.to} : Strings{});
		// The overheating record comes with a change that wrote 1 to the key, so Booting to
		// Release leaves none.
		EXPECT_EQ(jot("DEVICE_OVERHEATING"), changed && r.key == 1);
		std::string kmsg = kmsg_take();
		if (r.line)
			EXPECT_NE(kmsg.find(r.line), std::string::npos) << kmsg;
		else
			EXPECT_EQ(kmsg, "");
	}
}

TEST_F(VornCooldown, WarningOncePerExcursion)
{
	const std::string warn = "[COOLDOWN] state: Warning (t:";
	vorn_sensor *ap = vorn_sensor_at(0);
	// Moves the last reading into prev_temp before the new one, then checks the mode directly
	// without reading sensor files.
	auto rise = [&](int t) { ap->prev_temp = ap->temp, ap->temp = t, vorn_check_cooldown_mode(); };
	step(40); // Booting -> Release: warnings only from Release on
	// Traced: 72 warns, while 73 and 74 stay quiet within the same excursion. Then 70 re-arms and
	// 71 warns, 60 re-arms and 72 warns again. That makes three warnings, two at 72 and one at 71.
	for (int t : {72, 73, 74, 70, 71, 60, 72})
		rise(t);
	// Re-armed only by the cool cycles at 70 and 60.
	EXPECT_EQ(jot(warn), 3);
	EXPECT_EQ(jot(warn + "72)"), 2);
	EXPECT_EQ(jot(warn + "71)"), 1);
	// A null sensor is answered with 0.
	EXPECT_EQ(vorn_check_warning_temp(nullptr), 0);
}

TEST_F(VornCooldown, ShutDownIsHeldForTheDelayAndConfirmed)
{
	step(40);
	// With the 60 s delay, 86 arms a hold instead of committing ShutDown.
	step(86);
	EXPECT_GT(vorn_shutdown_delay_alarm_id, 0);
	step(87); // the alarm is kept: seconds left from its due time
	EXPECT_EQ(jot("[COOLDOWN] wait shutdown until 60s (Release -> ShutDown, t:86)"), 1);
	EXPECT_EQ(jot("[COOLDOWN] wait shutdown until "), 2);
	step(76); // a fall back drops the hold and commits LimitAction
	EXPECT_EQ(jot("[COOLDOWN] remove shutdown timer"), 1);
	EXPECT_EQ(vorn_shutdown_delay_alarm_id, 0);
	EXPECT_STREQ(vorn_get_info()->cooldown_mode, "LimitAction");

	step(86);
	put("/sys/class/xun/temperature/ap_therm", "temp: 60\n"); // fresh reading at expiry: cool again
	// Runs the expiry by hand; the reading of 60 just written decides it.
	vorn_shutdown_delay_alarm_cb(vorn_shutdown_delay_alarm_id, nullptr);
	EXPECT_EQ(jot("[COOLDOWN] exit from ShutDown state"), 1);
	EXPECT_STREQ(vorn_get_info()->cooldown_mode, "LimitAction");
	EXPECT_EQ(vorn_shutdown_delay_alarm_id, 0);

	step(86);
	put("/sys/class/xun/temperature/ap_therm", "temp: 88\n");
	vorn_get_info()->enabled = 0; // the expiry commits regardless
	// Captured to show that the committed ShutDown advances the log sequence by exactly one.
	int seq = vorn_get_info()->log_seq;
	fake_vorn_dbus_reset();
	// 60 s is 0.06 s at the test scale.
	ASSERT_TRUE(test_loop_until([] { return strcmp(vorn_get_info()->cooldown_mode, "ShutDown") == 0; }, 5000ms));
	// The count is two because the hand-run expiry above logged the same line before this timed
	// one.
	EXPECT_EQ(jot("[WAKEUP] shutdown delay alarm expired (interval:60s)"), 2);
	EXPECT_EQ(jot("\"ap\" state: LimitAction -> ShutDown (t:88)"), 1);
	EXPECT_EQ(fake_vorn_dbus.signals, Strings{"ChangedCooldownMode ShutDown"});
	EXPECT_EQ(vorn_get_info()->log_seq, seq + 1);
	EXPECT_EQ(vorn_shutdown_delay_alarm_id, 0);
}

TEST_F(VornCooldown, ShutDownIsCommittedWhenTheDelayCannotBeArmed)
{
	vorn_get_info()->shutdown_delay = -1; // refused by the alarm service
	step(40);
	step(86);
	// The refused arm is logged with -22, and ShutDown is committed without waiting.
	EXPECT_EQ(jot("[COOLDOWN] Failed to add shutdown delay timer: -22"), 1);
	EXPECT_EQ(vorn_shutdown_delay_alarm_id, 0);
	EXPECT_STREQ(vorn_get_info()->cooldown_mode, "ShutDown");
}

TEST_F(VornCooldown, EmergencyHoldsEscalationButNotRelease)
{
	vorn_info_t *info = vorn_get_info();
	step(40);
	info->ecm = 1;
	// With ecm set, the move to LimitAction at 76 is ignored.
	step(76);
	info->ecm = 0;
	info->emergency_call = 1;
	step(76);
	// Arms an emergency alarm of 100 s, so the next escalation is held and reported with that
	// interval.
	ASSERT_EQ(tollmgr_add_alarm_withcb(2, 100, 0, vorn_emergency_alarm_cb, nullptr, &vorn_emergency_alarm_id), 0);
	step(86);
	EXPECT_EQ(jot("[COOLDOWN] ECM... ignore by [1/0] (Release -> LimitAction, t:76)"), 1);
	EXPECT_EQ(jot("[COOLDOWN] now emergency call... ignore (Release -> LimitAction, t:76)"), 1);
	EXPECT_EQ(jot("[COOLDOWN] delayed for 100s (Release -> ShutDown, t:86)"), 1);
	EXPECT_EQ(vorn_shutdown_delay_alarm_id, 0);
	EXPECT_STREQ(info->cooldown_mode, "Release");

	state("LimitAction");
	// Release is not held: LimitAction falls back to Release despite the emergency call.
	step(40);
	EXPECT_STREQ(info->cooldown_mode, "Release");

	vorn_sensor_at(0)->temp = 77; // the call ends: the held escalation goes through
	vorn_emergency_alarm_cb(vorn_emergency_alarm_id, nullptr);
	EXPECT_EQ(jot("[WAKEUP] emergency alarm expired (interval:0s)"), 1);
	EXPECT_EQ(std::tuple(info->emergency_call, vorn_emergency_alarm_id), std::tuple(0, 0));
	EXPECT_STREQ(info->cooldown_mode, "LimitAction");
}

// A delay past every clock (a tuning or settings value times the time scale) arms an alarm that
// waits as long as can be, never one that fails or fires at once.
TEST_F(VornCooldown, AnAlarmPastEveryClockIsArmed)
{
	int id = 0;
	time_t due = 0;
	ASSERT_EQ(tollmgr_add_alarm_withcb(2, std::numeric_limits<time_t>::max(), 0, vorn_emergency_alarm_cb, nullptr, &id), 0);
	EXPECT_EQ(tollmgr_get_next_duetime(id, &due), 0);
	// A due time more than a day ahead shows the value did not wrap into the past.
	EXPECT_GT(due, time(nullptr) + 86400);
	EXPECT_EQ(tollmgr_remove_alarm(id), 0);
}

TEST_F(VornCooldown, ColdNotifyAndFlashLedBand)
{
	vorn_sensor *ap = vorn_sensor_at(0), *batt = vorn_sensor_at(1);
	ap->temp = 5;
	// The ap temperature falls below zero and rises again, and each call compares prev_temp with
	// temp.
	for (int t : {2, -1, -3, 1, 4}) {
		ap->prev_temp = ap->temp, ap->temp = t;
		vorn_check_cold_notify(ap);
	}
	for (int t : {-4, -5, -5, 49, 50, 55, 55}) {
		batt->temp = t;
		vorn_check_limit_flash_led(batt);
		// Blocked at -5 or below and at 50 or above. A signal goes out only when the flag flips,
		// so -5, 49 and 50 each send one and the repeats send none.
		EXPECT_EQ(vorn_get_info()->flash_led_blocked, t <= -5 || t >= 50) << t;
	}
	EXPECT_EQ(fake_vorn_dbus.signals,
		  (Strings{"ChangedTemperature -10", "ChangedTemperature -30", "ChangedTemperature 10", "BlockFlashLed 1",
			   "BlockFlashLed 0", "BlockFlashLed 1"}));
	EXPECT_EQ(jot("[COLD] -1 -> -3"), 1);
	vorn_check_cold_notify(nullptr);
	vorn_check_limit_flash_led(nullptr);
	// One "Invalid arg" line comes from each of the two null calls above.
	EXPECT_EQ(jot("Invalid arg"), 2);
}

} // namespace
