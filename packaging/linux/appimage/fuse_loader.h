// Opens FUSE 3 for the mount; the runtime extracts its image where that fails.
#pragma once
#include <stddef.h>

// 0 once every function the mount needs is found; otherwise -1 and why, in WHY.
int fuse_load(char* why, size_t size);
