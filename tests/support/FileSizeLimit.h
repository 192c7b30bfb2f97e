#pragma once

#include <csignal>
#include <sys/resource.h>

namespace murmurix::test {

/// A disk that is full past a size, with no root and no mount: for as long as it lives, no file
/// of this process grows past `bytes`. A write past the limit stores what fits and then fails
/// with EFBIG, as a full disk fails with ENOSPC; SIGXFSZ, which would end the process, is
/// ignored meanwhile. Then the old limit and signal action come back (the disk has room again).
/// The limit is the whole process's: the test writes nothing else big while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previousAction_);
        const rlimit limit{bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::sigaction(SIGXFSZ, &previousAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    struct sigaction previousAction_ {};
};

} // namespace murmurix::test
