/*
 * Converts property-list value trees to and from the archiver's binary layout. write runs a
 * Writer, which flattens the tree depth first into a list of $objects slots and then wraps them
 * with $archiver, $version and $top. read checks the bytes in stages, from cheapest to costliest:
 * binary form, the shape measured without recursion, the libplist parse, then the archive's
 * layout. Only then does a Reader decode from the root reference. The Reader writes damage into
 * the same KeyedArchiveReading that read returns, keeping only the first.
 */
#include "foundation/KeyedArchive.h"

#include "foundation/BinaryPlistShape.h"
#include "foundation/BinaryPlistWriter.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

namespace murmurix::foundation::KeyedArchive {

namespace {

// Lets PlistPtr free the parsed tree on every return path of read.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

constexpr const char* archiverName = "NSKeyedArchiver";
constexpr std::uint64_t archiverVersion = 100000;
// Slot 0 of $objects holds this text, so UID 0 stands for null both when writing and when reading.
constexpr const char* nullMarker = "$null";
// Deeper nesting than any stored record has; the bound keeps a crafted file from exhausting the stack.
constexpr std::uint64_t maxDepth = 200;
// A keyed archive's property list nests five levels (the archive, $objects, an object, its member
// list, a reference); libplist parses recursively, so anything much deeper is refused unparsed.
constexpr std::uint64_t maxPlistDepth = 64;
// Writers share texts and numbers, seldom a container: a file whose shared objects would expand to
// more values than this many per reference it holds is refused rather than expanded.
constexpr std::uint64_t valuesPerReference = 4;
// Copies of shared objects that end up dropped (with a part too large) still cost work; that work
// is bounded too.
constexpr std::uint64_t workPerValue = 4;

/// Flattens a value tree into $objects. Containers take their slot before their members, as the
/// platform archiver numbers them; class descriptions and equal texts are shared. The property
/// list is built by our own writer: libplist's grows superlinearly with the number of objects.
class Writer {
public:
    // With $null in slot 0 before anything else, encodeValue(PlistNull) can answer 0 without
    // appending.
    Writer() { slots_.push_back(plist_.text(nullMarker)); }

    // Returns the UID (slot index) of the value; a shared text or class description returns its
    // existing slot.
    std::uint64_t encode(const PlistValue& value)
    {
        return std::visit([this](const auto& v) { return encodeValue(v); }, value.storage());
    }

    // Call once, after the root is encoded: $objects is built from slots_ as it stands then, so
    // anything encoded later would not appear.
    std::string finish(std::uint64_t rootUid)
    {
        const std::uint64_t top = plist_.dictionary({{plist_.text("root"), plist_.uid(rootUid)}});
        const std::uint64_t objects = plist_.array(slots_);
        return plist_.finish(plist_.dictionary({{plist_.text("$archiver"), plist_.text(archiverName)},
                                                {plist_.text("$version"), plist_.integer(archiverVersion)},
                                                {plist_.text("$top"), top},
                                                {plist_.text("$objects"), objects}}));
    }

private:
    // The index of the new slot is the UID by which members and $top refer to it.
    std::uint64_t append(std::uint64_t object)
    {
        slots_.push_back(object);
        return slots_.size() - 1;
    }

    // A class description is appended on its first use and reused after. Because classRef runs
    // after a container's members are encoded, a description lands after the members of the first
    // container of that class to be finished.
    std::uint64_t classRef(const char* name)
    {
        auto it = classes_.find(name);
        if (it != classes_.end())
            return it->second;
        const std::uint64_t classes = plist_.array({plist_.text(name), plist_.text("NSObject")});
        return classes_[name] = append(plist_.dictionary({{plist_.text("$classname"), plist_.text(name)},
                                                          {plist_.text("$classes"), classes}}));
    }

