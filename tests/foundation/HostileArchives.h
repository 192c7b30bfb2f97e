#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace murmurix::test {

// A binary property list of nested arrays built byte by byte: object i holds `members` references
// to object i + 1, and the last is empty. One member a level makes a deep list; two make every
// level share the next, so a parser that copies shared containers builds 2^levels of them.
inline std::string nestedArrays(std::size_t levels, unsigned members)
{
    auto width = [](std::uint64_t largest) { return largest < 0x100 ? 1u : largest < 0x10000 ? 2u : 4u; };
    auto append = [](std::string& out, std::uint64_t value, unsigned bytes) {
        for (unsigned i = bytes; i-- > 0;)
            out += char((value >> (8 * i)) & 0xff);
    };
    const unsigned refSize = width(levels);
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i <= levels; ++i) {
        offsets.push_back(out.size());
        const unsigned count = i < levels ? members : 0;
        out += char(0xA0 | count);
        for (unsigned m = 0; m < count; ++m)
            append(out, i + 1, refSize);
    }
    const std::uint64_t tableAt = out.size();
    const unsigned offsetSize = width(tableAt);
    for (std::uint64_t offset : offsets)
        append(out, offset, offsetSize);
    out += std::string(6, '\0');
    out += char(offsetSize);
    out += char(refSize);
    append(out, offsets.size(), 8);
    append(out, 0, 8); // the top object
    append(out, tableAt, 8);
    return out;
}

// The JSON of a keyed archive (for the tool's "raw" command) whose root dictionary holds "keep":
// "kept" and "shared": a chain of `levels` arrays, each holding the next one twice. The file is a
// few hundred bytes; expanded, the chain is 2^levels values.
inline std::string doublingArchive(int levels)
{
    // 1: array class, 2: dictionary class, 3: "x", 4.. the chain, then the root's texts and itself.
    std::string objects = R"("$null",{"$classname":"NSArray","$classes":["NSArray","NSObject"]},)"
                          R"({"$classname":"NSDictionary","$classes":["NSDictionary","NSObject"]},"x")";
    for (int k = 1; k <= levels; ++k) {
        const std::string member = std::to_string(k + 2);
        objects += R"(,{"NS.objects":[{"$uid":)" + member + R"(},{"$uid":)" + member + R"(}],"$class":{"$uid":1}})";
    }
    const int chain = levels + 3, shared = chain + 1, keep = chain + 2, kept = chain + 3, root = chain + 4;
    objects += R"(,"shared","keep","kept",{"NS.keys":[{"$uid":)" + std::to_string(shared) + R"(},{"$uid":)"
               + std::to_string(keep) + R"(}],"NS.objects":[{"$uid":)" + std::to_string(chain) + R"(},{"$uid":)"
               + std::to_string(kept) + R"(}],"$class":{"$uid":2}})";
    return R"({"$archiver":"NSKeyedArchiver","$version":100000,"$top":{"root":{"$uid":)" + std::to_string(root)
           + R"(}},"$objects":[)" + objects + "]}";
}

} // namespace murmurix::test
