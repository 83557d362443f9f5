// Writes the API reference of this build's route table to standard output, or to the file named
// by the first argument.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "server/api_reference.hpp"
#include "server/module_list.hpp"

int main(int argc, char** argv) {
    api::ModuleRegistry registry;
    server::install_modules(registry);
    const std::string text = server::api_reference_markdown(registry);
    if (argc < 2) {
        std::cout << text;
        return std::cout.good() ? 0 : 1;
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
