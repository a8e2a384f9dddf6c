// Bounded reads of kernel nodes on the thermal thread: a driver that hangs a read costs that
// node its value for the cycle, never the loop.
#pragma once
#include <chrono>

constexpr auto VORN_NODE_READ_BOUND = std::chrono::milliseconds(1000);
constexpr int VORN_NODE_READ_TIMED_OUT = -110;

// One node of a batch.
struct vorn_node_read {
	const char *path;
	int (*read)(const char *path, int *value);
	int value;  // in: what a failed or late read leaves; out: as read left it when it returned in time
	int result; // read's result; -22 without path or read; VORN_NODE_READ_TIMED_OUT
};

// Reads the nodes in order on the reader thread and waits once for the whole batch, at most
// VORN_NODE_READ_BOUND per node. A node whose read is still stuck in its driver after that times
// out; while it stays stuck, its later reads time out at once, and the rest of the batch goes on
// on another reader. Thermal thread only.
void vorn_read_nodes_bounded(vorn_node_read *nodes, int count);

// Adds nodes to the next batch, after its own (the status line's nodes go with a polling cycle's
// sensor reads); they are then read, or with null no longer added.
void vorn_read_nodes_also(vorn_node_read *nodes, int count);
