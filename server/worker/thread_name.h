// Naming the server's threads, so that top -H and a debugger tell them apart.
#pragma once

#include <pthread.h>

#include <string>

namespace benchpad::server {

// Linux takes at most 15 bytes; a longer name is cut.
inline void name_this_thread(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

} // namespace benchpad::server
