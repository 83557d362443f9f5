#pragma once
// What poppler reads out of a PDF the system wrote: the proof that the file opens and holds its text.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace test_support {

// Returns the text `pdftotext -layout -enc UTF-8` reads from the bytes; nullopt when poppler
// refuses the file or is not installed. Uses two scratch files in the temporary folder.
inline std::optional<std::string> pdf_text(const std::string& bytes) {
    static std::atomic<unsigned> next = 0;
    const auto dir = std::filesystem::temp_directory_path();
    const std::string stem = "corvanta_pdf_" + std::to_string(::getpid()) + "_" + std::to_string(next++);
    const auto input = dir / (stem + ".pdf");
    const auto output = dir / (stem + ".txt");
    std::ofstream(input, std::ios::binary) << bytes;
    const std::string command =
        "pdftotext -layout -enc UTF-8 " + input.string() + " " + output.string() + " 2>/dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(output, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    if (status != 0) return std::nullopt;
    return text.str();
}

}  // namespace test_support