    // Null adds no object; it refers to the $null slot.
    std::uint64_t encodeValue(const PlistNull&) { return 0; }
    std::uint64_t encodeValue(bool b) { return append(plist_.boolean(b)); }
    std::uint64_t encodeValue(std::int64_t i) { return append(plist_.integer(i)); }
    std::uint64_t encodeValue(double d) { return append(plist_.real(d)); }
    // Equal texts share one object, as the platform archiver's do: every record repeats its keys.
    std::uint64_t encodeValue(const std::string& s)
    {
        auto it = texts_.find(s);
        if (it != texts_.end())
            return it->second;
        return texts_[s] = append(plist_.text(s));
    }

    // Example: ["a", "a"] gives slot 1 the array and slot 2 the one shared "a" (both members refer
    // to UID 2), then slot 3 the NSArray class description.
    std::uint64_t encodeValue(const PlistArray& array)
    {
        const std::uint64_t index = append(0); // filled once the members are in
        std::vector<std::uint64_t> members;
        members.reserve(array.size());
        for (const PlistValue& element : array)
            members.push_back(plist_.uid(encode(element)));
        const std::uint64_t objects = plist_.array(members);
        slots_[index] = plist_.dictionary({{plist_.text("NS.objects"), objects},
                                           {plist_.text("$class"), plist_.uid(classRef("NSArray"))}});
        return index;
    }

    // PlistDict is a std::map, so entries are encoded in key order, each key just before its
    // value. Example: {"k": 5} gives slot 1 the dictionary, 2 "k", 3 the integer 5, 4 the
    // NSDictionary description.
    std::uint64_t encodeValue(const PlistDict& dict)
    {
        const std::uint64_t index = append(0); // filled once the members are in
        std::vector<std::uint64_t> keys;
        std::vector<std::uint64_t> values;
        keys.reserve(dict.size());
        values.reserve(dict.size());
        for (const auto& [key, value] : dict) {
            // Keys go through the text overload, so a key shares its slot with any equal text
            // value or key elsewhere in the tree.
            keys.push_back(plist_.uid(encodeValue(key)));
            values.push_back(plist_.uid(encode(value)));
        }
        const std::uint64_t keyList = plist_.array(keys);
        const std::uint64_t valueList = plist_.array(values);
        slots_[index] = plist_.dictionary({{plist_.text("NS.keys"), keyList},
                                           {plist_.text("NS.objects"), valueList},
                                           {plist_.text("$class"), plist_.uid(classRef("NSDictionary"))}});
        return index;
    }

    BinaryPlistWriter plist_;
    std::vector<std::uint64_t> slots_; // $objects: the property-list object of each archive object
    // Class name to the slot of its description.
    std::map<std::string, std::uint64_t> classes_;
    // Text to its slot, for sharing equal texts.
    std::map<std::string, std::uint64_t> texts_;
};

// Nothing for a null node or any node that is not a UID.
std::optional<std::uint64_t> uidOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_UID)
        return std::nullopt;
    std::uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
}

// libplist hands back an allocated string, which is copied into the result and released with free.
std::optional<std::string> stringOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (!text)
        return std::nullopt;
    std::string result(text);
    free(text);
    return result;
}

bool isArray(plist_t node) { return node && plist_get_node_type(node) == PLIST_ARRAY; }

// libplist finds an element of a parsed array by walking from the start, so indexing in a loop
// would be quadratic: take the elements once, in order.
std::vector<plist_t> itemsOf(plist_t array)
{
    // The walk stops at the first null item the iterator gives.
    std::vector<plist_t> items;
    items.reserve(plist_array_get_size(array));
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    for (plist_t item = nullptr;;) {
        plist_array_next_item(array, iter, &item);
        if (!item)
            break;
        items.push_back(item);
    }
    free(iter);
    return items;
}

