#pragma once

#include <QString>

// The reason to give when writing path failed with the system's error number: its own text, except
// when a folder takes no more entries while its file system has room. ext4 without large_dir holds
// about 17 M entries in a folder with 4 KiB blocks and about 0.3 M with 1 KiB blocks, and then refuses
// a new name with ENOSPC, "No space left on device", though the disk is far from full; the reason then
// names the folder, the cause and the fix.
QString WriteFailureReason(const QString &path, int error);
