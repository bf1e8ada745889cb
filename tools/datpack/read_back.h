// Reads every entry of an archive back in pieces, for a's checks of the archive it adds to and of
// the one it wrote: the walk reads the headers, then each entry's data is decrypted and decoded
// through one window and one output block of fixed size, its CRC and size checked. Memory stays
// the same whatever the size of the entries (the walk with contents holds each entry whole).
#pragma once

#include <string>

#include "archive/walk.h"

// Visits the entries as archive_walk does with contents asked for, except that contents is
// always null: the status says whether the entry decoded to its size and CRC.
ArchiveWalkResult read_back_archive(const std::string& path, const std::string& password,
                                    ArchiveVisitFn visit, void* user);
