/*
 * Serialises values into binary property list bytes in two stages. Each add call records one
 * object: a leaf (text, integer, real, boolean or UID) is encoded at once into the shared leaf
 * buffer, and a container copies its member indices onto the shared reference list. finish() then
 * writes the objects in index order, followed by an offset table and a 32-byte trailer. Texts and
 * UIDs are looked up in value-keyed maps first, so adding an equal one again returns the earlier
 * index.
 */
#include "foundation/BinaryPlistWriter.h"

#include <QString>

#include <bit>

namespace murmurix::foundation {

namespace {

void putBigEndian(std::string& out, std::uint64_t value, unsigned bytes)
{
    // Counts i down from bytes-1 to 0, so the highest byte comes first: 0x1234 at width 2 gives
    // 0x12, 0x34.
    for (unsigned i = bytes; i-- > 0;)
        out += char((value >> (8 * i)) & 0xff);
}

/// The fewest of 1, 2, 4 or 8 bytes that hold `largest`.
unsigned widthOf(std::uint64_t largest)
{
    return largest <= 0xff ? 1 : largest <= 0xffff ? 2 : largest <= 0xffffffff ? 4 : 8;
}

/// An integer object of a width of 1, 2, 4 or 8 bytes (marker 0x1n: 2^n bytes).
void putInteger(std::string& out, std::uint64_t value, unsigned bytes)
{
    // countr_zero maps the widths 1, 2, 4 and 8 to 0–3, so width 4 gives marker 0x12.
    out += char(0x10 | std::countr_zero(bytes));
    putBigEndian(out, value, bytes);
}

/// A marker whose low half holds a count below 15, or 0xF followed by the count as an integer.
void putMarker(std::string& out, unsigned kind, std::uint64_t count)
{
    // The low nibble 0xF is reserved for the extended form, so a 20-byte ASCII text is written as
    // 0x5F, 0x10, 0x14.
    if (count < 15) {
        out += char(kind << 4 | count);
        return;
    }
    out += char(kind << 4 | 0xf);
    putInteger(out, count, widthOf(count));
}

} // namespace

std::uint64_t BinaryPlistWriter::leaf(const std::string& bytes)
{
    // The leaf's start is the buffer's size before the append, which is where its bytes land.
    objects_.push_back({Kind::leaf, leafBytes_.size(), bytes.size()});
    leafBytes_ += bytes;
    return objects_.size() - 1;
}

std::uint64_t BinaryPlistWriter::container(Kind kind, std::uint64_t count)
{
    // Must run right after the members' indices are appended, because the container claims the
    // last `count` entries of refs_.
    objects_.push_back({kind, refs_.size() - count, count});
    return objects_.size() - 1;
}

std::uint64_t BinaryPlistWriter::text(std::string_view value)
{
    auto found = texts_.find(std::string(value));
    if (found != texts_.end())
        return found->second;
    std::string bytes;
    bool ascii = true;
    for (unsigned char c : value)
        ascii = ascii && c < 0x80;
    if (ascii) {
        // Marker 5 counts bytes, while marker 6 counts UTF-16 units, so a character outside the
        // BMP counts as two.
        putMarker(bytes, 0x5, value.size());
        bytes += value;
    } else {
        const QString utf16 = QString::fromUtf8(value.data(), qsizetype(value.size()));
        putMarker(bytes, 0x6, std::uint64_t(utf16.size()));
        for (QChar unit : utf16)
            putBigEndian(bytes, unit.unicode(), 2);
    }
    return texts_[std::string(value)] = leaf(bytes);
}

std::uint64_t BinaryPlistWriter::integer(std::int64_t value)
{
    std::string bytes;
    // 1, 2 and 4 bytes read as unsigned; 8 bytes read as signed, which negatives need.
    if (value >= 0 && value <= 0xffffffff)
        putInteger(bytes, std::uint64_t(value), widthOf(std::uint64_t(value)));
    else
        putInteger(bytes, std::uint64_t(value), 8);
    return leaf(bytes);
}

std::uint64_t BinaryPlistWriter::real(double value)
{
    // 0x23 marks a real of 2^3 = 8 bytes: the double's IEEE bits, big-endian.
    std::string bytes(1, char(0x23));
    putBigEndian(bytes, std::bit_cast<std::uint64_t>(value), 8);
    return leaf(bytes);
}

std::uint64_t BinaryPlistWriter::boolean(bool value)
{
    return leaf(std::string(1, char(value ? 0x09 : 0x08)));
}

std::uint64_t BinaryPlistWriter::uid(std::uint64_t value)
{
    auto found = uids_.find(value);
    if (found != uids_.end())
        return found->second;
    const unsigned width = widthOf(value);
    // The low nibble holds the width minus one: 300 needs 2 bytes, giving marker 0x81.
    std::string bytes(1, char(0x80 | (width - 1)));
    putBigEndian(bytes, value, width);
    return uids_[value] = leaf(bytes);
}

std::uint64_t BinaryPlistWriter::array(const std::vector<std::uint64_t>& members)
{
    refs_.insert(refs_.end(), members.begin(), members.end());
    return container(Kind::array, members.size());
}

std::uint64_t BinaryPlistWriter::dictionary(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries)
{
    // All keys are written before all values, the layout finish() writes and readers expect.
    for (const auto& entry : entries)
        refs_.push_back(entry.first);
    for (const auto& entry : entries)
        refs_.push_back(entry.second);
    // Both halves are counted here, and finish() halves the count again for the marker.
    return container(Kind::dictionary, 2 * entries.size());
}

std::string BinaryPlistWriter::finish(std::uint64_t top) const
{
    // References must be wide enough for the largest index: 300 objects give index 299, which
    // needs 2 bytes; with no objects the width is 1.
    const unsigned refSize = widthOf(objects_.empty() ? 0 : objects_.size() - 1);
    std::string out = "bplist00";
    out.reserve(out.size() + leafBytes_.size() + refs_.size() * refSize + objects_.size() * 6 + 32);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const Object& object : objects_) {
        offsets.push_back(out.size());
        if (object.kind == Kind::leaf) {
            out.append(leafBytes_, object.start, object.size);
            continue;
        }
        putMarker(out, object.kind == Kind::array ? 0xA : 0xD,
                  object.kind == Kind::array ? object.size : object.size / 2);
        for (std::uint64_t i = 0; i < object.size; ++i)
            putBigEndian(out, refs_[object.start + i], refSize);
    }
    // Every object offset is below tableAt, so tableAt's width fits them all.
    const std::uint64_t tableAt = out.size();
    const unsigned offsetSize = widthOf(tableAt);
    for (std::uint64_t offset : offsets)
        putBigEndian(out, offset, offsetSize);
    // Trailer: six unused bytes, the offset and reference widths, then three 8-byte fields: object
    // count, top index and offset-table position.
    out += std::string(6, '\0');
    out += char(offsetSize);
    out += char(refSize);
    putBigEndian(out, objects_.size(), 8);
    putBigEndian(out, top, 8);
    putBigEndian(out, tableAt, 8);
    return out;
}

} // namespace murmurix::foundation
