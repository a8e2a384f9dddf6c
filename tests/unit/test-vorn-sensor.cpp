// Thermal record and sensors: reading, averaging, threshold offsets and look-up by name.
#include "test-vorn-root.h"
#include "vorn_info.h"
#include "vorn_node_read.h"

#include <atomic>
#include <unistd.h>

namespace {

using VornSensors = VornTest;

TEST_F(VornSensors, AveragingOverItsWindow)
{
	struct {
		int window;
		std::vector<int> readings, results;
	} cases[] = {
		// Raw until the window is full, then the mean truncated toward zero (-2 / 4 is 0, not -1).
		{4, {-3, -3, -3, -4, 8, 50}, {-3, -3, -3, -3, 0, 12}},
		// A reading of exactly 0 marks an empty slot: the raw reading is returned.
		{2, {40, 0, 42, 44}, {40, 0, 42, 43}},
		// A window outside 1..4 means averaging off: no modulus by 0, no slot overrun.
		{0, {70, 72}, {70, 72}},
		{5, {70, 72}, {70, 72}},
	};
	for (const auto &c : cases) {
		vorn_sensor s{};
		s.avg_enabled = 1;
		s.avg_window = c.window;
		for (size_t i = 0; i < c.readings.size(); i++)
			EXPECT_EQ(vorn_avg_temp(&s, c.readings[i]), c.results[i]) << "window " << c.window << " #" << i;
	}
}

TEST_F(VornSensors, ReadingMovesThePreviousValueAndKeepsTheLastGoodOne)
{
	vorn_sensor *ap = vorn_get_sensor("AP"), *cpu0 = vorn_get_sensor("cpu0"), *batt = vorn_get_sensor("batt");
	ASSERT_TRUE(ap && cpu0 && batt);
	EXPECT_EQ(vorn_get_sensor("cpu"), nullptr);
	// Never read yet: 30 stands in, and enters the average like any reading.
	batt->avg_enabled = 1;
	batt->avg_window = 2;
	put("/sys/class/xun/temperature/batt_therm", "temp:");
	vorn_read_sensors();
	EXPECT_EQ(std::tuple(ap->prev_temp, ap->temp, cpu0->temp, batt->temp), std::tuple(-99, 40, 45000, 30));
	put("/sys/class/xun/temperature/batt_therm", "temp: 36");
	vorn_read_sensors();
	EXPECT_EQ(batt->temp, 33);

	// Read once: a failing sensor keeps its last good reading, logged at every cycle.
	put("/sys/class/xun/temperature/ap_therm", "garbage");
	unlink(real("/sys/class/thermal/thermal_zone1/temp").c_str());
	put("/sys/class/xun/temperature/batt_therm", "temp:");
	for (int cycle = 1; cycle <= 2; cycle++) {
		vorn_read_sensors();
		EXPECT_EQ(std::tuple(ap->prev_temp, ap->temp, cpu0->temp, batt->temp), std::tuple(40, 40, 45000, 33));
		EXPECT_EQ(jot("> [thermal] Failed to read ap temp (-22)\n"), cycle);
		EXPECT_EQ(jot("> [thermal] Failed to read cpu0 temp (-1)\n"), cycle);
	}
}

TEST_F(VornSensors, ThresholdOffsetsAccumulateAndReverse)
{
	std::vector<int> expected = thresholds();
	for (int &t : expected)
		t += 7;
	for (int offset : {+10, -10, 3, 4})
		vorn_adjust_threshold(offset);
	EXPECT_EQ(thresholds(), expected);
	EXPECT_EQ(vorn_get_sensor("cpu0")->temp_table, nullptr);
}

std::atomic<bool> driver_stuck;

int readers()
{
	auto names = test_thread_names();
	return static_cast<int>(std::count(names.begin(), names.end(), "vorn-reader"));
}

TEST(VornNodeRead, OneReaderAndAStuckNodeCostsOnlyItself)
{
	auto first_char = [](const char *path, int *value) { return *value = path[0], 0; };
	auto stuck = [](const char *, int *value) {
		while (driver_stuck)
			usleep(1000);
		return *value = 7, 0;
	};
	driver_stuck = true;
	vorn_node_read batch[] = {{"a", first_char, -1, 1}, {"s", stuck, -1, 1}, {"c", first_char, -1, 1}};
	auto read_all = [&] {
		for (auto &n : batch)
			n.value = -1, n.result = 1;
		auto t0 = std::chrono::steady_clock::now();
		vorn_read_nodes_bounded(batch, 3);
		return std::chrono::steady_clock::now() - t0;
	};
	auto results = [&] { return std::tuple(batch[0].result, batch[1].result, batch[2].result); };
	auto values = [&] { return std::tuple(batch[0].value, batch[1].value, batch[2].value); };

	// The stuck node is given up after the bound, the node after it is read by another reader.
	EXPECT_GE(read_all(), VORN_NODE_READ_BOUND);
	EXPECT_EQ(results(), std::tuple(0, VORN_NODE_READ_TIMED_OUT, 0));
	EXPECT_EQ(values(), std::tuple('a', -1, 'c'));
	EXPECT_EQ(readers(), 2);
	// While it stays stuck its reads fail at once.
	EXPECT_LT(read_all(), VORN_NODE_READ_BOUND);
	EXPECT_EQ(results(), std::tuple(0, VORN_NODE_READ_TIMED_OUT, 0));
	// Back from the driver, the stuck reader ends: one reader again.
	driver_stuck = false;
	EXPECT_TRUE(test_wait_for([] { return readers() == 1; }, std::chrono::seconds(5)));
	read_all();
	EXPECT_EQ(values(), std::tuple('a', 7, 'c'));
	EXPECT_EQ(readers(), 1);
}

} // namespace
