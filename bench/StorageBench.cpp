// Cost of the keyed-archive layout of a store file, against libplist serialising the same value
// tree as a plain binary property list (the floor for any binary property-list file), measured
// in the same run. Prints "name: value" ratios.
#include "foundation/KeyedArchive.h"
#include "platform/runtime/SystemClock.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

using namespace murmurix;
using namespace murmurix::foundation;

namespace {

// A store holding a queue of upload records, the largest thing the application keeps.
PlistValue queueStore(int records)
{
    // Example: record 0 has stage 1 and a null remoteKey; record 1 has stage 2 and remoteKey
    // "key-1"; record 3 has stage 1 again.
    PlistArray queue;
    for (int i = 0; i < records; ++i)
        queue.push_back(PlistDict{{"id", "rec-" + std::to_string(i)},
                                  {"stage", i % 3 + 1},
                                  {"createdAt", 789000000.0 + i},
                                  {"duration", 12.5 * i},
                                  {"remoteKey", i % 2 ? PlistValue("key-" + std::to_string(i)) : PlistValue(PlistNull{})},
                                  {"tracks", PlistArray{PlistDict{{"kind", "mic"}}, PlistDict{{"kind", "system"}}}}});
    // The whole queue sits under a single key of the root dictionary.
    return PlistDict{{"ThreadsUploadManagerQueue", queue}};
}

// Converts the value tree into a libplist node tree, recursing through plain() for every array
// element and dictionary value. The caller releases the returned root with plist_free, as main
// does. Nulls become the string "$null".
plist_t plain(const PlistValue& value)
{
    struct Visitor {
        plist_t operator()(const PlistNull&) const { return plist_new_string("$null"); }
        plist_t operator()(bool b) const { return plist_new_bool(b); }
        plist_t operator()(std::int64_t i) const { return plist_new_uint(std::uint64_t(i)); }
        plist_t operator()(double d) const { return plist_new_real(d); }
        plist_t operator()(const std::string& s) const { return plist_new_string(s.c_str()); }
        plist_t operator()(const PlistArray& a) const
        {
            plist_t node = plist_new_array();
            for (const auto& e : a)
                plist_array_append_item(node, plain(e));
            return node;
        }
        plist_t operator()(const PlistDict& d) const
        {
            plist_t node = plist_new_dict();
            for (const auto& [k, e] : d)
                plist_dict_set_item(node, k.c_str(), plain(e));
            return node;
        }
    };
    // std::visit calls the Visitor overload matching the alternative the storage variant holds.
    return std::visit(Visitor{}, value.storage());
}

// Best of several rounds, in seconds per call.
double secondsPerCall(const std::function<void()>& work, int calls)
{
    // Five rounds of `calls` calls each. The fastest round's time per call is kept to damp
    // scheduling noise. With best starting at 1e9, the first round always replaces it. Example: 20
    // calls taking 0.1 s give 0.005 s per call.
    const auto& clock = runtime::SystemClock::instance();
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto start = clock.steadyNow();
        for (int i = 0; i < calls; ++i)
            work();
        best = std::min(best, std::chrono::duration<double>(clock.steadyNow() - start).count() / calls);
    }
    return best;
}

} // namespace

int main()
{
    // 500 records give the reference data for the reads and for the size ratio.
    const PlistValue store = queueStore(500);
    const std::string archive = KeyedArchive::write(store);
    // One reference plain file is made up front. Its bytes are copied into a std::string so
    // libplist's buffer and tree can be released at once.
    char* plainBytes = nullptr;
    std::uint32_t plainLength = 0;
    plist_t plainTree = plain(store);
    plist_to_bin(plainTree, &plainBytes, &plainLength);
    plist_free(plainTree);
    const std::string plainFile(plainBytes, plainLength);
    plist_to_bin_free(plainBytes);

    // The measured results are added into a volatile sink so the optimizer cannot drop the calls.
    volatile std::size_t sink = 0;
    double keyedWrite = secondsPerCall([&] { sink = sink + KeyedArchive::write(store).size(); }, 20);
    // Timing includes building the libplist tree from the PlistValue, because KeyedArchive::write
    // also starts from the PlistValue.
    double plainWrite = secondsPerCall(
        [&] {
            plist_t tree = plain(store);
            char* bytes = nullptr;
            std::uint32_t length = 0;
            plist_to_bin(tree, &bytes, &length);
            sink = sink + length;
            plist_to_bin_free(bytes);
            plist_free(tree);
        },
        20);
    // Each read decodes the whole archive. The root is checked only to feed the sink.
    double keyedRead = secondsPerCall([&] { sink = sink + (KeyedArchive::read(archive).root ? 1 : 0); }, 20);
    double plainRead = secondsPerCall(
        [&] {
            plist_t tree = nullptr;
            // Parses the reference bytes into a fresh tree, which is freed in the same call.
            plist_from_bin(plainFile.data(), std::uint32_t(plainFile.size()), &tree);
            sink = sink + (tree ? 1 : 0);
            plist_free(tree);
        },
        20);

    // Ratios above 1 mean the keyed archive is slower or larger. Example: 0.006 s against 0.002 s
    // prints 3.00.
    std::printf("storage_keyed_write_vs_plain_plist: %.2f\n", keyedWrite / plainWrite);
    std::printf("storage_keyed_read_vs_plain_plist: %.2f\n", keyedRead / plainRead);
    std::printf("storage_keyed_size_vs_plain_plist: %.2f\n", double(archive.size()) / double(plainFile.size()));
    return 0;
}
