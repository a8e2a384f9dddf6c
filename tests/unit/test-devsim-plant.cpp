// Thermal plant: the parameter file's grammar, and physics that a wrong network or integration fails.
#include "devsim_plant.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

std::string shipped_text()
{
	std::ifstream f(QOR_SOURCE_DIR "/data/plant/x200a.plant");
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

devsim_plant_params shipped()
{
	devsim_plant_params p{};
	char why[160] = "";
	EXPECT_EQ(devsim_plant_parse(shipped_text(), &p, why, sizeof why), 0) << why;
	return p;
}

// Runs constant sources for the given nominal seconds.
void hold(devsim_plant *pl, const devsim_plant_sources &s, double seconds)
{
	devsim_plant_advance(pl, &s, pl->p.ambient, seconds);
}

devsim_plant_sources heat(double ap, double xo = 0, double batt = 0)
{
	devsim_plant_sources s{};
	s.power[DEVSIM_PLANT_AP] = ap;
	s.power[DEVSIM_PLANT_XO] = xo;
	s.power[DEVSIM_PLANT_BATT] = batt;
	return s;
}

TEST(DevsimPlantParse, RefusesABadFileWithItsLine)
{
	const std::string good = shipped_text();
	const struct {
		std::string text;
		int line; // 0: the line after the file's last
		const char *why;
	} rows[] = {
		{"# fan\nfan_w 3\n" + good, 2, "unknown parameter 'fan_w'"},
		{good + "c_ap 30\n", 0, "'c_ap' given twice"},
		{"c_ap\n" + good, 1, "'c_ap' needs one number"},
		{"c_ap 2 5\n" + good, 1, "'c_ap' needs one number"},
		{"c_ap nan\n" + good, 1, "'c_ap' needs one number"},
		{"r_ap_xo -1\n" + good, 1, "'r_ap_xo' out of range"},
		{"", 1, "missing 'c_ap'"},
		{good + "\n", 0, nullptr}, // accepted
	};
	const int good_lines = static_cast<int>(std::count(good.begin(), good.end(), '\n'));
	for (const auto &r : rows) {
		devsim_plant_params p{};
		char why[160] = "";
		int line = devsim_plant_parse(r.text, &p, why, sizeof why);
		EXPECT_EQ(line, r.line || !r.why ? r.line : good_lines + 1) << r.text.substr(0, 30);
		if (r.why) {
			EXPECT_STREQ(why, r.why);
		}
	}
	// A step the explicit integration cannot take for these capacities is refused too.
	devsim_plant_params p{};
	char why[160] = "";
	std::string fast = good;
	fast.replace(fast.find("r_ap_xo     5"), 13, "r_ap_xo  0.01");
	EXPECT_EQ(devsim_plant_parse(fast, &p, why, sizeof why), good_lines + 1);
	EXPECT_NE(std::string(why).find("'step' too long"), std::string::npos) << why;
}

// Steady state: every node sits at ambient plus the power times its resistance to ambient.
TEST(DevsimPlant, SteadyStateIsAmbientPlusPowerTimesResistance)
{
	devsim_plant_params p = shipped();
	devsim_plant pl;
	devsim_plant_init(&pl, &p);
	const double watts = 3.0;
	hold(&pl, heat(watts), 20 * 3600);
	double board = 1 / (1 / p.r_xo_amb + 1 / (p.r_xo_batt + p.r_batt_amb)); // board to ambient
	EXPECT_NEAR(pl.temp[DEVSIM_PLANT_AP], p.ambient + watts * (p.r_ap_xo + board), 0.01);
	EXPECT_NEAR(pl.temp[DEVSIM_PLANT_XO], p.ambient + watts * board, 0.01);
	EXPECT_NEAR(pl.temp[DEVSIM_PLANT_BATT], p.ambient + watts * board * p.r_batt_amb / (p.r_xo_batt + p.r_batt_amb), 0.01);
}

// With the board held at ambient (a huge capacity) the processor is one RC: 63 % at t = RC.
TEST(DevsimPlant, StepResponseReaches63PercentAtOneTimeConstant)
{
	devsim_plant_params p = shipped();
	p.c[DEVSIM_PLANT_XO] = p.c[DEVSIM_PLANT_BATT] = 1e12;
	devsim_plant pl;
	devsim_plant_init(&pl, &p);
	const double watts = 2.0, tau = p.c[DEVSIM_PLANT_AP] * p.r_ap_xo, final_rise = watts * p.r_ap_xo;
	hold(&pl, heat(watts), tau / 2);
	EXPECT_NEAR((pl.temp[DEVSIM_PLANT_AP] - p.ambient) / final_rise, 1 - std::exp(-0.5), 0.005);
	hold(&pl, heat(watts), tau / 2);
	EXPECT_NEAR((pl.temp[DEVSIM_PLANT_AP] - p.ambient) / final_rise, 1 - std::exp(-1.0), 0.005);
	EXPECT_DOUBLE_EQ(pl.t, tau); // whole steps only, in pieces or not
}

// Heat produced = heat stored in the nodes + heat passed to ambient, with sources moving.
TEST(DevsimPlant, EnergyBalances)
{
	devsim_plant_params p = shipped();
	devsim_plant pl;
	devsim_plant_init(&pl, &p);
	for (int i = 0; i < 40; i++)
		hold(&pl, heat(i % 3 * 2.5, i % 2 * 1.1, i % 5 == 0 ? 1.5 : 0), 97.3);
	double stored = 0;
	for (int n = 0; n < DEVSIM_PLANT_NODES; n++)
		stored += p.c[n] * (pl.temp[n] - p.ambient);
	ASSERT_GT(pl.energy_in, 10000);
	EXPECT_NEAR(pl.energy_in, stored + pl.energy_out, 1e-6 * pl.energy_in);
}

// Sources: caps cut power and delivered work; power grows faster than frequency.
TEST(DevsimPlant, SourcesFollowCapsAndDemand)
{
	devsim_plant_params p = shipped();
	devsim_plant_inputs in{1400000, 4, 0, -1, true, false, 100, 100, 1400000, 4, 100, 100, 25};
	devsim_plant_sources full, s;
	devsim_plant_sources_of(&p, &in, &full);
	EXPECT_DOUBLE_EQ(full.cpu_done, full.cpu_demand);
	EXPECT_NEAR(full.cpu_demand, 5.6, 1e-9); // core-GHz
	EXPECT_NEAR(full.power[DEVSIM_PLANT_XO], p.board_w + p.display_w, 1e-9);
	EXPECT_EQ(full.power[DEVSIM_PLANT_BATT], 0);

	devsim_plant_inputs half = in;
	half.cpu_cap_khz = 700000;
	half.gpu_max_level = 5; // 200 MHz
	half.brightness_cap = 50;
	half.charger = true;
	half.charge_level = 50;
	devsim_plant_sources_of(&p, &half, &s);
	EXPECT_NEAR(s.cpu_done, full.cpu_done / 2, 1e-9);
	EXPECT_NEAR(s.gpu_done, 0.2, 1e-9);
	double cpu_dyn_full = 4 * p.cpu_dyn_w, gpu_full = p.gpu_leak_w + p.gpu_dyn_w;
	double cpu_dyn_half = s.power[DEVSIM_PLANT_AP] - 4 * p.cpu_leak_w - p.gpu_leak_w -
			      p.gpu_dyn_w * std::pow(200.0 / 450, p.freq_exponent);
	EXPECT_LT(cpu_dyn_half, cpu_dyn_full / 4); // half the frequency, well under half the power
	EXPECT_LT(s.power[DEVSIM_PLANT_AP], full.power[DEVSIM_PLANT_AP] - gpu_full / 2);
	EXPECT_NEAR(s.power[DEVSIM_PLANT_XO], p.board_w + p.display_w / 2, 1e-9);
	EXPECT_NEAR(s.power[DEVSIM_PLANT_BATT], p.charge_w / 2, 1e-9);

	devsim_plant_inputs cores = in;
	cores.cpu_online_max = 2;
	devsim_plant_sources_of(&p, &cores, &s);
	EXPECT_NEAR(s.cpu_done, full.cpu_demand / 2, 1e-9);
}

} // namespace
