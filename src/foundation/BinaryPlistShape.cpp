/*
 * Measures the shape of a binary property list without decoding its values. Table reads and checks
 * the 32-byte trailer, then finds each container's member references. measure() walks the object
 * graph from the top object, depth-first, with an explicit stack. It reports the nesting depth,
 * the node count if every shared object were copied at each reference, and the total number of
 * member references. Offsets and counts are checked against the object area before use, and
 * malformed or cyclic input gives an error text instead of a shape.
 */
#include "foundation/BinaryPlistShape.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace murmurix::foundation {

namespace {

constexpr std::size_t headerSize = 8;  // "bplist00"
constexpr std::size_t trailerSize = 32;
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// Reads `size` bytes, most significant first, so the bytes 01 02 give 258; callers keep size
// between 1 and 8.
std::uint64_t bigEndian(const unsigned char* at, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | at[i];
    return value;
}

// Sticks at the maximum instead of wrapping, so a huge expanded count stays the largest value
// rather than turning small.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > saturated - b ? saturated : a + b;
}

/// A container's member references: `count` references of `refSize` bytes from `first`.
struct Members {
    std::size_t first = 0;
    std::uint64_t count = 0;
};

class Table {
public:
    explicit Table(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size())
    {
    }

    std::optional<std::string> readTrailer()
    {
        if (size_ < headerSize + trailerSize || std::string_view(reinterpret_cast<const char*>(data_), headerSize) != "bplist00")
            return "not a binary property list";
        const unsigned char* trailer = data_ + size_ - trailerSize;
        // Trailer layout: bytes 6 and 7 are the offset and reference sizes, followed by three
        // 8-byte big-endian fields for the object count, the top object and the offset table's
        // start.
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objects_ = bigEndian(trailer + 8, 8);
        top_ = bigEndian(trailer + 16, 8);
        tableAt_ = bigEndian(trailer + 24, 8);
        const std::uint64_t tableRoom = size_ - trailerSize;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return "the trailer gives impossible integer sizes";
        // The fit test divides rather than multiplying objects_ by offsetSize_, so a huge object
        // count cannot overflow. Once it passes, any index below objects_ reads its offset inside
        // the table.
        if (objects_ == 0 || top_ >= objects_ || tableAt_ < headerSize || tableAt_ > tableRoom
            || objects_ > (tableRoom - tableAt_) / offsetSize_)
            return "the trailer's object table does not fit the file";
        return std::nullopt;
    }

    std::uint64_t objectCount() const { return objects_; }
    std::uint64_t top() const { return top_; }

    /// The members of object `index` when it is an array, a set or a dictionary; nothing for
    /// any other kind; an error text when the object runs past the object area.
    runtime::Result<std::optional<Members>, std::string> members(std::uint64_t index) const
    {
        const std::uint64_t at = bigEndian(data_ + tableAt_ + index * offsetSize_, offsetSize_);
        // An object must start between the header and the offset table, which also keeps data_[at]
        // readable.
        if (at < headerSize || at >= tableAt_)
            return std::string("object " + std::to_string(index) + " lies outside the object area");
        const unsigned char marker = data_[at];
        const unsigned kind = marker >> 4;
        // Kinds 0xA, 0xC and 0xD are arrays, sets and dictionaries; everything else is a leaf.
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return std::optional<Members>();
        std::uint64_t count = marker & 0xF;
        std::uint64_t first = at + 1;
        // A count nibble of 0xF means the count follows. For example, an integer marker of 0x11
        // gives a 2-byte count, and the member references then begin four bytes after the
        // container's marker.
        if (count == 0xF) {
            // The count follows as an integer object: marker 0x1n, then 2^n bytes.
            if (first >= tableAt_ || data_[first] >> 4 != 0x1 || (data_[first] & 0xF) > 3)
                return std::string("object " + std::to_string(index) + " has a malformed count");
            const std::uint64_t countSize = std::uint64_t(1) << (data_[first] & 0xF);
            if (countSize > tableAt_ - first - 1)
                return std::string("object " + std::to_string(index) + " has a malformed count");
            count = bigEndian(data_ + first + 1, countSize);
            first += 1 + countSize;
        }
        // A dictionary holds a key reference and a value reference per entry, so its member count
        // is doubled. Dividing before comparing avoids overflow.
        const std::uint64_t refsPerMember = kind == 0xD ? 2 : 1;
        if (count > (tableAt_ - first) / refSize_ / refsPerMember)
            return std::string("object " + std::to_string(index) + " has more members than the file holds");
        return std::optional<Members>(Members{std::size_t(first), count * refsPerMember});
    }

