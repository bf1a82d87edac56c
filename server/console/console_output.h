// Where the organiser reads what happens: the console's lines.
#pragma once

#include <string_view>

namespace benchpad::server {

// Implementations must accept lines from any thread and must never make the caller wait for
// the reader.
class ConsoleOutput {
  public:
    virtual ~ConsoleOutput() = default;
    virtual void line(std::string_view text) = 0;
};

} // namespace benchpad::server
