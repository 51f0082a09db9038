// vetra's temporary folder of a running configuration (vetra_temp_dir): made
// on demand by the process that runs the test, noted where the runner sees
// it (a page shared with the configuration's child), and removed or kept by
// the runner once the configuration's try has ended, however it ended.
#ifndef VETRA_TEMP_H
#define VETRA_TEMP_H

#include <stddef.h>

// In a lane, as it begins: the runner's page is not the lane's.
void vetra_temp_lane_begins(void);
// Before a try: no folder yet; one would be made under root.
void vetra_temp_try_begins(const char* root);
// After a try: whether it made a folder (or began to).
bool vetra_temp_try_made(void);
// After a try: the path of the folder it made under root (null for /tmp)
// into buf; false when it made none (or what it left cannot be trusted as
// one of vetra's).
bool vetra_temp_try_folder(const char* root, char* buf, size_t size);
// Removes the folder and all it holds, without following a symbolic link
// or leaving the folder; what the test made unreadable or read-only goes
// too. False with what could not be removed (a path under the folder) and
// why (errno).
bool vetra_temp_remove(const char* path, char* what, size_t size, int* error);

#endif