    std::uint64_t reference(const Members& members, std::uint64_t i) const
    {
        return bigEndian(data_ + members.first + i * refSize_, refSize_);
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t objects_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t tableAt_ = 0;
};

} // namespace

runtime::Result<BinaryPlistShape, std::string> BinaryPlistShape::measure(std::string_view bytes)
{
    Table table(bytes);
    if (auto error = table.readTrailer())
        return *error;

    // An open object lies on the current path, so meeting it again as a member means a cycle.
    enum class State : unsigned char { unseen, open, done };
    struct Measured {
        State state = State::unseen;
        std::uint64_t depth = 0;
        std::uint64_t expanded = 0;
    };
    // One entry per object; the trailer check bounds the count by the file's size.
    std::vector<Measured> measured(table.objectCount());

    // Depth-first over the object table with an explicit stack; a finished object's depth and
    // expanded size are kept, so a shared object is walked once.
    struct Frame {
        std::uint64_t index;
        Members members;
        // Position of the next reference to read; the frame is finished when it reaches
        // members.count.
        std::uint64_t next = 0;
        std::uint64_t deepestMember = 0;
        // Starts at 1 to count the container itself, so an empty array finishes with depth 1 and
        // expanded size 1.
        std::uint64_t expanded = 1;
    };
    std::vector<Frame> stack;
    BinaryPlistShape shape;

    // Opens object `index`: a leaf is finished at once, a container goes on the stack.
    auto open = [&](std::uint64_t index) -> std::optional<std::string> {
        auto members = table.members(index);
        if (!members)
            return members.error();
        if (!members.value()) {
            measured[index] = {State::done, 1, 1};
            return std::nullopt;
        }
        measured[index].state = State::open;
        // References are counted once per container, when it is opened, not once per path that
        // reaches it.
        shape.references = saturatingAdd(shape.references, members.value()->count);
        stack.push_back(Frame{index, *members.value()});
        return std::nullopt;
    };

    auto addMember = [](Frame& frame, const Measured& member) {
        frame.deepestMember = std::max(frame.deepestMember, member.depth);
        frame.expanded = saturatingAdd(frame.expanded, member.expanded);
    };

    if (auto error = open(table.top()))
        return *error;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.members.count) {
            const std::uint64_t finished = frame.index;
            // Depth is one more than the deepest member, a leaf counting as 1. An array holding
            // the same leaf twice has depth 2, expanded size 3, and adds 2 references.
            measured[finished] = {State::done, frame.deepestMember + 1, frame.expanded};
            stack.pop_back();
            if (!stack.empty())
                addMember(stack.back(), measured[finished]);
            continue;
        }
        const std::uint64_t member = table.reference(frame.members, frame.next++);
        if (member >= table.objectCount())
            return std::string("a reference points past the object table");
        if (measured[member].state == State::open)
            return std::string("object " + std::to_string(member) + " contains itself");
        // A finished shared object is added from its kept results without being walked again.
        if (measured[member].state == State::done) {
            addMember(frame, measured[member]);
            continue;
        }
        // `frame` may move when open() grows the stack; a leaf is finished and added here.
        if (auto error = open(member))
            return *error;
        if (measured[member].state == State::done)
            addMember(stack.back(), measured[member]);
    }
    shape.depth = measured[table.top()].depth;
    shape.expandedNodes = measured[table.top()].expanded;
    return shape;
}

} // namespace murmurix::foundation
