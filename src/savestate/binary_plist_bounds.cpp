/*
 * Decides whether a binary property list is well formed and stays within limits on its expanded
 * size and nesting, without building its values. `open` reads the trailer and checks the table's
 * position and the object count, then `walk` follows the references from the top object, with
 * `parse` checking one object at a time. Shared objects count once per use, as they would in the
 * expanded tree. After a successful `open`, `object` and `reference` read the same bytes without
 * repeating those checks.
 */
#include "savestate/binary_plist_bounds.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrel {

namespace {

constexpr std::size_t trailerSize = 32;
constexpr std::size_t headerSize = 8;

// Widths above 8 bytes keep their low 8, as libplist does.
std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t size) {
    if (size > 8) {
        bytes += size - 8;
        size = 8;
    }
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < size; ++k) value = (value << 8) | bytes[k];
    return value;
}

bool isContainer(std::uint8_t kind) { return kind == 0xA || kind == 0xC || kind == 0xD; }

}  // namespace

bool BinaryPlist::isBinary(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= headerSize && std::memcmp(bytes.data(), "bplist00", headerSize) == 0;
}

std::optional<BinaryPlist> BinaryPlist::open(std::span<const std::uint8_t> bytes, std::uint64_t maxNodes,
                                             unsigned maxDepth, BinaryPlistFault* fault) {
    const auto refuse = [fault](BinaryPlistFault why) -> std::optional<BinaryPlist> {
        if (fault) *fault = why;
        return std::nullopt;
    };
    if (!isBinary(bytes) || bytes.size() < headerSize + trailerSize) return refuse(BinaryPlistFault::malformed);
    const std::uint8_t* trailer = bytes.data() + bytes.size() - trailerSize;
    BinaryPlist list;
    list.bytes_ = bytes;
    list.offsetSize_ = trailer[6];
    list.refSize_ = trailer[7];
    list.objectCount_ = bigEndian(trailer + 8, 8);
    list.top_ = bigEndian(trailer + 16, 8);
    list.offsetTable_ = bigEndian(trailer + 24, 8);
    const std::uint64_t tableEnd = bytes.size() - trailerSize;
    // Both widths are divisors later, here and in parse, so zero must not get past this point.
    if (list.offsetSize_ < 1 || list.offsetSize_ > 8 || list.refSize_ < 1 || list.refSize_ > 8) {
        return refuse(BinaryPlistFault::malformed);
    }
    if (list.objectCount_ == 0 || list.top_ >= list.objectCount_) return refuse(BinaryPlistFault::malformed);
    if (list.offsetTable_ < headerSize || list.offsetTable_ > tableEnd) return refuse(BinaryPlistFault::malformed);
    // Divides instead of multiplying, so a huge count cannot wrap around. With the table at 50,
    // its end at 68 and 2-byte offsets, at most 9 objects fit.
    if (list.objectCount_ > (tableEnd - list.offsetTable_) / list.offsetSize_) {
        return refuse(BinaryPlistFault::malformed);
    }
    // Refused before walk allocates its arrays, which have one entry per object. Objects that
    // nothing refers to count here too, although walk does not reach them.
    if (list.objectCount_ > maxNodes) return refuse(BinaryPlistFault::tooManyValues);
    if (const std::optional<BinaryPlistFault> why = list.walk(maxNodes, maxDepth)) return refuse(*why);
    return list;
}

// `index` must be the top object or come from `reference` on an object reached from it. Others
// were not checked by walk, and an empty result must not be dereferenced.
BinaryPlistObject BinaryPlist::object(std::uint64_t index) const { return *parse(index); }

// `k` must be below the reference count. A dictionary stores its keys first and then its values,
// so with 3 pairs the value for key 1 is reference 4.
std::uint64_t BinaryPlist::reference(const BinaryPlistObject& container, std::uint64_t k) const {
    return bigEndian(&bytes_[container.begin + k * refSize_], refSize_);
}

