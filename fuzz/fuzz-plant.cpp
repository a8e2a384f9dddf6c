// The thermal plant's parameter file: whatever the parser accepts has a step short enough that
// the integration stays monotone, so heating never drives a node below ambient or to infinity.
#include "fuzz_support.h"

#include "devsim_plant.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	devsim_plant_params p{};
	char why[160];
	int line = devsim_plant_parse(std::string_view(reinterpret_cast<const char *>(data), size), &p, why, sizeof why);
	FUZZ_CHECK(line >= 0);
	if (line)
		return 0;
	devsim_plant pl;
	devsim_plant_init(&pl, &p);
	devsim_plant_inputs in{1400000, 4, 0, -1, true, true, 100, 100, 1400000, 4, 100, 100, 25};
	devsim_plant_sources s;
	devsim_plant_sources_of(&p, &in, &s);
	devsim_plant_advance(&pl, &s, p.ambient, 3600);
	for (double t : pl.temp)
		FUZZ_CHECK(std::isfinite(t) && t >= p.ambient - 1e-6);
	return 0;
}
