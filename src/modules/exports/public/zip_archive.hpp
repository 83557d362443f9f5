#pragma once
// The exports' in-memory ZIP writer (exports::ZipArchive), offered to other modules that hand out
// several files in one answer: entries deflated, dated 1980-01-01 00:00:00, one archive per thread.

#include "modules/exports/zip_archive.hpp"
