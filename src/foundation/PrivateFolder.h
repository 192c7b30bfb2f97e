#pragma once

#include <string>

namespace murmurix::foundation {

/// Recordings and the stores are private: the data folders are 0700 and their files 0600,
/// whatever the process's umask.
namespace PrivateFolder {

/// Creates `path` with its missing parents; every folder created here, and `path` itself
/// also when it existed already, ends up 0700. False when a folder could not be made or set so.
bool make(const std::string& path);

/// The mode of every file written into such a folder.
constexpr unsigned fileMode = 0600;

} // namespace PrivateFolder

} // namespace murmurix::foundation
