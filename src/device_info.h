// Sysfs access primitives: each call opens, does one read or write, and closes, unless the calling
// thread keeps its nodes open (sys_keep_nodes_open).
#pragma once

// Reads fill a buffer of this size; content is usable only when shorter.
constexpr int SYS_BUF_SIZE = 255;

int sys_write_buf(const char *path, const char *text);
int sys_read_buf(const char *path, char *buf);
int sys_set_int(const char *path, int value);
int sys_set_str(const char *path, const char *text);
int sys_get_int(const char *path, int *value);
// buf must hold at least SYS_BUF_SIZE bytes.
int sys_get_str(const char *path, char *buf);
// While on, this thread keeps the nodes it reads or writes open (up to 16, the least recently used
// closed first) and reads or writes them again at the start. For a thread that makes the same
// calls over and over; it calls sys_kept_nodes_check between its rounds.
void sys_keep_nodes_open(bool on);
// Lets go of this thread's kept ordinary files that were unlinked, moved or replaced since the
// last check, so that their next call opens the path again. Kernel nodes need no check.
void sys_kept_nodes_check(void);