/// Rebuilds the value tree from $objects, leaving out what it cannot read and noting the first
/// damage. Each object is decoded once; a shared one is kept until its last reference takes it,
/// and the earlier ones take copies.
class Reader {
public:
    // Before decoding, counts for each slot how many member-list entries refer to it (usesLeft),
    // and the total of such entries, which sets both budgets. Example: one array with members [UID
    // 2, UID 2] gives slot 2 two uses and 2 references, so budgets of 12 values and 48 units of
    // work.
    Reader(plist_t objects, KeyedArchiveReading& reading)
        : objects_(itemsOf(objects)), entries_(objects_.size()), reading_(reading)
    {
        std::uint64_t references = 0;
        for (plist_t object : objects_) {
            if (plist_get_node_type(object) != PLIST_DICT)
                continue;
            for (const char* list : {"NS.keys", "NS.objects"}) {
                plist_t members = plist_dict_get_item(object, list);
                if (!isArray(members))
                    continue;
                for (plist_t member : itemsOf(members))
                    if (auto uid = uidOf(member); uid && *uid < entries_.size())
                        ++entries_[*uid].usesLeft;
                // Every entry of the list counts, references to nowhere and non-UIDs included.
                references += plist_array_get_size(members);
            }
        }
        // The +1 leaves room when there are no member lists at all, as for a root that is a single
        // text: a budget of 4.
        valueBudget_ = valuesPerReference * (references + 1);
        workBudget_ = workPerValue * valueBudget_;
    }

    // The root reference is a use too, so a root that is also a member of something is kept for
    // that later reference. The root's own measure is not needed by anyone.
    std::optional<PlistValue> decodeRoot(plist_t reference)
    {
        if (auto uid = uidOf(reference); uid && *uid < entries_.size())
            ++entries_[*uid].usesLeft;
        Measure ignored;
        return decodeRef(reference, 0, ignored);
    }

private:
    /// Values in a decoded tree, and its levels.
    struct Measure {
        std::uint64_t values = 0;
        std::uint64_t height = 0;
    };
    struct Entry {
        enum class State : unsigned char { unseen, open, done } state = State::unseen;
        bool failed = false;
        std::uint64_t usesLeft = 0;
        Measure measure;
        std::optional<PlistValue> kept; // while later references remain
    };

    // Only the first damage is recorded; returning nullopt lets callers return the call directly.
    std::optional<PlistValue> fail(KeyedArchiveError error, const std::string& message)
    {
        if (!reading_.error) {
            reading_.error = error;
            reading_.message = message;
        }
        return std::nullopt;
    }

    /// Accounts for `values` new values; false (and the damage noted) when that passes a budget.
    bool charge(std::uint64_t values)
    {
        // Compared by subtraction so a large entry measure cannot overflow a sum; values_ and
        // work_ never pass their budgets, so the differences never wrap. Example: budget 12,
        // values_ 10, charge(3) fails.
        if (values > valueBudget_ - values_ || values > workBudget_ - work_) {
            fail(KeyedArchiveError::tooLarge, "the archive's shared objects expand to more than "
                                                   + std::to_string(valueBudget_) + " values");
            return false;
        }
        // values_ is rolled back when an object fails, work_ is not, so copies that end up dropped
        // still use up the work budget.
        values_ += values;
        work_ += values;
        return true;
    }

    std::optional<PlistValue> decodeRef(plist_t reference, std::uint64_t depth, Measure& measure)
    {
        auto uid = uidOf(reference);
        if (!uid)
            return fail(KeyedArchiveError::badReference, "a member is not a reference");
        return decode(*uid, depth, measure);
    }

    // Every scalar counts as one value and one level.
    std::optional<PlistValue> leaf(PlistValue value, Measure& measure)
    {
        if (!charge(1))
            return std::nullopt;
        measure = {1, 1};
        return value;
    }

