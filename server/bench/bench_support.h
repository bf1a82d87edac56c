// What the server's benchmarks share: a folder for the score file, and a console nobody reads.
#pragma once

#include "console_output.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace benchpad::server::bench {

// A fresh folder under BENCHPAD_BENCH_DIR (else the system's temporary folder), removed with
// everything in it at the end. The score file's syncs make the figures: put it on the kind of
// disk the contest will use.
class BenchDir {
  public:
    BenchDir() {
        const char* dir = std::getenv("BENCHPAD_BENCH_DIR");
        std::string pattern =
            ((dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path()) /
             "benchpad-bench-XXXXXX")
                .string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~BenchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;

    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

class Discard : public ConsoleOutput {
  public:
    void line(std::string_view) override {}
};

} // namespace benchpad::server::bench
