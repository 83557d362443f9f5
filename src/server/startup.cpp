#include "server/startup.hpp"

#include <cstdio>

namespace server {

int run(int, char**) {
  std::puts("Corvanta: start-up is not assembled yet.");
  return 0;
}

}  // namespace server