    // The checks run in order: null, range, depth, a cycle through an object still open, then
    // reuse of one already done; only an unseen object is decoded here.
    std::optional<PlistValue> decode(std::uint64_t uid, std::uint64_t depth, Measure& measure)
    {
        if (uid == 0)
            return leaf(PlistNull{}, measure);
        if (uid >= objects_.size())
            return fail(KeyedArchiveError::badReference, "reference " + std::to_string(uid) + " is outside $objects");
        // The root is at depth 0 and each container level adds one.
        if (depth > maxDepth)
            return fail(KeyedArchiveError::tooLarge, "objects nest deeper than " + std::to_string(maxDepth));
        Entry& entry = entries_[uid];
        if (entry.state == Entry::State::open)
            return fail(KeyedArchiveError::badReference, "object " + std::to_string(uid) + " contains itself");
        if (entry.state == Entry::State::done)
            return reuse(uid, entry, depth, measure);

        // Marking the entry open before decoding its members is what lets a member leading back to
        // it be seen as a cycle.
        entry.state = Entry::State::open;
        const std::uint64_t valuesBefore = values_;
        std::optional<PlistValue> value = decodeObject(uid, objects_[uid], depth, measure);
        entry.state = Entry::State::done;
        // This first decode consumes one of the counted uses.
        if (entry.usesLeft > 0)
            --entry.usesLeft;
        if (!value) {
            values_ = valuesBefore; // nothing of it is kept
            entry.failed = true;
            return std::nullopt;
        }
        entry.measure = measure;
        // A copy is kept only while counted uses remain; with a single use the value is returned
        // without copying. In the two-use example, the first reference leaves one use and a kept
        // copy.
        if (entry.usesLeft > 0)
            entry.kept = *value;
        return value;
    }

    // Answers a later reference to an object already decoded, under the same depth and budget
    // limits a fresh decode would have met.
    std::optional<PlistValue> reuse(std::uint64_t uid, Entry& entry, std::uint64_t depth, Measure& measure)
    {
        if (entry.failed)
            return std::nullopt; // its damage is noted already
        // No kept copy means the counted uses are all taken, so this reference is one the
        // constructor did not count.
        if (!entry.kept)
            return fail(KeyedArchiveError::badReference, "object " + std::to_string(uid) + " is referred to from outside a member list");
        // The copy's deepest level would sit at depth + height - 1, the limit a fresh decode
        // applies to its leaves. Example: height 3 at depth 199 reaches 201 and is refused.
        if (depth + entry.measure.height - 1 > maxDepth)
            return fail(KeyedArchiveError::tooLarge, "objects nest deeper than " + std::to_string(maxDepth));
        // A copy costs the whole subtree's values, not one.
        if (!charge(entry.measure.values))
            return std::nullopt;
        measure = entry.measure;
        // Earlier references get copies; the last one moves the kept value out, freeing the
        // entry's memory. In the two-use example the second reference charges 1 and takes it.
        if (--entry.usesLeft > 0)
            return entry.kept;
        std::optional<PlistValue> last = std::move(entry.kept);
        // A moved-from optional still holds a value, so it is reset explicitly.
        entry.kept.reset();
        return last;
    }

