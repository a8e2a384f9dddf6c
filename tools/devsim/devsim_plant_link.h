// Couples the thermal plant to the emulated kernel: reads the caps and the demand from the node
// tree and the phone's settings, advances the plant on the simulated clock and publishes its
// temperatures into the sensors that are not pinned.
#pragma once

#include "devsim_nodes.h"
#include "devsim_plant.h"

#include <climits>
#include <cstdint>

struct devsim_plant_link {
	devsim_plant plant;
	devsim_plant_sources sources; // in force since the last tick
	double scale;		      // wall seconds per nominal second
	uint64_t last_usec;	      // CLOCK_MONOTONIC of the last tick
	char display_key[PATH_MAX];   // settings files: display state, charger
	char charger_key[PATH_MAX];
};

// Loads FILE into params; on a bad file prints "FILE:LINE: message" to stderr and returns -1.
int devsim_plant_load(const char *path, devsim_plant_params *params);
// Adds the plant's nodes to the model and starts the clock. 0, or -1 after a message on stderr.
int devsim_plant_link_start(devsim_plant_link *l, const devsim_plant_params *params, devsim_model *m,
			    const char *root, double scale);
// Advances the plant to now under the sources in force, publishes it, and takes the sources
// of the present caps and demand (brightness_cap: the display service's, -1 none).
void devsim_plant_link_tick(devsim_plant_link *l, devsim_model *m, int brightness_cap);
