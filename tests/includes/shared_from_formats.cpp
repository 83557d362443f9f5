// Must not compile: formats builds on core only, so nothing of shared/ is on its include path.

#include "shared/records.hpp"