    // Plain $objects entries become leaves and a dictionary is an archived instance; every other
    // node kind (data, date, a bare array or UID) is refused.
    std::optional<PlistValue> decodeObject(std::uint64_t uid, plist_t node, std::uint64_t depth, Measure& measure)
    {
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return leaf(b != 0, measure);
        }
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return leaf(std::int64_t(u), measure);
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return leaf(d, measure);
        }
        case PLIST_STRING:
            return leaf(*stringOf(node), measure);
        case PLIST_DICT:
            return decodeInstance(uid, node, depth, measure);
        default:
            return fail(KeyedArchiveError::unsupportedValue, "object " + std::to_string(uid) + " is of an unsupported kind");
        }
    }

    // The class is looked up straight in objects_, not through decode, so class descriptions are
    // neither charged nor used up, and any number of instances can share one.
    std::optional<PlistValue> decodeInstance(std::uint64_t uid, plist_t node, std::uint64_t depth, Measure& measure)
    {
        std::optional<std::string> className;
        if (auto classUid = uidOf(plist_dict_get_item(node, "$class")); classUid && *classUid < objects_.size()) {
            plist_t description = objects_[*classUid];
            if (plist_get_node_type(description) == PLIST_DICT)
                className = stringOf(plist_dict_get_item(description, "$classname"));
        }
        if (!className)
            return fail(KeyedArchiveError::badReference, "object " + std::to_string(uid) + " has no class");

        // The mutable class names decode the same as the plain ones.
        if (*className == "NSDictionary" || *className == "NSMutableDictionary")
            return decodeDictionary(uid, node, depth, measure);
        if (*className == "NSArray" || *className == "NSMutableArray")
            return decodeArray(uid, node, depth, measure);
        if (*className == "NSString" || *className == "NSMutableString") {
            if (auto text = stringOf(plist_dict_get_item(node, "NS.string")))
                return leaf(*text, measure);
            return fail(KeyedArchiveError::unsupportedValue, "text object " + std::to_string(uid) + " has no text");
        }
        if (*className == "NSNull")
            return leaf(PlistNull{}, measure);
        return fail(KeyedArchiveError::unsupportedValue, "object " + std::to_string(uid) + " is of the unsupported class " + *className);
    }

    /// Adds a member's measure to its container's.
    static void include(Measure& container, const Measure& member)
    {
        container.values += member.values;
        // A container is one level taller than its tallest member.
        container.height = std::max(container.height, member.height + 1);
    }

    // The array charges one value for itself before its members. A member that fails is dropped
    // and the rest keep their order, so [a, bad, c] gives [a, c] with the error noted.
    std::optional<PlistValue> decodeArray(std::uint64_t uid, plist_t node, std::uint64_t depth, Measure& measure)
    {
        plist_t members = plist_dict_get_item(node, "NS.objects");
        if (!isArray(members))
            return fail(KeyedArchiveError::notKeyedArchive, "array " + std::to_string(uid) + " has no members list");
        if (!charge(1))
            return std::nullopt;
        measure = {1, 1};
        PlistArray array;
        for (plist_t member : itemsOf(members)) {
            Measure element;
            if (auto value = decodeRef(member, depth + 1, element)) {
                array.push_back(std::move(*value));
                include(measure, element);
            }
        }
        return PlistValue(std::move(array));
    }

    // Unequal key and value counts are noted but not fatal: the pairs up to the shorter list are
    // still read.
    std::optional<PlistValue> decodeDictionary(std::uint64_t uid, plist_t node, std::uint64_t depth, Measure& measure)
    {
        plist_t keys = plist_dict_get_item(node, "NS.keys");
        plist_t values = plist_dict_get_item(node, "NS.objects");
        if (!isArray(keys) || !isArray(values))
            return fail(KeyedArchiveError::notKeyedArchive, "dictionary " + std::to_string(uid) + " has no keys or members list");
        const std::vector<plist_t> keyRefs = itemsOf(keys);
        const std::vector<plist_t> valueRefs = itemsOf(values);
        if (keyRefs.size() != valueRefs.size())
            fail(KeyedArchiveError::notKeyedArchive, "dictionary " + std::to_string(uid) + " has unequal key and value counts");
        if (!charge(1))
            return std::nullopt;
        measure = {1, 1};
        PlistDict dict;
        for (std::size_t i = 0; i < std::min(keyRefs.size(), valueRefs.size()); ++i) {
            Measure keyMeasure;
            auto key = decodeRef(keyRefs[i], depth + 1, keyMeasure);
            if (!key)
                continue;
            // A key that decodes to anything but text drops its entry without its value being
            // decoded.
            if (!key->asString()) {
                fail(KeyedArchiveError::unsupportedValue, "dictionary " + std::to_string(uid) + " has a key that is not a text");
                continue;
            }
            Measure valueMeasure;
            if (auto value = decodeRef(valueRefs[i], depth + 1, valueMeasure)) {
                // When two keys decode to the same text, the later entry replaces the earlier.
                // Measures are included only for entries kept.
                dict.insert_or_assign(*key->asString(), std::move(*value));
                include(measure, keyMeasure);
                include(measure, valueMeasure);
            }
        }
        return PlistValue(std::move(dict));
    }

    // Taken once, so UIDs index it directly; entries_ runs parallel, one per slot.
    const std::vector<plist_t> objects_;
    std::vector<Entry> entries_;
    KeyedArchiveReading& reading_;
    // Values counted so far against valueBudget_, and work_ likewise against workBudget_.
    std::uint64_t values_ = 0;
    std::uint64_t work_ = 0;
    std::uint64_t valueBudget_ = 0;
    std::uint64_t workBudget_ = 0;
};

} // namespace

