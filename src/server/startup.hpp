#pragma once

namespace server {

// Runs the whole start-up and serves until a fatal stop; returns the process exit status.
int run(int argc, char** argv);

}  // namespace server