// The checks libplist 2.2 makes on one object before it builds its node.
std::optional<BinaryPlistObject> BinaryPlist::parse(std::uint64_t index) const {
    const std::uint64_t offset = bigEndian(&bytes_[offsetTable_ + index * offsetSize_], offsetSize_);
    if (offset < headerSize || offset >= offsetTable_) return std::nullopt;
    const std::uint8_t marker = bytes_[offset];
    BinaryPlistObject o{static_cast<std::uint8_t>(marker >> 4), static_cast<std::uint8_t>(marker & 0x0F),
                        static_cast<std::uint64_t>(marker & 0x0F), offset + 1};
    const std::uint64_t room = offsetTable_ - o.begin;  // bytes before the offset table
    const bool counted = o.kind == 0x4 || o.kind == 0x5 || o.kind == 0x6 || isContainer(o.kind);
    // A low half of 0xF means that the count follows as an integer. For 5F 11 01 2C the width is
    // 2, the count is 300, and `begin` moves 3 bytes on to the text.
    if (counted && o.size == 0x0F) {
        if (room < 1 || (bytes_[o.begin] >> 4) != 0x1) return std::nullopt;
        const std::uint64_t width = std::uint64_t{1} << (bytes_[o.begin] & 0x0F);
        // Counts of containers wider than 8 bytes are refused as well.
        if (isContainer(o.kind) && width > 8) return std::nullopt;
        if (width > room - 1) return std::nullopt;
        o.size = bigEndian(&bytes_[o.begin + 1], width);
        o.begin += 1 + width;
    }
    const std::uint64_t left = offsetTable_ - o.begin;
    switch (o.kind) {
    case 0x0:
        // Only the two booleans pass; null and fill bytes are refused.
        if (o.low != 0x8 && o.low != 0x9) return std::nullopt;
        return o;
    case 0x1:
        if (o.low > 4 || (std::uint64_t{1} << o.low) > left) return std::nullopt;
        return o;
    case 0x2:
        if ((o.low != 2 && o.low != 3) || (std::uint64_t{1} << o.low) > left) return std::nullopt;
        return o;
    case 0x3:
        if (o.low != 3 || 8 > left) return std::nullopt;
        return o;
    case 0x4:
    case 0x5:
        if (o.size > left) return std::nullopt;
        return o;
    case 0x6:
        // libplist cannot convert an empty UTF-16 string.
        if (o.size == 0 || o.size > left / 2) return std::nullopt;
        return o;
    case 0x8: {
        // The low half holds the width less one, so 0 means a single byte. The value must fit in
        // 32 bits.
        const std::uint64_t width = std::uint64_t{o.low} + 1;
        if (width > left || bigEndian(&bytes_[o.begin], width) > 0xFFFF'FFFFu) return std::nullopt;
        return o;
    }
    case 0xA:
    case 0xC:
    case 0xD: {
        // Doubling can wrap: a count of 2^63 gives 0 references. The test of `size` against the
        // table offset refuses such a count before the wrapped number matters.
        const std::uint64_t refs = o.kind == 0xD ? o.size * 2 : o.size;
        if (o.size > offsetTable_ || refs > left / refSize_) return std::nullopt;
        return o;
    }
    default:
        return std::nullopt;
    }
}

// Depth-first, without recursion: each object is checked once, and its
// expanded size and the height of its subtree computed once, after all of its
// children. A shared object is reached at several depths; its height tells
// whether each of them still fits.
std::optional<BinaryPlistFault> BinaryPlist::walk(std::uint64_t maxNodes, unsigned maxDepth) const {
    enum : std::uint8_t { unvisited, onPath, done };
    std::vector<std::uint8_t> mark(objectCount_, unvisited);
    std::vector<std::uint32_t> expanded(objectCount_, 0);  // never above maxNodes once done
    std::vector<std::uint8_t> height(objectCount_, 0);     // never above maxDepth once done
    struct Frame {
        std::uint64_t object;
        BinaryPlistObject header;
        std::uint64_t refCount;
        std::uint64_t next;
        std::uint64_t total;
        unsigned height;
    };
    std::vector<Frame> stack;
    // Capped so that finished totals fit the 32-bit entries and heights the 8-bit ones.
    if (maxNodes > 0xFFFF'FFFFu) maxNodes = 0xFFFF'FFFFu;
    if (maxDepth > 0xFF) maxDepth = 0xFF;

    auto enter = [&](std::uint64_t index) -> bool {
        const std::optional<BinaryPlistObject> o = parse(index);
        if (!o) return false;
        const std::uint64_t refs = !isContainer(o->kind) ? 0 : o->kind == 0xD ? o->size * 2 : o->size;
        mark[index] = onPath;
        stack.push_back({index, *o, refs, 0, 1, 0});
        return true;
    };
    if (!enter(top_)) return BinaryPlistFault::malformed;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // All children are finished, so the totals are final. An object without references gets
        // here on its first turn.
        if (frame.next == frame.refCount) {
            expanded[frame.object] = static_cast<std::uint32_t>(frame.total);
            height[frame.object] = static_cast<std::uint8_t>(frame.height);
            mark[frame.object] = done;
            // Copied out because pop_back ends the life of `frame`. For the same reason `frame` is
            // not used after `enter`, which may move the stack.
            const std::uint64_t total = frame.total;
            const unsigned below = frame.height + 1;
            stack.pop_back();
            if (!stack.empty()) {
                stack.back().total += total;
                stack.back().height = std::max(stack.back().height, below);
                if (stack.back().total > maxNodes) return BinaryPlistFault::tooManyValues;
            }
            continue;
        }
        const bool isKey = frame.header.kind == 0xD && frame.next < frame.header.size;
        const std::uint64_t child = reference(frame.header, frame.next++);
        if (child >= objectCount_) return BinaryPlistFault::malformed;
        if (mark[child] == onPath) return BinaryPlistFault::malformed;  // a cycle
        if (isKey) {
            // Dictionary keys are strings (and so never open).
            const std::optional<BinaryPlistObject> key = parse(child);
            if (!key || (key->kind != 0x5 && key->kind != 0x6)) return BinaryPlistFault::malformed;
        }
        // The child sits under every container on the path.
        const std::uint64_t depth = stack.size();
        // The stored results stand in for a second walk. If an array refers 10 times to one array
        // that refers 10 times to one string, the inner total is 11 and the outer 111, from three
        // objects. A child of height 2 met at depth 3 needs a limit of at least 5.
        if (mark[child] == done) {
            if (depth + height[child] > maxDepth) return BinaryPlistFault::tooDeep;
            frame.total += expanded[child];
            frame.height = std::max<unsigned>(frame.height, height[child] + 1u);
            if (frame.total > maxNodes) return BinaryPlistFault::tooManyValues;
            continue;
        }
        if (depth > maxDepth) return BinaryPlistFault::tooDeep;
        if (!enter(child)) return BinaryPlistFault::malformed;
    }
    if (expanded[top_] > maxNodes) return BinaryPlistFault::tooManyValues;
    return std::nullopt;
}

// Data without the binary header gives true, because this limit does not apply to it. Binary data
// that is malformed gives false, just like data that expands too far.
bool binaryPlistExpandsWithin(std::span<const std::uint8_t> bytes, std::uint64_t maxNodes) {
    return !BinaryPlist::isBinary(bytes) || BinaryPlist::open(bytes, maxNodes).has_value();
}

}  // namespace kestrel