// The root is encoded first so that finish knows its UID.
std::string write(const PlistValue& root)
{
    Writer writer;
    const std::uint64_t rootUid = writer.encode(root);
    return writer.finish(rootUid);
}

// Each check can end the read early with an error and no root; failWith sets both error fields and
// returns the reading.
KeyedArchiveReading read(const std::string& bytes)
{
    KeyedArchiveReading reading;
    auto failWith = [&reading](KeyedArchiveError error, std::string message) {
        reading.error = error;
        reading.message = std::move(message);
        return reading;
    };

    // Larger inputs are refused, since the length passed to libplist is 32 bits.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()
        || !plist_is_binary(bytes.data(), std::uint32_t(bytes.size())))
        return failWith(KeyedArchiveError::notPropertyList, "not a binary property list");
    // libplist recurses once per level and copies a shared container at every reference, so the
    // object table is measured first, without recursion.
    auto shape = BinaryPlistShape::measure(bytes);
    if (!shape)
        return failWith(KeyedArchiveError::notPropertyList, shape.error());
    if (shape.value().depth > maxPlistDepth)
        return failWith(KeyedArchiveError::tooLarge,
                        "the property list nests " + std::to_string(shape.value().depth) + " levels deep");
    // Written as a division so no product can overflow. Example: 10 references allow up to 47
    // expanded nodes (47 / 4 = 11); 48 gives 12 and is refused.
    if (shape.value().expandedNodes / valuesPerReference > shape.value().references + 1)
        return failWith(KeyedArchiveError::tooLarge, "the property list's shared containers expand to more than "
                                                         + std::to_string(valuesPerReference * (shape.value().references + 1)) + " values");
    plist_t parsed = nullptr;
    plist_from_bin(bytes.data(), std::uint32_t(bytes.size()), &parsed);
    // Owned from here, so the tree is freed on every later return.
    PlistPtr archive(parsed);
    if (!archive)
        return failWith(KeyedArchiveError::notPropertyList, "the property list is truncated or garbled");

    if (plist_get_node_type(archive.get()) != PLIST_DICT
        || stringOf(plist_dict_get_item(archive.get(), "$archiver")) != std::optional<std::string>(archiverName))
        return failWith(KeyedArchiveError::notKeyedArchive, "not a keyed archive");
    plist_t objects = plist_dict_get_item(archive.get(), "$objects");
    // Slot 0 must be "$null" because decoding treats UID 0 as null without looking at it.
    if (!isArray(objects) || plist_array_get_size(objects) == 0
        || stringOf(plist_array_get_item(objects, 0)) != std::optional<std::string>(nullMarker))
        return failWith(KeyedArchiveError::notKeyedArchive, "the archive's $objects list is missing or does not start with $null");
    plist_t top = plist_dict_get_item(archive.get(), "$top");
    plist_t rootRef = top && plist_get_node_type(top) == PLIST_DICT ? plist_dict_get_item(top, "root") : nullptr;
    // Only a UID root is accepted; what it refers to is checked while decoding.
    if (!uidOf(rootRef))
        return failWith(KeyedArchiveError::notKeyedArchive, "the archive has no root object");

    // The Reader notes damage straight into reading, so a partial root still comes with the first
    // error.
    Reader reader(objects, reading);
    reading.root = reader.decodeRoot(rootRef);
    return reading;
}

} // namespace murmurix::foundation::KeyedArchive
