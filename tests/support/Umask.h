#pragma once

#include <sys/stat.h>

namespace murmurix::test {

/// Sets the process's umask for as long as it lives, then puts the old one back.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous_;
};

/// The permission bits of `path` (0 when it cannot be read).
inline mode_t modeOf(const char* path)
{
    struct stat info {};
    return ::stat(path, &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace murmurix::test
