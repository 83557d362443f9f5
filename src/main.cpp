// Process entry: hands over to the server's start-up routine.
#include "server/startup.hpp"

int main(int argc, char** argv) { return server::run(argc, argv); }
