#pragma once

#include <opusfile.h>

#include <string>
#include <vector>

namespace murmurix::test {

/// All samples of an Ogg Opus file, decoded at 48 kHz; none when it cannot be opened.
inline std::vector<float> decodeOpus(const std::string& path)
{
    std::vector<float> samples;
    int error = 0;
    OggOpusFile* file = op_open_file(path.c_str(), &error);
    if (!file)
        return samples;
    float buffer[5760];
    int count = 0;
    while ((count = op_read_float(file, buffer, 5760, nullptr)) > 0)
        samples.insert(samples.end(), buffer, buffer + count);
    op_free(file);
    return samples;
}

} // namespace murmurix::test
