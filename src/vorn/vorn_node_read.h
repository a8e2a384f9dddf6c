// Bounded reads of kernel nodes on the thermal thread: a driver that hangs a read costs that
// node its value for the cycle, never the loop.
#pragma once
#include <chrono>

constexpr auto VORN_NODE_READ_BOUND = std::chrono::milliseconds(1000);
constexpr int VORN_NODE_READ_TIMED_OUT = -110;

// Runs read(path, value) on the node's own reader thread and waits at most VORN_NODE_READ_BOUND.
// Its result once it returns in time (value as read left it); VORN_NODE_READ_TIMED_OUT, with
// value untouched, when it does not, and at once while an earlier read of path is still stuck.
int vorn_read_node_bounded(const char *path, int (*read)(const char *path, int *value), int *value);
